// Random event streams into the live render: blocks of random sizes with
// events that are valid or not. No crash or sanitizer report, and every block
// is refused exactly when one of its events is bad.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "golden_presets.h"
#include "kv2wav.h"

namespace {

// Takes values from the front of the input, first byte highest: 01 02 gives 258. Past the end it
// supplies zero bytes, so a short input still decodes fully.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint32_t take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (size > 0 ? *data : 0u);
      if (size > 0) {
        ++data;
        --size;
      }
    }
    return v;
  }
};

// The harness's own reading of the event rules, compared below with the library's verdict. Equal
// frames pass, since several events may share one; a step back fails.
bool validEvent(const KvLiveEvent& e, int32_t last, int32_t frames) {
  if (e.frame < last || e.frame >= frames) {
    return false;
  }
  switch (e.type) {
    case KV_LIVE_NOTE_ON:
      return e.data1 >= 0 && e.data1 <= 72 && e.data2 >= 1 && e.data2 <= 127;
    case KV_LIVE_NOTE_OFF:
      return e.data1 >= 0 && e.data1 <= 72 && e.data2 >= 0 && e.data2 <= 127;
    case KV_LIVE_ALL_NOTES_OFF:
      return true;
    case KV_LIVE_PARAMETER: {
      KvParameterInfo info;
      // info is read only once kvParameterInfo has filled it; an unknown index stops at the first
      // test.
      return kvParameterInfo(e.data1, &info) == 1 && e.data2 >= info.minimum &&
             e.data2 <= info.maximum;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  // One byte makes several choices: its remainder picks the preset, and bits 0x20, 0x40 and 0x80
  // pick single note, own key and own tempo.
  const uint32_t head = in.take(1);
  const auto& cases = kv::golden::kGoldenCases;
  const auto& c = cases[head % std::size(cases)];
  const std::vector<uint8_t> image = c.build().fileImage(2, 15);
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  RenderRequest request{};
  request.key = (head & 0x40) != 0 ? static_cast<int32_t>(in.take(1) % 80) : -1;
  request.tempo = (head & 0x80) != 0 ? static_cast<int32_t>(in.take(1)) * 2 : -1;
  request.sequenceBars = (head & 0x20) != 0 ? 0 : 1;
  kvLoadPresetFromMemory(handle, image.data(), image.size());
  const bool started = kvLiveStart(renderer, handle, &request) == 1;
  // The tempo is -1 or an even number from 0 to 510, so 0 is the one request for which a refused
  // start is accepted.
  if (!started && request.tempo != 0) {
    std::abort();
  }
  int64_t total = 0;
  for (int block = 0; block < 64 && in.size > 0 && total < 400000; ++block) {
    const int32_t frames = static_cast<int32_t>(in.take(2) % 5000);
    const int32_t count = static_cast<int32_t>(in.take(1) % 9);
    std::vector<KvLiveEvent> events(static_cast<size_t>(count));
    // After a refused start every block must be refused too, whatever its events.
    bool valid = started && frames >= 1;
    int32_t last = 0;
    for (KvLiveEvent& e : events) {
      e.frame = static_cast<int32_t>(in.take(2)) - 256;
      e.type = static_cast<int32_t>(in.take(1) % 6);
      e.data1 = static_cast<int32_t>(in.take(1)) - 8;
      // Through int16_t, so that FFFF becomes -1 and negative values are tried as well.
      e.data2 = static_cast<int32_t>(static_cast<int16_t>(in.take(2)));
      valid = valid && validEvent(e, last, frames);
      last = e.frame;
    }
    std::vector<int16_t> out(static_cast<size_t>(2 * (frames > 0 ? frames : 0)));
    const int32_t result =
        kvLiveRender(renderer, events.data(), count, out.empty() ? nullptr : out.data(), frames);
    if (result != (valid ? 1 : 0)) {
      std::abort();
    }
    total += result == 1 ? frames : 0;
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  return 0;
}
