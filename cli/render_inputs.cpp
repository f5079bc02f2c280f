/*
 * Supplies a preset as bytes when its file cannot be loaded as it stands, and loads such bytes
 * through a path. presetBytes returns nothing for a named file without steps, which tells the
 * caller to load by path; otherwise its result is what loadPresetBytes takes.
 */
#include "render_inputs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "names.h"

namespace kv::tool {

std::optional<std::vector<uint8_t>> presetBytes(const std::string& preset,
                                                const RenderInputs& inputs) {
  if (preset != "-" && !inputs.steps) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (preset == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) {
      throw InputError("standard input cannot be read");
    }
  } else {
    bytes = readFileBytes(preset);
  }
  if (inputs.steps) {
    bytes = withSteps(bytes, *inputs.steps, std::nullopt);
  }
  return bytes;
}

// The library loads by path: the bytes go to an anonymous file in memory,
// reached through its descriptor's name.
int32_t loadPresetBytes(PresetHandle* handle, const std::vector<uint8_t>& bytes, std::string& why) {
  const int fd = ::memfd_create("kv2wav-preset", MFD_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot be held in memory (") + std::strerror(errno) + ")";
    return 0;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so each pass continues from `done`.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call wrote nothing, so the same range is tried again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero counts as failure too, because retrying without progress could loop forever.
    if (n <= 0) {
      why = std::string("cannot be held in memory (") + std::strerror(errno) + ")";
      ::close(fd);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // The load has to come before close, as the path names the open descriptor.
  const int32_t loaded = loadPreset(handle, path.c_str());
  ::close(fd);
  if (loaded == 0) {
    try {
      // Run for its exception, which replaces the library's error code as the reason.
      decodeImage(bytes);
      why = loadFailure(getLastLoadError(reinterpret_cast<uintptr_t>(handle)));
    } catch (const InputError& e) {
      why = e.what();
    }
  }
  return loaded;
}

}  // namespace kv::tool
