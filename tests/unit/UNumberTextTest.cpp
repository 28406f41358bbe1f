#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "macros/UNumberText.h"

namespace {

std::string Rounded(double value) {
  std::array<char, macros::NumberTextCapacity> out{};
  return {out.data(), macros::FormatRoundedInteger(value, out)};
}

std::string TwoDecimals(double value, char separator = '.') {
  std::array<char, macros::NumberTextCapacity> out{};
  return {out.data(), macros::FormatTwoDecimals(value, separator, out)};
}

struct Case {
  double value;
  const char* text;
};

TEST(RoundedInteger, HalfwayGoesToEvenOtherwiseNearest) {
  const Case cases[] = {
      {45.5, "46"},
      {44.5, "44"},
      {41.5, "42"},
      {40.5, "40"},
      {99.7, "100"},
      {-0.4, "0"},
      {-0.5, "0"},
      {-1.5, "-2"},
      {-2.5, "-2"},
      {0.0, "0"},
      {-0.0, "0"},
      {2400.49, "2400"},
      {1e15 + 0.5, "1000000000000000"},
      {-47.6, "-48"},
      {0.49999999999999994, "0"},
      {4503599627370497.0, "4503599627370497"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854774784.0, "9223372036854774784"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rounded(c.value), c.text) << "value " << c.value;
}

TEST(RoundedInteger, NoSoundIntegerGivesPlaceholder) {
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::signaling_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          9223372036854775808.0,
                          -9223372036854777856.0,
                          1e300};
  for (double value : cases) EXPECT_EQ(Rounded(value), "---") << "value " << value;
}

TEST(TwoDecimals, RoundsEighteenDigitsHalfAwayFromZero) {
  const Case cases[] = {
      {3.3, "3.30"},     {12.0, "12.00"},   {0.125, "0.13"},  {0.625, "0.63"},
      {-2.375, "-2.38"}, {-12.0, "-12.00"}, {1.5, "1.50"},    {0.0, "0.00"},
      {0.004, "0.00"},   {0.005, "0.01"},   {9.995, "9.99"},  {99.999, "100.00"},
      {-0.001, "-0.00"}, {1.005, "1.00"},   {2.675, "2.67"},  {1.0049999999999999, "1.00"},
      {5.015, "5.01"},   {-4.968, "-4.97"}, {1e-300, "0.00"}, {123456789.125, "123456789.13"},
      {0.995, "0.99"},   {1.125, "1.13"},
  };
  for (const Case& c : cases) EXPECT_EQ(TwoDecimals(c.value), c.text) << "value " << c.value;
}

TEST(TwoDecimals, DigitsBeyondTheEighteenthAreZeros) {
  // 2^70 has 22 digits; only the first 18 survive.
  EXPECT_EQ(TwoDecimals(1180591620717411303424.0), "1180591620717411300000.00");
  const std::string largest = TwoDecimals(std::numeric_limits<double>::max());
  ASSERT_EQ(largest.size(), 309u + 3u);
  EXPECT_EQ(largest.substr(0, 18), "179769313486231571");
  EXPECT_EQ(largest.substr(18), std::string(291, '0') + ".00");
  EXPECT_EQ(TwoDecimals(-std::numeric_limits<double>::max()).size(), 309u + 4u);
}

TEST(TwoDecimals, UsesTheGivenSeparator) {
  EXPECT_EQ(TwoDecimals(3.3, ','), "3,30");
  EXPECT_EQ(TwoDecimals(-12.0, ','), "-12,00");
}

TEST(TwoDecimals, NonFiniteGivesPlaceholder) {
  EXPECT_EQ(TwoDecimals(std::numeric_limits<double>::quiet_NaN()), "---");
  EXPECT_EQ(TwoDecimals(std::numeric_limits<double>::infinity()), "---");
  EXPECT_EQ(TwoDecimals(-std::numeric_limits<double>::infinity()), "---");
}

}  // namespace
