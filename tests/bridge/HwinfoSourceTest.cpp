// The HWiNFO parser against images built from the layout facts: what a
// running monitor's memory gives, the names and units, a later version's
// larger elements, a stopped monitor, and headers that lie about the bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "support/UCountingNew.h"
#include "support/UHwinfoImage.h"

namespace {

using bridgetest::BlockReadings;
using bridgetest::ExpectOthers;
using bridgetest::ExpectReadings;
using bridgetest::OtherReading;
using bridgetest::OtherReadings;
using hwinfotest::BuildImage;
using hwinfotest::Layout;
using hwinfotest::PutU32;
using hwinfotest::Reading;
using hwinfotest::Sensor;
using mbmbridge::ParseHwinfo;
using mbmbridge::Quantity;
using mbmbridge::SourceReading;
using mbmbridge::SourceRound;
namespace ht = hwinfotest;

// A small board: the CPU, the motherboard's chip and the GPU, with one
// reading of every type in the order the monitor lists them.
const std::vector<Sensor> Board = {
    {0xF0000100, 0, "CPU [#0]: Intel Core i7", ""},
    {0xF0004000, 1, "Nuvoton NCT6798D", "Mainboard"},
    {0xE0002000, 0, "GPU [#0]: NVIDIA", ""},
};
const std::vector<Reading> BoardReadings = {
    {ht::Temperature, 0, 0x1000000, "CPU Package", "",
     "\xB0"
     "C",
     45.5, 30, 71, 40},
    {ht::Voltage, 1, 0x2000001, "Vcore", "CPU Vcore", "V", 1.232, 0.7, 1.4, 1.1},
    {ht::Fan, 1, 0x3000000, "CPU", "CPU Fan", "RPM", 1250, 0, 2400, 1000},
    {ht::Current, 0, 0x4000000, "IA Cores Current", "", "A", 9, 1, 50, 8},
    {ht::Power, 0, 0x5000000, "CPU Package Power", "", "W", 25, 5, 120, 30},
    {ht::Clock, 0, 0x6000000, "Core 0 Clock", "", "MHz", 4200, 800, 4700, 3900},
    {ht::Usage, 0, 0x7000000, "Total CPU Usage", "", "%", 12, 0, 100, 10},
    {ht::Other, 2, 0x8000000, "GPU Fan1", "", "%", 30, 30, 55, 31},
    {ht::None, 2, 0x9000000, "Nothing", "", "", 1, 1, 1, 1},
    {ht::Temperature, 2, 0x1000002, "GPU Temperature", "",
     "\xB0"
     "C",
     -5, -10, 90, 40},
    {ht::Voltage, 1, 0x2000007, "-12V", "", "V", -12.1, -12.3, -11.9, -12},
};

std::vector<std::byte> BoardImage(const Layout& layout = {}) {
  return BuildImage(layout, Board, BoardReadings);
}

// What the board's image must give: the four kinds the block has, in the
// reading section's order.
const std::vector<SourceReading> BoardExpected = {
    {Quantity::Temperature, "CPU Package", "CPU [#0]: Intel Core i7", "4026532096:0:16777216", 45.5, 30, 71},
    {Quantity::Voltage, "CPU Vcore", "Mainboard", "4026548224:1:33554433", 1.232, 0.7, 1.4},
    {Quantity::Fan, "CPU Fan", "Mainboard", "4026548224:1:50331648", 1250, 0, 2400},
    {Quantity::Clock, "Core 0 Clock", "CPU [#0]: Intel Core i7", "4026532096:0:100663296", 4200, 800, 4700},
    {Quantity::Temperature, "GPU Temperature", "GPU [#0]: NVIDIA", "3758104576:0:16777218", -5, -10, 90},
    {Quantity::Voltage, "-12V", "Mainboard", "4026548224:1:33554439", -12.1, -12.3, -11.9},
};

// And its other readings, in the same order.
const std::vector<SourceReading> BoardOthers = {
    OtherReading(Quantity::Current, "current", "A", "IA Cores Current", "CPU [#0]: Intel Core i7",
                 "4026532096:0:67108864", 9),
    OtherReading(Quantity::Power, "power", "W", "CPU Package Power", "CPU [#0]: Intel Core i7",
                 "4026532096:0:83886080", 25),
    OtherReading(Quantity::Load, "usage", "%", "Total CPU Usage", "CPU [#0]: Intel Core i7",
                 "4026532096:0:117440512", 12),
    OtherReading(Quantity::Other, "other", "%", "GPU Fan1", "GPU [#0]: NVIDIA", "3758104576:0:134217728", 30),
};

TEST(HwinfoSource, ARunningMonitorGivesItsTemperaturesVoltagesFansAndClocks) {
  const SourceRound round = ParseHwinfo(BoardImage());
  ExpectReadings(round, BoardExpected);
  ExpectOthers(round, BoardOthers);
}

TEST(HwinfoSource, AnOtherReadingsUnitComesInUtf8) {
  struct Case {
    const char* what;
    std::string unit;      // the first layout's field, in the system's code page
    std::string utf8Unit;  // the later layout's copy; not written when empty
    std::string expected;  // from the first layout's field
  };
  const Case cases[] = {
      {"ASCII", "W", "", "W"},
      {"Windows-1252", "\xB5s", "", "\xC2\xB5s"},
      {"already UTF-8", "\xC2\xB5s", "", "\xC2\xB5s"},
      {"a character of three bytes", "\x80/h", "", "\xE2\x82\xAC/h"},
      {"the last of the high table", "\x9F", "", "\xC5\xB8"},
      {"a byte the code page has no character for", "\x81x", "", "?x"},
      {"a cut UTF-8 sequence", "\xE2\x82", "", "\xC3\xA2\xE2\x80\x9A"},
      {"the whole field, no NUL", "0123456789abcdef", "", "0123456789abcdef"},
      {"the whole field, each byte two in UTF-8", std::string(16, '\xE9'), "",
       [] {
         std::string e;
         for (int i = 0; i < 16; ++i) e += "\xC3\xA9";
         return e;
       }()},
      {"none", "", "", ""},
      {"the later layout's copy", "\xB5s", "\xCE\xBCs", "\xC2\xB5s"},
      {"the later layout's copy empty", "\xB5s", std::string(1, '\0'), "\xC2\xB5s"},
      {"the later layout's copy ill-formed", "\xB5s", "\xFF", "\xC2\xB5s"},
      {"the later layout's bytes not written (0xEE)", "W", "", "W"},
  };
  std::vector<Reading> readings;
  for (const Case& c : cases) readings.push_back({ht::Power, 0, 1, "P", "", c.unit, 1, 1, 1, 1, c.utf8Unit});
  for (const std::uint32_t size : {316u, 460u, 500u}) {
    SCOPED_TRACE("elements of " + std::to_string(size) + " bytes");
    const SourceRound round =
        ParseHwinfo(BuildImage({.version = 2, .readingSize = size}, {{1, 0, "Probe", ""}}, readings));
    ASSERT_EQ(OtherReadings(round).size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const bool copied = size >= 460 && !cases[i].utf8Unit.empty() && cases[i].utf8Unit[0] != '\0' &&
                          cases[i].utf8Unit != "\xFF";
      EXPECT_EQ(OtherReadings(round)[i].unit, copied ? cases[i].utf8Unit : cases[i].expected)
          << cases[i].what;
    }
  }
}

TEST(HwinfoSource, ALaterVersionsLargerElementsAreSteppedOver) {
  // Extra bytes (0xEE) after every element and between the sections: a
  // parser that steps by the first version's sizes reads them as fields.
  for (const Layout layout : {Layout{.version = 2, .revision = 3, .sensorSize = 300, .readingSize = 460},
                              Layout{.version = 7, .sensorSize = 265, .readingSize = 317, .gap = 4096},
                              Layout{.version = 2, .sensorSize = 4096, .readingSize = 316, .gap = 1}}) {
    SCOPED_TRACE(std::to_string(layout.sensorSize) + "/" + std::to_string(layout.readingSize));
    const SourceRound round = ParseHwinfo(BoardImage(layout));
    ExpectReadings(round, BoardExpected);
    ExpectOthers(round, BoardOthers);
  }
}

TEST(HwinfoSource, NamesAreTheUserLabelElseTheOriginalBoundedByTheirFields) {
  const std::string full(128, 'L');  // fills the field: no NUL
  const std::string device(128, 'D');
  const std::vector<Sensor> sensors = {{1, 0, device, ""}, {2, 0, "Chip", device + "beyond"}};
  const std::vector<Reading> readings = {
      {ht::Temperature, 0, 1, "Original", "", "C", 1, 1, 1, 1},
      {ht::Temperature, 0, 2, "Original", "User", "C", 2, 2, 2, 2},
      {ht::Temperature, 1, 3, full, "", "C", 3, 3, 3, 3},
      {ht::Temperature, 1, 4, "Original", full + "beyond", "C", 4, 4, 4, 4},
      {ht::Temperature, 1, 5, std::string("Cut\0here", 8), std::string("\0User", 5), "C", 5, 5, 5, 5},
      {ht::Temperature, 1, 6, "", "", "C", 6, 6, 6, 6},
      {ht::Temperature, 1, 7, "\xC4nderung \xB0", "", "C", 7, 7, 7, 7},
  };
  const SourceRound round = ParseHwinfo(BuildImage({}, sensors, readings));
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), readings.size());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Original", device},
      {"User", device},
      {full, device},
      {full, device},
      {"Cut", device},
      {"", device},
      {"\xC4nderung \xB0", device},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(BlockReadings(round)[i].label, expected[i].first) << "reading " << i;
    EXPECT_EQ(BlockReadings(round)[i].device, expected[i].second) << "reading " << i;
  }
}

