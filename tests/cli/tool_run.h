// Runs the built kv2wav tool and renders through the library in a fresh
// process, for comparing the two.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "preset/preset.h"

namespace kvtest {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The tool with these arguments; `input` goes to its standard input.
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "");

// The tool with its standard output on a pipe, of which at most `keep`
// bytes are read before the reading end is closed; `status` is the raw
// wait status.
ToolRun runToolIntoPipe(const std::vector<std::string>& args, size_t keep);

// The tool with its standard input and output on a terminal (raw, so bytes
// pass as they are), standard error apart.
ToolRun runToolOnTerminal(const std::vector<std::string>& args);

// Resource limits for a started tool; 0 leaves one as it is.
struct Limits {
  uint64_t stack = 0;  // bytes; also the size of each new thread's stack
  uint64_t addressSpace = 0;
};

// The tool started in the background, standard error into `err`.
pid_t startTool(const std::vector<std::string>& args, const std::string& err,
                const Limits& limits = {});
// The raw wait status of a started tool.
int waitTool(pid_t pid);

// A fresh folder for the running test, removed by the destructor.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);
// SHA-256 as lower-case hex.
std::string sha256(const std::vector<uint8_t>& bytes);

struct LibraryRender {
  int result = 0;
  uint32_t flags = 0;
  int32_t key = 0;
  int32_t tempo = 0;
  int32_t sequenceBars = 0;
  std::vector<uint8_t> buffer;  // the frames as they lie in memory
  std::vector<int32_t> progressDone;
  std::vector<int32_t> progressTotal;
};

// genPreset in a child process of its own, as a fresh host would call it.
LibraryRender renderInFreshProcess(const std::string& preset, int32_t key = -1, int32_t tempo = -1,
                                   int32_t sequenceBars = 1);

// The frames of an audio file as interleaved little-endian 16-bit bytes,
// after checking it is stereo at 44,100 Hz in `format`.
std::vector<uint8_t> audioFrames(const std::string& path, int format);

// A short sequence that sounds: two oscillators, chorus and echo, so that
// every render depends on state a previous render leaves behind.
kv::Preset audiblePreset(int variant);

}  // namespace kvtest
