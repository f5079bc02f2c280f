/*
 * Runs the tool in a forked child with its streams sent to files, a pipe or a terminal, and
 * renders through the library in another forked child, so that tests can compare the two. The
 * runners share one pattern: fork, put the descriptors in place, then execTool, while the parent
 * collects the output and the wait status. A library render comes back over a pipe as untagged
 * fields, so the child's writes and the parent's reads must keep the same order. Around this stand
 * the scratch folders, file helpers and sample presets that the tests use.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kv2wav.h"

namespace kvtest {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A pipe may hand over fewer bytes than asked for, so this reads on until size bytes are in. End
// of file or an error before that gives false, with data partly filled.
bool readFull(int fd, void* data, size_t size) {
  auto* at = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n <= 0) {
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Runs only in the child of renderInFreshProcess. On failure it ends that process, and the parent
// finds the stream too short and throws.
void writeFull(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n <= 0) {
      _exit(3);
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
}

template <typename T>
void put(int fd, const T& v) {
  writeFull(fd, &v, sizeof v);
}

// The element count goes first as 8 bytes, then the elements as they lie in memory: three int32_t
// make 8 + 12 = 20 bytes. T has to be trivially copyable.
template <typename T>
void putVector(int fd, const std::vector<T>& v) {
  put(fd, static_cast<uint64_t>(v.size()));
  writeFull(fd, v.data(), v.size() * sizeof(T));
}

template <typename T>
bool get(int fd, T& v) {
  return readFull(fd, &v, sizeof v);
}

template <typename T>
bool getVector(int fd, std::vector<T>& v) {
  uint64_t n = 0;
  if (!get(fd, n)) {
    return false;
  }
  v.resize(n);
  return readFull(fd, v.data(), n * sizeof(T));
}

int32_t KV2WAV_CALL record(void* userData, int32_t done, int32_t total) {
  auto* r = static_cast<LibraryRender*>(userData);
  r->progressDone.push_back(done);
  r->progressTotal.push_back(total);
  return 0;
}

[[noreturn]] void execTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string tool = KV2WAV_TOOL;
  argv.push_back(tool.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  ::execv(tool.c_str(), argv.data());
  // Reached only when execv fails. _exit leaves out the exit handlers inherited from the test
  // process, and 127 is the status shells use for a command not found.
  _exit(127);
}

}  // namespace

ToolRun runToolIntoPipe(const std::vector<std::string>& args, size_t keep) {
  Scratch io;
  const std::string err = io.path("stderr");
  int fds[2];
  if (::pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fds[1], 1);
    ::dup2(fdErr, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    // Both original pipe ends are closed by now. If the tool still held the reading end, its
    // writes would not fail after the parent stops reading.
    execTool(args);
  }
  ::close(fds[1]);
  ToolRun run;
  char buffer[65536];
  // Each read is capped by what is left of keep: for 100,000, a full first read of 65,536 leaves
  // 34,464 to ask for. End of file can be seen here only because the parent has closed its own
  // writing end.
  while (run.out.size() < keep) {
    const ssize_t n = ::read(fds[0], buffer, std::min(sizeof buffer, keep - run.out.size()));
    if (n <= 0) {
      break;
    }
    run.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, &run.status, 0);
  run.err = slurp(err);
  return run;
}

ToolRun runToolOnTerminal(const std::vector<std::string>& args) {
  Scratch io;
  const std::string err = io.path("stderr");
  // Raw mode turns off the terminal's output processing, which could otherwise turn "\n" into
  // "\r\n" in the bytes read back.
  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  std::fflush(nullptr);
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid < 0) {
    throw std::runtime_error("forkpty failed");
  }
  if (pid == 0) {
    const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fdErr, 2);
    ::close(fdErr);
    execTool(args);
  }
  ToolRun run;
  char buffer[65536];
  // Read until the tool's end closes the terminal (EIO).
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = slurp(err);
  return run;
}

// Returns while the tool may still be running. The caller has to pass the pid to waitTool, which
// reaps the process. Limits are set between fork and exec, so they bind the tool and not the test
// process.
pid_t startTool(const std::vector<std::string>& args, const std::string& err,
                const Limits& limits) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fdIn = ::open("/dev/null", O_RDONLY);
    const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fdIn, 0);
    ::dup2(fdIn, 1);
    ::dup2(fdErr, 2);
    ::close(fdIn);
    ::close(fdErr);
    if (limits.stack != 0) {
      const rlimit limit{limits.stack, limits.stack};
      ::setrlimit(RLIMIT_STACK, &limit);
    }
    if (limits.addressSpace != 0) {
      const rlimit limit{limits.addressSpace, limits.addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    execTool(args);
  }
  return pid;
}

int waitTool(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

ToolRun runTool(const std::vector<std::string>& args, const std::string& input) {
  // A folder apart from the test's own, so the capture files do not upset tests that count what
  // the tool left behind. With files in place of pipes, the tool cannot block on unread output
  // while the parent waits.
  Scratch io;
  const std::string in = io.path("stdin"), out = io.path("stdout"), err = io.path("stderr");
  writeText(in, input);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fdIn = ::open(in.c_str(), O_RDONLY);
    const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fdIn, 0);
    ::dup2(fdOut, 1);
    ::dup2(fdErr, 2);
    execTool(args);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

Scratch::Scratch() {
  // current_test_info is null outside a running test, so a Scratch can be made only inside one.
  // Characters such as the slash in parameterized test names would split the path, so they become
  // underscores.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  std::string templ =
      (std::filesystem::temp_directory_path() / ("kv2wav_cli_" + name + "_XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = templ;
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<uint8_t> readBytes(const std::string& path) {
  const std::string s = slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::string& path, const std::string& text) {
  writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

LibraryRender renderInFreshProcess(const std::string& preset, int32_t key, int32_t tempo,
                                   int32_t sequenceBars) {
  int fds[2];
  if (::pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    LibraryRender r;
    PresetHandle* h = createPreset();
    RenderRequest request{};
    request.key = key;
    request.tempo = tempo;
    request.sequenceBars = sequenceBars;
    request.progress = record;
    request.userData = &r;
    r.result = loadPreset(h, preset.c_str()) != 0 ? genPreset(h, &request) : 0;
    if (r.result != 0 && request.sampleCount > 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(request.samples);
      // sampleCount counts the samples of both channels, 2 bytes each: 88,200 samples are 176,400
      // bytes, or 44,100 frames.
      r.buffer.assign(bytes, bytes + static_cast<size_t>(request.sampleCount) * 2);
    }
    // The parent reads the fields back in this same order, so a change here needs the same change
    // there. Key, tempo and bars are sent as they stand in the request after genPreset.
    put(fds[1], r.result);
    put(fds[1], request.flags);
    put(fds[1], request.key);
    put(fds[1], request.tempo);
    put(fds[1], request.sequenceBars);
    putVector(fds[1], r.buffer);
    putVector(fds[1], r.progressDone);
    putVector(fds[1], r.progressTotal);
    deletePreset(h);
    _exit(0);
  }
  ::close(fds[1]);
  LibraryRender r;
  // Reading has to come before waitpid: a pipe holds little, and a child with a long buffer would
  // block in write while the parent waited for it to exit.
  const bool complete = get(fds[0], r.result) && get(fds[0], r.flags) && get(fds[0], r.key) &&
                        get(fds[0], r.tempo) && get(fds[0], r.sequenceBars) &&
                        getVector(fds[0], r.buffer) && getVector(fds[0], r.progressDone) &&
                        getVector(fds[0], r.progressTotal);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!complete) {
    throw std::runtime_error("the render process ended early");
  }
  return r;
}

std::string sha256(const std::vector<uint8_t>& bytes) {
  sha256_ctx c;
  sha256_init(&c);
  sha256_update(&c, bytes.size(), bytes.data());
  uint8_t d[SHA256_DIGEST_SIZE];
  sha256_digest(&c, sizeof d, d);
  char hex[2 * SHA256_DIGEST_SIZE + 1];
  for (size_t i = 0; i < sizeof d; ++i) {
    // Writes two digits and a terminator, which the next pass overwrites; byte 10 gives "0a". The
    // last terminator lands in the extra char of hex.
    std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  }
  return hex;
}

// The frames of an audio file as interleaved little-endian 16-bit bytes,
// after checking it is 16-bit stereo at 44,100 Hz.
std::vector<uint8_t> audioFrames(const std::string& path, int format) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(sf, nullptr) << path << ": " << sf_strerror(nullptr);
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded above
  // and the function leaves here with no bytes.
  if (sf == nullptr) {
    return {};
  }
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, format);
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(sf, samples.data(), info.frames), info.frames);
  sf_close(sf);
  std::vector<uint8_t> bytes;
  // Low byte first whatever the machine's byte order: -2 is 0xFFFE and becomes FE, FF.
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xff));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
  }
  return bytes;
}

// variant chooses the row of notes and the first glide: 4 takes row 4 % 3 = 1 and a glide of 20 +
// 40 = 60. It must not be negative, as it indexes the table.
kv::Preset audiblePreset(int variant) {
  kv::Preset p;
  p.tempo = 120;
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  const int16_t notes[3][4] = {{36, 39, 43, 46}, {48, 41, 44, 36}, {30, 30, 42, 37}};
  for (int i = 0; i < 4; ++i) {
    // The four notes land at indexes 0, 3, 6 and 9, so the slide and accent set below fall on the
    // second and third of them.
    p.notes[i * 3] = notes[variant % 3][i];
  }
  p.slide[3] = 2;
  p.accent[6] = 1;
  p.accentLevel = 32;
  p.followSequence[0] = 1;
  p.followSequence[1] = 1;
  p.retriggerAmpEnv = 1;
  p.generators[0].glide = static_cast<int16_t>(20 + variant * 10);
  p.generators[1].off = 0;
  p.generators[1].shape = 0;
  p.generators[1].tune = 7;
  p.generators[1].glide = 30;
  p.generators[0].lfoDepth = 2;
  p.generators[3].shape = 3;  // the random LFO keeps its last value
  p.generators[3].tune = 90;
  p.envelopes[0].times[1] = 100;
  p.envelopes[0].levels[1] = 180;
  p.envelopes[0].times[2] = 200;
  p.filter.outputLevel = 100;
  p.filter.cutoff = 90;
  p.filter.resonance = 120;
  p.effects.fxDepth = 60;  // chorus line and echo carry over
  p.effects.fxPeriod = 700;
  p.effects.fxDelay = 180;
  p.effects.fxFeedback = 40;
  p.tailTicks = 300;
  return p;
}

}  // namespace kvtest
