// Renders in workers: each render gets a worker of its own, started ahead so
// that its module is instantiated before the change comes. A newer render
// abandons the running one by ending its worker, since the library cannot
// stop a render.
import type { RenderResult } from './engine';
import type { RenderJob, WorkerMessage } from './render-worker';

class Spare {
  readonly worker = new Worker(new URL('./render-worker.ts', import.meta.url), { type: 'module' });
  readonly ready: Promise<void>;
  onProgress: (done: number, total: number) => void = () => {};
  onDone: (result: RenderResult) => void = () => {};

  constructor(module: WebAssembly.Module) {
    this.ready = new Promise((resolve, reject) => {
      this.worker.onerror = (e) => reject(new Error(e.message || 'the render worker failed to start'));
      this.worker.onmessage = (event: MessageEvent<WorkerMessage>) => {
        const m = event.data;
        if (m.kind === 'ready') resolve();
        else if (m.kind === 'progress') this.onProgress(m.done, m.total);
        else this.onDone(m.result);
      };
    });
    this.worker.postMessage({ module });
  }
}

export class Abandoned extends Error {
  constructor() {
    super('abandoned for a newer render');
  }
}

export class Renderer {
  private spare: Spare;
  private running?: { spare: Spare; reject: (e: Error) => void };

  constructor(private readonly module: WebAssembly.Module) {
    this.spare = new Spare(module);
  }

  get busy(): boolean {
    return this.running !== undefined;
  }

  async render(job: RenderJob, onProgress: (done: number, total: number) => void): Promise<RenderResult> {
    this.abandon();
    const spare = this.spare;
    this.spare = new Spare(this.module);
    return new Promise<RenderResult>((resolve, reject) => {
      const running = { spare, reject };
      this.running = running;
      spare.onProgress = onProgress;
      spare.onDone = (result) => {
        if (this.running === running) this.running = undefined;
        spare.worker.terminate();
        resolve(result);
      };
      spare.ready.then(
        () => spare.worker.postMessage({ job }),
        (e: Error) => {
          if (this.running === running) this.running = undefined;
          reject(e);
        },
      );
    });
  }

  abandon(): void {
    if (this.running) {
      this.running.spare.worker.terminate();
      this.running.reject(new Abandoned());
      this.running = undefined;
    }
  }
}
