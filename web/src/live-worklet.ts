// The live render on the audio thread: an instance of the module of its own,
// a block of 128 frames per call. Events posted from the page are applied at
// the first frame of the next block; what the block renders goes to the
// output as it is (samples / 32768), so at 44,100 Hz the output is the
// renderer's samples. A block without events allocates nothing: the event
// list, the frames and the tap are made before the render starts.
import createKv2wav, { type RawModule } from 'kv2wav-wasm/kv2wav.mjs';

declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;
declare const currentFrame: number; // of the audio context

export type LiveMessage =
  | { type: 'module'; module: WebAssembly.Module }
  // `initial`: events (type, data1, data2) applied at the first frame.
  | { type: 'start'; bytes: Uint8Array; key: number; tempo: number; sequenceBars: number; tapFrames: number; initial: number[] }
  | { type: 'event'; kind: number; data1: number; data2: number; sent: number }
  | { type: 'stop' };

export type LiveReply =
  | { type: 'ready' }
  | { type: 'started'; ok: boolean; message: string }
  | { type: 'applied'; frame: number; contextFrame: number; sent: number; kind: number }
  | { type: 'tap'; pcm: Uint8Array; events: number[] }
  | { type: 'refused'; frame: number }
  | { type: 'position'; frame: number };

const QUANTUM = 128;
const MAX_EVENTS = 512;
const EVENT_INTS = 4; // frame, type, data1, data2

class LiveProcessor extends AudioWorkletProcessor {
  private m?: RawModule;
  private eventsAt = 0; // in the module's memory
  private framesAt = 0;
  private events = new Int32Array(MAX_EVENTS * EVENT_INTS); // queued for the next block
  private sent = new Float64Array(MAX_EVENTS); // when the page posted each
  private queued = 0;
  private running = false;
  private frame = 0; // frames since the start
  // The test tap: the first frames of a start and the events with the frames
  // they were applied at.
  private tap?: { pcm: Int16Array; filled: number; events: number[] };

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent<LiveMessage>) => void this.receive(event.data);
  }

  private reply(message: LiveReply, transfer: Transferable[] = []): void {
    this.port.postMessage(message, transfer);
  }

  private async receive(message: LiveMessage): Promise<void> {
    switch (message.type) {
      case 'module':
        this.m = await createKv2wav({
          instantiateWasm(imports, done) {
            WebAssembly.instantiate(message.module, imports).then((instance) => done(instance, message.module));
            return {};
          },
          locateFile: () => '',
        });
        this.eventsAt = this.m._malloc(MAX_EVENTS * EVENT_INTS * 4);
        this.framesAt = this.m._malloc(QUANTUM * 4);
        this.reply({ type: 'ready' });
        break;
      case 'start': {
        const m = this.m!;
        const at = m._malloc(Math.max(message.bytes.length, 1));
        m.HEAPU8.set(message.bytes, at);
        const ok = m._kvw_live_start(at, message.bytes.length, message.key, message.tempo, message.sequenceBars) === 1;
        m._free(at);
        this.running = ok;
        this.frame = 0;
        this.queued = 0;
        this.tap = message.tapFrames > 0 ? { pcm: new Int16Array(2 * message.tapFrames), filled: 0, events: [] } : undefined;
        for (let i = 0; ok && i + 2 < message.initial.length && this.queued < MAX_EVENTS; i += 3) {
          this.events.set([0, ...message.initial.slice(i, i + 3)], this.queued * EVENT_INTS);
          this.sent[this.queued++] = 0;
        }
        this.reply({ type: 'started', ok, message: ok ? '' : m.UTF8ToString(m._kvw_out_text()) });
        break;
      }
      case 'event':
        if (!this.running || this.queued === MAX_EVENTS) break;
        this.events.set([0, message.kind, message.data1, message.data2], this.queued * EVENT_INTS);
        this.sent[this.queued] = message.sent;
        this.queued++;
        break;
      case 'stop':
        this.m?._kvw_live_stop();
        this.running = false;
        this.queued = 0;
        break;
    }
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] ?? out[0];
    if (!this.running || !this.m) {
      left.fill(0);
      right.fill(0);
      return true;
    }
    const m = this.m;
    const n = this.queued;
    const heap32 = m.HEAP32;
    heap32.set(this.events.subarray(0, n * EVENT_INTS), this.eventsAt >> 2);
    const ok = m._kvw_live_render(this.eventsAt, n, this.framesAt, left.length) === 1;
    if (!ok) {
      this.reply({ type: 'refused', frame: this.frame });
    }
    for (let i = 0; i < n; i++) {
      this.reply({ type: 'applied', frame: this.frame, contextFrame: currentFrame, sent: this.sent[i], kind: this.events[i * EVENT_INTS + 1] });
    }
    const heap16 = m.HEAP16;
    const base = this.framesAt >> 1;
    for (let i = 0; i < left.length; i++) {
      const a = ok ? heap16[base + 2 * i] : 0;
      const b = ok ? heap16[base + 2 * i + 1] : 0;
      left[i] = a / 32768;
      right[i] = b / 32768;
    }
    const tap = this.tap;
    if (tap) {
      for (let i = 0; i < n; i++) {
        const e = i * EVENT_INTS;
        tap.events.push(this.frame, this.events[e + 1], this.events[e + 2], this.events[e + 3]);
      }
      const take = Math.min(left.length, tap.pcm.length / 2 - tap.filled);
      if (ok) tap.pcm.set(heap16.subarray(base, base + 2 * take), 2 * tap.filled);
      tap.filled += take;
      if (2 * tap.filled === tap.pcm.length) {
        const pcm = new Uint8Array(tap.pcm.buffer);
        this.reply({ type: 'tap', pcm, events: tap.events }, [pcm.buffer]);
        this.tap = undefined;
      }
    }
    this.queued = 0;
    this.frame += left.length;
    // For the playhead, about 20 times a second.
    if ((this.frame & 2047) === 0) this.reply({ type: 'position', frame: this.frame });
    return true;
  }
}

registerProcessor('kv2wav-live', LiveProcessor);
