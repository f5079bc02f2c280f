#include "plugin_cases.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "kv2wav.hpp"
#include "midi_clips.h"
#include "midi_file.h"
#include "notes.h"
#include "plugin_state.h"
#include "render/golden_presets.h"

namespace kvtest::plugin {

namespace {

using kv2wav::plugin::Mode;

// A take long enough for every part of a pattern to sound, short enough for
// blocks of one frame.
constexpr int64_t kLongest = 4 * 44100;

std::vector<uint8_t> withSettings(const std::vector<uint8_t>& preset, Mode mode) {
  return kv2wav::plugin::encodeState({preset, {mode, 100}});
}

kv::Preset unfaded(const kv::golden::GoldenCase& c) {
  kv::Preset p = c.build();
  p.renderOptions =
      static_cast<uint16_t>(p.renderOptions & ~(kv::kRenderNormalise | kv::kRenderFades));
  return p;
}

kv2wav::Render offline(const std::vector<uint8_t>& bytes, int32_t key, int32_t tempo) {
  kv2wav::Renderer renderer;
  kv2wav::RenderOptions options;
  options.key = key;
  options.tempo = tempo;
  return renderer.render(kv2wav::Preset::fromBytes(bytes), options);
}

// The frames of the preset's passes, which a pattern plays before it loops:
// the offline render without its tail. A single note plays one pass.
int64_t passFrames(kv::Preset p, int32_t key, int32_t tempo) {
  const int64_t passes = p.sequenceOff == 0 || p.repeatCount <= 0 ? 1 : p.repeatCount;
  p.tailTicks = 0;
  p.renderOptions =
      static_cast<uint16_t>(p.renderOptions & ~(kv::kRenderAddDelay | kv::kRenderReleasePass));
  kv2wav::RenderOptions options;
  options.key = key;
  options.tempo = tempo;
  return kv2wav::Preset::fromBytes(p.fileImage(2, 15)).plannedFrames(options) / passes;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::vector<uint8_t> readAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;) {
    bytes.push_back(static_cast<uint8_t>(ch));
  }
  if (in != nullptr) std::fclose(in);
  return bytes;
}

}  // namespace

// Each golden preset in pattern mode, its transport rolling from bar 1 at the
// request's tempo, the request's key held: the offline render. A preset with a
// sequence is given as a plain .syn (the mode follows it), one without as a
// state that sets pattern mode, where it plays its single note.
std::vector<PluginCase> patternCases() {
  std::vector<PluginCase> cases;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    if (c.sequenceBars == 0) {
      continue;
    }
    const kv::Preset p = unfaded(c);
    const std::vector<uint8_t> bytes = p.fileImage(2, 15);
    PluginCase pc;
    pc.name = c.name;
    pc.reference = offline(bytes, c.key, c.tempo).samples;
    pc.frames = std::min<int64_t>(kLongest, passFrames(p, c.key, c.tempo));
    pc.state = p.sequenceOff == 0 ? bytes : withSettings(bytes, Mode::pattern);
    if (c.key >= 0) {
      pc.events.push_back(midiAt(0, 0x90, static_cast<uint8_t>(c.key + 12), 100));
    }
    pc.transport = Transport{true, static_cast<double>(c.tempo >= 0 ? c.tempo : p.tempo), 0};
    cases.push_back(std::move(pc));
  }
  return cases;
}

// The tool's `render --midi` of three clips, against the clips' notes played
// as MIDI at their frames in note mode (the preset's notes from `preset notes`).
std::vector<PluginCase> clipCases(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::vector<std::vector<ClipNote>> clips = liveClips();
  std::vector<PluginCase> cases;
  for (const char* name : {"slide_sequence", "all_effects"}) {
    const auto c =
        std::find_if(std::begin(kv::golden::kGoldenCases), std::end(kv::golden::kGoldenCases),
                     [&](const auto& g) { return std::string(g.name) == name; });
    const std::string original = dir + "/original.syn";
    if (unfaded(*c).saveToFile(original.c_str(), 2, 15) != 1) {
      throw std::runtime_error("cannot write " + original);
    }
    for (size_t k = 0; k < clips.size(); ++k) {
      const std::vector<uint8_t> file = smf(clips[k]);
      const std::string mid = dir + "/clip.mid", raw = dir + "/out.raw", notes = dir + "/notes.syn";
      FILE* out = std::fopen(mid.c_str(), "wb");
      if (out == nullptr) {
        throw std::runtime_error("cannot write " + mid);
      }
      std::fwrite(file.data(), 1, file.size(), out);
      std::fclose(out);
      const std::string tool = std::string("'") + KV2WAV_TOOL + "'";
      run(tool + " render '" + original + "' --midi '" + mid + "' -o '" + raw +
          "' --quiet --force-format");
      run(tool + " preset notes '" + original + "' --midi '" + mid + "' -o '" + notes +
          "' >/dev/null");
      kv::Preset played;
      if (played.loadFromFile(notes.c_str()) != 1) {
        throw std::runtime_error("cannot read " + notes);
      }
      const std::vector<uint8_t> rendered = readAll(raw);
      PluginCase pc;
      pc.name = std::string(name) + " clip " + std::to_string(k);
      pc.reference.resize(rendered.size() / 2);
      for (size_t i = 0; i < pc.reference.size(); ++i) {
        pc.reference[i] = static_cast<int16_t>(rendered[2 * i] | rendered[2 * i + 1] << 8);
      }
      const kv::tool::MidiSteps steps = kv::tool::stepsFromMidi(kv::tool::readMidi(file), {});
      for (const KvLiveEvent& e : eventsOf(steps.grid, played)) {
        const bool on = e.type == KV_LIVE_NOTE_ON;
        pc.events.push_back(midiAt(e.frame, on ? 0x90 : 0x80, static_cast<uint8_t>(e.data1 + 12),
                                   static_cast<uint8_t>(on ? e.data2 : 0)));
      }
      // The clip's bars: what one pass of the render plays.
      int lastStep = 0;
      for (int s = 0; s < kv::tool::kSteps; ++s) {
        lastStep = steps.grid.notes[s] >= 0 ? s : lastStep;
      }
      const double perTick = 44.1 / (played.tempo * 0.008333333333333333);
      const int64_t bars = (lastStep / 16 + 1) * static_cast<int64_t>(2000 * perTick) *
                           (played.doubleLength != 0 ? 2 : 1);
      pc.frames =
          std::min<int64_t>({kLongest, bars, static_cast<int64_t>(pc.reference.size() / 2)});
      pc.state = withSettings(played.fileImage(2, 15), Mode::note);
      cases.push_back(std::move(pc));
    }
  }
  return cases;
}

int64_t firstDifference(const Take& take, const std::vector<int16_t>& reference, int64_t frames) {
  for (int64_t i = 0; i < frames; ++i) {
    const auto at = static_cast<size_t>(i);
    if (take.left[at] != reference[2 * at] / 32768.0f ||
        take.right[at] != reference[2 * at + 1] / 32768.0f) {
      return i;
    }
  }
  return -1;
}

}  // namespace kvtest::plugin
