// A private temporary file holding given bytes, for a library that reads
// from a path only: created exclusively in the temporary folder (mode 0600;
// on Windows the user's own folder), removed with the object.
#pragma once

#include <cstddef>
#include <string>

namespace kv {

class PrivateTempFile {
 public:
  PrivateTempFile(const void* bytes, size_t size);
  ~PrivateTempFile();
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  // Empty when the file could not be created and written whole.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kv
