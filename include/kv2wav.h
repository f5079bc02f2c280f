/*
 * kv2wav: renders synthesizer preset files into 16-bit stereo PCM at
 * 44,100 Hz. This is the library's whole binary interface. The ten exports of
 * kv2wav.dll (the six preset functions and the four trivial ones below) are
 * frozen. The native library adds functions with the prefix kv, declared
 * only outside Windows; they are versioned with the library (its soname
 * libkv2wav.so.1 changes when one of them changes incompatibly).
 *
 * Threading: every genPreset renders on one default renderer (one
 * synthesis engine and one effects unit) that all handles share.
 * loadPreset, genPreset, testPreset, getLastLoadError and deletePreset take
 * one process-wide lock, so calls from several host threads run one at a
 * time, each render whole (a long render holds up the others, loads
 * included). The lock is recursive: the progress callback runs on the
 * caller's thread inside genPreset and may call getLastLoadError,
 * testPreset and the functions on other handles; a genPreset started there
 * returns 0 and changes nothing, and loadPreset and deletePreset of the
 * handle being rendered return 0 and do nothing.
 *
 * The native library adds renderers (kvCreateRenderer below): each holds a
 * render state of its own, so renders on distinct renderers of distinct
 * handles run at the same time on different threads, each exactly as it
 * would alone; one render may also run on two threads
 * (kvSetRendererThreads). The default exports keep their one shared state.
 *
 * Floating point: the renders are exact in IEEE double arithmetic with
 * round-to-nearest and gradual underflow. loadPreset and genPreset (and the
 * library's start-up) set that mode (no flush-to-zero or
 * denormals-are-zero, every exception masked) on the calling thread and
 * restore the caller's own before they return; the progress callback runs
 * in the caller's own mode.
 *
 * Result codes: operations return 1 for success and 0 for failure;
 * loadPreset returns the legacy library's result for a file of the older
 * file version. getLastLoadError reports a Kv2wavLoadError code.
 */
#ifndef KV2WAV_H
#define KV2WAV_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(KV2WAV_BUILDING) || defined(KV2WAV_STATIC)
/* kv2wav.dll takes its export table from its module definition file alone. */
#define KV2WAV_API
#else
#define KV2WAV_API __declspec(dllimport)
#endif
#define KV2WAV_CALL __stdcall
#define KV2WAV_FASTCALL __fastcall
#else
#define KV2WAV_API __attribute__((visibility("default")))
#define KV2WAV_CALL
#define KV2WAV_FASTCALL
#endif

/* The native additions below: everywhere but in kv2wav.dll, whose export
 * table is frozen; a static Windows build (the plugins') has them. */
#if !defined(_WIN32) || defined(KV2WAV_STATIC)
#define KV2WAV_NATIVE_API 1
#endif

