// The field lists against the records: every stored field listed once, in
// declaration order and without gaps, so each sits at its file offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "preset/preset.h"
#include "preset/preset_layout.h"

namespace {

namespace layout = kv::layout;

// Where each listed field lies in the record walked.
struct Places {
  const unsigned char* base;
  std::vector<std::pair<size_t, size_t>> spans;  // offset, size
  std::vector<std::string> names;

  template <typename T>
  void operator()(const char* name, const T& v) {
    if constexpr (layout::SubRecord<T>) {
      layout::fields(v, *this);
    } else {
      spans.emplace_back(reinterpret_cast<const unsigned char*>(&v) - base, sizeof(T));
      names.emplace_back(name);
    }
  }
  // The first field whose offset is not where the one before it ended.
  std::string firstGap() const {
    size_t end = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      if (spans[i].first != end) {
        return names[i];
      }
      end += spans[i].second;
    }
    return "";
  }
  size_t end() const { return spans.empty() ? 0 : spans.back().first + spans.back().second; }
};

template <typename R>
Places placesOf(const R& r) {
  Places places{reinterpret_cast<const unsigned char*>(&r), {}, {}};
  layout::fields(r, places);
  return places;
}

TEST(Layout, SubRecordsAreListedWholeAndInOrder) {
  const kv::Preset p;
  const Places lists[] = {placesOf(p.generators[0]), placesOf(p.envelopes[0]), placesOf(p.filter),
                          placesOf(p.effects)};
  const size_t sizes[] = {sizeof p.generators[0], sizeof p.envelopes[0], sizeof p.filter,
                          sizeof p.effects};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lists[i].firstGap(), "") << "sub-record " << i;
    EXPECT_EQ(lists[i].end(), sizes[i]) << "sub-record " << i;
  }
}

TEST(Layout, TheBodyListsTheWholeStoredRecord) {
  const kv::Preset p;
  Places file{reinterpret_cast<const unsigned char*>(&p), {}, {}};
  layout::body(p, file);
  // In the record's order the fields leave no gap up to the derived ones.
  std::vector<size_t> order(file.spans.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return file.spans[a] < file.spans[b]; });
  Places record{file.base, {}, {}};
  for (size_t i : order) {
    record.spans.push_back(file.spans[i]);
    record.names.push_back(file.names[i]);
  }
  EXPECT_EQ(record.firstGap(), "");
  EXPECT_EQ(record.end(), offsetof(kv::Preset, sequenceOn));

  std::vector<uint8_t> body;
  layout::Encoder encoder{body};
  layout::body(p, encoder);
  EXPECT_EQ(body.size(), layout::storedBodySize(1));
}

}  // namespace