TEST(HwinfoSource, AReadingOfNoSensorIsLeftOutAndTheOthersKept) {
  std::vector<Reading> readings = BoardReadings;
  readings[0].sensorIndex = 3;  // one past the three sensors
  readings[1].sensorIndex = 0xFFFFFFFF;
  readings[4].sensorIndex = 3;  // the power
  const SourceRound round = ParseHwinfo(BuildImage({}, Board, readings));
  ExpectReadings(round, {BoardExpected.begin() + 2, BoardExpected.end()});
  ExpectOthers(round, {BoardOthers[0], BoardOthers[2], BoardOthers[3]});

  // No sensors at all: every reading names none.
  const SourceRound empty = ParseHwinfo(BuildImage({}, {}, BoardReadings));
  EXPECT_TRUE(empty.present) << empty.why;
  EXPECT_TRUE(BlockReadings(empty).empty());
  EXPECT_TRUE(OtherReadings(empty).empty());
}

TEST(HwinfoSource, FahrenheitTemperaturesComeInCelsius) {
  struct Case {
    const char* unit;
    bool fahrenheit;
  };
  const Case cases[] = {
      {"\xB0"
       "F",
       true},  // Windows-1252 and the other ANSI code pages
      {"\xC2\xB0"
       "F",
       true},  // UTF-8
      {"\xF8"
       "F",
       true},  // OEM code pages
      {"\x81\x8B"
       "F",
       true},  // Shift-JIS
      {"F", true},
      {" \xB0"
       "F\t",
       true},
      {"\xB0"
       "C",
       false},
      {"C", false},
      {"", false},
      {"f", false},
      {"RPF", false},
      {"deg F", false},
      {"\xB0"
       "F\xB0",
       false},
      {"\x80\x81\x82"
       "F",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mbmbridge::IsFahrenheitUnit(c.unit), c.fahrenheit) << '"' << c.unit << '"';
  }

  const std::vector<Reading> readings = {
      {ht::Temperature, 0, 1, "Water", "",
       "\xB0"
       "F",
       212, 32, -40, 100},
      {ht::Temperature, 0, 2, "Air", "",
       "\xB0"
       "C",
       212, 32, -40, 100},
      {ht::Voltage, 0, 3, "Not a temperature", "", "F", 212, 32, -40, 100},
  };
  const SourceRound round = ParseHwinfo(BuildImage({}, {{1, 0, "Probe", ""}}, readings));
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 3u);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 100);
  EXPECT_DOUBLE_EQ(*BlockReadings(round)[0].low, 0);
  EXPECT_DOUBLE_EQ(*BlockReadings(round)[0].high, -40);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(BlockReadings(round)[i].current, 212);
    EXPECT_EQ(BlockReadings(round)[i].low, 32);
    EXPECT_EQ(BlockReadings(round)[i].high, -40);
  }
}

