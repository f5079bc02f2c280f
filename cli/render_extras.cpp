#include "render_extras.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "digest.h"
#include "library.h"
#include "names.h"
#include "output_file.h"

namespace kv::tool {

namespace {

// An anonymous file in memory holding the bytes; its name is valid while the
// descriptor stays open. -1 when it cannot be made.
int memoryFile(const std::vector<uint8_t>& bytes, std::string& why) {
  const int fd = ::memfd_create("kv2wav-preset", MFD_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot be held in memory (") + std::strerror(errno) + ")";
    return -1;
  }
  if (!writeAll(fd, bytes.data(), bytes.size())) {
    // The reason is built before close, which may overwrite errno.
    why = std::string("cannot be held in memory (") + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> readStandardInput() {
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(std::cin), {});
  if (std::cin.bad()) {
    throw presetio::InputError("standard input cannot be read");
  }
  return bytes;
}

}  // namespace

std::string presetPath(const std::string& preset) {
  if (preset != "-") {
    return resolvePreset(preset);
  }
  static int fd = -1;
  if (fd < 0) {
    std::string why;
    fd = memoryFile(readStandardInput(), why);
    if (fd < 0) {
      throw presetio::InputError("standard input " + why);
    }
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

PresetInput readPresetInput(const std::string& preset, const RenderExtras& extras) {
  PresetInput input;
  if (preset == "-") {
    input.stored = readStandardInput();
    input.edited = input.stored;
  } else {
    input.stored = presetio::readFileBytes(resolvePreset(preset));
  }
  if (extras.steps) {
    input.edited = withSteps(input.stored, *extras.steps, std::nullopt);
  }
  if (!extras.settings.empty()) {
    presetio::PresetImage image = presetio::decodeImage(input.loaded());
    applySettings(image, extras.settings);
    input.edited = presetio::encodeImage(image);
  }
  return input;
}

kv2wav::Preset loadedPreset(const std::vector<uint8_t>& bytes) {
  try {
    return kv2wav::Preset::fromBytes(bytes);
  } catch (const kv2wav::Error& e) {
    presetio::decodeImage(bytes);
    throw presetio::InputError(kvLoadErrorText(static_cast<int32_t>(e.code())));
  }
}

AudioTags presetTags(const std::vector<uint8_t>& preset) {
  AudioTags tags;
  try {
    const presetio::PresetImage image = presetio::decodeImage(preset);
    if (presetio::isLegacy(image.version)) {
      return tags;
    }
    const char* comment = image.record.comment;
    const size_t n = strnlen(comment, sizeof image.record.comment);
    if (!presetio::validUtf8(reinterpret_cast<const uint8_t*>(comment), n)) {
      return tags;
    }
    tags.comment.assign(comment, n);
    tags.title = tags.comment.substr(0, tags.comment.find_first_of("\r\n"));
  } catch (const presetio::InputError&) {
  }
  return tags;
}

EncodedRender encodeRender(const uint32_t* frames, size_t count, AudioFormat format,
                           const RenderExtras& extras, const AudioTags& tags) {
  EncodedRender encoded;
  const bool tagged = format != AudioFormat::raw && !tags.comment.empty();
  if (!extras.output.any() && !tagged) {
    encoded.bytes = encodeAudio(frames, count, format);
    return encoded;
  }
  const ProcessedAudio audio = processAudio(frames, count, extras.output);
  for (const std::string& note : audio.notes) {
    encoded.notes += ", " + note;
  }
  encoded.peak = audio.peak;
  encoded.bytes = encodeSamples(audio.samples, format, tags);
  return encoded;
}

std::string hashLine(const uint32_t* frames, size_t count, const std::string& preset) {
  // One frame is a 32-bit word, so 44100 frames hash as 176400 bytes.
  return "pcm_sha256 " + sha256Hex(frames, count * 4) + "  " + preset;
}

}  // namespace kv::tool
