// Golden renders: every case rendered as the first render of a fresh
// process, twice, must give its recorded hash.
//   test_render --golden-case NAME   prints the hash of one case
//   test_render --print-golden       prints every case's name and hash
//   test_render --render-file PATH KEY TEMPO BARS
//                                    prints the golden hash, the hash of the
//                                    frames alone and the frame count
// Under KV2WAV_CPU=v3 GoldenRenders is skipped where the v3 path cannot run.
// The test WebCases writes the golden presets and the examples with their
// native renders for the browser editor's tests (see docs/EDITOR.md).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden_render.h"
#include "platform/cpu_path.h"

namespace {

using kv::golden::GoldenCase;
using kv::golden::kGoldenCases;

std::string selfPath;

const GoldenCase* findCase(const std::string& name) {
  for (const GoldenCase& c : kGoldenCases) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

// The first line printed by a fresh process of this program with arguments.
std::string lineOfFreshProcess(const std::string& arguments) {
  const std::string command = "\"" + selfPath + "\" " + arguments;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "";
  }
  char line[256] = {};
  std::string text;
  if (std::fgets(line, sizeof line, pipe) != nullptr) {
    text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
  }
  pclose(pipe);
  return text;
}

// The hash printed by a fresh process of this program for the case.
std::string hashInFreshProcess(const GoldenCase& c) {
  return lineOfFreshProcess(std::string("--golden-case ") + c.name);
}

struct WebCase {
  std::string name;
  int32_t key;
  int32_t tempo;
  int32_t sequenceBars;
  const char* golden;  // null for an example
};

// The preset file's render in a fresh process, or an empty hash.
kv::golden::FileRender renderInFreshProcess(const std::string& path, const WebCase& c) {
  std::istringstream line(lineOfFreshProcess("--render-file \"" + path + "\" " +
                                             std::to_string(c.key) + " " + std::to_string(c.tempo) +
                                             " " + std::to_string(c.sequenceBars)));
  kv::golden::FileRender r;
  line >> r.hash >> r.pcmHash >> r.frames;
  return r;
}

TEST(GoldenRenders, MatchTheirHashesInFreshProcesses) {
  const char* path = std::getenv("KV2WAV_CPU");
  if (path != nullptr && std::strcmp(path, "v3") == 0 && !kv::cpuHasV3()) {
    GTEST_SKIP() << "no x86-64-v3 path in this build or on this CPU";
  }
  for (const GoldenCase& c : kGoldenCases) {
    const std::string first = hashInFreshProcess(c);
    const std::string second = hashInFreshProcess(c);
    ASSERT_EQ(first.size(), 64u) << c.name << ": the render failed";
    EXPECT_EQ(first, second) << c.name << ": a fresh process rendered differently";
    EXPECT_EQ(first, c.sha256) << c.name << " now renders as " << first;
  }
}

// Every golden preset and example as a preset file, and cases.json with each
// one's request and the native render: the golden hash, the SHA-256 of the
// frames alone and the frame count.
TEST(WebCases, WrittenWithTheirNativeRenders) {
  const std::filesystem::path dir = KV2WAV_WEB_CASES;
  std::filesystem::create_directories(dir);
  std::vector<WebCase> cases;
  for (const GoldenCase& c : kGoldenCases) {
    ASSERT_EQ(c.build().saveToFile((dir / (std::string(c.name) + ".syn")).c_str(), 2, 15), 1);
    cases.push_back({c.name, c.key, c.tempo, c.sequenceBars, c.sha256});
  }
  for (const char* name :
       {"acid_bass", "chorus_pad", "noise_percussion", "fm_bell", "additive_organ"}) {
    const std::string file = std::string(name) + ".syn";
    std::filesystem::copy_file(std::filesystem::path(KV2WAV_EXAMPLES) / file, dir / file,
                               std::filesystem::copy_options::overwrite_existing);
    cases.push_back({name, -1, -1, 1, nullptr});
  }
  std::string json = "{\"cases\": [";
  for (const WebCase& c : cases) {
    const std::string file = c.name + ".syn";
    const kv::golden::FileRender r = renderInFreshProcess((dir / file).string(), c);
    ASSERT_EQ(r.hash.size(), 64u) << c.name << ": the render failed";
    if (c.golden != nullptr) {
      ASSERT_EQ(r.hash, c.golden) << c.name;
    }
    json += std::string(&c == cases.data() ? "" : ",") + "\n  {\"name\": \"" + c.name +
            "\", \"file\": \"" + file +
            "\", \"example\": " + (c.golden == nullptr ? "true" : "false") +
            ", \"key\": " + std::to_string(c.key) + ", \"tempo\": " + std::to_string(c.tempo) +
            ", \"sequenceBars\": " + std::to_string(c.sequenceBars) + ", \"golden\": \"" + r.hash +
            "\", \"sha256\": \"" + r.pcmHash + "\", \"frames\": " + std::to_string(r.frames) + "}";
  }
  json += "\n]}\n";
  std::ofstream(dir / "cases.json") << json;
  EXPECT_TRUE(std::filesystem::exists(dir / "cases.json"));
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  selfPath = error ? std::string(argv[0]) : self.string();

  if (argc == 3 && std::strcmp(argv[1], "--golden-case") == 0) {
    const GoldenCase* c = findCase(argv[2]);
    if (c == nullptr) {
      return 2;
    }
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kv2wav_golden_" + std::string(c->name) + "_" + std::to_string(getpid()) + ".syn"))
            .string();
    const std::string hash = kv::golden::renderCaseHash(*c, path);
    std::printf("%s\n", hash.c_str());
    return hash.empty() ? 1 : 0;
  }
  if (argc == 6 && std::strcmp(argv[1], "--render-file") == 0) {
    const kv::golden::FileRender r = kv::golden::renderFileHashes(
        argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    std::printf("%s %s %d\n", r.hash.c_str(), r.pcmHash.c_str(), r.frames);
    return r.hash.empty() ? 1 : 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--print-golden") == 0) {
    for (const GoldenCase& c : kGoldenCases) {
      std::printf("%s %s\n", c.name, hashInFreshProcess(c).c_str());
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
