// The Emscripten glue of build/wasm (see web/wasm/CMakeLists.txt).
declare module 'kv2wav-wasm/kv2wav.mjs' {
  export interface RawModule {
    HEAPU8: Uint8Array;
    HEAP16: Int16Array;
    HEAP32: Int32Array;
    HEAPU32: Uint32Array;
    _malloc(size: number): number;
    _free(ptr: number): void;
    UTF8ToString(ptr: number): string;
    stringToUTF8(text: string, ptr: number, max: number): void;
    lengthBytesUTF8(text: string): number;
    [name: `_kvw_${string}`]: (...args: number[]) => number;
  }
  export interface ModuleArgs {
    instantiateWasm(
      imports: WebAssembly.Imports,
      done: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void,
    ): object;
    onRenderProgress?(done: number, total: number): void;
    locateFile?(path: string): string;
  }
  export default function createKv2wav(args: ModuleArgs): Promise<RawModule>;
}
