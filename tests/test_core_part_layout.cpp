// Tests of the part paths the writer derives: slashes normalised.
#include <gtest/gtest.h>

#include "core/part_layout.hpp"

namespace {

using namespace ovelund_3mf;

TEST(NormalizePartPath, SlashesOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"\\docs\\a.txt", "docs/a.txt"},
      {"///x//y", "x//y"},  // inner double slashes stay
      {"Dir/File.TXT", "Dir/File.TXT"},
      {"/./a", "./a"},  // dot segments are kept here
  };
  for (const auto& c : cases) EXPECT_EQ(detail::NormalizePartPath(c.in), c.out);
}

}  // namespace
