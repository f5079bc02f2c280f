// Library presets: the title and tags their comments hold, and the names
// the fronts take for them.
#include "presetio/library_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kv::presetio;

// The tags line counts from the second line on, so a lone "tags: a, b" is a title. Blanks and
// carriage returns around the title and each tag are dropped, as are empty tags between commas. An
// empty first line leaves the title empty, yet the tags are still found.
TEST(LibraryEntry, TitleIsTheFirstLineAndTagsTheTagsLine) {
  struct Case {
    const char* comment;
    const char* title;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"", "", {}},
      {"Acid bass", "Acid bass", {}},
      {"Acid bass\ntags: acid, slide", "Acid bass", {"acid", "slide"}},
      {"  Acid bass \r\ntags:acid,,  slide ,\r\n", "Acid bass", {"acid", "slide"}},
      {"Acid bass\nmore words\ntags: one", "Acid bass", {"one"}},
      {"tags: a, b", "tags: a, b", {}},
      {"Acid\n tags: a", "Acid", {"a"}},
      {"Acid\ntagged: a", "Acid", {}},
      {"\ntags: a", "", {"a"}},
  };
  for (const Case& c : cases) {
    const LibraryEntry entry = libraryEntry(c.comment);
    EXPECT_EQ(entry.title, c.title) << c.comment;
    EXPECT_EQ(entry.tags, c.tags) << c.comment;
  }
}

// One leading @ is optional. What remains must be a category and a name with a single slash
// between them; an empty part, a dot, a space or a capital refuses the whole reference, and the
// result is then an empty string.
TEST(LibraryEntry, NamesStayInsideTheirCategoryFolder) {
  struct Case {
    const char* reference;
    const char* name;
  };
  const Case cases[] = {
      {"@bass/acid_squelch", "bass/acid_squelch"},
      {"bass/acid_squelch", "bass/acid_squelch"},
      {"@fx-2/zap-1", "fx-2/zap-1"},
      {"@bass", ""},
      {"@bass/", ""},
      {"@/acid", ""},
      {"@../acid", ""},
      {"@bass/../../etc", ""},
      {"@bass/a/b", ""},
      {"@Bass/acid", ""},
      {"@bass/acid.syn", ""},
      {"@bass/acid squelch", ""},
      {"@@bass/acid", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(libraryName(c.reference), c.name) << c.reference;
  }
}

}  // namespace
