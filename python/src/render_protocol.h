// What the Python module and its render helper send each other. The module
// sends a request (RequestHeader, the preset's file image, and the write end
// of a pipe as SCM_RIGHTS) over the helper's control socket; a child forked
// by the helper renders it and writes progress records ('P', done, total),
// then 'R' with a ResultHeader and the samples, into that pipe.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kv2wav.h"

namespace kv::python {

struct RequestHeader {
  uint32_t imageSize;
  int32_t key;
  int32_t tempo;
  int32_t sequenceBars;
  int32_t progress;  // non-zero: send progress records
};

enum class Outcome : int32_t { rendered = 0, loadFailed = 1, renderFailed = 2 };

struct ResultHeader {
  Outcome outcome;
  uint32_t code;       // getLastLoadError after the failed step
  int32_t planReason;  // KvPlanReason of a render that failed
  uint32_t flags;
  int32_t key;
  int32_t tempo;
  int32_t sequenceBars;
  int32_t sampleCount;
  int64_t renderNanoseconds;  // genPreset alone, for the benchmark
};

constexpr uint32_t kMaxImageBytes = 1u << 24;

inline bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool readAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The header travels with the pipe's descriptor; the image follows.
inline bool sendRequest(int socket, const RequestHeader& header, int pipeFd) {
  iovec part{const_cast<RequestHeader*>(&header), sizeof header};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pipeFd, sizeof pipeFd);
  ssize_t n;
  do {
    n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof header);
}

// -1 at the end of the stream or on a malformed message.
inline int receiveRequest(int socket, RequestHeader& header) {
  iovec part{&header, sizeof header};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  cmsghdr* c = n == static_cast<ssize_t>(sizeof header) ? CMSG_FIRSTHDR(&message) : nullptr;
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) {
    return -1;
  }
  int fd;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

}  // namespace kv::python