#ifdef __cplusplus
namespace kv {
class PresetHandle;
}
typedef kv::PresetHandle PresetHandle;
extern "C" {
#else
typedef struct PresetHandle PresetHandle;
#endif

/*
 * Called after every block of a render; the result is ignored. On Windows it
 * is called with the __stdcall convention (KV2WAV_CALL), like the exports.
 */
typedef int32_t(KV2WAV_CALL* RenderProgress)(void* userData, int32_t framesDone,
                                             int32_t framesTotal);

/*
 * The codes getLastLoadError reports. A failed render leaves
 * KV2WAV_RENDER_FAILED, which stays until the next load. It shares the value
 * 3 with KV2WAV_LOAD_TRUNCATED because the frozen interface fixes both: after
 * a failed render, kvPlanPreset tells why. A load that fails on a file too
 * short to hold the header (fewer than 9 bytes) leaves KV2WAV_LOAD_OK.
 */
typedef enum Kv2wavLoadError {
  KV2WAV_LOAD_OK = 0,           /* no error */
  KV2WAV_LOAD_CANNOT_OPEN = 1,  /* the file cannot be opened */
  KV2WAV_LOAD_NOT_A_PRESET = 2, /* not a preset file, or a newer file version */
  KV2WAV_LOAD_TRUNCATED = 3,    /* the file ends inside the body */
  KV2WAV_RENDER_FAILED = 3      /* no buffer for the render's length */
} Kv2wavLoadError;

/* RenderRequest flags, written by genPreset. */
#define KV2WAV_FLAG_LEGACY 1u       /* the legacy library rendered */
#define KV2WAV_FLAG_RELEASE_PASS 2u /* the preset renders a release pass */
#define KV2WAV_FLAG_SEQUENCE 4u     /* the preset as loaded plays a sequence */

/*
 * Parameter block of genPreset, owned by the host.
 *
 *   field          32-bit offset   64-bit offset
 *   reserved0            0               0      neither read nor written
 *   flags                4               4      out: KV2WAV_FLAG_* bits
 *   samples              8               8      out: frame buffer
 *   sampleCount         12              16      out: 16-bit samples = 2 x frames
 *   reserved1           16              20      neither read nor written
 *   key                 20              24      in/out
 *   tempo               24              28      in/out
 *   sequenceBars        28              32      in/out
 *   progress            32              40      in: callback or NULL
 *   userData            36              48      in: first argument of progress
 *   size                40              56
 *
 * key: 0 or more plays at that note number; negative uses the preset's key
 * and writes it back. tempo: 0 or more is the tempo of this render;
 * negative uses the preset's tempo and writes it back. sequenceBars: 0 plays
 * a single note even for a preset with a sequence, any other value plays the
 * preset as stored and comes back as -1 (no sequence played) or the number
 * of bars played. A legacy handle (see loadPreset) differs: only a key of
 * exactly -1 is replaced, by 12, and other negative keys stay as they are;
 * tempo is left alone and sequenceBars comes back as -1.
 *
 * samples: sampleCount / 2 frames, each two signed 16-bit little-endian
 * samples with channel 0 at the lower address, i.e. interleaved stereo PCM.
 * On a little-endian host (const int16_t*)samples reads it as sampleCount
 * interleaved samples; kvSampleAt below reads it on any host. The buffer
 * belongs to the handle (to kv2wav16 for a legacy handle): the host only
 * reads it, and a new render on the same handle (or deletePreset) releases
 * the previous one.
 */
typedef struct RenderRequest {
  uint32_t reserved0;
  uint32_t flags;
  const uint32_t* samples;
  int32_t sampleCount;
  uint32_t reserved1;
  int32_t key;
  int32_t tempo;
  int32_t sequenceBars;
  RenderProgress progress;
  void* userData;
} RenderRequest;

#if defined(__cplusplus)
#define KV2WAV_LAYOUT_CHECK(c) static_assert(c, #c)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KV2WAV_LAYOUT_CHECK(c) _Static_assert(c, #c)
#endif
#if defined(KV2WAV_LAYOUT_CHECK) && UINTPTR_MAX == 0xffffffffu
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, flags) == 4);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, samples) == 8);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, sampleCount) == 12);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, reserved1) == 16);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, key) == 20);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, tempo) == 24);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, sequenceBars) == 28);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, progress) == 32);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, userData) == 36);
KV2WAV_LAYOUT_CHECK(sizeof(RenderRequest) == 40);
#elif defined(KV2WAV_LAYOUT_CHECK) && UINTPTR_MAX == 0xffffffffffffffffu
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, flags) == 4);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, samples) == 8);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, sampleCount) == 16);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, reserved1) == 20);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, key) == 24);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, tempo) == 28);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, sequenceBars) == 32);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, progress) == 40);
KV2WAV_LAYOUT_CHECK(offsetof(RenderRequest, userData) == 48);
KV2WAV_LAYOUT_CHECK(sizeof(RenderRequest) == 56);
#endif
#undef KV2WAV_LAYOUT_CHECK

/*
 * Sample index (0 <= index < sampleCount) of a render's interleaved samples:
 * even indexes are channel 0, odd ones channel 1.
 */
static inline int16_t kvSampleAt(const RenderRequest* request, int32_t index) {
  const uint32_t frame = request->samples[index / 2];
  const uint32_t half = (index % 2 != 0 ? frame >> 16 : frame) & 0xffffu;
  return (int16_t)(half >= 0x8000u ? (int32_t)half - 0x10000 : (int32_t)half);
}

/* A new, empty handle; NULL when memory is exhausted. Any thread; takes no lock. */
KV2WAV_API PresetHandle* KV2WAV_CALL createPreset(void);