TEST(HwinfoSource, AStoppedMonitorOrAnotherSignatureIsNotASource) {
  std::vector<std::byte> image = BoardImage();
  PutU32(image, ht::SignatureField, ht::Stopped);
  SourceRound round = ParseHwinfo(image);
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.why, "monitor stopped (DEAD)");
  EXPECT_TRUE(BlockReadings(round).empty());

  PutU32(image, ht::SignatureField, 0x12345678);
  round = ParseHwinfo(image);
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.why, "bad header: signature 0x12345678");

  EXPECT_EQ(ParseHwinfo({}).why, "no shared memory");
}

// Headers that promise more than the bytes hold, each made from the board's
// good image; every one must be refused before a byte past the end is read
// (the sanitizer builds catch a read past the vector).
TEST(HwinfoSource, AHeaderThatLiesAboutTheBytesIsRefused) {
  using Image = std::vector<std::byte>;
  const Image good = BoardImage();
  const std::uint32_t readingAt = ht::GetU32(good, ht::ReadingOffsetField);
  const auto size = static_cast<std::uint32_t>(good.size());
  struct Case {
    const char* what;
    std::function<void(Image&)> spoil;
    const char* why;  // the start of the reason given
  };
  const Case cases[] = {
      {"shorter than the header", [](Image& i) { i.resize(43); }, "bad header: 43 bytes"},
      {"sensor offset past the end", [&](Image& i) { PutU32(i, ht::SensorOffsetField, size); },
       "bad header: sensor section"},
      {"reading offset past the end", [&](Image& i) { PutU32(i, ht::ReadingOffsetField, size + 1000); },
       "bad header: reading section"},
      {"reading offset at the top of 32 bits",
       [](Image& i) { PutU32(i, ht::ReadingOffsetField, 0xFFFFFF00); }, "bad header: reading section"},
      {"huge reading count", [](Image& i) { PutU32(i, ht::ReadingCountField, 0xFFFFFFFF); },
       "bad header: reading section"},
      // 13591669 x 316 is 2^32 + 108: what a 32-bit product would pass.
      {"reading count whose product wraps in 32 bits",
       [](Image& i) { PutU32(i, ht::ReadingCountField, 13591669); }, "bad header: reading section"},
      {"huge sensor count and size",
       [](Image& i) {
         PutU32(i, ht::SensorCountField, 0x80000000);
         PutU32(i, ht::SensorSizeField, 0x80000000);
       },
       "bad header: sensor section"},
      {"sensor element below the first version", [](Image& i) { PutU32(i, ht::SensorSizeField, 263); },
       "bad header: sensor element size 263"},
      {"reading element below the first version", [](Image& i) { PutU32(i, ht::ReadingSizeField, 315); },
       "bad header: reading element size 315"},
      {"zero element size", [](Image& i) { PutU32(i, ht::ReadingSizeField, 0); },
       "bad header: reading element size 0"},
      {"zero element size with no elements",
       [](Image& i) {
         PutU32(i, ht::SensorSizeField, 0);
         PutU32(i, ht::SensorCountField, 0);
       },
       "bad header: sensor element size 0"},
      {"reading section one byte past the end", [](Image& i) { i.pop_back(); },
       "bad header: reading section"},
      {"sensor section one byte past the end",
       [&](Image& i) {
         i.resize(readingAt);
         PutU32(i, ht::ReadingCountField, 0);
         i.pop_back();
       },
       "bad header: sensor section"},
      {"sensor section inside the header", [](Image& i) { PutU32(i, ht::SensorOffsetField, 0); },
       "bad header: sensor section at 0"},
      {"reading section inside the header", [](Image& i) { PutU32(i, ht::ReadingOffsetField, 43); },
       "bad header: reading section at 43"},
  };
  for (const Case& c : cases) {
    Image image = good;
    c.spoil(image);
    const SourceRound round = ParseHwinfo(image);
    EXPECT_FALSE(round.present) << c.what;
    EXPECT_EQ(round.why.rfind(c.why, 0), 0u) << c.what << ": " << round.why;
    EXPECT_TRUE(BlockReadings(round).empty()) << c.what;
    EXPECT_TRUE(OtherReadings(round).empty()) << c.what;
  }
}

