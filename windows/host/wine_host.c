/*
 * Test host for kv2wav.dll, run under wine: loads the DLL the way a Windows
 * host does, finds every export by name and by ordinal, and calls each one
 * with the stack laid out by hand, so that the number of argument bytes the
 * callee pops (its calling convention) and a stack that is not 16-byte
 * aligned are checked too.
 *
 *   kv2wav_wine_host                  every check; each golden case runs in
 *                                     a fresh process of this program
 *   kv2wav_wine_host --golden INDEX   renders one golden case as the first
 *                                     render of this process
 *   kv2wav_wine_host --golden-host-mode INDEX
 *                                     the same in a host's floating-point
 *                                     mode, set before the DLL is loaded
 *
 * kv2wav.dll and kv2wav16.dll lie beside the program; files are written to
 * the working directory, the dump to C:\WINDOWS\DESKTOP (which must exist).
 * Exit code 0 when every check passed.
 */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <xmmintrin.h>

#include "golden_cases.h"
#include "kv2wav.h"

#define DUMP_PATH "C:\\WINDOWS\\DESKTOP\\DULL.PCM"
#define LEGACY_FRAMES 44100 /* the stand-in kv2wav16 renders one second of silence */

enum {
  EX_CTOR,
  EX_ASSIGN,
  EX_FN,
  EX_GET_LAST_LOAD_ERROR,
  EX_N_VARIABLE,
  EX_CREATE,
  EX_DELETE,
  EX_GEN,
  EX_LOAD,
  EX_TEST,
  EX_EXPORT_COUNT
};

typedef struct Export {
  unsigned ordinal;
  const char* name;
  uint32_t popped; /* argument bytes the callee removes */
  FARPROC address;
} Export;

static Export exports[EX_EXPORT_COUNT] = {
    {1, "??0CKorvaneLoader@@QAE@XZ", 0, NULL},
    {2, "??4CKorvaneLoader@@QAEAAV0@ABV0@@Z", 4, NULL},
    {3, "?fnKorvaneLoader@@YIHXZ", 0, NULL},
    {4, "?getLastLoadError@@YGKK@Z", 4, NULL},
    {5, "?nKorvaneLoader@@3HA", 0, NULL},
    {6, "_createPreset@0", 0, NULL},
    {7, "_deletePreset@4", 4, NULL},
    {8, "_genPreset@8", 8, NULL},
    {9, "_loadPreset@8", 8, NULL},
    {10, "_testPreset@4", 4, NULL},
};

static const char* const legacyExports[] = {
    "_createPreset16@0", "_loadPreset16@8",       "_genPreset16@16",
    "_testPreset16@4",   "_getLastLoadError16@4", "_deletePreset16@4",
};

/* Names a MinGW build would export on its own; none of them may exist. */
static const char* const foreignNames[] = {
    "createPreset",    "createPreset@0",     "_createPreset",           "genPreset@8",
    "DllMain",         "DllMain@12",         "_ZN14CKorvaneLoaderC1Ev", "nKorvaneLoader",
    "fnKorvaneLoader", "getLastLoadError@4",
};

static int failures = 0;
static unsigned callCount = 0;

/*
 * A host's floating-point mode: MXCSR with flush-to-zero, denormals-are-zero
 * and rounding toward zero; x87 rounding toward zero at 24-bit precision.
 * Every exception stays masked.
 */
#define HOST_MXCSR (0x1F80u | 0x8000u | 0x6000u | 0x0040u)
#define HOST_X87 0x0C7Fu
static int hostMode = 0;

static uint16_t x87Control(void) {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

static void setHostMode(void) {
  const uint16_t word = HOST_X87;
  _mm_setcsr(HOST_MXCSR);
  __asm__ volatile("fldcw %0" : : "m"(word));
}

static void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("FAIL: ");
  vprintf(format, args);
  printf("\n");
  fflush(stdout);
  va_end(args);
  ++failures;
}

static void check(int ok, const char* what) {
  if (!ok) {
    fail("%s", what);
  }
}