/*
 * Loads a preset file (NUL-terminated narrow path) into the handle,
 * replacing what it held. 1 success, 0 failure (see getLastLoadError). A
 * file of the older file version is handed to the legacy library kv2wav16,
 * whose result is returned; the handle is then a legacy handle, and
 * genPreset, testPreset and getLastLoadError go to kv2wav16 until the next
 * load. Every load releases the legacy handle a handle held, so a current
 * file loaded into it afterwards renders here. A host finishes with a
 * render's buffer before it loads again, renders again or deletes the
 * handle.
 */
KV2WAV_API int32_t KV2WAV_CALL loadPreset(PresetHandle* handle, const char* path);

/*
 * Renders the loaded preset as the request asks (see RenderRequest).
 * 1 success, 0 failure (also for a handle without a preset). After every 0
 * the request's samples is NULL and its sampleCount 0. A render that fails
 * for a loaded preset (a tempo of 0 or below, or a length that no buffer can
 * hold) releases the previous buffer too and leaves KV2WAV_RENDER_FAILED for
 * getLastLoadError, which reports it until the next load; a successful
 * render does not clear it.
 */
KV2WAV_API int32_t KV2WAV_CALL genPreset(PresetHandle* handle, RenderRequest* request);

/*
 * Writes the last render as raw PCM (no header) to the fixed dump file,
 * "DULL.PCM" in the working directory ("C:\WINDOWS\DESKTOP\DULL.PCM" on
 * Windows). 1 written; 0 without a preset or render, or when the file cannot
 * be created. For a legacy handle kv2wav16 writes its own last render.
 */
KV2WAV_API int32_t KV2WAV_CALL testPreset(PresetHandle* handle);

/*
 * The handle's Kv2wavLoadError: the code of its last load, or
 * KV2WAV_RENDER_FAILED from a failed render until the next load. For a legacy
 * handle, kv2wav16's code for it. 0 for NULL.
 */
KV2WAV_API uint32_t KV2WAV_CALL getLastLoadError(uintptr_t handle);

/* Releases the handle, its preset and its render buffer; NULL is ignored. */
KV2WAV_API void KV2WAV_CALL deletePreset(PresetHandle* handle);

#if defined(KV2WAV_NATIVE_API)
/*
 * Native additions.
 *
 * kvVersion: the library's version, "MAJOR.MINOR.PATCH", a static string.
 */
KV2WAV_API const char* kvVersion(void);

/*
 * kvLoadPresetFromMemory: loadPreset for a file's bytes held in memory, with
 * the same results, codes and handle states as loadPreset of a file holding
 * exactly those size bytes. For the older file version the bytes go to
 * kv2wav16 through a private temporary file (created exclusively in the
 * temporary folder, TMPDIR or /tmp, and removed before the call returns); if
 * that file cannot be made the load fails with KV2WAV_LOAD_CANNOT_OPEN, as
 * does NULL bytes with a size above 0. Takes the lock and sets the
 * floating-point mode as loadPreset does.
 */
KV2WAV_API int32_t kvLoadPresetFromMemory(PresetHandle* handle, const void* bytes, size_t size);

/* Why kvPlanPreset says a render would fail. */
typedef enum KvPlanReason {
  KV_PLAN_OK = 0,
  KV_PLAN_NO_PRESET = 1,       /* no handle, no request or no preset loaded */
  KV_PLAN_TEMPO = 2,           /* the tempo of the render is 0 or below */
  KV_PLAN_NEGATIVE_LENGTH = 3, /* a negative tail, repeat count or added echo delay */
  KV_PLAN_TOO_LONG = 4,        /* more frames than one buffer holds (0x1FFFFFFF) */
  KV_PLAN_LEGACY = 5           /* a legacy handle: kv2wav16 decides the length */
} KvPlanReason;

/*
 * What genPreset of the handle with this request would give, computed from
 * the handle's preset and the request alone: no render state is read or
 * written and the request is not changed. 1: the render succeeds with
 * *frames frames (sampleCount / 2) and *reason is KV_PLAN_OK. 0: it fails,
 * *frames is 0 and *reason a KvPlanReason. A render can still fail when
 * memory runs out. frames and reason may be NULL. Takes the lock and sets the
 * floating-point mode as genPreset does.
 */
