// Fuzz findings of the tool's preset JSON: text the tool must refuse with an
// InputError (a message naming the problem), never another exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "presetio/preset_image.h"
#include "presetio/preset_json.h"

namespace {

namespace fs = std::filesystem;

TEST(JsonFixtures, RefusedAsInputErrors) {
  int count = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(KV2WAV_FIXTURES) / "json")) {
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THROW(kv::presetio::jsonToImage(kv::presetio::parseJson(text.str())),
                 kv::presetio::InputError);
    ++count;
  }
  EXPECT_GE(count, 2);
}

}  // namespace
