// Every file the tool writes goes through OutputFile. A regular file, or a
// name not yet taken, is written under a temporary name in its folder and
// renamed over the target once whole, keeping the target's mode; a target
// that exists and is not a regular file (a device, a FIFO, a socket) and
// standard output are written straight. Symbolic links are followed.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::tool {

// A file that cannot be written; the text names it and the system's reason.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes every byte, retrying short writes and interruptions; false with
// errno set when the system refuses.
bool writeAll(int fd, const void* data, size_t size);

// The system's reason for the last failure (errno).
std::string systemReason();

// A file's identity, for telling whether two names are one file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// Where a target is written, decided before anything is rendered.
struct OutputTarget {
  std::string name;       // as given, for messages; "-" for standard output
  std::string path;       // the file written: name with symbolic links followed
  std::string temporary;  // empty when written straight
  bool exists = false;
  FileId id;        // valid when exists
  mode_t mode = 0;  // permission bits of an existing regular file
};

// `tag` makes the temporary name unique within this process.
OutputTarget planTarget(const std::string& name, const std::string& tag);

class OutputFile {
 public:
  // Opens the target (the temporary, or the target itself when written
  // straight). Throws OutputError.
  explicit OutputFile(const OutputTarget& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  bool seekable() const { return seekable_; }
  // Throws OutputError; EPIPE on standard output is BrokenPipe.
  void write(const void* data, size_t size);
  // Throws what write throws for the system's error code.
  [[noreturn]] void fail(int error) const;
  // Puts the file in place. With keepExisting a target that has appeared
  // meanwhile is left alone and false is returned. Throws OutputError.
  bool commit(bool keepExisting = false);

 private:
  const OutputTarget& target_;
  int fd_ = -1;
  bool seekable_ = false;
  bool committed_ = false;
};

// The reader of standard output went away (`| head`): not an error to
// report; the tool ends as `cat` does.
struct BrokenPipe : OutputError {
  BrokenPipe() : OutputError("broken pipe") {}
};

// For a tool with writers on several threads that is about to end: from
// now on no temporary is created or renamed (a writer that tries waits for
// the end), and these are removed. Returns with the writers held.
void stopWriting(const std::vector<std::string>& temporaries);

// For a tool that writes on one thread (preset build, the manifest): from
// now on SIGINT, SIGTERM and SIGHUP remove these temporaries and end the
// tool by the signal.
void removeOnSignal(const std::vector<std::string>& temporaries);

}  // namespace kv::tool
