// The live parameters as labelled sliders in musical units, grouped as the
// signal flows: oscillators, modulator, envelopes, filter, effects, output.
// A slider writes through the editor like any control, so that live play
// hears it from the next block and the offline render follows.
import { el } from './controls';
import type { Editor } from './editor';
import type { LiveParameter, LivePlayer } from './live';

// Milliseconds of ticks at a tempo: a tick is 1 ms at 120 BPM.
const msOf = (ticks: number, tempo: number) => (ticks * 120) / tempo;

function number(v: number, digits: number): string {
  return v.toFixed(digits).replace(/\.0+$/, '');
}

function time(ms: number): string {
  return ms >= 1000 ? `${number(ms / 1000, 2)} s` : `${number(ms, ms < 10 ? 1 : 0)} ms`;
}

function pitch(cents: number): string {
  const sign = cents < 0 ? '−' : '+';
  const c = Math.abs(cents);
  const semitones = Math.floor(c / 100);
  const rest = c % 100;
  return `${sign}${semitones} st${rest ? ` ${rest} c` : ''}`;
}

// A periodic rate given as its period in ticks.
const PERIODS = new Set(['generators.3.tune', 'effects.fxPeriod']);

// The value in the unit a musician reads, at the tempo.
export function musical(p: LiveParameter, v: number, tempo: number): string {
  switch (p.unit) {
    case 'ticks': {
      const ms = msOf(v, tempo);
      if (PERIODS.has(p.name)) return ms > 0 ? `${number(1000 / ms, 2)} Hz` : 'stopped';
      return time(ms);
    }
    case '/255':
      return `${number((v * 100) / 255, 0)} %`;
    case '%':
    case '/100':
      return `${v} %`;
    case 'cents':
      return pitch(v);
    case 'x12 cents':
      return pitch(v * 12);
    case 'x25 samples':
      return time((v * 25) / 44.1);
    case '/64':
      return `+${number(20 * Math.log10(1 + v / 64), 1)} dB`;
    case 'x2 /255':
      return `+${number((v * 50) / 255, 0)} % cutoff`;
    case 'velocity':
      return `velocity ${v}`;
    default:
      return String(v);
  }
}

const OSCILLATOR = { mixLevel: 'level', tune: 'tune', width: 'width', lfoDepth: 'LFO depth', envDepth: 'envelope depth', glide: 'glide' };
const FILTER = {
  cutoff: 'cutoff',
  resonance: 'resonance',
  envDepth: 'envelope depth',
  lfoDepth: 'LFO depth',
  drive: 'drive',
  lowLevel: 'low pass',
  bandLevel: 'band pass',
  highLevel: 'high pass',
  slew: 'slew',
  outputLevel: 'output level',
};
const EFFECTS = {
  fxMix: 'wet',
  fxDelay: 'echo time',
  fxFeedback: 'echo feedback',
  fxDepth: 'chorus depth',
  fxPeriod: 'chorus rate',
  fxSpread: 'stereo spread',
  fxFilterMix: 'filter mix',
  fxFrequency: 'filter frequency',
  fxResonance: 'filter resonance',
};
const OUTPUT = { outputGain: 'gain', smoothing: 'smoothing', accentLevel: 'accent level', accentCutoff: 'accent cutoff', 'live.accentVelocity': 'accent from velocity' };

interface Group {
  title: string;
  rows: { title?: string; names: [string, string][] }[];
}

function groups(): Group[] {
  const pairs = (prefix: string, labels: Record<string, string>) =>
    Object.entries(labels).map(([k, label]) => [`${prefix}${k}`, label] as [string, string]);
  const envelope = (e: number) =>
    [0, 1, 2, 3].flatMap((k) => [
      [`envelopes.${e}.times.${k}`, `time ${k + 1}`],
      [`envelopes.${e}.levels.${k}`, `level ${k + 1}`],
    ]) as [string, string][];
  return [
    { title: 'Oscillators', rows: [0, 1, 2].map((i) => ({ title: `Osc ${i + 1}`, names: pairs(`generators.${i}.`, OSCILLATOR) })) },
    { title: 'Modulator', rows: [{ title: 'LFO', names: [['generators.3.tune', 'rate'], ['generators.3.width', 'width']] }] },
    {
      title: 'Envelopes',
      rows: ['Amplitude', 'Pitch', 'Filter'].map((title, e) => ({ title, names: envelope(e) })),
    },
    { title: 'Filter', rows: [{ names: pairs('filter.', FILTER) }] },
    { title: 'Effects', rows: [{ names: pairs('effects.', EFFECTS) }] },
    { title: 'Output', rows: [{ names: Object.entries(OUTPUT) }] },
  ];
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
    for (const g of groups()) {
      const group = el('div', { className: 'sound-group' }, el('h3', {}, g.title));
      for (const row of g.rows) {
        const box = el('div', { className: 'sliders' });
        if (row.title) group.append(el('div', { className: 'sub' }, row.title));
        for (const [name, label] of row.names) {
          const p = byName.get(name);
          if (p) box.append(this.slider(p, label));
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

  private slider(p: LiveParameter, label: string): HTMLElement {
    const input = el('input', { type: 'range', min: String(p.min), max: String(p.max), step: '1' });
    input.dataset.live = p.name;
    input.setAttribute('aria-label', label);
    const value = el('span', { className: 'value' });
    const field = p.name.startsWith('live.') ? undefined : p.name;
    const read = () => (field ? this.editor.get(field) : this.live.accentVelocity);
    const show = (v: number) => {
      value.textContent = musical(p, v, this.tempo());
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
    return el('label', { className: 'slider' }, el('span', { className: 'name' }, label), input, value);
  }
}
