// Live play: the library's live render in an AudioWorklet (live-worklet.ts)
// of an audio context made at 44,100 Hz, driven by notes and by the editor's
// changes. A change to a live parameter reaches the worklet as a parameter
// event, heard from the next block; any other change starts the live render
// again with the new preset.
import workletUrl from './live-worklet.ts?worker&url';
import type { LiveMessage, LiveReply } from './live-worklet';
import type { Editor } from './editor';

export interface LiveParameter {
  name: string; // the field path
  unit: string;
  min: number;
  max: number;
  default: number;
}

export const NOTE_ON = 1;
export const NOTE_OFF = 2;
export const ALL_NOTES_OFF = 3;
export const PARAMETER = 4;
export const HIGHEST_NOTE = 72;
const SINGLE_NOTE_VELOCITY = 64; // below the accent
const ACCENT_VELOCITY = 'live.accentVelocity'; // a parameter of the live render alone

export type LiveMode = 'notes' | 'pattern';

// What the test tap recorded: the frames from the start, and each event as
// frame, type, data1, data2.
export interface Tap {
  pcm: Uint8Array;
  events: number[];
  key: number;
  tempo: number;
  sequenceBars: number;
}

export class LivePlayer {
  mode: LiveMode = 'notes';
  running = false;
  accentVelocity: number;
  position = 0; // frames since the start, as the worklet last told
  // Milliseconds from an event's input to the output of the block that
  // applies it, where the context can tell.
  readonly latencies: number[] = [];
  onState: () => void = () => {};
  onFailure: (message: string) => void = () => {};

  private context?: AudioContext;
  private node?: AudioWorkletNode;
  private ready?: Promise<void>;
  private starting?: Promise<void>;
  private started?: (reply: { ok: boolean; message: string }) => void;
  private tapped?: (reply: { pcm: Uint8Array; events: number[] }) => void;
  private readonly index = new Map<string, number>();
  private values = new Map<string, number>(); // the fields the live render plays
  private playingBytes?: Uint8Array;
  private request = { key: -1, tempo: -1, sequenceBars: 0 };

  constructor(
    private readonly module: WebAssembly.Module,
    private readonly editor: Editor,
    readonly parameters: LiveParameter[],
  ) {
    parameters.forEach((p, i) => this.index.set(p.name, i));
    this.accentVelocity = parameters.find((p) => p.name === ACCENT_VELOCITY)?.default ?? 100;
    editor.onChange(() => this.follow());
  }

  // The audio context's rate and latencies, once it exists.
  contextFigures(): { sampleRate: number; baseLatency: number; outputLatency: number } | undefined {
    const c = this.context;
    return c && { sampleRate: c.sampleRate, baseLatency: c.baseLatency, outputLatency: c.outputLatency };
  }

  isLive(path: string): boolean {
    return this.index.has(path);
  }

  // Starts the live render of the editor's preset in the mode; with tapFrames
  // the worklet records that many frames from the start.
  start(tapFrames = 0): Promise<void> {
    const run = async () => {
      await this.ensure();
      void this.context!.resume();
      const { key, tempo } = this.editor.settings;
      this.playingBytes = this.editor.bytes;
      this.values = this.valuesOf(this.playingBytes);
      this.request = { key: key ?? -1, tempo: tempo ?? -1, sequenceBars: this.mode === 'pattern' ? 1 : 0 };
      // A preset without a sequence plays its pattern as its single note,
      // struck at the start as a render strikes it.
      const single = this.values.get('sequenceOff') !== 0;
      const note = key ?? this.values.get('key') ?? -1;
      const initial: number[] = [];
      const accent = this.index.get(ACCENT_VELOCITY);
      if (accent !== undefined && this.accentVelocity !== this.parameters[accent].default) {
        initial.push(PARAMETER, accent, this.accentVelocity);
      }
      if (this.mode === 'pattern' && single && note >= 0 && note <= HIGHEST_NOTE) {
        initial.push(NOTE_ON, note, SINGLE_NOTE_VELOCITY);
      }
      const reply = await new Promise<{ ok: boolean; message: string }>((resolve) => {
        this.started = resolve;
        this.post({ type: 'start', bytes: this.playingBytes!, ...this.request, tapFrames, initial });
      });
      this.running = reply.ok;
      this.position = 0;
      this.onState();
      if (!reply.ok) throw new Error(reply.message);
    };
    this.starting = run();
    return this.starting;
  }

  stop(): void {
    this.running = false;
    this.post({ type: 'stop' });
    this.onState();
  }