/* In the host's mode, each call and the progress callback leave it as it is. */
static void checkHostMode(const char* where) {
  const unsigned mxcsr = _mm_getcsr() & ~0x3Fu;
  const unsigned x87 = x87Control();
  if (hostMode && (mxcsr != HOST_MXCSR || x87 != HOST_X87)) {
    fail("%s: MXCSR 0x%04x and x87 control 0x%04x, not the host's 0x%04x and 0x%04x", where, mxcsr,
         x87, HOST_MXCSR, HOST_X87);
  }
}

/* Field offsets are used by rawCall's assembly. */
typedef struct RawCall {
  FARPROC function;  /* 0 */
  uint32_t ecx;      /* 4: this for thiscall */
  uint32_t argCount; /* 8 */
  uint32_t pad;      /* 12: bytes below the 16-byte boundary */
  uint32_t args[4];  /* 16 */
  uint32_t eax;      /* 32: result */
  uint32_t popped;   /* 36: bytes the callee removed */
} RawCall;
_Static_assert(offsetof(RawCall, args) == 16 && offsetof(RawCall, popped) == 36,
               "rawCall's offsets");

/*
 * Pushes the arguments right to left below a 16-byte boundary less pad,
 * loads ECX and calls; records EAX and how far ESP moved during the call.
 */
static __attribute__((noinline)) void rawCall(RawCall* c) {
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl 12(%%edi), %%esp\n\t"
      "movl 8(%%edi), %%edx\n"
      "1:\n\t"
      "testl %%edx, %%edx\n\t"
      "jz 2f\n\t"
      "pushl 12(%%edi,%%edx,4)\n\t"
      "decl %%edx\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "movl 4(%%edi), %%ecx\n\t"
      "movl %%esp, 36(%%edi)\n\t"
      "call *(%%edi)\n\t"
      "movl %%eax, 32(%%edi)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl 36(%%edi), %%eax\n\t"
      "movl %%eax, 36(%%edi)\n\t"
      "movl %%esi, %%esp\n\t"
      :
      : "D"(c)
      : "eax", "ecx", "edx", "esi", "memory", "cc");
}

/*
 * Calls export id with ECX and argCount 32-bit arguments; each call enters
 * the callee with ESP at the next of the offsets 0, 4, 8, 12 modulo 16.
 */
static uint32_t invoke(int id, uint32_t ecx, uint32_t argCount, ...) {
  RawCall c;
  va_list args;
  const uint32_t misalign = 4u * (callCount++ % 4u);
  memset(&c, 0, sizeof c);
  c.function = exports[id].address;
  c.ecx = ecx;
  c.argCount = argCount;
  c.pad = (0u - misalign - 4u * argCount) & 15u;
  va_start(args, argCount);
  for (uint32_t i = 0; i < argCount; ++i) {
    c.args[i] = va_arg(args, uint32_t);
  }
  va_end(args);
  rawCall(&c);
  checkHostMode(exports[id].name);
  if (c.popped != exports[id].popped) {
    fail("%s removed %u argument bytes, not %u", exports[id].name, (unsigned)c.popped,
         (unsigned)exports[id].popped);
  }
  return c.eax;
}

static uint32_t word(const void* p) {
  return (uint32_t)(uintptr_t)p;
}

static uintptr_t address(FARPROC f) {
  uintptr_t a;
  memcpy(&a, &f, sizeof a);
  return a;
}

static PresetHandle* createHandle(void) {
  return (PresetHandle*)(uintptr_t)invoke(EX_CREATE, 0, 0);
}

static int32_t loadFile(PresetHandle* h, const char* path) {
  return (int32_t)invoke(EX_LOAD, 0, 2, word(h), word(path));
}

static int32_t render(PresetHandle* h, RenderRequest* request) {
  return (int32_t)invoke(EX_GEN, 0, 2, word(h), word(request));
}

static int32_t dump(PresetHandle* h) {
  return (int32_t)invoke(EX_TEST, 0, 1, word(h));
}

static uint32_t lastLoadError(PresetHandle* h) {
  return invoke(EX_GET_LAST_LOAD_ERROR, 0, 1, word(h));
}

static void deleteHandle(PresetHandle* h) {
  invoke(EX_DELETE, 0, 1, word(h));
}

