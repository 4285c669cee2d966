// Tests of the value types: colour hex text, transforms, finiteness, validity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf {
namespace {

// NaN compares unequal to everything, itself included, so the tests below check it through
// predicates or EXPECT_FALSE(x == x) and not through EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Alpha 255 is the one value left out; 254 already brings the eighth digit pair. Single-digit
// channels keep a leading zero, so 1, 2, 3 gives 010203. The last case also pins the default
// colour as opaque black: a default alpha other than 255 would show up as two more digits.
TEST(ColorTest, ToHexOmitsAlphaOnlyWhenOpaque) {
  EXPECT_EQ((Color{0, 128, 255, 255}.ToHex()), "#0080FF");
  EXPECT_EQ((Color{0, 128, 255, 16}.ToHex()), "#0080FF10");
  EXPECT_EQ((Color{1, 2, 3, 255}.ToHex()), "#010203");
  EXPECT_EQ((Color{1, 2, 3, 254}.ToHex()), "#010203FE");
  EXPECT_EQ(Color{}.ToHex(), "#000000");
}

TEST(ColorTest, FromHexAcceptsBothFormsInEitherCase) {
  struct Case {
    const char* text;
    Color expected;
  };
  // The last row mixes cases within one text and gives each channel its own value, so swapped
  // channels would be caught; its final pair, 0D, is alpha 13.
  const Case cases[] = {
      {"#ff8000", {255, 128, 0, 255}},
      {"#FF8000", {255, 128, 0, 255}},
      {"#FF800080", {255, 128, 0, 128}},
      {"#0a0B0c0D", {10, 11, 12, 13}},
  };
  for (const Case& c : cases) EXPECT_EQ(Color::FromHex(c.text), c.expected) << c.text;
}

// Bad text raises no error, so a caller cannot tell it from a real "#FFFFFF". Only 7 or 9
// characters with the leading # are accepted, and surrounding blanks are not trimmed.
TEST(ColorTest, FromHexFallsBackToOpaqueWhite) {
  const Color white{255, 255, 255, 255};
  for (const char* text : {"", "#", "FF8000", "#FFF", "#FFFF", "#FF80001", "#GG8000",
                           " #FF8000", "#FF8000 ", "#FF80008", "#FF8000800"}) {
    EXPECT_EQ(Color::FromHex(text), white) << '"' << text << '"';
  }
}

TEST(ColorTest, RoundTripsThroughHex) {
  for (const Color c : {Color{0, 0, 0, 0}, Color{12, 200, 7, 255}, Color{255, 1, 254, 3}}) {
    EXPECT_EQ(Color::FromHex(c.ToHex()), c);
  }
}

TEST(TransformTest, DefaultIsIdentityAndTranslationFillsLastRow) {
  EXPECT_EQ(Transform{}, Transform::Identity());
  const Transform t = Transform::Translation(1, 2, 3);
  // The nine linear entries come first, row by row; the translation sits in m[9] to m[11].
  const std::array<float, 12> expected = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
  EXPECT_EQ(t.m, expected);
}

TEST(TransformTest, IsIdentityUsesInclusiveTolerance) {
  EXPECT_TRUE(Transform{}.IsIdentity(kIdentityTolerance));
  EXPECT_FALSE(Transform::Translation(1, 2, 3).IsIdentity(kIdentityTolerance));
  EXPECT_TRUE(Transform::Translation(1e-7f, 0, 0).IsIdentity(kIdentityTolerance));
  // An entry off by exactly 1e-6f still counts as identity, while 2e-6f does not.
  EXPECT_TRUE(Transform::Translation(1e-6f, 0, 0).IsIdentity(kIdentityTolerance));
  EXPECT_FALSE(Transform::Translation(2e-6f, 0, 0).IsIdentity(kIdentityTolerance));
  Transform scaled;
  scaled.m[4] = 1.5f;
  EXPECT_FALSE(scaled.IsIdentity(kIdentityTolerance));
}

TEST(TransformTest, NaNEntryPassesIdentityButBreaksEquality) {
  Transform t;
  t.m[0] = kNaN;
  // True means that no entry was found too far off, not that each was found close, so this check
  // alone does not rule out NaN.
  EXPECT_TRUE(t.IsIdentity(kIdentityTolerance));
  EXPECT_FALSE(t == t);
}

// A transform of linear part `r` (row by row) and translation `t`.
Transform Affine(std::array<float, 9> r, std::array<float, 3> t) {
  Transform out;
  for (size_t i = 0; i < 9; ++i) out.m[i] = r[i];
  for (size_t i = 0; i < 3; ++i) out.m[9 + i] = t[i];
  return out;
}

// A quarter turn about z: (1, 0, 0) goes to (0, 1, 0).
const Transform kQuarterTurn = Affine({0, 1, 0, -1, 0, 0, 0, 0, 1}, {10, 0, 0});
// Small whole numbers are exact in floats, which lets the tests compare results with EXPECT_EQ.
const Transform kScaleAndMove = Affine({2, 0, 0, 0, 3, 0, 0, 0, 4}, {1, 2, 3});
// A turn of 30 degrees about x, a shear and a move: entries that floats do not hold exactly.
const Transform kUneven = Affine({1, 0.1f, 0, 0, 0.8660254f, 0.5f, 0, -0.5f, 0.8660254f}, {0.3f, -7.7f, 12.1f});

TEST(TransformTest, ThenAppliesThisFirstAsRowVectorsDo) {
  // p S + (1, 2, 3), then turned and moved by (10, 0, 0).
  const Transform composed = kScaleAndMove.Then(kQuarterTurn);
  // Row by row: (2, 0, 0) turns into (0, 2, 0) and (0, 3, 0) into (-3, 0, 0). The move (1, 2, 3)
  // turns into (-2, 1, 3), and adding (10, 0, 0) gives (8, 1, 3).
  EXPECT_EQ(composed, Affine({0, 2, 0, -3, 0, 0, 0, 0, 4}, {8, 1, 3}));
  EXPECT_EQ(composed.Apply({1, 1, 1}), (Vec3f{5, 3, 7}));
  EXPECT_EQ(kQuarterTurn.Apply({1, 0, 0}), (Vec3f{10, 1, 0}));
  EXPECT_EQ(kScaleAndMove.Apply({1, 1, 1}), (Vec3f{3, 5, 7}));
  // In this order the move (10, 0, 0) is scaled first, ending at (21, 2, 3) instead of (8, 1, 3).
  EXPECT_NE(kQuarterTurn.Then(kScaleAndMove), composed) << "the order matters";
}

TEST(TransformTest, ThenIsAssociativeAndIdentityChangesNothing) {
  const Transform transforms[] = {kQuarterTurn, kScaleAndMove, Transform::Translation(-5, 0.25f, 8), kUneven};
  for (const Transform& a : transforms) {
    EXPECT_EQ(a.Then(Transform::Identity()), a);
    EXPECT_EQ(Transform::Identity().Then(a), a);
    for (const Transform& b : transforms) {
      for (const Transform& c : transforms) {
        const Transform left = a.Then(b).Then(c), right = a.Then(b.Then(c));
        // Each grouping rounds a different intermediate product to float, so the results may
        // differ slightly. The bound grows with the entry, and the 1 keeps it above zero for
        // entries that are 0.
        for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(left.m[i], right.m[i], 1e-5 * (1 + std::fabs(left.m[i])));
        const Vec3f p{1.5f, -2, 0.75f};
        const Vec3f once = a.Then(b).Apply(p), step = b.Apply(a.Apply(p));
        EXPECT_NEAR(once.x, step.x, 1e-5);
        EXPECT_NEAR(once.y, step.y, 1e-5);
        EXPECT_NEAR(once.z, step.z, 1e-5);
      }
    }
  }
  // Entries that floats hold exactly compose exactly, in any grouping.
  const Transform move = Transform::Translation(1, 2, 3);
  EXPECT_EQ(kScaleAndMove.Then(kQuarterTurn).Then(move), kScaleAndMove.Then(kQuarterTurn.Then(move)));
  EXPECT_EQ(Transform::Identity().Apply({1, 2, 3}), (Vec3f{1, 2, 3}));
}

TEST(TransformTest, ThenAndApplyRoundOnceFromDoubles) {
  // 1 + 2^-24 + 2^-24: in floats each sum rounds back to 1; in doubles it is
  // 1 + 2^-23, a float.
  const float tiny = std::ldexp(1.0f, -24);
  const float above_one = std::nextafter(1.0f, 2.0f);
  // The x column holds 1, tiny and tiny, so applying this to (1, 1, 1) sums exactly those three
  // terms.
  const Transform sums = Affine({1, 0, 0, tiny, 1, 0, tiny, 0, 1}, {0, 0, 0});
  EXPECT_EQ(sums.Apply({1, 1, 1}).x, above_one);
  const Transform columns = Affine({1, 0, 0, 1, 1, 0, 1, 0, 1}, {0, 0, 0});
  // The same sum through Then: row (1, tiny, tiny) times a first column of ones. Rounding to float
  // after each addition would leave 1 and fail here.
  EXPECT_EQ(Affine({1, tiny, tiny, 0, 1, 0, 0, 0, 1}, {0, 0, 0}).Then(columns).m[0], above_one);
}

TEST(Vec3fTest, FiniteOnlyWithoutInfinityOrNaN) {
  EXPECT_TRUE((Vec3f{1, -2, std::numeric_limits<float>::max()}.IsFinite()));
  EXPECT_FALSE((Vec3f{kInf, 0, 0}.IsFinite()));
  EXPECT_FALSE((Vec3f{0, -kInf, 0}.IsFinite()));
  EXPECT_FALSE((Vec3f{0, 0, kNaN}.IsFinite()));
  const Vec3f nan{kNaN, 0, 0};
  EXPECT_FALSE(nan == nan);
  // Equality goes by value, not by bits: 0 and -0 are the same coordinate.
  EXPECT_TRUE((Vec3f{0.0f, 1, 2} == Vec3f{-0.0f, 1, 2}));
}

// The braces fill the fields in declaration order, so swapping the two counts in the struct would
// flip both results.
TEST(ValidationResultTest, OnlyOutOfRangeMakesInvalid) {
  EXPECT_TRUE((ValidationResult{5, 0}.IsValid()));
  EXPECT_FALSE((ValidationResult{0, 1}.IsValid()));
}

}  // namespace
}  // namespace ovelund_3mf
