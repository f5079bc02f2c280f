#include "names.h"

#include <cctype>

#include "kv2wav.h"

namespace kv::tool {

std::string noteName(int note) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  if (note < 0) {
    return "-";
  }
  return std::string(kNames[note % 12]) + std::to_string(note / 12);
}

int noteNumber(const std::string& name) {
  static constexpr int kClasses[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (name.empty()) {
    return -1;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  if (letter < 'A' || letter > 'G') {
    return -1;
  }
  int note = kClasses[letter - 'A'];
  size_t i = 1;
  if (i < name.size() && (name[i] == '#' || name[i] == 'b')) {
    note += name[i] == '#' ? 1 : -1;
    ++i;
  }
  if (i == name.size() || name.size() - i > 4) {
    return -1;
  }
  int octave = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return -1;
    }
    octave = octave * 10 + (name[i] - '0');
  }
  note += octave * 12;
  return note >= 0 && note <= 32767 ? note : -1;
}

std::string loadFailure(uint32_t code) {
  switch (code) {
    case KV2WAV_LOAD_CANNOT_OPEN:
      return "cannot be opened";
    case KV2WAV_LOAD_NOT_A_PRESET:
      return "is not a preset file, or of a newer file version";
    case KV2WAV_LOAD_TRUNCATED:
      return "ends early";
    default:
      return "is too short to be a preset file";
  }
}

}  // namespace kv::tool