/* Loads kv2wav.dll and finds every export by name and by ordinal. */
static HMODULE loadLibrary(void) {
  HMODULE module = LoadLibraryA("kv2wav.dll");
  if (module == NULL) {
    fail("LoadLibrary(\"kv2wav.dll\") failed, error %lu", (unsigned long)GetLastError());
    return NULL;
  }
  for (int i = 0; i < EX_EXPORT_COUNT; ++i) {
    FARPROC byName = GetProcAddress(module, exports[i].name);
    FARPROC byOrdinal = GetProcAddress(module, (LPCSTR)(uintptr_t)exports[i].ordinal);
    if (byName == NULL || address(byName) != address(byOrdinal)) {
      fail("export %u %s: by name at 0x%08x, by ordinal at 0x%08x", exports[i].ordinal,
           exports[i].name, (unsigned)address(byName), (unsigned)address(byOrdinal));
    }
    exports[i].address = byName;
  }
  return module;
}

static void checkExportTables(HMODULE module) {
  HMODULE legacy = GetModuleHandleA("kv2wav16.dll");
  check(GetProcAddress(module, (LPCSTR)(uintptr_t)11) == NULL, "an export at ordinal 11");
  for (size_t i = 0; i < sizeof foreignNames / sizeof foreignNames[0]; ++i) {
    if (GetProcAddress(module, foreignNames[i]) != NULL) {
      fail("kv2wav.dll exports %s", foreignNames[i]);
    }
  }
  if (legacy == NULL) {
    fail("kv2wav16.dll was not loaded with kv2wav.dll");
    return;
  }
  for (size_t i = 0; i < sizeof legacyExports / sizeof legacyExports[0]; ++i) {
    if (GetProcAddress(legacy, legacyExports[i]) == NULL) {
      fail("kv2wav16.dll lacks %s", legacyExports[i]);
    }
  }
  printf("exports: 10 names and ordinals agree; kv2wav16.dll offers its 6\n");
}

static void checkTrivialExports(void) {
  char object[4];
  char other[4];
  const uint32_t fn = invoke(EX_FN, 0x5a5a5a5au, 0);
  const int value = *(const int*)address(exports[EX_N_VARIABLE].address);
  check(fn == 42, "fnKorvaneLoader is not 42");
  check(value == 0, "nKorvaneLoader is not 0");
  check(invoke(EX_CTOR, word(object), 0) == word(object),
        "the constructor does not return its object");
  check(invoke(EX_ASSIGN, word(object), 1, word(other)) == word(object),
        "the assignment does not return its object");
  printf("trivial exports: fnKorvaneLoader %u, nKorvaneLoader %d\n", (unsigned)fn, value);
}

static int writeBytes(const char* path, const void* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) {
    return 0;
  }
  const size_t written = fwrite(bytes, 1, size, file);
  return fclose(file) == 0 && written == size;
}

/* The whole file in a malloc'd buffer (*size bytes), or NULL. */
static unsigned char* readFile(const char* path, long* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  *size = -1;
  if (file == NULL) {
    return NULL;
  }
  if (fseek(file, 0, SEEK_END) == 0) {
    *size = ftell(file);
  }
  if (*size >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)*size + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes;
}

static int dumpExists(void) {
  return GetFileAttributesA(DUMP_PATH) != INVALID_FILE_ATTRIBUTES;
}

static void checkLoadErrors(void) {
  PresetHandle* h = createHandle();
  RenderRequest request;
  if (h == NULL) {
    fail("createPreset returned NULL");
    return;
  }
  memset(&request, 0, sizeof request);
  check(lastLoadError(h) == 0, "a fresh handle reports an error");
  check(loadFile(h, "missing.syn") == 0 && lastLoadError(h) == 1,
        "a missing file does not give error 1");
  check(writeBytes("wrong-magic.syn", "SYNTX\2\0\17\0", 9), "cannot write wrong-magic.syn");
  check(loadFile(h, "wrong-magic.syn") == 0 && lastLoadError(h) == 2,
        "a file with a wrong magic does not give error 2");
  check(render(h, &request) == 0, "an empty handle renders");
  DeleteFileA(DUMP_PATH);
  check(dump(h) == 0 && !dumpExists(), "testPreset before a render wrote a dump");
  deleteHandle(h);
  deleteHandle(NULL);
  printf("load errors: 0 fresh, 1 missing, 2 wrong magic; no render, no dump\n");
}

typedef struct Progress {
  int32_t calls;
  int32_t done;
  int32_t total;
  int32_t stepsOk;
} Progress;

