// Playback of a render through the Web Audio API: play, stop, loop, and the
// position for the playhead.
export class Player {
  private context?: AudioContext;
  private source?: AudioBufferSourceNode;
  private buffer?: AudioBuffer;
  private startedAt = 0;
  private offset = 0;
  loop = false;
  onEnded: () => void = () => {};

  get playing(): boolean {
    return this.source !== undefined;
  }

  // Interleaved 16-bit stereo at 44,100 Hz; a playing render continues from
  // the same place in the new one.
  setRender(pcm: Uint8Array, frames: number): void {
    const context = this.ensureContext();
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, frames * 2);
    const buffer = context.createBuffer(2, Math.max(frames, 1), 44100);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      left[i] = samples[2 * i] / 32768;
      right[i] = samples[2 * i + 1] / 32768;
    }
    const position = this.position();
    this.buffer = buffer;
    if (this.playing) this.start(position < buffer.duration ? position : 0);
  }

  play(): void {
    if (this.buffer) this.start(0);
  }

  stop(): void {
    if (this.source) {
      this.source.onended = null;
      this.source.stop();
      this.source = undefined;
    }
  }

  // Seconds into the render, or -1 when stopped.
  position(): number {
    if (!this.source || !this.context || !this.buffer) return -1;
    const t = this.context.currentTime - this.startedAt + this.offset;
    return this.loop ? t % this.buffer.duration : Math.min(t, this.buffer.duration);
  }

  get duration(): number {
    return this.buffer?.duration ?? 0;
  }

  setLoop(loop: boolean): void {
    this.loop = loop;
    if (this.source) this.source.loop = loop;
  }

  private start(offset: number): void {
    this.stop();
    const context = this.ensureContext();
    void context.resume();
    const source = context.createBufferSource();
    source.buffer = this.buffer!;
    source.loop = this.loop;
    source.connect(context.destination);
    source.onended = () => {
      this.source = undefined;
      this.onEnded();
    };
    source.start(0, offset);
    this.source = source;
    this.startedAt = context.currentTime;
    this.offset = offset;
  }

  private ensureContext(): AudioContext {
    this.context ??= new AudioContext({ sampleRate: 44100 });
    return this.context;
  }
}
