// Notes for live play: two rows of the computer keyboard as piano keys, an
// on-screen keyboard for the mouse and touch that shows the keymap, and Web
// MIDI inputs where the browser grants them.
import { el, noteName } from './controls';
import { HIGHEST_NOTE } from './live';

// By event.code, so that the layout of the letters does not move the keys.
const LOWER_ROW = ['KeyZ', 'KeyS', 'KeyX', 'KeyD', 'KeyC', 'KeyV', 'KeyG', 'KeyB', 'KeyH', 'KeyN', 'KeyJ', 'KeyM', 'Comma', 'KeyL', 'Period', 'Semicolon', 'Slash'];
const UPPER_ROW = ['KeyQ', 'Digit2', 'KeyW', 'Digit3', 'KeyE', 'KeyR', 'Digit5', 'KeyT', 'Digit6', 'KeyY', 'Digit7', 'KeyU', 'KeyI', 'Digit9', 'KeyO', 'Digit0', 'KeyP'];
const KEYS = 29; // the lower row's 17 keys, then the upper row's from the octave above
const BLACK = new Set([1, 3, 6, 8, 10]);
export const VELOCITY = 80;
export const ACCENTED = 110; // at or above the default accent velocity
// MIDI note m is the preset's note m - 12 (MIDI 60 is C4, note 48), as the tool reads files.
const MIDI_OFFSET = 12;

const label = (code: string) => code.replace(/^Key|^Digit/, '').replace('Comma', ',').replace('Period', '.').replace('Semicolon', ';').replace('Slash', '/');

export interface NoteSink {
  noteOn(note: number, velocity: number): void;
  noteOff(note: number): void;
}

export class Keyboard {
  readonly node: HTMLElement;
  private base = 24; // the lower row's C: C2
  private readonly down = new Map<string, number>(); // computer key or pointer -> note
  private readonly keys: HTMLElement[] = [];
  private readonly octave = el('span', { className: 'octave', id: 'octave' });

  constructor(private readonly sink: NoteSink) {
    const piano = el('div', { className: 'piano', id: 'piano' });
    for (let k = 0; k < KEYS; k++) {
      const key = el('div', { className: BLACK.has(k % 12) ? 'key black' : 'key white' });
      key.dataset.offset = String(k);
      const code = k >= 12 ? UPPER_ROW[k - 12] : LOWER_ROW[k];
      key.append(el('span', { className: 'keycap' }, label(code)));
      key.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        key.setPointerCapture(e.pointerId);
        this.press(`pointer${e.pointerId}`, this.base + k, e.shiftKey);
      });
      const release = (e: PointerEvent) => this.release(`pointer${e.pointerId}`);
      key.addEventListener('pointerup', release);
      key.addEventListener('pointercancel', release);
      this.keys.push(key);
      piano.append(key);
    }
    const shift = (by: number) => {
      const next = this.base + by;
      if (next >= 0 && next <= HIGHEST_NOTE) this.base = next;
      this.draw();
    };
    const button = (text: string, title: string, act: () => void) => {
      const b = el('button', { title }, text);
      b.addEventListener('click', act);
      return b;
    };
    this.node = el(
      'div',
      { className: 'keyboard' },
      el(
        'div',
        { className: 'row keymap' },
        button('Octave −', 'the keys an octave down (key -)', () => shift(-12)),
        this.octave,
        button('Octave +', 'the keys an octave up (key =)', () => shift(12)),
        el('span', { className: 'unit' }, 'keys Z S X D C V G B H N J M , L . ; / and, an octave up, Q 2 W 3 E R 5 T 6 Y 7 U I 9 O 0 P · - = octave · Shift accents'),
      ),
      piano,
    );
    document.addEventListener('keydown', (e) => {
      if (typing(e) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.code === 'Minus' || e.code === 'Equal') {
        if (!e.repeat) shift(e.code === 'Minus' ? -12 : 12);
        return;
      }
      const note = this.noteOf(e.code);
      if (note === undefined) return;
      e.preventDefault();
      if (!e.repeat) this.press(e.code, note, e.shiftKey);
    });
    document.addEventListener('keyup', (e) => this.release(e.code));
    window.addEventListener('blur', () => [...this.down.keys()].forEach((k) => this.release(k)));
    this.draw();
  }

  // Web MIDI inputs, as the browser grants them; the reason when it does not.
  async connectMidi(): Promise<string> {
    if (!('requestMIDIAccess' in navigator)) return 'this browser has no Web MIDI';
    try {
      const access = await navigator.requestMIDIAccess();
      const listen = () => {
        access.inputs.forEach((input) => {
          input.onmidimessage = (m) => this.midi(m.data);
        });
        return access.inputs.size;
      };
      access.onstatechange = () => listen();
      const count = listen();
      return `MIDI: ${count} input${count === 1 ? '' : 's'}`;
    } catch (e) {
      return `MIDI: ${(e as Error).message}`;
    }
  }

  private midi(data: Uint8Array | null): void {
    if (!data || data.length < 3) return;
    const kind = data[0] & 0xf0;
    const note = data[1] - MIDI_OFFSET;
    if (kind === 0x90 && data[2] > 0) this.sink.noteOn(note, data[2]);
    else if (kind === 0x80 || kind === 0x90) this.sink.noteOff(note);
  }

  private noteOf(code: string): number | undefined {
    const lower = LOWER_ROW.indexOf(code);
    if (lower >= 0) return this.base + lower;
    const upper = UPPER_ROW.indexOf(code);
    return upper >= 0 ? this.base + 12 + upper : undefined;
  }

  private press(source: string, note: number, accent: boolean): void {
    if (this.down.has(source) || note > HIGHEST_NOTE) return;
    this.down.set(source, note);
    this.sink.noteOn(note, accent ? ACCENTED : VELOCITY);
    this.keys[note - this.base]?.classList.add('down');
  }

  private release(source: string): void {
    const note = this.down.get(source);
    if (note === undefined) return;
    this.down.delete(source);
    this.sink.noteOff(note);
    this.keys[note - this.base]?.classList.remove('down');
  }

  private draw(): void {
    this.octave.textContent = `${noteName(this.base)}–${noteName(Math.min(this.base + KEYS - 1, HIGHEST_NOTE))}`;
    this.keys.forEach((key, k) => {
      const note = this.base + k;
      key.dataset.note = String(note);
      key.title = noteName(note);
      key.classList.toggle('out', note > HIGHEST_NOTE);
    });
  }
}

function typing(e: KeyboardEvent): boolean {
  const t = e.target;
  return t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement;
}
