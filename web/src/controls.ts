// The page's controls over the editor's fields: number inputs, the envelope
// curves, the harmonic bars and the step grid. Each writes through
// Editor.set, which refuses a value out of range with the range shown.
import type { Editor } from './editor';

export const el = <K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Partial<HTMLElementTagNameMap[K]> & { dataset?: Record<string, string> } = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] => {
  const node = document.createElement(tag);
  const { dataset, ...rest } = props;
  Object.assign(node, rest);
  if (dataset) Object.assign(node.dataset, dataset);
  node.append(...children);
  return node;
};

// Units of the fields, by their last name.
const UNITS: Record<string, string> = {
  width: '%',
  mixLevel: '/255',
  fxMix: '%',
  fxFeedback: '%',
  fxSpread: '%',
  fxFilterMix: '%',
  fxDelay: 'ticks',
  fxPeriod: 'ticks',
  outputLevel: '%',
  outputGain: '%',
  tailTicks: 'ticks',
  tempo: 'BPM',
  key: 'note',
  glide: '×25 smp',
  tune: 'steps',
  detune: 'steps',
  levels: '/255',
  times: 'ticks',
  repeatCount: 'passes',
};

export function unitOf(path: string): string {
  const name = path.replace(/\.\d+/g, '').split('.').pop()!;
  return UNITS[name] ?? '';
}

export function noteName(n: number): string {
  if (n < 0) return '–';
  const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  return names[n % 12] + Math.floor(n / 12);
}

// Shows a refusal next to its control until the next good value.
export function flag(input: HTMLElement, message: string | null): void {
  input.classList.toggle('refused', message !== null);
  input.title = message ?? input.dataset.range ?? '';
  const note = input.parentElement?.querySelector('.why');
  if (note && (message !== null || !note.classList.contains('hint'))) {
    note.classList.remove('hint');
    note.textContent = message ?? '';
  }
}

export class NumberField {
  readonly node: HTMLLabelElement;
  readonly input: HTMLInputElement;

  // `names`: the value is a note, typed or picked by name (C2, D#3) or number.
  constructor(
    private readonly editor: Editor,
    public path: string,
    label = path.split('.').pop()!.replace(/\.\d+/g, ''),
    private readonly names = false,
  ) {
    const info = editor.field(path)!;
    const narrower = info.usefulMin > info.min || info.usefulMax < info.max;
    const range = `${info.min}..${info.max}` + (narrower ? `, useful ${info.usefulMin}..${info.usefulMax}` : '');
    this.input = names
      ? el('input', { type: 'text', className: 'note-name' })
      : el('input', { type: 'number', min: String(info.min), max: String(info.max), step: '1' });
    if (names) this.input.setAttribute('list', 'note-names');
    this.input.dataset.path = path;
    this.input.dataset.range = `range ${range}`;
    this.input.title = `range ${range}`;
    this.node = el(
      'label',
      { className: 'field' },
      el('span', { className: 'name' }, label),
      this.input,
      el('span', { className: 'unit' }, unitOf(path)),
      el('span', { className: 'why' }),
    );
    // The range shows while the field is being edited.
    const note = this.node.querySelector('.why')!;
    this.input.addEventListener('focus', () => {
      if (!this.input.classList.contains('refused')) {
        note.textContent = range;
        note.classList.add('hint');
      }
    });
    this.input.addEventListener('blur', () => {
      if (note.classList.contains('hint')) note.textContent = '';
      note.classList.remove('hint');
    });
    this.input.addEventListener('change', () => this.commit());
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') this.commit();
    });
  }

  refresh(): void {
    if (document.activeElement !== this.input || !this.input.classList.contains('refused')) {
      const v = this.editor.get(this.path);
      this.input.value = this.names && v >= 0 ? noteName(v) : String(v);
      flag(this.input, null);
    }
  }

  private commit(): void {
    const text = this.input.value.trim();
    try {
      // A note by name, read as the tool reads --key.
      const value = this.names && /^[A-Za-z]/.test(text) ? this.editor.engine.parseKey(text) : Number(text);
      if (text === '' || Number.isNaN(value)) {
        throw new RangeError(`${this.path}: not a number; range ${this.input.dataset.range}`);
      }
      const warning = this.editor.set(this.path, value);
      flag(this.input, null);
      if (warning) {
        const note = this.node.querySelector('.why')!;
        note.classList.remove('hint');
        note.textContent = warning;
      }
    } catch (e) {
      flag(this.input, (e as Error).message);
    }
  }
}

