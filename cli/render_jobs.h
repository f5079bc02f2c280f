// Where each preset of `kv2wav render` goes, decided before anything
// renders: the output names and formats, and the checks that no output is an
// input or another output.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "audio_file.h"
#include "output_file.h"
#include "render.h"

namespace kv::tool {

struct Job {
  std::string preset;
  OutputTarget target;
  AudioFormat format = AudioFormat::wav;
  bool skip = false;  // --no-clobber and the target exists
};

// The inputs' identities, each file by the first preset that names it; taken
// once, so that checking every target stays linear in the batch.
class Inputs {
 public:
  explicit Inputs(const std::vector<std::string>& presets);
  // InputError when the target is one of the inputs.
  void refuse(const OutputTarget& target) const;

 private:
  const std::vector<std::string>& presets_;
  std::map<FileId, size_t> byId_;
};

// Output names and formats for every preset (a folder named by -o made if
// needed); UsageError for settings that cannot work, InputError when an
// output would replace an input.
std::vector<Job> planJobs(const RenderSettings& settings, const Inputs& inputs);

// The absolute path with no empty, "." or ".." parts, for telling whether two
// names are one target.
std::string comparable(const std::string& path);

// The last part of a path.
std::string baseName(const std::string& path);

}  // namespace kv::tool
