// The live parameters as labelled sliders in musical units, grouped as the
// signal flows: oscillators, modulator, envelopes, filter, effects, output.
// Labels, units, ranges and value texts come from the list the plugin's knobs
// share (presetio). A slider writes through the editor like any control, so
// that live play hears it from the next block and the offline render follows.
import { el } from './controls';
import type { Editor } from './editor';
import type { LiveControl } from './engine';
import type { LiveParameter, LivePlayer } from './live';

interface Group {
  title: string;
  rows: { title: string; controls: LiveControl[] }[];
}

// The list's groups and rows, each in the order it first comes.
function groups(controls: LiveControl[]): Group[] {
  const out: Group[] = [];
  for (const c of controls) {
    let group = out.find((g) => g.title === c.group);
    if (!group) out.push((group = { title: c.group, rows: [] }));
    let row = group.rows.find((r) => r.title === c.row);
    if (!row) group.rows.push((row = { title: c.row, controls: [] }));
    row.controls.push(c);
  }
  return out;
}

export class SoundPanel {
  readonly node: HTMLElement;
  private readonly refreshers: (() => void)[] = [];

  constructor(
    private readonly editor: Editor,
    private readonly live: LivePlayer,
  ) {
    const byName = new Map(live.parameters.map((p) => [p.name, p]));
    this.node = el('section', { className: 'panel sound', id: 'sound' }, el('h2', {}, 'Sound · the live parameters'));
    const body = el('div', { className: 'sound-groups' });
    for (const g of groups(editor.engine.controls())) {
      const group = el('div', { className: 'sound-group' }, el('h3', {}, g.title));
      for (const row of g.rows) {
        const box = el('div', { className: 'sliders' });
        if (row.title) group.append(el('div', { className: 'sub' }, row.title));
        for (const c of row.controls) {
          const p = byName.get(c.path);
          if (p) box.append(this.slider(c, p));
        }
        group.append(box);
      }
      body.append(group);
    }
    this.node.append(body);
  }

  refresh(): void {
    this.refreshers.forEach((r) => r());
  }

  private tempo(): number {
    const t = this.editor.settings.tempo ?? this.editor.get('tempo');
    return t > 0 ? t : 120;
  }

  private slider(c: LiveControl, p: LiveParameter): HTMLElement {
    const input = el('input', { type: 'range', min: String(c.min), max: String(c.max), step: '1' });
    input.dataset.live = p.name;
    input.setAttribute('aria-label', c.label);
    const value = el('span', { className: 'value' });
    const field = p.name.startsWith('live.') ? undefined : p.name;
    const read = () => (field ? this.editor.get(field) : this.live.accentVelocity);
    const show = (v: number) => {
      value.textContent = this.editor.engine.controlText(c.path, v, this.tempo());
      value.title = `${p.name} ${v} (${p.unit}, ${p.min}..${p.max})`;
    };
    input.addEventListener('pointerdown', () => this.editor.beginGesture());
    input.addEventListener('change', () => this.editor.endGesture());
    input.addEventListener('input', () => {
      const v = Number(input.value);
      if (field) this.editor.set(field, v);
      else this.live.setAccentVelocity(v);
      show(v);
    });
    this.refreshers.push(() => {
      const v = read();
      input.value = String(v);
      show(v);
    });
    return el('label', { className: 'slider' }, el('span', { className: 'name' }, c.label), input, value);
  }
}