// Breakpoint curve of one envelope: point k sits at the sum of the segment
// times up to k, at its level. Dragging moves its time and level; a click
// picks the point the inputs below edit.
export class EnvelopeView {
  readonly node: HTMLElement;
  private readonly canvas = el('canvas', { width: 392, height: 74 });
  private readonly pointInput: HTMLInputElement;
  private readonly timeField: NumberField;
  private readonly levelField: NumberField;
  private readonly msText = el('span', { className: 'unit' });
  private selected = 1;
  private drag?: { k: number; x: number; y: number; time: number; level: number };
  private points: { x: number; y: number }[] = [];
  private scale = 1; // ticks per pixel

  constructor(
    private readonly editor: Editor,
    private readonly index: number,
    title: string,
  ) {
    const base = `envelopes.${index}`;
    this.canvas.dataset.envelope = String(index);
    // The arrays whose entries this control edits one at a time.
    this.canvas.dataset.arrays = `${base}.times ${base}.levels`;
    this.pointInput = el('input', { type: 'number', min: '0', max: '299', value: '1', className: 'point' });
    this.timeField = new NumberField(editor, `${base}.times.1`, 'time');
    this.levelField = new NumberField(editor, `${base}.levels.1`, 'level');
    this.pointInput.addEventListener('change', () => this.select(Number(this.pointInput.value)));
    this.node = el(
      'div',
      { className: 'envelope' },
      el('h3', {}, title),
      this.canvas,
      el(
        'div',
        { className: 'row' },
        el('label', { className: 'field' }, el('span', { className: 'name' }, 'point'), this.pointInput),
        this.timeField.node,
        this.msText,
        this.levelField.node,
      ),
    );
    if (index > 0) this.node.querySelector('h3')!.append(' ', new Toggle(editor, `${base}.off`, 'on', true).node);
    this.canvas.addEventListener('pointerdown', (e) => this.down(e));
    this.canvas.addEventListener('pointermove', (e) => this.move(e));
    this.canvas.addEventListener('pointerup', () => {
      this.drag = undefined;
      editor.endGesture();
    });
  }

  private select(k: number): void {
    this.selected = Math.max(0, Math.min(299, Math.round(k) || 0));
    const base = `envelopes.${this.index}`;
    this.timeField.path = `${base}.times.${this.selected}`;
    this.levelField.path = `${base}.levels.${this.selected}`;
    this.timeField.input.dataset.path = `${base}.times.${this.selected}`;
    this.levelField.input.dataset.path = `${base}.levels.${this.selected}`;
    this.refresh();
  }

  // Points up to the one after the last non-zero level, as the engine plays them.
  private count(): number {
    let last = -1;
    for (let k = 0; k < 300; k++) {
      if ((this.editor.get(`envelopes.${this.index}.levels.${k}`) & 0xff) !== 0) last = k;
    }
    return last < 0 ? 1 : Math.min(300, last + 2);
  }

  refresh(): void {
    const base = `envelopes.${this.index}`;
    const n = this.count();
    const times: number[] = [];
    const levels: number[] = [];
    for (let k = 0; k < n; k++) {
      times.push(Math.max(0, this.editor.get(`${base}.times.${k}`)));
      levels.push(this.editor.get(`${base}.levels.${k}`) & 0xff);
    }
    const total = times.reduce((a, b) => a + b, 0) || 1;
    const { width, height } = this.canvas;
    const pad = 8;
    if (!this.drag) this.scale = (total * 1.15) / (width - 2 * pad);
    let at = 0;
    this.points = times.map((t, k) => {
      at += t;
      return { x: pad + at / this.scale, y: height - pad - (levels[k] / 255) * (height - 2 * pad) };
    });
    // Where the points are, in canvas pixels, for automation.
    this.canvas.dataset.points = this.points.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(' ');
    const g = this.canvas.getContext('2d')!;
    g.fillStyle = '#10141c';
    g.fillRect(0, 0, width, height);
    g.strokeStyle = '#2a3242';
    g.beginPath();
    for (let y = 0; y <= 4; y++) {
      const yy = pad + (y * (height - 2 * pad)) / 4;
      g.moveTo(pad, yy);
      g.lineTo(width - pad, yy);
    }
    g.stroke();
    g.strokeStyle = '#8fd18a';
    g.lineWidth = 2;
    g.beginPath();
    this.points.forEach((p, k) => (k === 0 ? g.moveTo(p.x, p.y) : g.lineTo(p.x, p.y)));
    g.stroke();
    g.lineWidth = 1;
    this.points.forEach((p, k) => {
      g.fillStyle = k === this.selected ? '#ffd54a' : '#e8f0ff';
      g.fillRect(p.x - 4, p.y - 4, 8, 8);
    });
    this.pointInput.value = String(this.selected);
    this.timeField.refresh();
    this.levelField.refresh();
    const tempo = this.editor.settings.tempo ?? this.editor.get('tempo');
    const ms = tempo > 0 ? (this.editor.get(`${base}.times.${this.selected}`) * 120) / tempo : NaN;
    this.msText.textContent = Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : '';
    this.msText.title = `at ${tempo} BPM`;
  }

