// Tests of the decimal numbers read from vertex text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "model_text/vertex_text.hpp"

namespace ovelund_3mf {
namespace {

// Feeds literal strings to detail::ParseDecimal and compares the optional it returns with the
// expected one: plain and exponent forms, then overflow to infinity and underflow to zero, then
// text that must give no value. A second loop prints floats with snprintf and reads them back
// through the same function.
TEST(ParseDecimal, Numbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0", 0.0},           {"-1.5", -1.5},         {"+2", 2.0},          {"12.25", 12.25},
      {".5", 0.5},          {"5.", 5.0},            {"1e3", 1000.0},      {"1.5E-2", 0.015},
      {"-0.000125", -0.000125}, {"123456789.123456789", 123456789.123456789},
      {"1e400", INFINITY}, {"1e-400", 0.0},
      {"", std::nullopt},   {"-", std::nullopt},    {".", std::nullopt},  {"1e", std::nullopt},
      {"1e+", std::nullopt}, {"1.2.3", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = detail::ParseDecimal(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (!got) continue;
    // The difference of two infinities is NaN, so no tolerance can judge this case.
    if (std::isinf(*c.value)) {
      EXPECT_TRUE(std::isinf(*got)) << c.text;
    } else {
      // The tolerance scales with the expected value: 0.0, as for "1e-400", must be met exactly.
      EXPECT_NEAR(*got, *c.value, std::fabs(*c.value) * 1e-15) << c.text;
    }
  }
  // Nine significant digits, as the writer gives a float, come back exactly.
  for (const float f : {0.1f, 123.456f, -7.5e-5f, 3.4e38f}) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    EXPECT_EQ(static_cast<float>(*detail::ParseDecimal(text)), f) << text;
  }
}

}  // namespace
}  // namespace ovelund_3mf
