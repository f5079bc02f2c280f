/*
 * Converts note numbers to names and back, with C0 as 0 and twelve notes to an octave. parseKey
 * takes plain digits or a name read by noteNumber, then holds the result to 0..kHighestKey.
 * keyText also describes keys outside that range by working out the pitch that sounds.
 */
#include "presetio/keys.h"

#include <cctype>
#include <cstdint>

namespace kv::presetio {

namespace {

// Any note number, also below C0 (B-1 is -1).
std::string pitchName(int note) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  // Rounds the octave down so that the index into kNames stays in 0..11: -1 gives octave -1 and
  // index 11, where plain division would give index -1.
  const int octave = note >= 0 ? note / 12 : -((-note + 11) / 12);
  return std::string(kNames[note - octave * 12]) + std::to_string(octave);
}

}  // namespace

std::string noteName(int note) {
  return note < 0 ? "-" : pitchName(note);
}

int noteNumber(std::string_view name) {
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
  // One to four digits, so octave * 12 stays far inside an int.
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
  // An accidental may cross the octave: B#3 is 12 + 36 = 48, the same as C4, while Cb0 comes to -1
  // and is refused.
  note += octave * 12;
  return note >= 0 && note <= 32767 ? note : -1;
}

std::optional<int> parseKey(std::string_view text) {
  int key = text.empty() || text.size() > 3 ? -1 : 0;
  if (key == 0 && std::isdigit(static_cast<unsigned char>(text[0])) != 0) {
    for (char c : text) {
      // Once a character is refused, key stays -1 to the end.
      key = c >= '0' && c <= '9' && key >= 0 ? key * 10 + (c - '0') : -1;
    }
  } else if (key == 0) {
    key = noteNumber(text);
  }
  if (key < 0 || key > kHighestKey) {
    return std::nullopt;
  }
  return key;
}

std::string keyRefusal(std::string_view text) {
  return std::string(kKeyRule) + ", not " + std::string(text);
}

std::string keyText(int key) {
  // The engine's pitch of a key wraps in 16 bits; from C9 on the tables
  // hold their last entry.
  const int pitch = static_cast<uint16_t>(static_cast<int64_t>(key) * 100 + 2400);
  const std::string number = std::to_string(key);
  if (key >= 0 && key <= kHighestKey) {
    return noteName(key) + " (" + number + ")";
  }
  if (pitch >= kHighestKey * 100 + 2400) {
    return number + ", plays " + noteName(kHighestKey);
  }
  // Key 700 wraps to pitch 6864, so below is 4464: note 44 and 64 cents, "G#3 +64 cents". Rounding
  // down keeps cents in 0..99 below C0 too.
  const int below = pitch - 2400;
  const int note = below >= 0 ? below / 100 : -((-below + 99) / 100);
  const int cents = below - note * 100;
  std::string played = pitchName(note);
  if (cents != 0) {
    played += " +" + std::to_string(cents) + " cents";
  }
  return number + ", plays " + played;
}

}  // namespace kv::presetio
