// One instance of the WebAssembly module: the C API and the preset's file
// and JSON forms. A preset crosses as its file bytes; every call copies in
// and out, so no view of the module's memory outlives a call.
import createKv2wav, { type RawModule } from 'kv2wav-wasm/kv2wav.mjs';

import type { LiveParameter } from './live';

export const enum Status {
  Ok = 0,
  Refused = 1,
  OlderVersion = 2,
}

const kRange = 3;

export interface Outcome<T> {
  status: Status;
  value: T; // the result when Ok, else empty
  message: string; // the reason when Refused
}

// A numeric field of the shared mapping, array entries one by one: the range
// it holds and the narrower one the sound uses.
export interface FieldInfo {
  path: string;
  type: 'int16' | 'uint16' | 'byte';
  min: number;
  max: number;
  usefulMin: number;
  usefulMax: number;
}

// A live parameter as its slider shows it, from the list the plugin's knobs
// share: its label, the unit its text reads in and the range it covers.
export interface LiveControl {
  path: string; // the field path, or a parameter of the live render alone
  group: string;
  row: string; // within its group, or ''
  label: string;
  unit: string;
  min: number;
  max: number;
}

export interface RenderResult {
  ok: boolean;
  code: number; // getLastLoadError after a failed load or render
  message: string; // why a render failed
  pcm: Uint8Array; // interleaved stereo, 16-bit little-endian
  frames: number;
  flags: number;
  key: number;
  tempo: number;
  sequenceBars: number;
}

export class Engine {
  private held?: Uint8Array;

  private constructor(private readonly m: RawModule) {}

  static async create(
    module: WebAssembly.Module,
    onRenderProgress?: (done: number, total: number) => void,
  ): Promise<Engine> {
    const raw = await createKv2wav({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
        return {};
      },
      onRenderProgress,
    });
    return new Engine(raw);
  }

  defaultPreset(): Uint8Array {
    this.m._kvw_default_preset();
    return this.outBytes();
  }

  toJson(bytes: Uint8Array): Outcome<string> {
    const status = this.withBytes(bytes, (p, n) => this.m._kvw_to_json(p, n));
    const text = this.outText();
    return status === Status.Refused
      ? { status, value: '', message: text }
      : { status, value: text, message: '' };
  }

  fromJson(text: string): Outcome<Uint8Array> {
    const status = this.withText(text, (p) => this.m._kvw_from_json(p));
    return status === Status.Refused
      ? { status, value: new Uint8Array(), message: this.outText() }
      : { status, value: this.outBytes(), message: '' };
  }

  // Why the preset renders silence, in the tool's words; empty when no known
  // cause holds.
  silenceReasons(bytes: Uint8Array): string[] {
    let text = '[]';
    this.withBytes(bytes, (p, n) => {
      text = this.m.UTF8ToString(this.m._kvw_silence(p, n));
      return 0;
    });
    return JSON.parse(text) as string[];
  }

  // The live render's parameters, by their event index.
  parameters(): LiveParameter[] {
    return JSON.parse(this.m.UTF8ToString(this.m._kvw_parameters())) as LiveParameter[];
  }

  // The live parameters as the page's sliders show them, in their order.
  controls(): LiveControl[] {
    return JSON.parse(this.m.UTF8ToString(this.m._kvw_controls())) as LiveControl[];
  }

  // A live parameter's value as its slider reads at the tempo: "240 ms".
  controlText(path: string, value: number, tempo: number): string {
    let text = '';
    this.withText(path, (p) => {
      text = this.m.UTF8ToString(this.m._kvw_control_text(p, value, tempo));
      return 0;
    });
    return text;
  }

  fields(): FieldInfo[] {
    return JSON.parse(this.m.UTF8ToString(this.m._kvw_fields())) as FieldInfo[];
  }

  // A library preset's title (its comment's first line) and tags.
  libraryEntry(comment: string): { title: string; tags: string[] } {
    this.withText(comment, (t) => this.m._kvw_library_entry(t));
    return JSON.parse(this.outText()) as { title: string; tags: string[] };
  }

  // A key as the tool's --key takes it (0..108 or a name such as C4); a
  // RangeError with the tool's reason for anything else.
  parseKey(text: string): number {
    const key = this.withText(text, (t) => this.m._kvw_parse_key(t));
    if (key < 0) throw new RangeError(this.outText());
    return key;
  }

  // The value at a path such as `filter.cutoff`, `notes.3` or `notes[3]`;
  // throws an Error for an unknown path, with the nearest names.
  get(bytes: Uint8Array, path: string): number {
    // A page reads many fields of one preset: it is decoded once.
    if (this.held !== bytes) {
      this.held = undefined;
      if (this.withBytes(bytes, (p, n) => this.m._kvw_hold(p, n)) !== Status.Ok) {
        throw new Error(this.outText());
      }
      this.held = bytes;
    }
    if (this.withText(path, (t) => this.m._kvw_get(t)) !== Status.Ok) throw new Error(this.outText());
    return this.m._kvw_value();
  }

  // The preset file with the value set, and the warning for a value beyond
  // the field's useful range ('' within it); a RangeError naming the range
  // for a value the field cannot hold, an Error for an unknown path.
  set(bytes: Uint8Array, path: string, value: number): { bytes: Uint8Array; warning: string } {
    const status = this.withBytes(bytes, (p, n) =>
      this.withText(path, (t) => this.m._kvw_set(p, n, t, value)),
    );
    if (status === kRange) throw new RangeError(this.outText());
    if (status !== Status.Ok) throw new Error(this.outText());
    return { bytes: this.outBytes(), warning: this.outText() };
  }

  render(bytes: Uint8Array, key: number, tempo: number, sequenceBars: number): RenderResult {
    const ok = this.withBytes(bytes, (p, n) => this.m._kvw_render(p, n, key, tempo, sequenceBars)) === 1;
    const field = (i: number) => this.m._kvw_request_field(i);
    const frames = ok ? field(1) / 2 : 0;
    const at = this.m._kvw_samples();
    return {
      ok,
      code: field(5),
      message: ok ? '' : this.outText(),
      pcm: ok ? this.m.HEAPU8.slice(at, at + frames * 4) : new Uint8Array(),
      frames,
      flags: field(0),
      key: field(2),
      tempo: field(3),
      sequenceBars: field(4),
    };
  }

  private withBytes(bytes: Uint8Array, call: (ptr: number, size: number) => number): number {
    const p = this.m._malloc(Math.max(bytes.length, 1));
    this.m.HEAPU8.set(bytes, p);
    try {
      return call(p, bytes.length);
    } finally {
      this.m._free(p);
    }
  }

  private withText(text: string, call: (ptr: number) => number): number {
    const size = this.m.lengthBytesUTF8(text) + 1;
    const p = this.m._malloc(size);
    this.m.stringToUTF8(text, p, size);
    try {
      return call(p);
    } finally {
      this.m._free(p);
    }
  }

  private outBytes(): Uint8Array {
    const at = this.m._kvw_out_bytes();
    return this.m.HEAPU8.slice(at, at + this.m._kvw_out_size());
  }

  private outText(): string {
    return this.m.UTF8ToString(this.m._kvw_out_text());
  }
}

// Compiled once per page; every worker instantiates it afresh.
export async function compileEngine(url: string): Promise<WebAssembly.Module> {
  try {
    return await WebAssembly.compileStreaming(fetch(url));
  } catch {
    // A static server that does not send application/wasm.
    return WebAssembly.compile(await (await fetch(url)).arrayBuffer());
  }
}
