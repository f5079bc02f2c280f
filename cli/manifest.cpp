/*
 * Describes each finished render as one line of JSON and writes the collected lines as a manifest.
 * manifestRecord joins what was asked for, what the library reports it played, and measurements
 * and hashes of the preset, the samples and the output. writeManifest takes those lines keyed by
 * job number and puts them out in that order.
 */
#include "manifest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "digest.h"
#include "measurement.h"

namespace kv::tool {

namespace {

// An absent value becomes null, so its key still appears in the record.
presetio::Json optional(const std::optional<double>& value) {
  return value ? presetio::Json(*value) : presetio::Json(nullptr);
}

const char* bitsName(SampleBits bits) {
  switch (bits) {
    case SampleBits::pcm24:
      return "24";
    case SampleBits::pcm32:
      return "32";
    case SampleBits::float32:
      return "float";
    default:
      return "16";
  }
}

}  // namespace

std::string manifestRecord(const RenderSettings& settings, const std::string& preset,
                           const std::string& output, AudioFormat format, const PresetInput& input,
                           const kv2wav::RenderView& render, const std::vector<uint8_t>& written) {
  const RenderExtras& extras = settings.extras;
  const OutputOptions& o = extras.output;
  const size_t frames = render.frameCount;
  // Measured on the render's own frames, so the peak, loudness and pcmSha256 do not describe
  // `written`; outputSha256 does that.
  const presetio::Json m = measureBuffer(render.frames, frames);
  presetio::Json r = presetio::Json::object();
  r["preset"] = preset;
  r["presetSha256"] = sha256Hex(input.stored.data(), input.stored.size());
  // The steps' sources as read once: a second read of a FIFO would wait.
  if (!extras.notes.midiPath.empty() && extras.steps) {
    r["midi"] = extras.notes.midiPath;
    r["midiSha256"] = extras.steps->sourceSha256;
    r["midiChannel"] = extras.steps->channel;
    r["accentVelocity"] = extras.notes.accentVelocity;
  }
  if (!extras.notes.cells.empty() && extras.steps) {
    r["notes"] = extras.notes.cells;
    // The hash is recorded only when the steps carry one for their source.
    if (!extras.steps->sourceSha256.empty()) {
      r["notesSha256"] = extras.steps->sourceSha256;
    }
  }
  if (!extras.settings.empty()) {
    presetio::Json set = presetio::Json::array();
    for (const FieldSetting& f : extras.settings) {
      set.push_back(f.path + "=" + f.value);
    }
    r["set"] = std::move(set);
  }
  // Key and tempo come from the render, not from the settings, so they are the values it reports
  // even where nothing was asked for.
  r["key"] = render.key;
  r["tempo"] = render.tempo;
  r["singleNote"] = settings.singleNote;
  r["sequenceBars"] = render.sequenceBars;
  r["legacy"] = (render.flags & KV2WAV_FLAG_LEGACY) != 0;
  // The + 1 skips the first character of the extension. A rate of 0 means no resampling was asked
  // for: it is recorded as 44100, with a null quality.
  r["options"] = {{"format", extension(format) + 1},
                  {"rate", o.rate != 0 ? o.rate : 44100},
                  {"resampleQuality",
                   o.rate != 0 ? presetio::Json(o.resampleQuality) : presetio::Json(nullptr)},
                  {"bits", bitsName(o.bits)},
                  {"dither", o.dither},
                  {"gainDb", optional(o.gainDb)},
                  {"normalizeDbfs", optional(o.normalizeDbfs)},
                  {"trim", o.trim}};
  r["toolVersion"] = KV2WAV_TOOL_VERSION;
  r["libraryVersion"] = kvVersion();
  r["frames"] = frames;
  r["seconds"] = m["seconds"];
  r["peakDbfs"] = m["peakDbfs"];
  r["loudnessLufs"] = m["loudnessLufs"];
  r["pcmSha256"] = m["pcmSha256"];
  r["outputSha256"] = sha256Hex(written.data(), written.size());
  r["output"] = output;
  // Without an indent dump() gives a single line, and line breaks inside strings are escaped, so a
  // record cannot spill over into a second line.
  return r.dump();
}

void writeManifest(const OutputTarget& target, const std::map<size_t, std::string>& records) {
  std::string text;
  // The map runs in ascending job order, whatever order the records were added in. A job number
  // without a record leaves no blank line.
  for (const auto& [job, line] : records) {
    text += line + "\n";
  }
  OutputFile out(target);
  out.write(text.data(), text.size());
  // Comes after the whole text is written; an exception before this point leaves the output
  // uncommitted.
  out.commit();
}

}  // namespace kv::tool
