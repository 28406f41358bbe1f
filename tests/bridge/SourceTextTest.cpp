// The texts the formatted sources share: numbers read whatever the culture,
// the kind of a unit, UTF-8 made safe and cut, keys made unique.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "mbmbridge/base/USourceText.h"

namespace {

using mbmbridge::CultureNumberStatus;
using mbmbridge::ReadCultureNumber;
using sensors::SensorKind;

struct NumberCase {
  const char* text;
  double value;
  const char* unit;
};

TEST(CultureNumber, ReadsEveryCultureOfTheMonitors) {
  const NumberCase cases[] = {
      // Decimal marks of either kind, the unit after a blank or none.
      {"45.0 °C", 45.0, "°C"},
      {"45,0 °C", 45.0, "°C"},
      {"0,564 V", 0.564, "V"},
      {"12.192 V", 12.192, "V"},
      {"3600.0 MHz", 3600.0, "MHz"},
      {"3600,0 MHz", 3600.0, "MHz"},
      {"812 RPM", 812, "RPM"},
      {"12.5%", 12.5, "%"},
      {",5 V", 0.5, "V"},
      {"-5,5 °C", -5.5, "°C"},
      {"\xE2\x88\x92"
       "3.5 °C",
       -3.5, "°C"},  // U+2212 MINUS SIGN
      {"  7 W  ", 7, "W"},
      // A lone mark before three digits: the unit decides.
      {"1,234 V", 1.234, "V"},
      {"1.234 V", 1.234, "V"},
      {"1,234 RPM", 1234, "RPM"},
      {"1.234 RPM", 1234, "RPM"},
      {"1,234 rpm", 1234, "rpm"},
      {"3,600 MHz", 3600, "MHz"},
      {"1,234 °C", 1.234, "°C"},
      {"1,234 W", 1.234, "W"},
      // ... but not where it cannot group: a leading zero, four digits
      // before, two or four after.
      {"0,564 RPM", 0.564, "RPM"},
      {"1234,567 RPM", 1234.567, "RPM"},
      {"1,23 RPM", 1.23, "RPM"},
      {"1,2345 MHz", 1.2345, "MHz"},
      // Both marks: the last is the decimal one.
      {"1,234.5 MHz", 1234.5, "MHz"},
      {"1.234,5 MHz", 1234.5, "MHz"},
      {"1.234.567,25 MB", 1234567.25, "MB"},
      {"1,234,567 RPM", 1234567, "RPM"},
      {"1.234.567 V", 1234567, "V"},
      // Blanks and apostrophes that group.
      {"1 234,5 RPM", 1234.5, "RPM"},
      {"1\xC2\xA0"
       "234,5 RPM",
       1234.5, "RPM"},
      {"1\xE2\x80\xAF"
       "234,5 RPM",
       1234.5, "RPM"},
      {"1'234.5 W", 1234.5, "W"},
      // Exponents.
      {"2.5e-3 V", 0.0025, "V"},
      {"1E3 RPM", 1000, "RPM"},
      {"1e-999 V", 0, "V"},
  };
  for (const NumberCase& c : cases) {
    const auto number = ReadCultureNumber(c.text);
    ASSERT_EQ(number.status, CultureNumberStatus::Ok) << c.text;
    EXPECT_DOUBLE_EQ(number.value, c.value) << c.text;
    EXPECT_EQ(number.unit, c.unit) << c.text;
  }
}

TEST(CultureNumber, TellsNoNumberFromNotFinite) {
  const std::pair<const char*, CultureNumberStatus> cases[] = {
      {"", CultureNumberStatus::NoNumber},
      {"-", CultureNumberStatus::NoNumber},
      {"V", CultureNumberStatus::NoNumber},
      {". V", CultureNumberStatus::NoNumber},
      {"1.2.3 V", CultureNumberStatus::NoNumber},       // repeated mark, groups not of three
      {"1,23,456 RPM", CultureNumberStatus::NoNumber},  // the Indian grouping is no monitor's
      {"1.234,5,6 V", CultureNumberStatus::NoNumber},
      {"1,5 234 V", CultureNumberStatus::NoNumber},  // a group mark after the decimal one
      {"12345678901234567890123456789012345678901 V", CultureNumberStatus::NoNumber},
      {"1e999 V", CultureNumberStatus::NotFinite},
      {"-1e999 V", CultureNumberStatus::NotFinite},
      {"NaN °C", CultureNumberStatus::NotFinite},
      {"nan", CultureNumberStatus::NotFinite},
      {"Infinity V", CultureNumberStatus::NotFinite},
      {"-\xE2\x88\x9E °C", CultureNumberStatus::NotFinite},
  };
  for (const auto& [text, status] : cases) {
    EXPECT_EQ(ReadCultureNumber(text).status, status) << text;
  }
  EXPECT_EQ(ReadCultureNumber("NaN °C").unit, "°C");
}

TEST(CultureNumber, AGivenUnitDecidesForARawNumber) {
  EXPECT_DOUBLE_EQ(ReadCultureNumber("1,234", "RPM").value, 1234);
  EXPECT_DOUBLE_EQ(ReadCultureNumber("1,234", "V").value, 1.234);
  EXPECT_DOUBLE_EQ(ReadCultureNumber("3724.8", " MHz ").value, 3724.8);
}

// A number of up to 15 digits is the double from_chars reads for it,
// whichever mark is its decimal one, at every place.
TEST(CultureNumber, ShortNumbersAreTheDoublesFromCharsReads) {
  const std::string digitRuns[] = {"0",
                                   "7",
                                   "10",
                                   "123",
                                   "4095",
                                   "99999",
                                   "1234567",
                                   "314159265358979",
                                   "900719925474099",
                                   "100000000000001",
                                   "000000000000042"};
  for (const std::string& digits : digitRuns) {
    for (std::size_t point = 1; point <= digits.size(); ++point) {
      for (const char* sign : {"", "-"}) {
        for (const char mark : {'.', ','}) {
          std::string dotted = sign + digits.substr(0, point);
          std::string text = dotted;
          if (point < digits.size()) {
            dotted += '.' + digits.substr(point);
            text += mark + digits.substr(point);
          }
          // Three digits after a lone mark may be a group of a whole number.
          if (digits.size() - point == 3) continue;
          double expected = 0;
          std::from_chars(dotted.data(), dotted.data() + dotted.size(), expected);
          const mbmbridge::CultureNumber read = ReadCultureNumber(text + " V");
          ASSERT_EQ(read.status, CultureNumberStatus::Ok) << text;
          EXPECT_EQ(std::signbit(read.value), std::signbit(expected)) << text;
          EXPECT_EQ(read.value, expected) << text;
        }
      }
    }
  }
}

TEST(SourceUnits, KindsAndBlockUnits) {
  EXPECT_EQ(mbmbridge::KindOfUnit("°C"), SensorKind::Temperature);
  EXPECT_EQ(mbmbridge::KindOfUnit("\xE2\x84\x83"), SensorKind::Temperature);  // ℃
  EXPECT_EQ(mbmbridge::KindOfUnit("\xB0"
                                  "F"),
            SensorKind::Temperature);  // a code page's degree sign
  EXPECT_EQ(mbmbridge::KindOfUnit("V"), SensorKind::Voltage);
  EXPECT_EQ(mbmbridge::KindOfUnit("RPM"), SensorKind::Fan);
  EXPECT_EQ(mbmbridge::KindOfUnit("MHz"), SensorKind::Clock);
  for (const char* none : {"", "C", "deg C", "mV", "%", "W", "GHz", "KB/s"}) {
    EXPECT_FALSE(mbmbridge::KindOfUnit(none).has_value()) << none;
  }
  EXPECT_DOUBLE_EQ(mbmbridge::InBlockUnit(SensorKind::Temperature, "°F", 212), 100);
  EXPECT_DOUBLE_EQ(mbmbridge::InBlockUnit(SensorKind::Temperature, "°C", 45), 45);
  EXPECT_DOUBLE_EQ(mbmbridge::InBlockUnit(SensorKind::Fan, "RPM", 212), 212);
}

TEST(SourceUtf8, IllFormedBytesAreReplacedAndCutsKeepCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"CPU \xC2\xB0"
       "C",
       "CPU \xC2\xB0"
       "C"},  // well formed: kept
      {"a\x80"
       "b",
       "a?b"},                       // a stray continuation byte
      {"a\xC3", "a?"},               // cut at the end
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // past U+10FFFF
      {"\xE2\x82"
       "x",
       "??x"},                                   // a sequence cut short by ASCII
      {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},  // four bytes, well formed
      // Past the first eight bytes, and within a word of eight.
      {"12345678\x80"
       "abcdefgh\xC3",
       "12345678?abcdefgh?"},
      {"1234567\x80"
       "abcdefghijklmno\xE2\x82\xAC",
       "1234567?abcdefghijklmno\xE2\x82\xAC"},
      // The last byte of a run of 32, then a whole run of ASCII before one.
      {"0123456789abcdef0123456789abcde\x80"
       "0123456789abcdef0123456789abcdef\xC3",
       "0123456789abcdef0123456789abcde?0123456789abcdef0123456789abcdef?"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    mbmbridge::ReplaceInvalidUtf8(text.data(), text.size());
    EXPECT_EQ(text, out);
  }
  EXPECT_EQ(mbmbridge::CutUtf8("ab\xC2\xB0"
                               "C",
                               3),
            "ab");
  EXPECT_EQ(mbmbridge::CutUtf8("ab\xC2\xB0"
                               "C",
                               4),
            "ab\xC2\xB0");
  EXPECT_EQ(mbmbridge::CutUtf8("abc", 10), "abc");
}

TEST(SourceKeys, RepeatedKeysGetTheirPlaceInTheRound) {
  std::vector<mbmbridge::SourceReading> readings(5);
  const char* keys[] = {"disk/t", "cpu/t", "disk/t", "disk/t#2", "disk/t"};
  for (int i = 0; i < 5; ++i) readings[i].key = keys[i];
  mbmbridge::MakeKeysUnique(readings);
  const char* unique[] = {"disk/t", "cpu/t", "disk/t#2", "disk/t#2#2", "disk/t#3"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readings[i].key, unique[i]);
}

}  // namespace