KV2WAV_API int32_t kvPlanPreset(PresetHandle* handle, const RenderRequest* request, int64_t* frames,
                                int32_t* reason);

/*
 * A renderer: the whole state of a render (the voice with its oscillators,
 * glides and modulators, the filters, the effects unit with its delay lines
 * and smoothers, the random generator, the waveform scratch table). genPreset
 * renders on the one default renderer; kvGenPreset on the one given. About
 * 3.3 MB each, nearly all of it the effects unit's two delay lines.
 */
typedef struct KvRenderer KvRenderer;

/*
 * A new renderer, in the state of a fresh process: its first render of a
 * preset equals the first genPreset of it in a new process. NULL when there
 * is no memory for it. Any thread; needs no lock.
 */
KV2WAV_API KvRenderer* kvCreateRenderer(void);

/*
 * Releases a renderer; NULL is ignored. Not while a render on it runs. The
 * buffers of its renders belong to their handles and stay.
 */
KV2WAV_API void kvDeleteRenderer(KvRenderer* renderer);

/*
 * genPreset on the given renderer instead of the default one: the same
 * request fields, results, failure codes (getLastLoadError of the handle)
 * and buffer, owned by the handle as genPreset's is (testPreset dumps it).
 * Successive renders on one renderer carry its state over as successive
 * genPreset calls do; renders on different renderers never touch each
 * other's. 0 for a NULL renderer or handle (the request's samples then NULL
 * and sampleCount 0), and for a renderer that is already rendering (a
 * progress callback's or another thread's call).
 *
 * Threads: renders on distinct renderers with distinct handles may run at
 * the same time on any threads; they take no lock, so they do not wait for
 * the default exports or for each other. One renderer and one handle serve
 * one call at a time: do not load, render or delete a handle while it is
 * being rendered. A legacy handle is rendered by kv2wav16, which has one
 * state for the process, so its render takes the default exports' lock.
 * Sets the floating-point mode as genPreset does; the progress callback
 * runs on the calling thread in the caller's mode.
 */
KV2WAV_API int32_t kvGenPreset(KvRenderer* renderer, PresetHandle* handle, RenderRequest* request);

#if !defined(_WIN32)
/* Not in a Windows build: it starts no threads there.
 *
 * Renders count presets, each as kvGenPreset renders it on a fresh renderer
 * (so each equals its render in a new process), on threads: the calling
 * thread and threads - 1 more it starts and ends (0: one per core). Each
 * item's samples and results are left in its handle and request exactly as
 * kvGenPreset leaves them, failures per item as there (a legacy handle takes
 * the default exports' lock). Items whose effects run the same loops step
 * together, a block of 200 frames at a time, their effects side by side in
 * vector lanes (exact per item); a handle being rendered elsewhere fails as
 * kvGenPreset fails it, and the batch holds each handle from its start to its
 * item's end. The longest renders start first; the items may finish in any
 * order, and progress callbacks of items on one thread interleave. 1 when
 * every item was tried; 0, rendering nothing, for
 * a negative count, threads outside 0..256, NULL arrays with a count above 0,
 * a NULL handle or request, or a handle given twice (its one buffer could not
 * hold two renders). No progress callback may call back into a handle of
 * the batch.
 */
KV2WAV_API int32_t kvGenPresetBatch(PresetHandle* const* presets, RenderRequest* const* requests,
                                    int32_t count, int32_t threads);
#endif

/*
 * The threads each later kvGenPreset on the renderer may use, 1 to 8; a new
 * renderer uses 1, the calling thread alone. With 2 or more, a render whose
 * effects are on runs as a pipeline over blocks of 200 frames: the voice on
 * a worker thread the render starts (with every signal blocked) and ends,
 * the effects on the calling thread, which also calls the progress callback
 * as before. With 3 or more, a third thread maps the pages of the render's
 * buffer ahead of the effects (on Linux), so that the calling thread takes
 * no page faults; no render uses more than three. The frames are identical
 * to a render on one thread; only the time changes. A render with its
 * effects bypassed, or one whose worker cannot start, runs on the calling
 * thread alone. Starting a worker costs some tens of microseconds per
 * render; the voice and the effects take turns through a ring of blocks and
 * spin briefly while they wait, so give a render more threads only where
 * cores are idle. 1 on success; 0 for a NULL renderer or a count
 * outside 1..8, which leaves the setting. A call during a render applies to
 * the next one. genPreset and the exports never start threads.
 */
