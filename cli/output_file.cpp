/*
 * Writes output so that a regular file is replaced only once its new content is complete.
 * planTarget resolves the name and picks a temporary, the OutputFile constructor opens it, write
 * fills it, and commit closes and renames it; without a commit the destructor removes it. An empty
 * temporary name marks a target written straight. Creating and renaming temporaries share one
 * mutex, which lets stopWriting halt both for good, while removeOnSignal covers a tool ended by a
 * signal.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace kv::tool {

namespace {

// Bounds the walk, so that links pointing at each other cannot loop for ever; the name reached by
// then is returned.
constexpr int kMostLinks = 40;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a chain of symbolic links ends at (which need not exist).
std::string followLinks(std::string path) {
  for (int i = 0; i < kMostLinks; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    // A link may report a size of 0, as some in /proc do, and then 4096 is assumed.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) {
      return path;
    }
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's folder, not the working directory: a/l pointing to
    // b gives a/b.
    path = target.front() == '/' ? target : folderOf(path) + "/" + target;
  }
  return path;
}

// Held while a temporary is created or renamed; stopWriting keeps it.
std::mutex& placing() {
  static std::mutex m;
  return m;
}

// The temporaries the signal handler removes, as C strings (set before the
// handler is installed, only read by it).
std::unique_ptr<std::unique_ptr<char[]>[]> cleanupNames;
size_t cleanupCount = 0;

// Runs in signal context, so it takes no lock and allocates nothing. Restoring the default action
// and raising the signal again ends the process by that signal, which its parent can then see.
extern "C" void onFatalSignal(int signal) {
  for (size_t i = 0; i < cleanupCount; ++i) {
    ::unlink(cleanupNames[i].get());
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A return of 0 does not set errno, and a stale value would otherwise be reported.
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string systemReason() {
  return std::strerror(errno);
}

OutputTarget planTarget(const std::string& name, const std::string& tag) {
  OutputTarget t;
  t.name = name;
  if (name == "-") {
    t.path = name;
    struct stat st;
    // The identity lets standard output, perhaps redirected to a file, be compared with other
    // targets.
    if (::fstat(STDOUT_FILENO, &st) == 0) {
      t.exists = true;
      t.id = {st.st_dev, st.st_ino};
    }
    return t;
  }
  // A rename replaces a link itself, not what it points to, so the final name is needed here.
  t.path = followLinks(name);
  struct stat st;
  if (::stat(t.path.c_str(), &st) == 0) {
    t.exists = true;
    t.id = {st.st_dev, st.st_ino};
    if (!S_ISREG(st.st_mode)) {
      return t;
    }
    t.mode = st.st_mode & 07777;
  }
  // The same folder keeps the rename within one file system. For out/a.wav, process 12 and tag x
  // this is out/.a.wav.12.x.part.
  t.temporary = folderOf(t.path) + "/." + baseName(t.path) + "." + std::to_string(::getpid()) +
                "." + tag + ".part";
  return t;
}

// Keeps a reference to the target, which must outlive this object.
OutputFile::OutputFile(const OutputTarget& target) : target_(target) {
  if (target.path == "-") {
    fd_ = STDOUT_FILENO;
  } else if (target.temporary.empty()) {
    fd_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw OutputError("cannot open " + target.name + " (" + systemReason() + ")");
    }
  } else {
    const std::lock_guard<std::mutex> lock(placing());
    // O_EXCL refuses a name that exists instead of writing into it.
    fd_ = ::open(target.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      throw OutputError("cannot write " + target.name + " (" + systemReason() + ")");
    }
    if (target.exists && ::fchmod(fd_, target.mode) != 0) {
      // Saved before close and unlink can change errno. The destructor does not run when a
      // constructor throws, so the cleanup is done here.
      const std::string reason = systemReason();
      ::close(fd_);
      ::unlink(target.temporary.c_str());
      fd_ = -1;
      throw OutputError("cannot write " + target.name + " (" + reason + ")");
    }
  }
  seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
    ::close(fd_);
  }
  // A negative fd_ means that commit has taken over, which removes the temporary itself when it
  // fails.
  if (!committed_ && !target_.temporary.empty() && fd_ >= 0) {
    ::unlink(target_.temporary.c_str());
  }
}

void OutputFile::write(const void* data, size_t size) {
  if (!writeAll(fd_, data, size)) {
    fail(errno);
  }
}

void OutputFile::fail(int error) const {
  // BrokenPipe derives from OutputError, so a caller that tells them apart must catch it first.
  if (error == EPIPE && target_.path == "-") {
    throw BrokenPipe();
  }
  throw OutputError("cannot write " + (target_.path == "-" ? "standard output" : target_.name) +
                    " (" + std::strerror(error) + ")");
}

bool OutputFile::commit(bool keepExisting) {
  if (target_.path == "-") {
    committed_ = true;
    return true;
  }
  const int fd = fd_;
  // Cleared before the close, so that the destructor cannot close the descriptor again. The close
  // itself may report a write error held back until now.
  fd_ = -1;
  if (::close(fd) != 0) {
    const std::string reason = systemReason();
    if (!target_.temporary.empty()) {
      ::unlink(target_.temporary.c_str());
    }
    throw OutputError("cannot write " + target_.name + " (" + reason + ")");
  }
  committed_ = true;
  if (target_.temporary.empty()) {
    return true;
  }
  const std::lock_guard<std::mutex> lock(placing());
  // RENAME_NOREPLACE makes the check and the rename one step; a separate test could miss a file
  // created in between.
  const int renamed = keepExisting ? ::renameat2(AT_FDCWD, target_.temporary.c_str(), AT_FDCWD,
                                                 target_.path.c_str(), RENAME_NOREPLACE)
                                   : ::rename(target_.temporary.c_str(), target_.path.c_str());
  if (renamed != 0) {
    const int error = errno;
    ::unlink(target_.temporary.c_str());
    if (keepExisting && error == EEXIST) {
      return false;
    }
    errno = error;
    throw OutputError("cannot write " + target_.name + " (" + systemReason() + ")");
  }
  return true;
}

void stopWriting(const std::vector<std::string>& temporaries) {
  // The calling thread must not create or rename a temporary after this, or it would wait on
  // itself.
  placing().lock();  // never released: the process ends
  for (const std::string& t : temporaries) {
    ::unlink(t.c_str());
  }
}

void removeOnSignal(const std::vector<std::string>& temporaries) {
  auto names = std::make_unique<std::unique_ptr<char[]>[]>(temporaries.size());
  for (size_t i = 0; i < temporaries.size(); ++i) {
    names[i] = std::make_unique<char[]>(temporaries[i].size() + 1);
    std::memcpy(names[i].get(), temporaries[i].c_str(), temporaries[i].size() + 1);
  }
  // The names are complete before a handler that reads them is installed.
  cleanupNames = std::move(names);
  cleanupCount = temporaries.size();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int other : {SIGINT, SIGTERM, SIGHUP}) {
      // While one of the three signals is handled the other two wait, so they cannot interrupt the
      // cleanup.
      sigaddset(&action.sa_mask, other);
    }
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace kv::tool