static int32_t __stdcall onProgress(void* userData, int32_t framesDone, int32_t framesTotal) {
  Progress* p = (Progress*)userData;
  checkHostMode("inside the progress callback");
  if (framesDone <= p->done || framesDone - p->done > 200 || framesDone > framesTotal) {
    p->stepsOk = 0;
  }
  ++p->calls;
  p->done = framesDone;
  p->total = framesTotal;
  return 0;
}

/* A progress record that no call has reached yet. */
static Progress freshProgress(void) {
  Progress p;
  p.calls = 0;
  p.done = 0;
  p.total = -1;
  p.stepsOk = 1;
  return p;
}

/* The progress calls of a render of frames frames: one per 200-frame block. */
static int progressMatches(const Progress* p, int32_t frames) {
  return p->stepsOk && p->total == frames && p->done == frames && p->calls == (frames + 199) / 200;
}

/* Renders a golden case on a fresh handle and compares its hash. */
static int renderGolden(int index, const char* label) {
  char path[64];
  char hash[65];
  RenderRequest request;
  Progress progress = freshProgress();
  PresetHandle* h;
  int ok = 0;
  snprintf(path, sizeof path, "golden-%d.syn", index);
  if (!goldenCaseWrite(index, path) || (h = createHandle()) == NULL) {
    fail("%s: cannot set up %s", label, goldenCaseName(index));
    return 0;
  }
  memset(&request, 0, sizeof request);
  goldenCaseRequest(index, &request.key, &request.tempo, &request.sequenceBars);
  request.reserved0 = 0xdeadbeefu;
  request.reserved1 = 0xfeedf00du;
  request.progress = onProgress;
  request.userData = &progress;
  if (loadFile(h, path) != 1) {
    fail("%s: loading %s failed with error %u", label, goldenCaseName(index),
         (unsigned)lastLoadError(h));
  } else if (render(h, &request) != 1 || request.samples == NULL) {
    fail("%s: rendering %s failed", label, goldenCaseName(index));
  } else {
    const int32_t frames = request.sampleCount / 2;
    goldenRenderHash(request.samples, frames, request.flags, request.sampleCount, request.key,
                     request.tempo, request.sequenceBars, hash);
    ok = strcmp(hash, goldenCaseHash(index)) == 0;
    if (!ok) {
      fail("%s: %s renders as %s, not %s", label, goldenCaseName(index), hash,
           goldenCaseHash(index));
    }
    if (request.reserved0 != 0xdeadbeefu || request.reserved1 != 0xfeedf00du) {
      fail("%s: the request's unused fields were written", label);
      ok = 0;
    }
    if (!progressMatches(&progress, frames)) {
      fail("%s: %d progress calls ending at %d of %d for %d frames", label, progress.calls,
           progress.done, progress.total, frames);
      ok = 0;
    }
    printf("%s: %-28s %8d frames  %s  %s\n", label, goldenCaseName(index), frames, hash,
           ok ? "identical" : "DIFFERENT");
  }
  deleteHandle(h);
  remove(path);
  return ok;
}

/* The dump of an own render holds exactly the buffer's bytes. */
static void checkDump(void) {
  char path[] = "dump.syn";
  RenderRequest request;
  Progress progress = freshProgress();
  PresetHandle* h = createHandle();
  if (h == NULL || !goldenCaseWrite(0, path) || loadFile(h, path) != 1) {
    fail("dump: cannot load %s", goldenCaseName(0));
    deleteHandle(h);
    return;
  }
  memset(&request, 0, sizeof request);
  request.flags = 0xf0u | KV2WAV_FLAG_LEGACY;
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  request.progress = onProgress;
  request.userData = &progress;
  if (render(h, &request) != 1) {
    fail("dump: the render failed");
  } else {
    const int32_t frames = request.sampleCount / 2;
    long size;
    unsigned char* bytes;
    check((request.flags & (0xf0u | KV2WAV_FLAG_LEGACY)) == 0xf0u,
          "dump: flags other than the library's were changed, or the legacy flag kept");
    check(progressMatches(&progress, frames), "dump: wrong progress calls");
    DeleteFileA(DUMP_PATH);
    check(dump(h) == 1, "dump: testPreset failed");
    bytes = readFile(DUMP_PATH, &size);
    if (bytes == NULL || size != 4L * frames || memcmp(bytes, request.samples, (size_t)size) != 0) {
      fail("dump: " DUMP_PATH " holds %ld bytes, not the %d frames of the render", size, frames);
    } else {
      printf("dump: " DUMP_PATH " holds the render's %d frames, %ld bytes\n", frames, size);
    }
    free(bytes);
  }
  deleteHandle(h);
  remove(path);
}