  private down(e: PointerEvent): void {
    const r = this.canvas.getBoundingClientRect();
    const x = ((e.clientX - r.left) * this.canvas.width) / r.width;
    const y = ((e.clientY - r.top) * this.canvas.height) / r.height;
    let best = -1;
    let bestDistance = 12;
    this.points.forEach((p, k) => {
      const d = Math.hypot(p.x - x, p.y - y);
      if (d < bestDistance) {
        best = k;
        bestDistance = d;
      }
    });
    if (best < 0) return;
    this.select(best);
    const base = `envelopes.${this.index}`;
    this.drag = {
      k: best,
      x,
      y,
      time: this.editor.get(`${base}.times.${best}`),
      level: this.editor.get(`${base}.levels.${best}`) & 0xff,
    };
    this.canvas.setPointerCapture(e.pointerId);
    this.editor.beginGesture();
  }

  private move(e: PointerEvent): void {
    if (!this.drag) return;
    const r = this.canvas.getBoundingClientRect();
    const x = ((e.clientX - r.left) * this.canvas.width) / r.width;
    const y = ((e.clientY - r.top) * this.canvas.height) / r.height;
    const { k } = this.drag;
    const time = Math.max(0, Math.min(32767, Math.round(this.drag.time + (x - this.drag.x) * this.scale)));
    const level = Math.max(0, Math.min(255, Math.round(this.drag.level - ((y - this.drag.y) * 255) / (this.canvas.height - 16))));
    const base = `envelopes.${this.index}`;
    this.editor.setMany([
      [`${base}.times.${k}`, k === 0 ? this.drag.time : time],
      [`${base}.levels.${k}`, level],
    ]);
  }
}

// A flag of the record as a box; for a field that switches something off
// (`inverted`), the box is ticked while it is on.
export class Toggle {
  readonly node: HTMLLabelElement;
  private readonly input = el('input', { type: 'checkbox' });

  constructor(
    private readonly editor: Editor,
    private readonly path: string,
    label: string,
    private readonly inverted = false,
  ) {
    this.input.dataset.path = path;
    this.node = el('label', { className: 'toggle' }, this.input, label);
    this.input.addEventListener('change', () => editor.set(path, this.input.checked !== inverted ? 1 : 0));
    editor.onChange(() => this.refresh());
    this.refresh();
  }

  refresh(): void {
    this.input.checked = (this.editor.get(this.path) !== 0) !== this.inverted;
  }
}

// The 16 harmonic levels of an oscillator as bars to drag.
export class HarmonicBars {
  readonly node = el('canvas', { width: 64, height: 24, className: 'bars' });
  private dragging = false;

  constructor(
    private readonly editor: Editor,
    private readonly base: string,
  ) {
    this.node.title = 'harmonic levels 1 to 16: drag to set';
    this.node.dataset.arrays = `${base}.harmonicLevels`;
    this.node.addEventListener('pointerdown', (e) => {
      this.dragging = true;
      editor.beginGesture();
      this.node.setPointerCapture(e.pointerId);
      this.at(e);
    });
    this.node.addEventListener('pointermove', (e) => this.dragging && this.at(e));
    this.node.addEventListener('pointerup', () => {
      this.dragging = false;
      editor.endGesture();
    });
  }

  private at(e: PointerEvent): void {
    const r = this.node.getBoundingClientRect();
    const k = Math.floor(((e.clientX - r.left) / r.width) * 16);
    const v = Math.round((1 - (e.clientY - r.top) / r.height) * 255);
    if (k >= 0 && k < 16) this.editor.set(`${this.base}.harmonicLevels.${k}`, Math.max(0, Math.min(255, v)));
  }

  refresh(): void {
    const g = this.node.getContext('2d')!;
    const { width, height } = this.node;
    g.fillStyle = '#10141c';
    g.fillRect(0, 0, width, height);
    for (let k = 0; k < 16; k++) {
      const v = Math.max(0, Math.min(255, this.editor.get(`${this.base}.harmonicLevels.${k}`)));
      g.fillStyle = '#c39bf0';
      const h = (v / 255) * (height - 2);
      g.fillRect(k * (width / 16) + 1, height - h, width / 16 - 2, h);
    }
  }
}

