// The preset library as the tool sees it: `kv2wav presets` lists it, and
// @category/name stands for the library's file wherever a preset is read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A small library in a scratch folder, which KV2WAV_PRESETS points the tool at.
class ToolLibrary : public ::testing::Test {
 protected:
  // The presets are built through explicit paths, so the variable can wait until they exist. It is
  // set in the test's own process, from which the tool that runTool starts inherits it.
  void SetUp() override {
    fs::create_directories(dir_.path("lib/bass"));
    fs::create_directories(dir_.path("lib/pad"));
    // The first comment line becomes the title and a "tags:" line the tags. Two presets share a
    // category and an example, so just their names and comments tell them apart; the third has no
    // tags.
    build("bass/acid", "acid_bass", "Acid: a squelchy line\ntags: acid, slide");
    build("bass/deep", "acid_bass", "Deep: the same line\ntags: sub");
    build("pad/warm", "chorus_pad", "Warm pad");
    ::setenv("KV2WAV_PRESETS", dir_.path("lib").c_str(), 1);
  }
  // The variable would otherwise outlive the fixture and point later tests in this process at its
  // scratch folder.
  void TearDown() override { ::unsetenv("KV2WAV_PRESETS"); }

  // An example with another comment, as the library's file `name`.
  void build(const std::string& name, const std::string& example, const std::string& comment) {
    // Goes through the tool's own JSON: `preset show` prints the example, the comment is replaced,
    // and `preset build -` reads the result from standard input.
    const ToolRun shown =
        runTool({"preset", "show", std::string(KV2WAV_EXAMPLES) + "/" + example + ".syn"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    Json preset = Json::parse(shown.out);
    preset["comment"] = comment;
    const ToolRun built = runTool({"preset", "build", "-", "-o", library(name)}, preset.dump());
    ASSERT_EQ(built.status, 0) << built.err;
  }

  std::string library(const std::string& name) { return dir_.path("lib/" + name + ".syn"); }

  Scratch dir_;
};

TEST_F(ToolLibrary, ListsEachPresetWithItsCategoryTitleAndTags) {
  const ToolRun run = runTool({"presets", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json listed = Json::parse(run.out);
  // The size must hold before the indexing below, because reading past the end of a const JSON
  // array is undefined.
  ASSERT_EQ(listed.size(), 3u) << run.out;
  EXPECT_EQ(listed[0]["name"], "bass/acid");
  EXPECT_EQ(listed[0]["category"], "bass");
  EXPECT_EQ(listed[0]["title"], "Acid: a squelchy line");
  EXPECT_EQ(listed[0]["tags"], Json({"acid", "slide"}));
  EXPECT_EQ(listed[0]["path"], library("bass/acid"));
  EXPECT_EQ(listed[1]["name"], "bass/deep");
  EXPECT_EQ(listed[2]["name"], "pad/warm");
  // A preset without a tags line lists an empty array, not null.
  EXPECT_EQ(listed[2]["tags"], Json::array());

  const ToolRun text = runTool({"presets"});
  // Columns are as wide as their longest entry plus two spaces: "@bass/acid" has 10 characters, so
  // "@pad/warm" with 9 is followed by three.
  EXPECT_EQ(text.out,
            "@bass/acid  bass  Acid: a squelchy line [acid, slide]\n"
            "@bass/deep  bass  Deep: the same line [sub]\n"
            "@pad/warm   pad   Warm pad\n");
  // Widths come from the rows listed, so with the bass rows gone two spaces are enough.
  EXPECT_EQ(runTool({"presets", "pad"}).out, "@pad/warm  pad  Warm pad\n");
}

TEST_F(ToolLibrary, ANameReadsTheLibrarysFile) {
  const std::string path = library("bass/acid");
  // The output folder gets a file named after the last part of the reference: "@bass/acid" gives
  // acid.wav.
  const ToolRun byName = runTool({"render", "@bass/acid", "-o", dir_.path("out/"), "--hash"});
  ASSERT_EQ(byName.status, 0) << byName.err;
  EXPECT_TRUE(fs::exists(dir_.path("out/acid.wav")));
  EXPECT_NE(byName.err.find("@bass/acid -> "), std::string::npos) << byName.err;
  // "pcm_sha256 " is 11 characters and a SHA-256 in hex is 64, so substr(11, 64) cuts out the bare
  // hash. The two lines may differ just in the name after it.
  const ToolRun byPath = runTool({"render", path, "-o", "/dev/null", "--hash"});
  EXPECT_EQ(byName.out, "pcm_sha256 " + byPath.out.substr(11, 64) + "  @bass/acid\n");

  const std::vector<std::vector<std::string>> same = {
      {"preset", "show"}, {"info"}, {"info", "--json"}, {"measure", "--json"}};
  for (const std::vector<std::string>& command : same) {
    std::vector<std::string> a = command;
    std::vector<std::string> b = command;
    a.push_back("@bass/acid");
    b.push_back(path);
    const ToolRun named = runTool(a);
    const ToolRun plain = runTool(b);
    EXPECT_EQ(named.status, 0) << command[0] << ": " << named.err;
    std::string expected = plain.out;
    // Output that quotes its input differs by that name, so the path is swapped for the reference
    // before comparing. The loop ends because the reference does not contain the path.
    for (size_t at = expected.find(path); at != std::string::npos; at = expected.find(path)) {
      expected.replace(at, path.size(), "@bass/acid");
    }
    EXPECT_EQ(named.out, expected) << command[0];
  }
  const ToolRun diff = runTool({"preset", "diff", "@bass/acid", path});
  EXPECT_EQ(diff.status, 0) << diff.err;
}

TEST_F(ToolLibrary, NamesOutsideTheLibraryAreRefused) {
  struct Case {
    const char* reference;
    const char* message;
  };
  // A near miss gets a suggestion. The right name in another category is simply not found. The
  // last three break the form itself: a path that climbs out of the folder, a file extension, and
  // a category with no name.
  const Case cases[] = {
      {"@bass/acd", "@bass/acd: no such preset in the library; did you mean \"@bass/acid\"?"},
      {"@pad/acid", "@pad/acid: no such preset in the library"},
      {"@../lib/bass/acid", "a library preset is named @category/name"},
      {"@bass/acid.syn", "a library preset is named @category/name"},
      {"@bass", "a library preset is named @category/name"},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> commands = {
        {"render", c.reference, "-o", dir_.path("x.wav")},
        {"info", c.reference},
        {"measure", c.reference},
        {"preset", "show", c.reference}};
    for (const std::vector<std::string>& args : commands) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 1) << args[0] << " " << c.reference;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << args[0] << ": " << run.err;
    }
  }
  // Checked after the loop, so it covers the refused renders of the five references together.
  EXPECT_FALSE(fs::exists(dir_.path("x.wav")));

  const ToolRun category = runTool({"presets", "lead"});
  EXPECT_EQ(category.status, 1);
  EXPECT_EQ(category.err,
            "kv2wav: no category \"lead\" in the library; its categories are bass, pad\n");

  ::setenv("KV2WAV_PRESETS", dir_.path("none").c_str(), 1);
  // The variable now names a folder that was never made, and the message must say where the tool
  // looked.
  const ToolRun none = runTool({"presets"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "kv2wav: no preset library (looked in " + dir_.path("none") + ")\n");
  const ToolRun render = runTool({"render", "@bass/acid", "-o", dir_.path("x.wav")});
  EXPECT_NE(render.err.find("@bass/acid: no preset library"), std::string::npos) << render.err;
}

TEST_F(ToolLibrary, ALibraryPresetNamedAsInputIsNeverWrittenOver) {
  const std::string path = library("bass/acid");
  const std::vector<uint8_t> before = readBytes(path);
  // Input and output are the same file under two spellings, so comparing the arguments as text
  // would not catch it. The forced format keeps the .syn name from being the reason the render is
  // refused.
  const std::vector<std::vector<std::string>> cases = {
      {"render", "@bass/acid", "-o", path, "--format", "wav", "--force-format"},
      {"preset", "set", "@bass/acid", "filter.cutoff=1", "-o", path},
      {"preset", "notes", "@bass/acid", "--notes", "C2", "-o", path},
  };
  for (const std::vector<std::string>& args : cases) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1) << args[0] << " " << args[1];
    EXPECT_NE(run.err.find("input"), std::string::npos) << run.err;
    // Compared after each command, so a changed file is blamed on the command that changed it.
    EXPECT_EQ(readBytes(path), before) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace kvtest
