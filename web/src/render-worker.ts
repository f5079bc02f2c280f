// A worker renders exactly once: its module instance, and so its renderer,
// is new, and what it renders depends only on the job.
import { Engine } from './engine';

export interface RenderJob {
  bytes: Uint8Array;
  key: number;
  tempo: number;
  sequenceBars: number;
}

export type WorkerMessage =
  | { kind: 'ready' }
  | { kind: 'progress'; done: number; total: number }
  | { kind: 'done'; result: import('./engine').RenderResult };

const post = (message: WorkerMessage, transfer: Transferable[] = []) =>
  (self as unknown as Worker).postMessage(message, transfer);

let engine: Engine | undefined;

self.onmessage = async (event: MessageEvent) => {
  const data = event.data as { module: WebAssembly.Module } | { job: RenderJob };
  if ('module' in data) {
    engine = await Engine.create(data.module, (done, total) => post({ kind: 'progress', done, total }));
    post({ kind: 'ready' });
    return;
  }
  const { bytes, key, tempo, sequenceBars } = data.job;
  const result = engine!.render(bytes, key, tempo, sequenceBars);
  post({ kind: 'done', result }, [result.pcm.buffer]);
};