TEST(HwinfoSource, EveryCutOfAnImageIsRefusedAndTheWholeAccepted) {
  // The image ends with its last reading: each shorter copy leaves a
  // section short, however the cut falls.
  const std::vector<std::byte> good =
      BoardImage({.version = 2, .sensorSize = 270, .readingSize = 330, .gap = 8});
  for (std::size_t length = 0; length < good.size(); ++length) {
    const std::vector<std::byte> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_FALSE(ParseHwinfo(cut).present) << length;
  }
  ExpectReadings(ParseHwinfo(good), BoardExpected);

  // A section may end exactly where the bytes do, and an empty one anywhere.
  std::vector<std::byte> none = BuildImage({}, {}, {});
  ASSERT_EQ(none.size(), ht::HeaderBytes);
  PutU32(none, ht::ReadingOffsetField, 0xFFFFFFFF);
  const SourceRound empty = ParseHwinfo(none);
  EXPECT_TRUE(empty.present) << empty.why;
  EXPECT_TRUE(BlockReadings(empty).empty());
}

void ExpectSameRound(const SourceRound& got, const SourceRound& want) {
  EXPECT_EQ(got.present, want.present);
  EXPECT_EQ(got.why, want.why);
  EXPECT_EQ(got.readings, want.readings);
}

