// Live play's figures. Run after ./build.sh web and the native tests:
//   node web/bench/live.mjs
// - render cost: the module under Node rendering 128-frame blocks live (as
//   the worklet does) for each example in pattern mode and for the
//   benchmark's full preset (every effect on): microseconds per block,
//   against the 2,902 µs a block lasts;
// - input to sound: in the page (headless Chromium), from a key press or a
//   parameter change to the output time of the block that applies it, as the
//   audio context's output timestamps tell.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { launch } from '../tests/browser.mjs';
import { casesDir, nativeDir, pageDir, wasmDir } from '../tests/paths.mjs';
import { serve } from '../tests/server.mjs';

const { default: createKv2wav } = await import(resolve(wasmDir, 'kv2wav.mjs'));
const compiled = await WebAssembly.compile(readFileSync(resolve(wasmDir, 'kv2wav.wasm')));
const m = await createKv2wav({
  instantiateWasm(imports, done) {
    WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
    return {};
  },
});

const presets = ['acid_bass', 'additive_organ', 'chorus_pad', 'fm_bell', 'noise_percussion'].map((n) => [n, resolve(casesDir, `${n}.syn`)]);
presets.push(['full (every effect)', resolve(nativeDir, 'bench/full.syn')]);
const blocks = 20000; // 58 s of audio
const frames = m._malloc(128 * 4);
const note = m._malloc(16);
for (const [name, path] of presets) {
  const bytes = readFileSync(path);
  const at = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, at);
  if (m._kvw_live_start(at, bytes.length, -1, -1, 1) !== 1) throw new Error(`${name}: no live start`);
  m._free(at);
  // A preset without a sequence: its note, struck once.
  m.HEAP32.set([0, 1, 36, 64], note >> 2);
  const times = [];
  for (let b = 0; b < blocks; b++) {
    const t = performance.now();
    m._kvw_live_render(note, b === 0 ? 1 : 0, frames, 128);
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const us = (q) => (1000 * times[Math.floor(q * (times.length - 1))]).toFixed(1);
  console.log(`${name.padEnd(20)} µs per 128-frame block: median ${us(0.5)}, 99% ${us(0.99)}, max ${us(1)}`);
}

const server = await serve(pageDir);
const browser = await launch();
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(server.url);
await page.waitForFunction(() => window.kvEditor?.ready);
await page.evaluate((b) => window.kvEditor.loadPreset(new Uint8Array(b)), [...readFileSync(resolve(casesDir, 'acid_bass.syn'))]);
await page.click('#live-start');
await page.waitForFunction(() => document.getElementById('live-start').textContent.includes('■'));
await page.locator('body').click({ position: { x: 5, y: 790 } });
for (let i = 0; i < 30; i++) {
  await page.keyboard.down('z');
  await page.waitForTimeout(40);
  await page.keyboard.up('z');
  await page.evaluate((v) => window.kvEditor.set('filter.cutoff', v), 40 + i);
  await page.waitForTimeout(40);
}
await page.waitForTimeout(300);
const latencies = (await page.evaluate(() => window.kvEditor.live.latencies())).sort((a, b) => a - b);
const context = await page.evaluate(() => window.kvEditor.live.context());
if (latencies.length === 0) {
  console.log('input to sound: the context gives no output timestamps here');
} else {
  const ms = (q) => latencies[Math.floor(q * (latencies.length - 1))].toFixed(1);
  console.log(`input to sound over ${latencies.length} events: median ${ms(0.5)} ms, min ${ms(0)} ms, max ${ms(1)} ms`);
}
console.log(`audio context: ${context.sampleRate} Hz, base latency ${(1000 * context.baseLatency).toFixed(1)} ms, output latency ${(1000 * context.outputLatency).toFixed(1)} ms`);
await browser.close();
server.close();
