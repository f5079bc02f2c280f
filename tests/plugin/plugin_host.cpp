/*
 * Drives a plugin host through a take block by block, handing over each block's events and
 * transport, and converts state bytes to and from base64 text.
 */
#include "plugin_host.h"

#include <algorithm>
#include <random>

namespace kvtest::plugin {

Take play(PluginHost& host, std::vector<HostEvent> events, int64_t frames, int32_t block,
          Transport transport) {
  // Stable, so events on the same frame reach the plugin in the caller's order.
  std::stable_sort(events.begin(), events.end(),
                   [](const HostEvent& a, const HostEvent& b) { return a.frame < b.frame; });
  Take take;
  take.left.resize(static_cast<size_t>(frames));
  take.right.resize(static_cast<size_t>(frames));
  // A fixed seed repeats the same block sizes each run: -7 seeds 7, giving blocks of 1 to 1500
  // frames.
  std::mt19937 sizes(static_cast<uint32_t>(-block));
  size_t next = 0;
  std::vector<HostEvent> inBlock;
  for (int64_t at = 0; at < frames;) {
    int64_t n = block > 0 ? block : 1 + static_cast<int64_t>(sizes() % 1500u);
    n = std::min(n, frames - at);
    inBlock.clear();
    // Frames become relative to the block: with blocks of 512, an event at 700 arrives in the
    // second at 188. Events at or past the take's end are not sent.
    while (next < events.size() && events[next].frame < at + n) {
      HostEvent e = events[next++];
      e.frame -= at;
      inBlock.push_back(e);
    }
    Transport now = transport;
    now.frame = at;
    // Decided once per block, so a stopAt of 700 takes effect at 1024 with blocks of 512.
    now.playing = transport.playing && (transport.stopAt < 0 || at < transport.stopAt);
    host.process(take.left.data() + at, take.right.data() + at, static_cast<uint32_t>(n), inBlock,
                 now);
    at += n;
  }
  return take;
}

namespace {
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t word = static_cast<uint32_t>(bytes[i]) << 16;
    const size_t left = bytes.size() - i;
    if (left > 1) word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) word |= bytes[i + 2];
    out += kDigits[(word >> 18) & 63];
    out += kDigits[(word >> 12) & 63];
    // Missing bytes become padding: the single byte 0x41 gives "QQ==".
    out += left > 1 ? kDigits[(word >> 6) & 63] : '=';
    out += left > 2 ? kDigits[word & 63] : '=';
  }
  return out;
}

std::vector<uint8_t> unbase64(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t word = 0;
  int bits = 0;
  for (const char c : text) {
    const char* at = std::find(kDigits, kDigits + 64, c);
    // Padding and line breaks are skipped.
    if (at == kDigits + 64) {
      continue;
    }
    word = word << 6 | static_cast<uint32_t>(at - kDigits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast drops bits already written; leftover bits at the end are discarded.
      out.push_back(static_cast<uint8_t>(word >> bits));
    }
  }
  return out;
}

}  // namespace kvtest::plugin
