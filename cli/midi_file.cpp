/*
 * Checks the header of a MIDI file, walks its chunks and decodes the tracks in turn into one list
 * of notes and one of tempo changes. The tracks share a counter that numbers the note-ons and a
 * table of sounding notes, which each track empties before the next one starts. The lists are
 * sorted only after the last track, because the table refers to notes by their index. Input that
 * breaks the format throws InputError.
 */
#include "midi_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace kv::tool {

namespace {

// Eight bytes of chunk name and length, then three 16-bit fields.
constexpr size_t kHeaderSize = 14;

std::string hexByte(uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

uint32_t be32(const uint8_t* p) {
  // Each byte is widened before its shift, as a promoted int would overflow for a top byte of 0x80
  // or more. 00 00 01 e0 gives 480.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Note-ons not yet ended, per channel and key, oldest first from `head`.
struct OpenNotes {
  // Indices into MidiFile::notes and not pointers, because that vector moves as it grows. The slot
  // is channel * 128 + key: channel 9, key 36 is slot 1188.
  std::array<std::vector<size_t>, 16 * 128> notes;
  std::array<size_t, 16 * 128> head{};
};

// Reads the events of one MTrk chunk; `offset` is the chunk's place in the
// file, so that messages point into the file.
class TrackReader {
 public:
  TrackReader(const uint8_t* data, size_t size, size_t offset, int track, MidiFile& out,
              uint32_t& order, OpenNotes& open)
      : data_(data),
        size_(size),
        offset_(offset),
        track_(track),
        out_(out),
        order_(order),
        open_(open) {}

  void read() {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (pos_ < size_) {
      tick += number("delta time");
      const uint8_t first = byte("event");
      uint8_t status = first;
      // Running status: a data byte here repeats the last channel status, and stepping back lets
      // channelMessage read it as its first data byte. After 90 3c 64, the bytes 00 40 64 start a
      // second note, key 64, with no new status byte.
      if (first < 0x80) {
        if (running == 0) {
          fail("data byte " + hexByte(first) + " without a status byte before it", pos_ - 1);
        }
        status = running;
        --pos_;
      }
      if (status == 0xff) {
        // A meta event cancels running status, so a data byte straight after it is refused.
        running = 0;
        const uint8_t type = byte("meta event");
        const size_t length = number("meta event length");
        // Types not handled below are skipped whole, since take has already moved past their
        // bytes.
        const size_t start = take(length, "meta event");
        // Ends the track even if bytes remain in the chunk; readMidi moves on by the chunk's
        // length.
        if (type == 0x2f) {
          break;
        }
        if (type == 0x51) {
          if (length != 3) {
            fail("tempo event of " + std::to_string(length) + " bytes (3 expected)", start);
          }
          // Three bytes, high byte first: 07 a1 20 gives 500000 microseconds, which is 120 BPM.
          const uint32_t perQuarter =
              uint32_t{data_[start]} << 16 | uint32_t{data_[start + 1]} << 8 | data_[start + 2];
          if (perQuarter == 0) {
            fail("tempo event of 0 microseconds per quarter note", start);
          }
          out_.tempos.push_back({tick, perQuarter});
        }
      } else if (status == 0xf0 || status == 0xf7) {
        running = 0;
        take(number("system exclusive length"), "system exclusive message");
      } else if (status >= 0xf0) {
        fail("status byte " + hexByte(status) + " has no place in a MIDI file", pos_ - 1);
      } else {
        running = status;
        channelMessage(status, tick);
      }
    }
    // Notes still sounding end at the last tick reached. Emptying the slots keeps a note-off in a
    // later track from ending a note of this one.
    for (size_t k = 0; k < open_.notes.size(); ++k) {
      for (size_t i = open_.head[k]; i < open_.notes[k].size(); ++i) {
        out_.notes[open_.notes[k][i]].end = tick;
      }
      open_.notes[k].clear();
      open_.head[k] = 0;
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what, size_t pos) const {
    // pos counts from the start of the track's data; adding offset_ gives the place in the file.
    throw presetio::InputError("track " + std::to_string(track_ + 1) + ", byte " +
                               std::to_string(offset_ + pos) + ": " + what);
  }

  uint8_t byte(const char* what) {
    if (pos_ >= size_) {
      fail(std::string("the track ends inside a ") + what, pos_);
    }
    return data_[pos_++];
  }

  // Refusing bytes of 0x80 and up also keeps the key below 128, so the slot index in
  // channelMessage stays inside the table.
  uint8_t dataByte() {
    const uint8_t b = byte("channel message");
    if (b >= 0x80) {
      fail("status byte " + hexByte(b) + " where a data byte belongs", pos_ - 1);
    }
    return b;
  }

  // A variable-length quantity: at most four bytes of seven bits.
  uint32_t number(const char* what) {
    const size_t start = pos_;
    // Seven bits a byte, high group first, and a clear top bit marks the last: 81 48 gives 1 * 128
    // + 72 = 200.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = byte(what);
      value = value << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) {
        return value;
      }
    }
    fail(std::string(what) + " longer than four bytes", start);
  }

  size_t take(size_t length, const char* what) {
    // Compared with what is left, not added to pos_, so a large length cannot wrap. pos_ never
    // exceeds size_, so the subtraction cannot either.
    if (length > size_ - pos_) {
      fail(std::string("the track ends inside a ") + what, pos_);
    }
    const size_t start = pos_;
    pos_ += length;
    return start;
  }

  void channelMessage(uint8_t status, uint64_t tick) {
    const uint8_t kind = status & 0xf0;
    const uint8_t channel = status & 0x0f;
    const uint8_t a = dataByte();
    // Program change and channel pressure carry one data byte, the other channel messages two.
    // Both must be consumed even for a message that is ignored, or the next delta time would be
    // read from the wrong place.
    if (kind == 0xc0 || kind == 0xd0) {
      return;
    }
    const uint8_t b = dataByte();
    const size_t k = size_t{channel} * 128 + a;
    std::vector<size_t>& pending = open_.notes[k];
    size_t& head = open_.head[k];
    // A note-on of velocity 0 counts as a note-off. The end is set to the start until the note-off
    // or the track's end supplies it.
    if (kind == 0x90 && b > 0) {
      pending.push_back(out_.notes.size());
      out_.notes.push_back({tick, tick, channel, a, b, order_++});
    } else if ((kind == 0x80 || kind == 0x90) && head < pending.size()) {
      // A note-off ends the oldest open note of its key: starts at ticks 0 and 10 with note-offs
      // at 20 and 30 give the ends 20 and 30. One with no open note is ignored.
      out_.notes[pending[head++]].end = tick;
      if (head == pending.size()) {
        pending.clear();
        head = 0;
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_;
  int track_;
  MidiFile& out_;
  uint32_t& order_;
  OpenNotes& open_;
  size_t pos_ = 0;
};

}  // namespace

MidiFile readMidi(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 8 || !std::equal(bytes.begin(), bytes.begin() + 4, "MThd")) {
    throw presetio::InputError("not a MIDI file (no \"MThd\" header)");
  }
  const uint32_t headerLength = be32(&bytes[4]);
  if (headerLength < 6 || bytes.size() < kHeaderSize) {
    throw presetio::InputError("the MIDI file header is too short");
  }
  if (headerLength > bytes.size() - 8) {
    throw presetio::InputError("the MIDI file ends inside its header");
  }
  MidiFile midi;
  midi.format = be16(&bytes[8]);
  const uint16_t trackCount = be16(&bytes[10]);
  const uint16_t division = be16(&bytes[12]);
  if (midi.format == 2) {
    throw presetio::InputError(
        "MIDI file format 2 (independent patterns) is not supported; use 0 or 1");
  }
  if (midi.format > 2) {
    throw presetio::InputError("unknown MIDI file format " + std::to_string(midi.format));
  }
  if ((division & 0x8000) != 0) {
    // The high byte holds the frame rate as a negative number: e8 28 is -24, so 24 frames per
    // second with 40 ticks each.
    const int fps = -static_cast<int8_t>(division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      throw presetio::InputError("unknown timecode of " + std::to_string(fps) +
                                 " frames per second");
    }
    midi.smpteFramesPerSecond = static_cast<uint8_t>(fps);
    midi.ticksPerFrame = static_cast<uint8_t>(division & 0xff);
    if (midi.ticksPerFrame == 0) {
      throw presetio::InputError("a timecode of 0 ticks per frame");
    }
  } else {
    midi.ticksPerQuarter = division;
    if (division == 0) {
      throw presetio::InputError("a time division of 0 ticks per quarter note");
    }
  }

  // The header may be longer than its six known bytes; the extra ones are skipped.
  size_t pos = 8 + size_t{headerLength};
  int tracks = 0;
  uint32_t order = 0;
  // On the heap, since 2,048 vectors and their heads would take a large piece of the stack.
  auto open = std::make_unique<OpenNotes>();
  while (tracks < trackCount && pos < bytes.size()) {
    if (bytes.size() - pos < 8) {
      throw presetio::InputError("the MIDI file ends inside a chunk header at byte " +
                                 std::to_string(pos));
    }
    const uint32_t length = be32(&bytes[pos + 4]);
    if (length > bytes.size() - pos - 8) {
      throw presetio::InputError("track " + std::to_string(tracks + 1) +
                                 " ends early: its chunk says " + std::to_string(length) +
                                 " bytes, " + std::to_string(bytes.size() - pos - 8) + " follow");
    }
    // Chunks of another type are stepped over and do not count as tracks.
    if (std::equal(&bytes[pos], &bytes[pos + 4], "MTrk")) {
      TrackReader(&bytes[pos + 8], length, pos + 8, tracks, midi, order, *open).read();
      ++tracks;
    }
    pos += 8 + size_t{length};
  }
  if (tracks < trackCount) {
    throw presetio::InputError("the header names " + std::to_string(trackCount) +
                               " tracks, the file holds " + std::to_string(tracks));
  }
  std::stable_sort(midi.notes.begin(), midi.notes.end(), [](const MidiNote& a, const MidiNote& b) {
    return a.start != b.start ? a.start < b.start : a.order < b.order;
  });
  // Tempo changes carry no order number, so only the stable sort keeps file order at equal ticks.
  // stepsFromMidi depends on the first entry.
  std::stable_sort(midi.tempos.begin(), midi.tempos.end(),
                   [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
  return midi;
}

}  // namespace kv::tool
