// Where the tests find the builds: the wasm module, the native build's cases
// and tool, and the built page (see build.sh).
import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
export const wasmDir = process.env.KV2WAV_WASM_DIR ?? resolve(root, 'build/wasm');
export const nativeDir = process.env.KV2WAV_NATIVE_DIR ?? resolve(root, 'build/release');
export const casesDir = resolve(nativeDir, 'web_cases');
export const toolPath = resolve(nativeDir, 'cli/kv2wav');
export const liveReferencePath = resolve(nativeDir, 'tests/live_reference');
export const pageDir = process.env.KV2WAV_PAGE_DIR ?? resolve(root, 'build/web');
export const outputDir = resolve(root, 'build/web-test');
