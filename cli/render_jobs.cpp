#include "render_jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "library.h"
#include "presetio/presetio.h"

namespace kv::tool {

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string stem(const std::string& path) {
  const std::string name = baseName(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::optional<FileId> idOf(const std::string& preset) {
  std::string path;
  try {
    path = resolvePreset(preset);
  } catch (const presetio::InputError&) {
    return std::nullopt;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

// An absolute path without empty, "." or ".." parts is its own normal form:
// most of a batch's targets, spared the library's slower way.
bool alreadyNormal(const std::string& path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') {
    return false;
  }
  for (size_t at = 0; at < path.size(); at = path.find('/', at + 1)) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view part(path.data() + at + 1, end - at - 1);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
  }
  return true;
}

AudioFormat formatFor(const RenderSettings& settings, const std::string& file) {
  const std::string ext = extensionOf(file);
  const std::optional<AudioFormat> named = formatFromExtension(ext);
  if (!ext.empty() && !named && !settings.format) {
    throw UsageError(file + ": the extension ." + ext + " names no format the tool writes (" +
                     knownExtensions() + "); give --format to write it anyway");
  }
  if (named && settings.format && *named != *settings.format && !settings.forceFormat) {
    throw UsageError(file + ": --format " + std::string(extension(*settings.format)).substr(1) +
                     " disagrees with the extension ." + ext +
                     " (--force-format writes it anyway)");
  }
  return settings.format.value_or(named.value_or(AudioFormat::wav));
}

}  // namespace

Inputs::Inputs(const std::vector<std::string>& presets) : presets_(presets) {
  for (size_t i = 0; i < presets.size(); ++i) {
    if (const std::optional<FileId> id = idOf(presets[i])) {
      byId_.emplace(*id, i);
    }
  }
}

void Inputs::refuse(const OutputTarget& target) const {
  if (!target.exists) {
    return;
  }
  const auto found = byId_.find(target.id);
  if (found == byId_.end()) {
    return;
  }
  const std::string& preset = presets_[found->second];
  throw presetio::InputError(
      target.name == "-"      ? "standard output is the input " + preset + "; nothing rendered"
      : target.name == preset ? preset + " is an input; it is not written over, nothing rendered"
                              : target.name + " is the input " + preset +
                                    " (the same file); it is not written over, nothing rendered");
}

std::string comparable(const std::string& path) {
  if (alreadyNormal(path)) {
    return path;
  }
  static const std::string cwd = std::filesystem::current_path().string();
  if (!path.empty() && path.front() != '/') {
    std::string whole = cwd + "/" + path;
    if (alreadyNormal(whole)) {
      return whole;
    }
  }
  return std::filesystem::absolute(path).lexically_normal().string();
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<Job> planJobs(const RenderSettings& settings, const Inputs& inputs) {
  const bool several = settings.presets.size() > 1;
  std::vector<Job> jobs;
  if (settings.output == "-") {
    if (several) {
      throw UsageError("-o - takes a single preset");
    }
    jobs.push_back({settings.presets[0], planTarget("-", "0"),
                    settings.format.value_or(AudioFormat::wav), false});
    inputs.refuse(jobs.back().target);
  } else {
    const std::string& out = settings.output;
    const bool namesFolder = out.empty() || out.back() == '/' || isDirectory(out);
    // A file name is not taken for a folder to make: `-o one.wav` with a
    // glob that matched two presets is a mistake, not a folder named one.wav.
    if (several && !namesFolder) {
      throw UsageError("-o " + out +
                       " is not a folder: several presets need one that exists or a name ending "
                       "in /");
    }
    const bool toFolder = namesFolder;
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < settings.presets.size(); ++i) {
      const std::string& preset = settings.presets[i];
      if (!toFolder) {
        inputs.refuse(planTarget(out, std::to_string(i)));
      }
      const AudioFormat format =
          toFolder ? settings.format.value_or(AudioFormat::wav) : formatFor(settings, out);
      const std::string name = toFolder ? joinPath(out, stem(preset) + extension(format)) : out;
      Job job{preset, planTarget(name, std::to_string(i)), format, false};
      inputs.refuse(job.target);
      const auto [at, added] = byName.emplace(comparable(job.target.path), i);
      if (!added) {
        throw UsageError(settings.presets[at->second] + " and " + preset +
                         " would both be written to " + name);
      }
      jobs.push_back(std::move(job));
    }
    if (toFolder && !out.empty() && !isDirectory(out)) {
      std::error_code error;
      std::filesystem::create_directories(out, error);
      if (error) {
        throw std::runtime_error("cannot create the folder " + out + " (" + error.message() + ")");
      }
    }
  }
  for (Job& job : jobs) {
    job.skip = settings.noClobber && job.target.exists && job.target.name != "-";
  }
  return jobs;
}

}  // namespace kv::tool
