// The WebAssembly module alone under Node: every golden preset and example,
// each rendered by a fresh module instance, gives the native build's hashes.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { test } from 'node:test';

import { casesDir, wasmDir } from './paths.mjs';

const { default: createKv2wav } = await import(resolve(wasmDir, 'kv2wav.mjs'));
const compiled = await WebAssembly.compile(readFileSync(resolve(wasmDir, 'kv2wav.wasm')));
const { cases } = JSON.parse(readFileSync(resolve(casesDir, 'cases.json'), 'utf8'));

async function freshModule() {
  return createKv2wav({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  });
}

const le32 = (values) => Buffer.from(Int32Array.from(values).buffer);

for (const c of cases) {
  test(`${c.name} renders its golden hash`, async () => {
    const m = await freshModule();
    const bytes = readFileSync(resolve(casesDir, c.file));
    const at = m._malloc(bytes.length);
    m.HEAPU8.set(bytes, at);
    assert.equal(m._kvw_render(at, bytes.length, c.key, c.tempo, c.sequenceBars), 1);
    const field = (i) => m._kvw_request_field(i);
    const samples = m._kvw_samples();
    const pcm = m.HEAPU8.subarray(samples, samples + field(1) * 2);
    const outputs = le32([field(0), field(1), field(2), field(3), field(4)]);
    const golden = createHash('sha256').update(pcm).update(outputs).digest('hex');
    assert.equal(field(1) / 2, c.frames);
    assert.equal(createHash('sha256').update(pcm).digest('hex'), c.sha256);
    assert.equal(golden, c.golden);
  });
}
