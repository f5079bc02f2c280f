// Golden renders: every case rendered as the first render of a fresh
// process, twice, must give its recorded hash.
//   test_render --golden-case NAME   prints the hash of one case
//   test_render --print-golden       prints every case's name and hash
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "golden_render.h"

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

// The hash printed by a fresh process of this program for the case.
std::string hashInFreshProcess(const GoldenCase& c) {
  const std::string command = "\"" + selfPath + "\" --golden-case " + c.name;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "";
  }
  char line[128] = {};
  std::string hash;
  if (std::fgets(line, sizeof line, pipe) != nullptr) {
    hash = line;
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
      hash.pop_back();
    }
  }
  pclose(pipe);
  return hash;
}

TEST(GoldenRenders, MatchTheirHashesInFreshProcesses) {
  for (const GoldenCase& c : kGoldenCases) {
    const std::string first = hashInFreshProcess(c);
    const std::string second = hashInFreshProcess(c);
    ASSERT_EQ(first.size(), 64u) << c.name << ": the render failed";
    EXPECT_EQ(first, second) << c.name << ": a fresh process rendered differently";
    EXPECT_EQ(first, c.sha256) << c.name << " now renders as " << first;
  }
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
  if (argc == 2 && std::strcmp(argv[1], "--print-golden") == 0) {
    for (const GoldenCase& c : kGoldenCases) {
      std::printf("%s %s\n", c.name, hashInFreshProcess(c).c_str());
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
