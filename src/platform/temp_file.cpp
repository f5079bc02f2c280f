/*
 * Writes the given bytes to a uniquely named file and publishes its path only after complete
 * success, so an empty path tells both callers and the destructor that there is no file.
 */
#include "platform/temp_file.h"

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kv {

PrivateTempFile::PrivateTempFile(const void* bytes, size_t size) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    return;
  }
  const std::string pattern = (folder / "kv2wav-XXXXXX").string();
  // mkstemp replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    return;
  }
  const char* next = static_cast<const char*>(bytes);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = write(fd, next, left);
    // An interrupted write is retried, and a short one continues from where it stopped.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    next += n;
    left -= static_cast<size_t>(n);
  }
  // close can report a delayed write error, so its result counts too.
  const bool closed = close(fd) == 0;
  if (left != 0 || !closed) {
    unlink(name.data());
    return;
  }
  path_ = name.data();
}

PrivateTempFile::~PrivateTempFile() {
  if (!path_.empty()) {
    unlink(path_.c_str());
  }
}

}  // namespace kv
#endif