KV2WAV_API int32_t kvSetRendererThreads(KvRenderer* renderer, int32_t threads);

/*
 * The live render: a renderer played a block at a time by timed events
 * (notes, parameter changes), for instruments, keyboards and automation.
 *
 * kvLiveStart sets the renderer up from the preset and the request (key,
 * tempo, sequenceBars) exactly as kvGenPreset does, and returns 1; 0 with
 * kvLiveReason giving a KvPlanReason for no handle, request or preset
 * (KV_PLAN_NO_PRESET), a tempo of 0 or below (KV_PLAN_TEMPO) or a legacy
 * handle (KV_PLAN_LEGACY), and 0 for a NULL or busy renderer. It copies what
 * it needs: the handle may be loaded again or deleted afterwards. The
 * request is not written. A live render never normalises or fades (those
 * need the whole buffer) and has no length: it runs until kvLiveStop, a new
 * kvLiveStart or a kvGenPreset on the renderer ends it.
 *
 * Pattern mode (the preset's sequence on, sequenceBars not 0): the step
 * sequence plays from the first frame and loops without end; its frames are
 * those of kvGenPreset's passes. Note events are taken and ignored;
 * KV_LIVE_ALL_NOTES_OFF ends the pattern's sound (the echo rings on).
 *
 * Note mode (sequenceBars 0, or a preset without a sequence): the voice is
 * silent until a note. Monophonic, last note priority: a note that starts
 * while another key is held is tied to the sounding one (no restart of
 * envelopes or oscillators); releasing the sounding key while others are
 * held ties back to the newest of them. A velocity at or above the
 * parameter live.accentVelocity (default 100, the tool's MIDI reader's) is
 * accented (the preset's accentLevel and accentCutoff). How a note sounds
 * follows the preset as stored:
 *   - a preset with a step sequence plays each note as its sequencer plays a
 *     step (what kv2wav render --midi gives for the same notes): the
 *     sequence's retrigger and follow switches apply, in one pass without
 *     end. A tied note glides to its pitch over one step (125 ticks) from
 *     the pitch it finds, starting where it arrives: the sequencer's glide
 *     into a note needs that note when the gliding one starts.
 *   - a preset without a sequence plays each note as its single note
 *     transposed to the note (a note of the request's key at frame 0 gives
 *     kvGenPreset's single note): one pass of the amplitude envelope, then
 *     silence. A tied note moves the pitch; each oscillator's glide shapes it.
 * The envelopes have no release stage: a note-off never cuts a sound, the
 * note plays to the end of its envelopes, as a sequencer's note does (a note
 * of a sequenced preset sounds until the next note). KV_LIVE_ALL_NOTES_OFF
 * forgets the held keys and ends the voice's sound at its frame.
 *
 * Timing: an event applies at its frame, before that frame is rendered. In
 * a half-rate preset (doubleLength) the voice computes one sample for two
 * frames, so its events apply at the next computed sample (the next even
 * frame since the start); the effects take theirs at the frame. The frames
 * depend only on the events and their frames, never on the block sizes.
 *
 * Parameters (kvParameterInfo): a change applies at its frame as if its part
 * of the voice (the filter, an envelope, an oscillator, the LFO, the
 * effects, the output stage, the accents) were configured again with the
 * new value, its running state kept (phases, filter and line contents, an
 * envelope's place in its segment). A change before the first frame is
 * rendered gives exactly the render of the preset with that field set.
 *
 * Real time: kvLiveRender allocates nothing, takes no lock, makes no system
 * call, sets the floating-point mode as every render does and restores the
 * caller's; a frame costs what it costs offline. One thread at a time per
 * renderer; renderers are independent.
 */
typedef struct KvLiveEvent {
  int32_t frame; /* offset inside the block given to kvLiveRender, 0 <= frame < frames */
  int32_t type;  /* KV_LIVE_NOTE_ON 1, KV_LIVE_NOTE_OFF 2, KV_LIVE_ALL_NOTES_OFF 3,
                    KV_LIVE_PARAMETER 4 */
  int32_t data1; /* note in the preset's numbering (0 = C0, as a step's note), or a parameter
                    index */
  int32_t data2; /* velocity 1..127 (note off: 0..127), or the parameter's new value */
} KvLiveEvent;