  // The frames of a start, with the events applied meanwhile.
  async tap(frames: number): Promise<Tap> {
    const recorded = new Promise<{ pcm: Uint8Array; events: number[] }>((resolve) => (this.tapped = resolve));
    await this.start(frames);
    const { pcm, events } = await recorded;
    return { pcm, events, ...this.request };
  }

  // Kept across starts, which the preset does not hold.
  setAccentVelocity(v: number): void {
    this.accentVelocity = v;
    const i = this.index.get(ACCENT_VELOCITY);
    if (i !== undefined && this.running) this.send(PARAMETER, i, v);
  }

  noteOn(note: number, velocity: number): void {
    if (note < 0 || note > HIGHEST_NOTE) return;
    this.send(NOTE_ON, note, velocity);
  }

  noteOff(note: number): void {
    if (note < 0 || note > HIGHEST_NOTE) return;
    this.send(NOTE_OFF, note, 0);
  }

  allNotesOff(): void {
    this.send(ALL_NOTES_OFF, 0, 0);
  }

  // A note starts the live render in note mode when none runs.
  private send(kind: number, data1: number, data2: number): void {
    const event = () => this.post({ type: 'event', kind, data1, data2, sent: performance.now() });
    if (this.running) {
      event();
    } else if (kind === NOTE_ON) {
      (this.starting && !this.running ? this.starting : this.start()).then(event, (e: Error) => this.onFailure(e.message));
    }
  }

  private post(message: LiveMessage): void {
    this.node?.port.postMessage(message);
  }

  private ensure(): Promise<void> {
    this.ready ??= (async () => {
      const context = new AudioContext({ sampleRate: 44100, latencyHint: 'interactive' });
      await context.audioWorklet.addModule(workletUrl);
      const node = new AudioWorkletNode(context, 'kv2wav-live', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      node.connect(context.destination);
      await new Promise<void>((resolve) => {
        node.port.onmessage = (e: MessageEvent<LiveReply>) => e.data.type === 'ready' && resolve();
        node.port.postMessage({ type: 'module', module: this.module } satisfies LiveMessage);
      });
      node.port.onmessage = (e: MessageEvent<LiveReply>) => this.receive(e.data);
      this.context = context;
      this.node = node;
    })();
    return this.ready;
  }

  private receive(reply: LiveReply): void {
    switch (reply.type) {
      case 'started':
        this.started?.(reply);
        break;
      case 'tap':
        this.tapped?.(reply);
        this.tapped = undefined;
        break;
      case 'applied': {
        const stamp = this.context!.getOutputTimestamp();
        if (stamp.performanceTime && stamp.contextTime !== undefined) {
          const heard = stamp.performanceTime + (reply.contextFrame / 44100 - stamp.contextTime) * 1000;
          this.latencies.push(heard - reply.sent);
        }
        break;
      }
      case 'position':
        this.position = reply.frame;
        break;
      case 'refused':
        this.onFailure('the live render refused a block of events');
        break;
      default:
        break;
    }
  }

  // Every numeric field of a preset file, by path.
  private valuesOf(bytes: Uint8Array): Map<string, number> {
    const values = new Map<string, number>();
    for (const f of this.editor.fields) values.set(f.path, this.editor.engine.get(bytes, f.path));
    return values;
  }

  // The editor changed: parameter events for the live parameters that moved
  // within their range, a new start for anything else.
  private follow(): void {
    if (!this.running || this.editor.bytes === this.playingBytes) {
      if (this.running) this.restartIfRequestChanged();
      return;
    }
    const bytes = this.editor.bytes;
    const now = this.valuesOf(bytes);
    const events: [number, number][] = [];
    let again = false;
    for (const [path, value] of now) {
      if (this.values.get(path) === value) continue;
      const i = this.index.get(path);
      const p = i === undefined ? undefined : this.parameters[i];
      if (p === undefined || value < p.min || value > p.max) {
        again = true;
        break;
      }
      events.push([i!, value]);
    }
    // A text changed, which no parameter holds.
    again ||= events.length === 0;
    if (again) {
      void this.start().catch((e: Error) => this.onFailure(e.message));
      return;
    }
    this.values = now;
    this.playingBytes = bytes;
    for (const [i, value] of events) this.send(PARAMETER, i, value);
    this.restartIfRequestChanged();
  }

  private restartIfRequestChanged(): void {
    const { key, tempo } = this.editor.settings;
    if ((key ?? -1) !== this.request.key || (tempo ?? -1) !== this.request.tempo) {
      void this.start().catch((e: Error) => this.onFailure(e.message));
    }
  }
}