TEST(HwinfoSource, ARoundRefilledInPlaceGivesWhatAFreshParseGives) {
  // One round through images that shrink, grow, lengthen and shorten the
  // names, and go away: what was there before must leave no trace.
  std::vector<std::byte> stopped = ht::LargeBoardImage(40);
  PutU32(stopped, ht::SignatureField, ht::Stopped);
  const std::vector<std::byte> images[] = {
      BoardImage(),
      BuildImage({}, Board, {BoardReadings.begin(), BoardReadings.begin() + 3}),
      ht::LargeBoardImage(40, 8),
      BoardImage({.version = 2, .sensorSize = 300, .readingSize = 460}),
      stopped,
      ht::LargeBoardImage(40),
      BuildImage({}, {}, {}),
      BoardImage(),
  };
  SourceRound round;
  for (std::size_t i = 0; i < std::size(images); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    ParseHwinfo(images[i], round);
    ExpectSameRound(round, ParseHwinfo(images[i]));
  }
  ExpectReadings(round, BoardExpected);
  ExpectOthers(round, BoardOthers);
}

TEST(HwinfoSource, ARoundKeptFromTheLastParsesWithoutAHeapAllocation) {
  if (!testing_support::AllocationsCounted()) GTEST_SKIP() << "no counting operator new in this build";
  const std::vector<std::byte> image = ht::LargeBoardImage(500, 100);
  SourceRound round;
  ParseHwinfo(image, round);
  ASSERT_EQ(BlockReadings(round).size(), 400u);
  ASSERT_EQ(OtherReadings(round).size(), 100u);
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = testing_support::AllocationCount();
    ParseHwinfo(image, round);
    EXPECT_EQ(testing_support::AllocationCount() - before, 0u) << "pass " << pass;
  }
  ExpectSameRound(round, ParseHwinfo(image));
}

}  // namespace
