// Tests of the value types: colour hex text, transforms, finiteness, validity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf {
namespace {

// NaN compares unequal to everything, itself included, so the tests below assert on the results of
// checks and never compare against this constant.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ColorTest, ToHexOmitsAlphaOnlyWhenOpaque) {
  EXPECT_EQ((Color{0, 128, 255, 255}.ToHex()), "#0080FF");
  EXPECT_EQ((Color{0, 128, 255, 16}.ToHex()), "#0080FF10");
  EXPECT_EQ((Color{1, 2, 3, 255}.ToHex()), "#010203");
  // 254 is one step below opaque and still gets its FE suffix, so only an alpha of exactly 255 is
  // dropped.
  EXPECT_EQ((Color{1, 2, 3, 254}.ToHex()), "#010203FE");
  EXPECT_EQ(Color{}.ToHex(), "#000000");
}

TEST(ColorTest, FromHexAcceptsBothFormsInEitherCase) {
  struct Case {
    const char* text;
    Color expected;
  };
  const Case cases[] = {
      {"#ff8000", {255, 128, 0, 255}},
      {"#FF8000", {255, 128, 0, 255}},
      {"#FF800080", {255, 128, 0, 128}},
      {"#0a0B0c0D", {10, 11, 12, 13}},
  };
  for (const Case& c : cases) EXPECT_EQ(Color::FromHex(c.text), c.expected) << c.text;
}

TEST(ColorTest, FromHexFallsBackToOpaqueWhite) {
  const Color white{255, 255, 255, 255};
  // Seven and nine digits fail as well as the short three- and four-digit forms, and neither a
  // missing # nor a space at either end is forgiven. Bad text gives a colour, not an error, so a
  // caller cannot tell it from a real "#FFFFFF".
  for (const char* text : {"", "#", "FF8000", "#FFF", "#FFFF", "#FF80001", "#GG8000",
                           " #FF8000", "#FF8000 ", "#FF80008", "#FF8000800"}) {
    EXPECT_EQ(Color::FromHex(text), white) << '"' << text << '"';
  }
}

TEST(ColorTest, RoundTripsThroughHex) {
  // The middle colour goes through the six-digit form, so its alpha of 255 has to come back from
  // the default; the other two carry theirs as 00 and 03.
  for (const Color c : {Color{0, 0, 0, 0}, Color{12, 200, 7, 255}, Color{255, 1, 254, 3}}) {
    EXPECT_EQ(Color::FromHex(c.ToHex()), c);
  }
}

TEST(TransformTest, DefaultIsIdentityAndTranslationFillsLastRow) {
  EXPECT_EQ(Transform{}, Transform::Identity());
  const Transform t = Transform::Translation(1, 2, 3);
  // Four rows of three: the offsets 1, 2, 3 land in elements 9 to 11.
  const std::array<float, 12> expected = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
  EXPECT_EQ(t.m, expected);
}

TEST(TransformTest, IsIdentityUsesInclusiveTolerance) {
  EXPECT_TRUE(Transform{}.IsIdentity(kIdentityTolerance));
  EXPECT_FALSE(Transform::Translation(1, 2, 3).IsIdentity(kIdentityTolerance));
  EXPECT_TRUE(Transform::Translation(1e-7f, 0, 0).IsIdentity(kIdentityTolerance));
  EXPECT_TRUE(Transform::Translation(1e-6f, 0, 0).IsIdentity(kIdentityTolerance));
  EXPECT_FALSE(Transform::Translation(2e-6f, 0, 0).IsIdentity(kIdentityTolerance));
  Transform scaled;
  // Element 4 is the middle of the diagonal, so the check must cover more than the translation
  // row.
  scaled.m[4] = 1.5f;
  EXPECT_FALSE(scaled.IsIdentity(kIdentityTolerance));
}

TEST(TransformTest, NaNEntryPassesIdentityButBreaksEquality) {
  Transform t;
  t.m[0] = kNaN;
  // A NaN difference is never greater than the tolerance, so IsIdentity cannot serve as a check
  // for finite entries.
  EXPECT_TRUE(t.IsIdentity(kIdentityTolerance));
  EXPECT_FALSE(t == t);
}

TEST(Vec3fTest, FiniteOnlyWithoutInfinityOrNaN) {
  EXPECT_TRUE((Vec3f{1, -2, std::numeric_limits<float>::max()}.IsFinite()));
  EXPECT_FALSE((Vec3f{kInf, 0, 0}.IsFinite()));
  EXPECT_FALSE((Vec3f{0, -kInf, 0}.IsFinite()));
  EXPECT_FALSE((Vec3f{0, 0, kNaN}.IsFinite()));
  const Vec3f nan{kNaN, 0, 0};
  EXPECT_FALSE(nan == nan);
  // Zero and negative zero are equal as floats although their bits differ, so a bytewise
  // comparison would break this.
  EXPECT_TRUE((Vec3f{0.0f, 1, 2} == Vec3f{-0.0f, 1, 2}));
}

TEST(ValidationResultTest, OnlyOutOfRangeMakesInvalid) {
  EXPECT_TRUE((ValidationResult{5, 0}.IsValid()));
  EXPECT_FALSE((ValidationResult{0, 1}.IsValid()));
}

}  // namespace
}  // namespace ovelund_3mf