#define KV_LIVE_NOTE_ON 1
#define KV_LIVE_NOTE_OFF 2
#define KV_LIVE_ALL_NOTES_OFF 3
#define KV_LIVE_PARAMETER 4

typedef struct KvParameterInfo {
  const char* name; /* the field path, as presetio and the tool's --set spell it */
  const char* unit; /* "ticks", "%", "/255", ... */
  int32_t minimum, maximum, defaultValue;
} KvParameterInfo;

KV2WAV_API int32_t kvLiveStart(KvRenderer* renderer, PresetHandle* preset,
                               const RenderRequest* request);
/* The KvPlanReason of the renderer's last kvLiveStart; KV_PLAN_OK after a 1. */
KV2WAV_API int32_t kvLiveReason(KvRenderer* renderer);
/*
 * Renders the next frameCount frames (interleaved stereo, channel 0 first)
 * into frames, applying each event at its frame; events in the order of
 * their frames, several at one frame in the order given. 1; or 0, rendering
 * nothing and changing nothing, for a NULL frames, frameCount below 1, events
 * NULL with a count above 0, a negative count, events out of order or
 * outside the block, an unknown type, a note outside 0..72, a velocity or a
 * parameter value outside its range, an unknown parameter, or a renderer
 * with no live render started.
 */
KV2WAV_API int32_t kvLiveRender(KvRenderer* renderer, const KvLiveEvent* events, int32_t eventCount,
                                int16_t* frames, int32_t frameCount);
/* Ends the live render; 1, or 0 when none runs. */
KV2WAV_API int32_t kvLiveStop(KvRenderer* renderer);
/*
 * The parameter's value in the running live render (the preset's field with
 * the changes made so far) into *value; 1, or 0 with no live render or an
 * index out of range.
 */
KV2WAV_API int32_t kvLiveParameter(KvRenderer* renderer, int32_t index, int32_t* value);
/* The live parameters, indexed 0..kvParameterCount() - 1; the list is fixed. */
KV2WAV_API int32_t kvParameterCount(void);
/*
 * Fills *info (static strings; defaultValue is a fresh preset record's
 * field): 1, or 0 for an index out of range or NULL info.
 */
KV2WAV_API int32_t kvParameterInfo(int32_t index, KvParameterInfo* info);

/*
 * kvLoadErrorText: why a load failed, for a Kv2wavLoadError code (what
 * getLastLoadError reports after a load that returned 0), as words whose
 * subject is the preset file: a host writes "bass.syn: " and the text. 0
 * gives "is too short to be a preset file", 1 "cannot be opened", 2 "is not
 * a preset file, or of a newer file version", 3 "ends early"; any other code
 * "cannot be loaded". Static strings, the same in every release.
 */
KV2WAV_API const char* kvLoadErrorText(int32_t code);

/*
 * kvPlanReasonText: a KvPlanReason in words, for "render failed: " and the
 * text: "no preset loaded", "the tempo is 0 or below", "a negative tail,
 * repeat count or added echo delay", "longer than the 536870911-frame limit
 * (12174 s)", "an older file version: the legacy library decides its
 * length"; KV_PLAN_OK gives "nothing in the preset or the request stops the
 * render" and any other value "an unknown reason". Static strings, the same
 * in every release.
 */
KV2WAV_API const char* kvPlanReasonText(int32_t reason);
#endif

#ifdef __cplusplus
}

/* Trivial exports kept for binary compatibility; nothing uses them. */
class CKorvaneLoader {
 public:
  KV2WAV_API CKorvaneLoader(void);
  CKorvaneLoader(const CKorvaneLoader&) = default;
  KV2WAV_API CKorvaneLoader& operator=(const CKorvaneLoader&);
};

/* Returns 42. */
KV2WAV_API int KV2WAV_FASTCALL fnKorvaneLoader(void);

/* 0 at load; nothing reads or writes it. */
extern KV2WAV_API int nKorvaneLoader;
#endif

#endif /* KV2WAV_H */