// 128 steps in rows of 16 (one bar each): note, rest, tie, slide, accent.
export class StepGrid {
  readonly node: HTMLElement;
  private readonly cells: HTMLButtonElement[] = [];
  private selected = 0;
  private readonly noteField: NumberField;
  private readonly slideField: NumberField;
  private readonly accentField: NumberField;
  private readonly stepText = el('span', { className: 'name' });

  constructor(private readonly editor: Editor) {
    const grid = el('div', { className: 'grid' });
    for (let s = 0; s < 128; s++) {
      const cell = el('button', { className: 'step' });
      cell.dataset.step = String(s);
      cell.addEventListener('click', () => this.select(s));
      cell.addEventListener('wheel', (e) => {
        e.preventDefault();
        const note = editor.get(`notes.${s}`);
        this.trySet(`notes.${s}`, Math.max(-1, note + (e.deltaY < 0 ? 1 : -1)));
      });
      this.cells.push(cell);
      grid.append(cell);
    }
    this.noteField = new NumberField(editor, 'notes.0', 'note', true);
    this.slideField = new NumberField(editor, 'slide.0', 'slide');
    this.accentField = new NumberField(editor, 'accent.0', 'accent');
    const button = (label: string, act: () => void) => {
      const b = el('button', {}, label);
      b.addEventListener('click', act);
      return b;
    };
    const names = el('datalist', { id: 'note-names' });
    for (let n = 0; n <= 72; n++) names.append(el('option', { value: noteName(n) }));
    this.node = el(
      'div',
      { className: 'sequencer' },
      names,
      grid,
      el(
        'div',
        { className: 'row', dataset: { arrays: 'notes slide accent' } },
        this.stepText,
        this.noteField.node,
        button('rest', () => this.trySet(`notes.${this.selected}`, -1)),
        button('tie', () => this.trySet(`slide.${this.selected}`, this.editor.get(`slide.${this.selected}`) === 1 ? 0 : 1)),
        button('slide', () => this.trySet(`slide.${this.selected}`, this.editor.get(`slide.${this.selected}`) === 2 ? 0 : 2)),
        button('accent', () => this.trySet(`accent.${this.selected}`, this.editor.get(`accent.${this.selected}`) ? 0 : 1)),
        this.slideField.node,
        this.accentField.node,
      ),
    );
  }

  private trySet(path: string, value: number): void {
    try {
      this.editor.set(path, value);
    } catch (e) {
      flag(this.noteField.input, (e as Error).message);
    }
  }

  private select(s: number): void {
    this.selected = s;
    for (const [f, name] of [
      [this.noteField, 'notes'],
      [this.slideField, 'slide'],
      [this.accentField, 'accent'],
    ] as const) {
      f.path = `${name}.${s}`;
      f.input.dataset.path = `${name}.${s}`;
    }
    this.refresh();
  }

  refresh(): void {
    for (let s = 0; s < 128; s++) {
      const note = this.editor.get(`notes.${s}`);
      const slide = this.editor.get(`slide.${s}`);
      const accent = this.editor.get(`accent.${s}`);
      const cell = this.cells[s];
      cell.textContent = (note < 0 ? '·' : noteName(note)) + (slide === 1 ? '~' : slide === 2 ? '/' : '') + (accent ? '!' : '');
      cell.classList.toggle('rest', note < 0);
      cell.classList.toggle('accent', accent !== 0);
      cell.classList.toggle('selected', s === this.selected);
    }
    this.stepText.textContent = `step ${this.selected + 1} (bar ${Math.floor(this.selected / 16) + 1})`;
    this.noteField.refresh();
    this.slideField.refresh();
    this.accentField.refresh();
  }
}

// A text of the record; one that is not UTF-8 shows as its bytes until it is
// replaced.
export class TextField {
  readonly node: HTMLLabelElement;
  readonly input = el('input', { type: 'text', className: 'text' });

  constructor(
    private readonly editor: Editor,
    private readonly path: string,
    label: string,
  ) {
    this.input.dataset.text = path;
    this.node = el('label', { className: 'field' }, el('span', { className: 'name' }, label), this.input, el('span', { className: 'why' }));
    this.input.addEventListener('change', () => {
      try {
        editor.setText(path, this.input.value);
        flag(this.input, null);
      } catch (e) {
        flag(this.input, (e as Error).message);
      }
    });
  }

  refresh(): void {
    if (document.activeElement === this.input && this.input.classList.contains('refused')) return;
    const text = this.editor.text(this.path);
    this.input.value = typeof text === 'string' ? text : `bytes ${text.join(' ')}`;
    flag(this.input, null);
  }
}
