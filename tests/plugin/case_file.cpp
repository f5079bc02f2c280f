/*
 * Serialises test cases to a flat byte file and reads them back, and reduces a render's frames to
 * one 64-bit hash so that two renders can be compared by a number. Writer builds the whole file in
 * memory before the disk is touched; Reader walks a loaded copy with a cursor and checks the bytes
 * left before taking them. Fields carry no tags, so writeCases and readCases must keep the same
 * order and widths. Both report failure as std::runtime_error.
 */
#include "case_file.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kvtest::plugin {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'C', 'A', 'S', 'E', 'S', '1'};
// Far above any take's, so that a damaged count cannot ask for all memory.
constexpr uint64_t kLargest = uint64_t{1} << 28;

class Hash {
 public:
  void add(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) {
      // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's
      // byte order. It sees bits, not values: 0.0f and -0.0f hash differently.
      h_ = (h_ ^ ((bits >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
    }
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

// Little-endian whatever the platform.
class Writer {
 public:
  // u(0x1234, 2) appends 0x34, then 0x12. Bits above the given width are dropped without an error,
  // so the width must fit the value.
  void u(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  void f(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    u(bits, 8);
  }
  void bytes(const std::vector<uint8_t>& b) {
    u(b.size(), 4);
    out.insert(out.end(), b.begin(), b.end());
  }
  std::vector<uint8_t> out;
};

class Reader {
 public:
  explicit Reader(std::vector<uint8_t> in) : in_(std::move(in)) {}
  uint64_t u(int bytes) {
    need(static_cast<size_t>(bytes));
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= uint64_t{in_[at_++]} << (8 * i);
    }
    return value;
  }
  double f() {
    const uint64_t bits = u(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::vector<uint8_t> bytes() {
    // The length is checked against the bytes left before the vector is built, so a damaged one
    // throws instead of allocating.
    const auto n = static_cast<size_t>(u(4));
    need(n);
    std::vector<uint8_t> b(in_.begin() + static_cast<std::ptrdiff_t>(at_),
                           in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return b;
  }
  uint64_t count() {
    const uint64_t n = u(4);
    if (n > kLargest) {
      throw std::runtime_error("not a cases file: a count too large");
    }
    return n;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  void need(size_t n) const {
    // at_ never passes the size, so this subtraction cannot wrap. With 10 bytes and at_ at 8,
    // need(4) finds 2 < 4 and throws.
    if (in_.size() - at_ < n) {
      throw std::runtime_error("not a cases file: it ends early");
    }
  }
  std::vector<uint8_t> in_;
  size_t at_ = 0;
};

}  // namespace

uint64_t takeHash(const Take& take, int64_t frames) {
  Hash h;
  for (int64_t i = 0; i < frames; ++i) {
    h.add(take.left[static_cast<size_t>(i)]);
    h.add(take.right[static_cast<size_t>(i)]);
  }
  return h.value();
}

uint64_t takeHash(const std::vector<int16_t>& interleaved, int64_t frames) {
  Hash h;
  for (int64_t i = 0; i < 2 * frames; ++i) {
    // Dividing by a power of two is exact: 16384 becomes 0.5f and -32768 becomes -1.0f. The result
    // therefore equals the other overload's for a Take holding the same floats.
    h.add(interleaved[static_cast<size_t>(i)] / 32768.0f);
  }
  return h.value();
}

void writeCases(const std::string& path, const std::vector<StoredCase>& cases) {
  Writer w;
  w.out.assign(kMagic, kMagic + sizeof kMagic);
  w.u(cases.size(), 4);
  for (const StoredCase& c : cases) {
    w.bytes(std::vector<uint8_t>(c.name.begin(), c.name.end()));
    w.bytes(c.state);
    w.u(c.events.size(), 4);
    for (const HostEvent& e : c.events) {
      w.u(static_cast<uint64_t>(e.frame), 8);
      w.u(e.bytes[0], 1);
      w.u(e.bytes[1], 1);
      w.u(e.bytes[2], 1);
    }
    w.u(static_cast<uint64_t>(c.frames), 8);
    w.u(c.transport.playing ? 1 : 0, 1);
    w.f(c.transport.tempo);
    w.u(c.hash, 8);
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  const bool written =
      out != nullptr && std::fwrite(w.out.data(), 1, w.out.size(), out) == w.out.size();
  // fclose comes before the test of written so that the file is closed after a short write too;
  // its own result counts because buffered bytes may fail only then.
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::vector<StoredCase> readCases(const std::string& path) {
  std::vector<uint8_t> in;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw std::runtime_error("cannot open " + path);
  }
  for (int ch; (ch = std::fgetc(file)) != EOF;) {
    in.push_back(static_cast<uint8_t>(ch));
  }
  std::fclose(file);
  if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) {
    throw std::runtime_error(path + " is not a cases file");
  }
  Reader r(std::vector<uint8_t>(in.begin() + sizeof kMagic, in.end()));
  std::vector<StoredCase> cases(static_cast<size_t>(r.count()));
  for (StoredCase& c : cases) {
    const std::vector<uint8_t> name = r.bytes();
    c.name.assign(name.begin(), name.end());
    c.state = r.bytes();
    c.events.resize(static_cast<size_t>(r.count()));
    for (HostEvent& e : c.events) {
      const auto frame = static_cast<int64_t>(r.u(8));
      // Each byte is read in its own statement because C++ does not fix the order in which
      // arguments are evaluated; two reads inside the midiAt call could swap.
      const auto status = static_cast<uint8_t>(r.u(1));
      const auto data1 = static_cast<uint8_t>(r.u(1));
      e = midiAt(frame, status, data1, static_cast<uint8_t>(r.u(1)));
    }
    c.frames = static_cast<int64_t>(r.u(8));
    // A stored length with its top bit set turns negative in the cast, hence the test on both
    // sides.
    if (c.frames < 0 || static_cast<uint64_t>(c.frames) > kLargest) {
      throw std::runtime_error(path + ": a take too long");
    }
    c.transport.playing = r.u(1) != 0;
    c.transport.tempo = r.f();
    c.hash = r.u(8);
  }
  if (!r.done()) {
    throw std::runtime_error(path + ": bytes after the last case");
  }
  return cases;
}

}  // namespace kvtest::plugin
