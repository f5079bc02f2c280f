import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The WebAssembly module is built by CMake into build/wasm (see build.sh).
const root = resolve(import.meta.dirname, '..');
const wasmDir = process.env.KV2WAV_WASM_DIR ?? resolve(root, 'build/wasm');

export default defineConfig({
  base: './',
  resolve: { alias: { 'kv2wav-wasm': wasmDir } },
  server: { fs: { allow: [import.meta.dirname, wasmDir, resolve(root, 'examples'), resolve(root, 'presets')] } },
  worker: { format: 'es' },
  build: { outDir: resolve(root, 'build/web'), emptyOutDir: true, target: 'es2022' },
});