/*
 * Host threads calling the exports at once, each on its own handle: the DLL's
 * lock (a critical section) lets one render run at a time, so every render of
 * plain_note, which no earlier render changes, gives its hash.
 */
#define RENDER_THREADS 4
#define RENDERS_PER_THREAD 6

typedef PresetHandle*(__stdcall* CreateFn)(void);
typedef int32_t(__stdcall* LoadFn)(PresetHandle*, const char*);
typedef int32_t(__stdcall* GenFn)(PresetHandle*, RenderRequest*);
typedef void(__stdcall* DeleteFn)(PresetHandle*);

typedef struct RenderThread {
  char path[32];
  int exact;
} RenderThread;

static DWORD WINAPI renderThread(LPVOID argument) {
  RenderThread* t = (RenderThread*)argument;
  CreateFn create = (CreateFn)(void (*)(void))exports[EX_CREATE].address;
  LoadFn load = (LoadFn)(void (*)(void))exports[EX_LOAD].address;
  GenFn gen = (GenFn)(void (*)(void))exports[EX_GEN].address;
  DeleteFn destroy = (DeleteFn)(void (*)(void))exports[EX_DELETE].address;
  PresetHandle* h = create();
  t->exact = 0;
  if (h == NULL || load(h, t->path) != 1) {
    destroy(h);
    return 0;
  }
  for (int r = 0; r < RENDERS_PER_THREAD; ++r) {
    RenderRequest request;
    char hash[65];
    memset(&request, 0, sizeof request);
    goldenCaseRequest(0, &request.key, &request.tempo, &request.sequenceBars);
    if (gen(h, &request) == 1) {
      goldenRenderHash(request.samples, request.sampleCount / 2, request.flags, request.sampleCount,
                       request.key, request.tempo, request.sequenceBars, hash);
      t->exact += strcmp(hash, goldenCaseHash(0)) == 0;
    }
  }
  destroy(h);
  return 0;
}

static void checkConcurrentRenders(void) {
  RenderThread threads[RENDER_THREADS];
  HANDLE running[RENDER_THREADS];
  int exact = 0;
  for (int i = 0; i < RENDER_THREADS; ++i) {
    snprintf(threads[i].path, sizeof threads[i].path, "threads-%d.syn", i);
    check(goldenCaseWrite(0, threads[i].path), "threads: cannot write a preset");
    running[i] = CreateThread(NULL, 0, renderThread, &threads[i], 0, NULL);
    check(running[i] != NULL, "threads: CreateThread failed");
  }
  for (int i = 0; i < RENDER_THREADS; ++i) {
    if (running[i] != NULL) {
      WaitForSingleObject(running[i], INFINITE);
      CloseHandle(running[i]);
      exact += threads[i].exact;
    }
    remove(threads[i].path);
  }
  check(exact == RENDER_THREADS * RENDERS_PER_THREAD, "threads: a concurrent render differs");
  printf("threads: %d of %d concurrent renders of %s identical\n", exact,
         RENDER_THREADS * RENDERS_PER_THREAD, goldenCaseName(0));
}

