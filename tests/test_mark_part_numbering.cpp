// Tests of the numbering of the model parts' triangles while marking writes
// them out of reading order: right first triangles, and each count added once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mark/part_numbering.hpp"

namespace ovelund_3mf::detail {
namespace {

// A package of many parts, as a ZIP64 archive may hold: whatever order the
// counts become known in, and however often first triangles are asked for,
// each part's count is added once (summing from the first part for every
// part took minutes for a million parts) and the first triangles are the
// running sums in reading order.
TEST(PartNumbering, EachCountIsAddedOnceWhateverTheOrder) {
  constexpr size_t kParts = 100'000;
  // Entries 0 and 1 are no model parts; the parts are read in reverse entry order.
  std::vector<size_t> reading_order(kParts);
  for (size_t r = 0; r < kParts; ++r) reading_order[r] = kParts + 1 - r;
  const auto triangles_of = [](size_t entry) { return uint64_t{entry % 7}; };
  std::vector<uint64_t> expected(kParts + 2);
  uint64_t sum = 0;
  for (const size_t entry : reading_order) {
    expected[entry] = sum;
    sum += triangles_of(entry);
  }
  std::vector<size_t> in_reading_order = reading_order;
  std::vector<size_t> in_entry_order = reading_order;
  std::sort(in_entry_order.begin(), in_entry_order.end());
  const struct {
    const char* name;
    const std::vector<size_t>& counted;  // the order counts become known in
  } cases[] = {{"reading order", in_reading_order}, {"entry order, against reading", in_entry_order}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartNumbering numbering(reading_order, kParts + 2);
    for (const size_t entry : c.counted) {
      numbering.SetCount(entry, triangles_of(entry));
      // Marking asks about every part as it reaches it.
      if (numbering.FirstTriangleKnown(entry)) {
        ASSERT_EQ(numbering.FirstTriangleOf(entry), expected[entry]) << entry;
      }
    }
    for (const size_t entry : reading_order) {
      ASSERT_TRUE(numbering.FirstTriangleKnown(entry));
      ASSERT_EQ(numbering.FirstTriangleOf(entry), expected[entry]) << entry;
    }
    EXPECT_EQ(numbering.additions(), kParts);
  }
}

TEST(PartNumbering, APartIsNotNumberedBeforeThePartsReadBeforeIt) {
  const std::vector<size_t> reading_order = {2, 0, 1};
  PartNumbering numbering(reading_order, 3);
  numbering.SetCount(0, 5);
  EXPECT_FALSE(numbering.FirstTriangleKnown(0));
  EXPECT_TRUE(numbering.FirstTriangleKnown(2));
  EXPECT_EQ(numbering.FirstTriangleOf(2), 0u);
  numbering.SetCount(2, 3);
  EXPECT_EQ(numbering.FirstTriangleOf(0), 3u);
  EXPECT_EQ(numbering.FirstTriangleOf(1), 8u);
  EXPECT_FALSE(numbering.CountKnown(1));
}

}  // namespace
}  // namespace ovelund_3mf::detail
