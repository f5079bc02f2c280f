// What `render` (and `measure`) do beyond rendering a preset file as it
// stands: the preset read from standard input (`-`) or given the command
// line's steps, the buffer processed before it is written, its hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "kv2wav.hpp"
#include "notes_options.h"
#include "output_options.h"
#include "overrides.h"

namespace kv::tool {

struct RenderExtras {
  NotesOptions notes;
  std::optional<PreparedSteps> steps;  // from `notes`
  std::vector<FieldSetting> settings;  // `--set`, after the steps
  OutputOptions output;
  bool hash = false;                 // print the SHA-256 of the library's buffer
  std::string manifest;              // a JSON Lines file to write, one record per preset
  std::optional<double> maxSeconds;  // refuse longer renders before they start
};

// What every render of a batch is asked, by `render` and `measure` alike.
struct RequestSettings {
  int key = -1;    // -1: the preset's own
  int tempo = -1;  // -1: the preset's own
  bool singleNote = false;
  RenderExtras extras;

  kv2wav::RenderOptions options() const {
    kv2wav::RenderOptions options;
    options.key = key;
    options.tempo = tempo;
    options.sequence = !singleNote;
    return options;
  }
};

struct PresetInput {
  std::vector<uint8_t> stored;  // the file, or standard input, as read
  // What to load instead of the file; nothing to load the file by its path.
  std::optional<std::vector<uint8_t>> edited;

  const std::vector<uint8_t>& loaded() const { return edited ? *edited : stored; }
};

// A file name for a preset argument: "-" becomes a name of standard input's
// bytes, read once and kept for the life of the process, so that `info` and
// `preset show` read it as a file, and @category/name the library's file.
// Throws InputError.
std::string presetPath(const std::string& preset);

// Throws InputError with the reason.
PresetInput readPresetInput(const std::string& preset, const RenderExtras& extras);

// Those bytes as the library loads them (kvLoadPresetFromMemory). Throws
// InputError with the reason: the mapping's, which names the field, or the
// library's.
kv2wav::Preset loadedPreset(const std::vector<uint8_t>& bytes);

// The preset's comment as the audio file's tags; none for an older file
// version or a comment that is not UTF-8 text.
AudioTags presetTags(const std::vector<uint8_t>& preset);

struct EncodedRender {
  std::vector<uint8_t> bytes;
  std::string notes;           // what was done to the samples (", trimmed ..."), for the summary
  std::optional<double> peak;  // of the samples processed, 1.0 at full scale; none when copied
};

// The audio file of a render as the options ask.
EncodedRender encodeRender(const uint32_t* frames, size_t count, AudioFormat format,
                           const RenderExtras& extras, const AudioTags& tags);

// `--hash`: "pcm_sha256 HEX  PRESET", the library buffer's digest.
std::string hashLine(const uint32_t* frames, size_t count, const std::string& preset);

}  // namespace kv::tool
