// Tests of number formatting, XML escaping and transform text.
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>

#include "ovelund_3mf/errors.hpp"
#include "serialize/text.hpp"

namespace {

using namespace ovelund_3mf;
using detail::AppendFloat;
using detail::AppendUint32;
using detail::EscapeXml;
using detail::SerializeTransform;

// The string starts as "x=" so that a function which overwrote its output instead of appending
// would fail. The cases run from 0 to 4294967295, the largest uint32_t value, which must not come
// out negative or cut short.
TEST(AppendUint32, WritesPlainDecimal) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {1000, "1000"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    std::string out = "x=";
    AppendUint32(out, c.value);
    EXPECT_EQ(out, std::string("x=") + c.text);
  }
}

// The text follows the %g rules: trailing zeros go, and fixed form is used only while the decimal
// exponent is at least -4 and below the precision. At precision 9, 100000 has exponent 5 and stays
// fixed, while 1e9 has exponent 9 and turns scientific. The float nearest to 0.0001 lies just
// below it, so its exponent is -5 and it turns scientific too.
TEST(AppendFloat, GeneralFormatWithGivenPrecision) {
  const float smallest_subnormal = std::numeric_limits<float>::denorm_min();
  const struct {
    float value;
    int precision;
    const char* text;
  } cases[] = {
      {1.0f, 9, "1"},
      {0.5f, 9, "0.5"},
      {0.1f, 9, "0.100000001"},
      {100000.0f, 9, "100000"},
      {1e9f, 9, "1e+09"},
      {1e-5f, 9, "9.99999975e-06"},
      {-0.0f, 9, "-0"},
      {-2.5f, 9, "-2.5"},
      {FLT_MAX, 9, "3.40282347e+38"},
      {smallest_subnormal, 9, "1.40129846e-45"},
      {0.25f, 0, "0.2"},              // precision 0 counts as 1, ties to even
      {0.1f, -1, "0.1"},              // negative precision counts as 6
      {1234567.0f, -5, "1.23457e+06"},
      {123456.0f, 6, "123456"},       // exponent 5 < precision: fixed form
      {1234567.0f, 6, "1.23457e+06"},  // exponent 6 >= precision: scientific
      {0.0001f, 9, "9.99999975e-05"},
      {1.5f, 3, "1.5"},
      {-smallest_subnormal, 58,
       "-1.401298464324817070923729583289916131280261941876515771757e-45"},
  };
  for (const auto& c : cases) {
    std::string out = "v=";
    AppendFloat(out, c.value, c.precision);
    EXPECT_EQ(out, std::string("v=") + c.text) << c.value << " at precision " << c.precision;
  }
}

// A rejected value must leave no partial text behind, so the string is compared again after the
// exception. Both signs of infinity and NaN are tried.
TEST(AppendFloat, NonFiniteIsRejectedAndLeavesOutputUnchanged) {
  const float cases[] = {std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN()};
  for (const float value : cases) {
    std::string out = "kept";
    try {
      AppendFloat(out, value, 9);
      ADD_FAILURE() << "no exception for " << value;
    } catch (const InputError& e) {
      EXPECT_STREQ(e.what(), "Non-finite float in 3MF serialization");
    }
    EXPECT_EQ(out, "kept");
  }
}

// The limit is met exactly at precision 58: a sign, one digit, a point, 57 decimals and "e-45"
// make 1 + 1 + 1 + 57 + 4 = 64 characters.
TEST(AppendFloat, TextLongerThan64CharactersFails) {
  const float value = -std::numeric_limits<float>::denorm_min();
  std::string out;
  AppendFloat(out, value, 58);
  EXPECT_EQ(out.size(), 64u);
  // Precision 59 adds one more digit and gives 65 characters, the first length that fails; 200
  // goes far beyond it.
  for (const int precision : {59, 200}) {
    out = "kept";
    try {
      AppendFloat(out, value, precision);
      ADD_FAILURE() << "no exception at precision " << precision;
    } catch (const IOError& e) {
      EXPECT_STREQ(e.what(), "Failed to format float value");
    }
    EXPECT_EQ(out, "kept");
  }
}

// Input that is already escaped gets escaped again, so "&amp;" becomes "&amp;amp;" and a caller
// must escape a text exactly once. Tab, line feed, carriage return and bytes from 0x7F up pass
// through unchanged.
TEST(EscapeXml, ReplacesTheFiveSpecialCharactersOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
      {"\"q\" >", "&quot;q&quot; &gt;"},
      {"&amp;", "&amp;amp;"},  // not idempotent
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 untouched
      {"\x7F\xFF", "\x7F\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeXml(c.in), c.out) << c.in;
}

TEST(EscapeXml, ControlCharactersXmlCannotCarryAreRejected) {
  // The bytes sit around the three permitted controls: 0x08 is just below tab (0x09), 0x0B and
  // 0x0C lie between line feed and carriage return, 0x0E follows carriage return, and 0x1F is the
  // last one before the space.
  const char rejected[] = {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1B, 0x1F};
  for (const char byte : rejected) {
    // Adding the byte as a char keeps 0x00 inside the string, where a C string would end at it.
    // Text on both sides means the check has to look past the first character.
    const std::string text = std::string("ab") + byte + "cd";
    try {
      EscapeXml(text);
      ADD_FAILURE() << "accepted byte " << int(byte);
    } catch (const InputError& e) {
      EXPECT_STREQ(e.what(), "Text contains a control character that XML cannot represent");
    }
  }
}

TEST(SerializeTransform, TwelveEntriesSeparatedBySingleSpaces) {
  EXPECT_EQ(SerializeTransform(Transform{}), "1 0 0 0 1 0 0 0 1 0 0 0");
  EXPECT_EQ(SerializeTransform(Transform::Translation(10, 20.5f, -3)),
            "1 0 0 0 1 0 0 0 1 10 20.5 -3");
  Transform t;
  // 0.1f comes out as 0.100000001, which shows that entries are written with nine significant
  // digits. Negative zero keeps its sign.
  t.m = {0.1f, 2, 3, 4, 5, 6, 7, 8, 9, 1e10f, -0.0f, 1e-7f};
  EXPECT_EQ(SerializeTransform(t), "0.100000001 2 3 4 5 6 7 8 9 1e+10 -0 1.00000001e-07");
}

TEST(SerializeTransform, NonFiniteEntryAnywhereIsRejected) {
  // The first, a middle and the last of the twelve entries.
  for (const size_t position : {size_t{0}, size_t{5}, size_t{11}}) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()}) {
      // A new identity transform each time, so that the bad value is the only non-finite entry.
      Transform t;
      t.m[position] = bad;
      try {
        SerializeTransform(t);
        ADD_FAILURE() << "accepted " << bad << " at " << position;
      } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "Non-finite float in 3MF serialization");
      }
    }
  }
}

}  // namespace
