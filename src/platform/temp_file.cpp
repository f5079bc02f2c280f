/*
 * Copies a caller's bytes into a newly created file and sets path_ only after the last byte is
 * written and the close has succeeded. On a failure after creation the constructor deletes the
 * file itself, so the destructor acts only on a set path_. The POSIX and Windows halves follow the
 * same steps.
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
  // mkstemp overwrites the six X's in place, so it needs a writable, terminated copy.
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
    // A signal arrived before any byte was written; next and left still hold, so the same write is
    // repeated.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    next += n;
    left -= static_cast<size_t>(n);
  }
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
#else
#include <windows.h>

namespace kv {

// The file that GetTempFileNameA makes, empty and new, in the user's own
// temporary folder; written through a handle that shares nothing.
PrivateTempFile::PrivateTempFile(const void* bytes, size_t size) {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "kv2", 0, name) == 0) {
    return;
  }
  const HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return;
  }
  const char* next = static_cast<const char*>(bytes);
  size_t left = size;
  while (left > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so larger sizes go in pieces: 2.5 GiB as 1, 1 and 0.5 GiB.
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    if (!WriteFile(file, next, chunk, &written, nullptr) || written == 0) {
      break;
    }
    next += written;
    left -= written;
  }
  // Closed before any delete, which would fail while this unshared handle is open.
  const bool closed = CloseHandle(file) != 0;
  if (left != 0 || !closed) {
    DeleteFileA(name);
    return;
  }
  path_ = name;
}

PrivateTempFile::~PrivateTempFile() {
  if (!path_.empty()) {
    DeleteFileA(path_.c_str());
  }
}

}  // namespace kv
#endif
