// The editor's state: the preset as its file bytes, the render settings, the
// undo history, and the renders. The page's controls and window.kvEditor go
// through the same functions.
import { Engine, Status, type FieldInfo, type RenderResult } from './engine';
import { Abandoned, Renderer } from './renderer';

export interface RenderSettings {
  key: number | null; // null: the preset's own
  tempo: number | null;
  singleNote: boolean;
}

export interface Render extends RenderResult {
  sha256: string;
  peak: number; // largest absolute sample
  millis: number; // from the change to the finished render
}

export const OLDER_VERSION_MESSAGE =
  'is of the older file version, which this library renders as silence through its ' +
  'legacy stand-in; the editor cannot open it';

type Listener = () => void;

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

function peakOf(pcm: Uint8Array): number {
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.byteLength >> 1);
  let peak = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = Math.abs(samples[i]);
    if (v > peak) peak = v;
  }
  return peak;
}

export class Editor {
  bytes: Uint8Array;
  settings: RenderSettings = { key: null, tempo: null, singleNote: false };
  readonly fields: FieldInfo[];
  private readonly byPath = new Map<string, FieldInfo>();
  private undoStack: Uint8Array[] = [];
  private redoStack: Uint8Array[] = [];
  private listeners: Listener[] = [];
  private renderListeners: ((r: Render | Error) => void)[] = [];
  private progressListeners: ((done: number, total: number) => void)[] = [];
  private startListeners: Listener[] = [];
  private gesture: 'none' | 'open' | 'recorded' = 'none';
  private changedAt = 0;
  latest?: Render;
  private pending?: Promise<Render>;

  constructor(
    readonly engine: Engine,
    private readonly renderer: Renderer,
  ) {
    this.bytes = engine.defaultPreset();
    this.fields = engine.fields();
    for (const f of this.fields) this.byPath.set(f.path, f);
  }

  field(path: string): FieldInfo | undefined {
    return this.byPath.get(path);
  }

  onChange(l: Listener): void {
    this.listeners.push(l);
  }
  onRender(l: (r: Render | Error) => void): void {
    this.renderListeners.push(l);
  }
  onRenderStart(l: Listener): void {
    this.startListeners.push(l);
  }
  onProgress(l: (done: number, total: number) => void): void {
    this.progressListeners.push(l);
  }

  get(path: string): number {
    return this.engine.get(this.bytes, path);
  }

  json(): string {
    return this.engine.toJson(this.bytes).value;
  }

  // One edit: the value checked and stored, the history kept, a render
  // started. The warning for a value beyond the field's useful range, or ''.
  set(path: string, value: number): string {
    const { bytes: next, warning } = this.engine.set(this.bytes, path, value);
    if (!sameBytes(next, this.bytes)) this.commit(next);
    return warning;
  }

  // A text of the record (`comment`, `generators.0.waveName`) through the
  // JSON form, which also holds texts that are not UTF-8 (as byte arrays).
  text(path: string): string | number[] {
    return walk(JSON.parse(this.json()), path).value as string | number[];
  }

  setText(path: string, text: string): void {
    const json = JSON.parse(this.json());
    const { parent, key } = walk(json, path);
    parent[key] = text;
    const outcome = this.engine.fromJson(JSON.stringify(json));
    if (outcome.status !== Status.Ok) throw new Error(outcome.message);
    if (!sameBytes(outcome.value, this.bytes)) this.commit(outcome.value);
  }

  // Several values as one edit (a dragged point moves its time and level).
  setMany(values: [string, number][]): void {
    let next = this.bytes;
    for (const [path, value] of values) next = this.engine.set(next, path, value).bytes;
    if (!sameBytes(next, this.bytes)) this.commit(next);
  }

  // The preset the page opens with, without an undo step back.
  start(bytes: Uint8Array): void {
    this.bytes = bytes;
    this.undoStack = [];
    this.redoStack = [];
    this.changed();
  }

