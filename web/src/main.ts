// The preset editor page: file handling, the transport with waveform and
// spectrogram, and the fields grouped as the sound flows.
import wasmUrl from 'kv2wav-wasm/kv2wav.wasm?url';

import { EnvelopeView, HarmonicBars, NumberField, StepGrid, TextField, Toggle, el, noteName, unitOf } from './controls';
import { Editor, type Render } from './editor';
import { LibraryBrowser } from './library';
import { Engine, compileEngine } from './engine';
import { Player } from './audio';
import { Keyboard } from './keyboard';
import { LivePlayer, type LiveMode, type Tap } from './live';
import { SoundPanel } from './sound';
import { Renderer } from './renderer';
import { WaveView } from './waveform';
import './style.css';

const EXAMPLE_JSON = import.meta.glob('../../examples/*.json', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

declare global {
  interface Window {
    kvEditor: {
      loadPreset(bytes: Uint8Array): Promise<void>;
      render(): Promise<{ sha256: string; frames: number }>;
      presetBytes(): Uint8Array;
      set(path: string, value: number): string;
      get(path: string): number;
      json(): string;
      setText(path: string, text: string): void;
      fields(): { path: string; type: string; min: number; max: number }[];
      live: {
        tap(frames: number, mode: LiveMode): Promise<Tap>;
        stop(): void;
        latencies(): number[];
        context(): { sampleRate: number; baseLatency: number; outputLatency: number } | undefined;
        parameters(): { name: string; min: number; max: number }[];
      };
      ready: boolean;
    };
  }
}

const GENERATOR_NAMES = ['Osc 1', 'Osc 2', 'Osc 3', 'LFO'];
const GENERATOR_FIELDS = ['shape', 'tune', 'detune', 'width', 'mixLevel', 'lfoDepth', 'envDepth', 'glide', 'linkDepth', 'addOctave', 'addUpper'];
const OSCILLATOR_KINDS = ['pulse', 'ramp', 'sine-triangle', 'noise', 'harmonic', 'wave'];
const LFO_KINDS = ['pulse', 'ramp', 'sine-triangle', 'random', 'wave'];
const ENVELOPE_NAMES = ['Amplitude envelope', 'Pitch envelope', 'Filter envelope'];

async function main(): Promise<void> {
  const app = document.getElementById('app')!;
  const module = await compileEngine(wasmUrl);
  const engine = await Engine.create(module);
  const editor = new Editor(engine, new Renderer(module));
  const player = new Player();
  const live = new LivePlayer(module, editor, engine.parameters());
  const refreshers: (() => void)[] = [];
  const placed = new Set<string>();
  let fileName = 'preset';

  const field = (path: string, label?: string) => {
    placed.add(path);
    const f = new NumberField(editor, path, label);
    refreshers.push(() => f.refresh());
    return f.node;
  };
  const section = (title: string, ...children: Node[]) =>
    el('section', { className: 'panel' }, el('h2', {}, title), ...children);

  // Header: files, examples, history.
  const message = el('div', { className: 'message', id: 'message' });
  const say = (text: string, bad = false) => {
    message.textContent = text;
    message.classList.toggle('bad', bad);
  };
  const openInput = el('input', { type: 'file', accept: '.syn,.json', hidden: true, id: 'open-file' });
  const importInput = el('input', { type: 'file', accept: '.json', hidden: true, id: 'import-json' });
  const button = (label: string, act: () => void, id?: string) => {
    const b = el('button', { id: id ?? '' }, label);
    b.addEventListener('click', act);
    return b;
  };
  const examples = el('select', { id: 'examples' }, el('option', { value: '' }, 'Examples…'));
  for (const path of Object.keys(EXAMPLE_JSON).sort()) {
    const name = path.split('/').pop()!.replace('.json', '');
    examples.append(el('option', { value: path }, name.replace(/_/g, ' ')));
  }
  examples.addEventListener('change', () => {
    if (!examples.value) return;
    editor.importJson(EXAMPLE_JSON[examples.value]);
    fileName = examples.value.split('/').pop()!.replace('.json', '');
    say(`${fileName}: example loaded`);
    examples.value = '';
  });
  const download = (bytes: Uint8Array | string, name: string, type: string) => {
    const a = el('a', { href: URL.createObjectURL(new Blob([bytes as BlobPart], { type })), download: name });
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  };
  const openFile = async (file: File) => {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try {
      if (file.name.toLowerCase().endsWith('.json')) editor.importJson(new TextDecoder().decode(bytes));
      else await editor.loadPreset(bytes);
      fileName = file.name.replace(/\.(syn|json)$/i, '');
      say(`${file.name}: loaded`);
    } catch (e) {
      say(`${file.name}: ${(e as Error).message}`, true);
    }
  };
  openInput.addEventListener('change', () => openInput.files?.[0] && void openFile(openInput.files[0]));
  importInput.addEventListener('change', () => importInput.files?.[0] && void openFile(importInput.files[0]));
  const comment = new TextField(editor, 'comment', 'comment');
  comment.node.classList.add('comment');
  refreshers.push(() => comment.refresh());
  const undoButton = button('Undo', () => editor.undo(), 'undo');
  const redoButton = button('Redo', () => editor.redo(), 'redo');
  const header = el(
    'header',
    {},
    el('h1', {}, 'kv2wav'),
    button('Open .syn…', () => openInput.click(), 'open'),
    examples,
    button('Default', () => {
      void editor.loadPreset(engine.defaultPreset());
      fileName = 'preset';
      const reasons = engine.silenceReasons(editor.bytes);
      say(`default preset: ${reasons.length ? `renders silence: ${reasons.join('; ')}` : 'loaded'}`, reasons.length > 0);
    }),
    button('Save .syn', () => download(editor.presetBytes(), `${fileName}.syn`, 'application/octet-stream'), 'save-syn'),
    button('Save JSON', () => download(editor.json(), `${fileName}.json`, 'application/json'), 'save-json'),
    button('Import JSON…', () => importInput.click(), 'import'),
    undoButton,
    redoButton,
    comment.node,
    openInput,
    importInput,
    message,
  );

  // Transport: play, loop, the request's key, tempo and single note; the render.
  const play = button('▶ Play', () => (player.playing ? player.stop() : player.play()), 'play');
  const loop = el('input', { type: 'checkbox', id: 'loop' });
  loop.addEventListener('change', () => player.setLoop(loop.checked));
  const keyInput = el('input', { type: 'text', placeholder: 'preset', id: 'render-key', title: 'note 0 (C0) to 108 (C9) or a name such as C4; empty: the preset\'s key' });
  const tempoInput = el('input', { type: 'number', min: '1', max: '32767', placeholder: 'preset', id: 'render-tempo', title: '1 to 32767 BPM; empty: the preset\'s tempo' });
  const singleNote = el('input', { type: 'checkbox', id: 'single-note' });
  const keyName = el('span', { className: 'unit' });
  const setting = (input: HTMLInputElement, lo: number, hi: number, apply: (v: number | null) => void) =>
    input.addEventListener('change', () => {
      const v = input.value.trim() === '' ? null : Number(input.value);
      const bad = v !== null && (!Number.isInteger(v) || v < lo || v > hi);
      input.classList.toggle('refused', bad);
      if (bad) say(`${input.title}: ${input.value} is out of range ${lo}..${hi}`, true);
      else apply(v);
    });
  keyInput.addEventListener('change', () => {
    const text = keyInput.value.trim();
    try {
      const key = text === '' ? null : engine.parseKey(text);
      keyInput.classList.remove('refused');
      editor.setSettings({ key });
    } catch (e) {
      keyInput.classList.add('refused');
      say(`key: ${(e as Error).message}`, true);
    }
  });
  setting(tempoInput, 1, 32767, (tempo) => editor.setSettings({ tempo }));
  singleNote.addEventListener('change', () => editor.setSettings({ singleNote: singleNote.checked }));
  const progress = el('progress', { max: 1, value: 0, id: 'progress' });
  const info = el('div', { className: 'info', id: 'render-info' }, 'rendering…');
  const waveCanvas = el('canvas', { width: 1256, height: 96, id: 'waveform' });
  const spectrumCanvas = el('canvas', { width: 1256, height: 96, id: 'spectrogram' });
  const view = new WaveView(waveCanvas, spectrumCanvas);
  const transport = el(
    'section',
    { className: 'transport' },
    el(
      'div',
      { className: 'row' },
      play,
      el('label', { className: 'toggle' }, loop, 'loop'),
      el('label', { className: 'field' }, el('span', { className: 'name' }, 'key'), keyInput, keyName),
      el('label', { className: 'field' }, el('span', { className: 'name' }, 'tempo'), tempoInput, el('span', { className: 'unit' }, 'BPM')),
      el('label', { className: 'toggle' }, singleNote, 'single note'),
      progress,
      info,
    ),
    waveCanvas,
    spectrumCanvas,
  );
  // Live play: the keys, the pattern, MIDI.
  const liveMode = el('select', { id: 'live-mode', title: 'keys: notes from the keyboards play the preset (note mode); pattern: its sequence runs at the tempo' },
    el('option', { value: 'notes' }, 'live: keys'),
    el('option', { value: 'pattern' }, 'live: pattern'),
  );
  const liveButton = button('▶ Live', () => {
    if (live.running) live.stop();
    else void live.start().catch((e: Error) => say(e.message, true));
  }, 'live-start');
  const liveStatus = el('span', { className: 'unit', id: 'live-status' });
  liveMode.addEventListener('change', () => {
    live.mode = liveMode.value as LiveMode;
    if (live.running) void live.start().catch((e: Error) => say(e.message, true));
  });
  live.onState = () => {
    liveButton.textContent = live.running ? '■ Live' : '▶ Live';
    liveMode.value = live.mode;
  };
  live.onFailure = (text) => say(text, true);
  const keyboard = new Keyboard(live);
  const midiButton = button('MIDI', () => void keyboard.connectMidi().then((text) => (liveStatus.textContent = text)), 'midi');
  transport.append(
    el('div', { className: 'row live' }, liveMode, liveButton, midiButton, liveStatus),
    keyboard.node,
  );
  waveCanvas.addEventListener('click', () => (player.playing ? player.stop() : player.play()));
  const library = new LibraryBrowser(engine, editor, player, (p) => {
    fileName = p.name.split('/')[1];
    say(`@${p.name}: library preset loaded`);
  });
  player.onEnded = () => (play.textContent = '▶ Play');

  // Oscillators and LFO: one column each, one row per field.
  const table = el('table', { className: 'generators' });
  const head = el('tr', {}, el('th', { className: 'name' }, 'ticked: on'));
  for (let i = 0; i < 4; i++) {
    const off = new Toggle(editor, `generators.${i}.off`, '', true);
    off.node.title = 'on (generators.' + i + '.off is 0)';
    placed.add(`generators.${i}.off`);
    head.append(el('th', {}, GENERATOR_NAMES[i], off.node));
  }
  table.append(head);
  const cell = (path: string) => {
    const node = field(path, '');
    node.querySelector('.name')?.remove();
    node.querySelector('.unit')?.remove();
    return el('td', {}, node);
  };
  // The kind an oscillator's shape selects, in the tool's words.
  const kindRow = el('tr', {}, el('th', { className: 'name' }, 'kind'));
  for (let i = 0; i < 4; i++) {
    const names = i === 3 ? LFO_KINDS : OSCILLATOR_KINDS;
    const select = el('select', { className: 'kind' });
    select.dataset.path = `generators.${i}.shape`;
    names.forEach((n, shape) => select.append(el('option', { value: String(shape) }, n)));
    select.addEventListener('change', () => editor.set(`generators.${i}.shape`, Number(select.value)));
    refreshers.push(() => {
      const shape = editor.get(`generators.${i}.shape`);
      select.value = String(shape >= 0 && shape < names.length ? shape : names.length - 1);
    });
    kindRow.append(el('td', {}, select));
  }
  table.append(kindRow);
  for (const name of GENERATOR_FIELDS) {
    const label = name === 'tune' ? 'tune · rate' : name === 'detune' ? 'detune · rnd' : name === 'linkDepth' ? 'link (FM by next)' : name;
    const unit = unitOf(`generators.0.${name}`);
    const row = el('tr', {}, el('th', { className: 'name' }, label, unit ? el('span', { className: 'unit' }, ` ${unit}`) : ''));
    for (let i = 0; i < 4; i++) row.append(cell(`generators.${i}.${name}`));
    table.append(row);
  }
  const harmonics = el('tr', {}, el('th', { className: 'name' }, 'harmonics'));
  for (let i = 0; i < 4; i++) {
    const bars = new HarmonicBars(editor, `generators.${i}`);
    refreshers.push(() => bars.refresh());
    placed.add(`generators.${i}.harmonicLevels`);
    harmonics.append(el('td', {}, bars.node));
  }
  table.append(harmonics);
  const waves = el('tr', {}, el('th', { className: 'name' }, 'wave name'));
  for (let i = 0; i < 4; i++) {
    const t = new TextField(editor, `generators.${i}.waveName`, '');
    t.node.querySelector('.name')?.remove();
    refreshers.push(() => t.refresh());
    waves.append(el('td', {}, t.node));
  }
  table.append(waves);
  const follow = el('tr', {}, el('th', { className: 'name' }, 'follows sequence'));
  for (let i = 0; i < 3; i++) follow.append(cell(`followSequence.${i}`));
  follow.append(el('td', {}));
  table.append(follow);
  placed.add('followSequence');
  const generators = el('div', {}, table);

  // Envelopes.
  const envelopes = el('div', { className: 'stack' });
  for (let i = 0; i < 3; i++) {
    const v = new EnvelopeView(editor, i, ENVELOPE_NAMES[i]);
    refreshers.push(() => v.refresh());
    envelopes.append(v.node);
    // The amplitude envelope is always on; its stored flag is under the other fields.
    for (const name of i > 0 ? ['times', 'levels', 'off'] : ['times', 'levels']) placed.add(`envelopes.${i}.${name}`);
  }

  const group = (prefix: string, names: string[]) => el('div', { className: 'fields' }, ...names.map((n) => field(`${prefix}${n}`)));
  const filter = group('filter.', ['cutoff', 'resonance', 'envDepth', 'lfoDepth', 'lowLevel', 'bandLevel', 'highLevel', 'drive', 'twoStage', 'saturate', 'slew', 'envOverridesLfo', 'outputLevel', 'fixedSecondDamping']);
  filter.append(field('filterMode'), field('smoothing'));
  const effects = group('effects.', ['fxMix', 'fxDelay', 'fxFeedback', 'fxDepth', 'fxPeriod', 'fxSpread', 'fxSweepRange', 'fxFilterMix', 'fxResonance', 'fxFrequency', 'fxFilterType', 'fxPanSweep', 'fxEchoPan', 'fxInvert', 'fxNotch', 'fxBypass', 'fxLegacyBalance']);
  effects.append(field('outputGain'));

  const grid = new StepGrid(editor);
  refreshers.push(() => grid.refresh());
  for (const name of ['notes', 'slide', 'accent']) placed.add(name);
  const sequence = el('div', {}, grid.node, group('', ['sequenceOff', 'accentLevel', 'accentCutoff', 'retriggerAmpEnv', 'retriggerFilterEnv']));
  const render = group('', ['key', 'tempo', 'repeatCount', 'tailTicks', 'renderOptions', 'doubleLength', 'freeRunPhase']);
  const options = el('div', { className: 'row options' });
  for (const [bit, label] of [[1, 'add echo delay'], [2, 'release pass'], [4, 'normalise'], [8, 'fades']] as const) {
    const box = el('input', { type: 'checkbox' });
    box.dataset.bit = String(bit);
    box.addEventListener('change', () => {
      const o = editor.get('renderOptions');
      editor.set('renderOptions', box.checked ? o | bit : o & ~bit);
    });
    refreshers.push(() => (box.checked = (editor.get('renderOptions') & bit) !== 0));
    options.append(el('label', { className: 'toggle' }, box, label));
  }
  render.append(options);

  // Every other stored field, so that each one is reachable.
  const more = el('details', { className: 'panel more', id: 'more' }, el('summary', {}, 'Other stored fields'));
  const moreBody = el('div', { className: 'fields' });
  more.append(moreBody);
  more.addEventListener('toggle', () => {
    if (!more.open || moreBody.childElementCount) return;
    for (const f of editor.fields) {
      if (placed.has(f.path) || placed.has(f.path.replace(/\.\d+$/, ''))) continue;
      moreBody.append(field(f.path, f.path));
    }
    refreshAll();
  });

  const sound = new SoundPanel(editor, live);
  refreshers.push(() => sound.refresh());
  app.append(
    header,
    transport,
    library.node,
    sound.node,
    el('h2', { className: 'all-fields', id: 'all-fields' }, 'All fields · by their paths'),
    el(
      'main',
      {},
      el('div', { className: 'column' }, section('Oscillators', generators), section('Render', render)),
      el('div', { className: 'column' }, section('Envelopes', envelopes)),
      el('div', { className: 'column' }, section('Voice filter', filter), section('Effects unit', effects)),
      el('div', { className: 'wide' }, section('Step sequencer', sequence)),
      el('div', { className: 'wide' }, more),
    ),
  );

  const refreshAll = () => {
    refreshers.forEach((r) => r());
    undoButton.disabled = !editor.canUndo;
    redoButton.disabled = !editor.canRedo;
    const key = editor.settings.key ?? editor.get('key');
    keyName.textContent = noteName(key);
  };
  editor.onChange(refreshAll);
  // The progress bar shows only for a render longer than a moment.
  let progressTimer = 0;
  editor.onRenderStart(() => {
    progress.value = 0;
    window.clearTimeout(progressTimer);
    progressTimer = window.setTimeout(() => progress.classList.add('shown'), 150);
  });
  editor.onProgress((done, total) => (progress.value = total > 0 ? done / total : 0));
  editor.onRender((r: Render | Error) => {
    window.clearTimeout(progressTimer);
    progress.classList.remove('shown');
    if (r instanceof Error) {
      info.textContent = r.message;
      info.classList.add('bad');
      return;
    }
    info.classList.remove('bad');
    progress.value = 1;
    const peak = r.peak > 0 ? `${(20 * Math.log10(r.peak / 32768)).toFixed(1)} dBFS` : 'silent';
    const bars = r.sequenceBars < 0 ? 'single note' : r.sequenceBars === 0 ? 'single note (switch)' : `${r.sequenceBars} bar${r.sequenceBars === 1 ? '' : 's'}`;
    info.textContent = `${r.frames} frames, ${(r.frames / 44100).toFixed(3)} s, peak ${peak}, key ${noteName(r.key)} (${r.key}), tempo ${r.tempo}, ${bars} · ready in ${r.millis.toFixed(0)} ms`;
    info.append(el('div', { className: 'sha', id: 'sha256' }, `SHA-256 ${r.sha256}`));
    if (r.peak === 0) {
      // In the tool's words, as its render warns.
      const reasons = engine.silenceReasons(editor.bytes);
      info.append(el('div', { className: 'silence', id: 'silence' }, reasons.length ? `renders silence: ${reasons.join('; ')}` : 'renders silence'));
    }
    player.setRender(r.pcm, r.frames);
    // The pictures follow in the next frame; the sound is ready now.
    requestAnimationFrame(() => {
      if (editor.latest === r) view.draw(r.pcm, r.frames);
    });
  });

  const tick = () => {
    const position = player.position();
    const frames = editor.latest?.frames ?? 0;
    // Live play loops over the render's frames, as the pattern's passes do.
    const fraction = position >= 0 && player.duration > 0 ? position / player.duration : live.running && frames > 0 ? (live.position % frames) / frames : -1;
    view.playhead(fraction);
    play.textContent = player.playing ? '■ Stop' : '▶ Play';
    requestAnimationFrame(tick);
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    window.clearTimeout(resizeTimer);
    resizeTimer = window.setTimeout(() => view.redraw(), 150);
  });
  };
  requestAnimationFrame(tick);

  document.addEventListener('keydown', (e) => {
    const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
    if (e.code === 'Space' && !typing) {
      e.preventDefault();
      if (player.playing) player.stop();
      else player.play();
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z' && !typing) {
      e.preventDefault();
      if (e.shiftKey) editor.redo();
      else editor.undo();
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'y' && !typing) {
      e.preventDefault();
      editor.redo();
    }
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    const file = e.dataTransfer?.files[0];
    if (file) void openFile(file);
  });

  window.kvEditor = {
    loadPreset: (bytes) => editor.loadPreset(bytes),
    render: async () => {
      const r = await editor.render();
      return { sha256: r.sha256, frames: r.frames };
    },
    presetBytes: () => editor.presetBytes(),
    set: (path, value) => editor.set(path, value),
    get: (path) => editor.get(path),
    json: () => editor.json(),
    setText: (path, text) => editor.setText(path, text),
    fields: () => editor.fields.map((f) => ({ ...f })),
    live: {
      tap: (frames, mode) => {
        live.mode = mode;
        return live.tap(frames);
      },
      stop: () => live.stop(),
      latencies: () => [...live.latencies],
      context: () => live.contextFigures(),
      parameters: () => live.parameters.map((p) => ({ ...p })),
    },
    ready: true,
  };
  // The page starts on an audible example; Default loads the record's
  // default, which renders silence, and says why.
  const first = Object.keys(EXAMPLE_JSON).find((p) => p.endsWith('/acid_bass.json'));
  if (first) {
    editor.start(engine.fromJson(EXAMPLE_JSON[first]).value);
    fileName = 'acid_bass';
    say('acid_bass: example loaded');
  }
  refreshAll();
  void editor.render().catch(() => {});
}

void main();
