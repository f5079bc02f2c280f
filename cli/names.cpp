#include "names.h"

namespace kv::tool {

std::string noteName(int note) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  if (note < 0) {
    return "-";
  }
  return std::string(kNames[note % 12]) + std::to_string(note / 12);
}

std::string loadFailure(uint32_t code) {
  switch (code) {
    case 1:
      return "cannot be opened";
    case 2:
      return "is not a preset file, or of a newer file version";
    case 3:
      return "ends early";
    default:
      return "is too short to be a preset file";
  }
}

}  // namespace kv::tool