  // The file's reason for a bad file, as the tool gives it; the current preset
  // stays.
  async loadPreset(bytes: Uint8Array): Promise<void> {
    const outcome = this.engine.toJson(bytes);
    if (outcome.status === Status.Refused) throw new Error(outcome.message);
    if (outcome.status === Status.OlderVersion) throw new Error(OLDER_VERSION_MESSAGE);
    this.commit(new Uint8Array(bytes));
  }

  importJson(text: string): void {
    const outcome = this.engine.fromJson(text);
    if (outcome.status === Status.Refused) throw new Error(outcome.message);
    if (outcome.status === Status.OlderVersion) throw new Error(OLDER_VERSION_MESSAGE);
    this.commit(outcome.value);
  }

  presetBytes(): Uint8Array {
    return new Uint8Array(this.bytes);
  }

  setSettings(settings: Partial<RenderSettings>): void {
    this.settings = { ...this.settings, ...settings };
    this.changed();
  }

  undo(): void {
    const previous = this.undoStack.pop();
    if (!previous) return;
    this.redoStack.push(this.bytes);
    this.bytes = previous;
    this.changed();
  }

  redo(): void {
    const next = this.redoStack.pop();
    if (!next) return;
    this.undoStack.push(this.bytes);
    this.bytes = next;
    this.changed();
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }
  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  // The render of the preset and settings as they are now, on a fresh
  // renderer; a render still running is abandoned.
  render(): Promise<Render> {
    const bytes = this.bytes;
    const { key, tempo, singleNote } = this.settings;
    const started = this.changedAt || performance.now();
    this.changedAt = 0;
    const job = { bytes, key: key ?? -1, tempo: tempo ?? -1, sequenceBars: singleNote ? 0 : 1 };
    this.startListeners.forEach((l) => l());
    const pending = this.renderer
      .render(job, (done, total) => this.progressListeners.forEach((l) => l(done, total)))
      .then(async (result): Promise<Render> => {
        if (!result.ok) throw new Error(result.message || 'render failed');
        const sha256 = await sha256Hex(result.pcm);
        return { ...result, sha256, peak: peakOf(result.pcm), millis: performance.now() - started };
      });
    this.pending = pending;
    pending.then(
      (r) => {
        if (this.pending !== pending) return;
        this.latest = r;
        this.renderListeners.forEach((l) => l(r));
      },
      (e: Error) => {
        if (this.pending !== pending || e instanceof Abandoned) return;
        this.renderListeners.forEach((l) => l(e));
      },
    );
    return pending;
  }

  // A drag is one edit for undo, however many values it passes through.
  beginGesture(): void {
    this.gesture = 'open';
  }
  endGesture(): void {
    this.gesture = 'none';
  }

  private commit(next: Uint8Array): void {
    if (this.gesture !== 'recorded') this.undoStack.push(this.bytes);
    if (this.gesture === 'open') this.gesture = 'recorded';
    this.redoStack = [];
    this.bytes = next;
    this.changed();
  }

  private changed(): void {
    this.changedAt = performance.now();
    // The worker renders while the page redraws.
    this.render().catch(() => {});
    this.listeners.forEach((l) => l());
  }
}

// The place of a path (`generators.0.waveName` or `generators[0].waveName`)
// in parsed JSON.
function walk(json: unknown, path: string): { parent: Record<string, unknown>; key: string; value: unknown } {
  const keys = path.replace(/\[(\d+)\]/g, '.$1').split('.');
  let at = json as Record<string, unknown>;
  for (const k of keys.slice(0, -1)) {
    at = at?.[k] as Record<string, unknown>;
    if (typeof at !== 'object' || at === null) throw new Error(`unknown text "${path}"`);
  }
  const key = keys[keys.length - 1];
  if (!(key in at)) throw new Error(`unknown text "${path}"`);
  return { parent: at, key, value: at[key] };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}