/* A file of the older version is handed to kv2wav16. */
static void checkLegacy(void) {
  RenderRequest request;
  PresetHandle* h = createHandle();
  long size;
  unsigned char* bytes;
  int silent = 1;
  check(writeBytes("legacy.syn", "SYNTH\1\0\0\0", 9), "cannot write legacy.syn");
  if (h == NULL || loadFile(h, "legacy.syn") != 1) {
    fail("legacy: loading an older file failed");
    deleteHandle(h);
    return;
  }
  check(lastLoadError(h) == 0, "legacy: getLastLoadError is not kv2wav16's 0");
  memset(&request, 0, sizeof request);
  request.key = -1;
  request.tempo = 140;
  request.sequenceBars = 1;
  if (render(h, &request) != 1 || request.samples == NULL) {
    fail("legacy: genPreset failed");
    deleteHandle(h);
    return;
  }
  check((request.flags & KV2WAV_FLAG_LEGACY) != 0, "legacy: flag bit 0 is not set");
  check(request.sequenceBars == -1, "legacy: sequenceBars is not -1");
  check(request.key == 12, "legacy: key -1 did not come back as 12");
  check(request.sampleCount == 2 * LEGACY_FRAMES, "legacy: wrong sample count");
  for (int32_t i = 0; i < request.sampleCount / 2; ++i) {
    silent = silent && request.samples[i] == 0;
  }
  check(silent, "legacy: the stand-in's render is not silent");
  DeleteFileA(DUMP_PATH);
  check(dump(h) == 1, "legacy: testPreset16 failed");
  bytes = readFile(DUMP_PATH, &size);
  check(bytes != NULL && size == 4L * LEGACY_FRAMES, "legacy: wrong dump size");
  free(bytes);
  deleteHandle(h);
  remove("legacy.syn");
  printf("legacy: older file rendered by kv2wav16: flags %u, key %d, %d samples, dump %ld bytes\n",
         (unsigned)request.flags, request.key, request.sampleCount, size);
}

/* Runs "--golden index" (in the host's mode) in a fresh process; 1 when it passed. */
static int goldenInFreshProcess(int index, int inHostMode) {
  char self[MAX_PATH];
  char command[MAX_PATH + 32];
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  DWORD code = 1;
  if (GetModuleFileNameA(NULL, self, sizeof self) == 0) {
    return 0;
  }
  snprintf(command, sizeof command, "\"%s\" %s %d", self,
           inHostMode ? "--golden-host-mode" : "--golden", index);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fail("cannot start %s", command);
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (code != 0) {
    fail("golden case %s%s failed in its own process (exit code %lu)", goldenCaseName(index),
         inHostMode ? " in the host's mode" : "", (unsigned long)code);
  }
  return code == 0;
}

static int goldenMain(int index, int inHostMode) {
  HMODULE module;
  callCount = (unsigned)index;
  if (inHostMode) {
    hostMode = 1;
    setHostMode();
  }
  module = loadLibrary();
  checkHostMode("loading kv2wav.dll");
  if (module == NULL) {
    return 1;
  }
  renderGolden(index, inHostMode ? "host mode" : "golden");
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  HMODULE module;
  int passed = 0;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 3 && strcmp(argv[1], "--golden") == 0) {
    return goldenMain(atoi(argv[2]), 0);
  }
  if (argc == 3 && strcmp(argv[1], "--golden-host-mode") == 0) {
    return goldenMain(atoi(argv[2]), 1);
  }
  if (argc != 1) {
    fprintf(stderr, "usage: %s [--golden INDEX | --golden-host-mode INDEX]\n", argv[0]);
    return 2;
  }

  module = loadLibrary();
  if (module == NULL) {
    return 1;
  }
  checkExportTables(module);
  checkTrivialExports();
  checkLoadErrors();
  checkDump();
  checkLegacy();
  checkConcurrentRenders();

  /* Unloading runs the destructors; loading again builds fresh globals. */
  check(FreeLibrary(module) != 0, "FreeLibrary failed");
  check(GetModuleHandleA("kv2wav.dll") == NULL, "kv2wav.dll stayed loaded");
  module = loadLibrary();
  if (module == NULL) {
    return 1;
  }
  renderGolden(goldenCaseCount() - 1, "reloaded");
  FreeLibrary(module);

  for (int i = 0; i < goldenCaseCount(); ++i) {
    passed += goldenInFreshProcess(i, 0);
  }
  printf("golden renders: %d of %d identical to the native build\n", passed, goldenCaseCount());
  passed = 0;
  for (int i = 0; i < goldenCaseCount(); ++i) {
    passed += goldenInFreshProcess(i, 1);
  }
  printf(
      "golden renders in a host's floating-point mode (FTZ, DAZ, toward zero): %d of %d "
      "identical, the host's mode kept\n",
      passed, goldenCaseCount());
  if (failures != 0) {
    printf("wine host: %d checks FAILED\n", failures);
    return 1;
  }
  printf("wine host: all checks passed\n");
  return 0;
}
