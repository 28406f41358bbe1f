// The MSI Afterburner parser against images built from the layout facts:
// kinds from the units, GPUs and global sources, values not there this
// round, later and older layouts, and headers that lie about the bytes.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "support/UCountingNew.h"
#include "support/UShmSourceImages.h"

namespace {

using bridgetest::ExpectReadings;
using bridgetest::OtherReadings;
using mbmbridge::ParseAfterburner;
using mbmbridge::Quantity;
using mbmbridge::SourceRound;
using shmtest::AbEntry;
using shmtest::AbLayout;
using shmtest::AfterburnerImage;

constexpr std::uint32_t Global = 0xFFFFFFFF;

const std::vector<AbEntry> Board = {
    {"GPU temperature",
     "\xB0"
     "C",
     "Temperatura GPU",
     "\xB0"
     "C",
     "%.0f", 61, 0, 100, 1, 0, 0x00},
    {"GPU temperature",
     "\xC2\xB0"
     "C",
     "", "", "%.0f", 55, 0, 100, 0, 1, 0x00},  // UTF-8, no localised name
    {"Core voltage", "mV", "", "", "%.0f", 1050, 0, 1500, 0, 0, 0x40},
    {"Aux voltage", "V", "", "", "%.3f", 1.2f, 0, 2, 0, 0, 0x41},
    {"Fan tachometer", "RPM", "", "", "%.0f", 1400, 0, 5000, 0, 0, 0x11},
    {"Core clock", "MHz", "", "", "%.0f", 1980, 0, 3000, 0, 1, 0x20},
    {"GPU usage", "%", "", "", "%.0f", 97, 0, 100, 0, 0, 0x30},
    {"Power", "W", "", "", "%.0f", 220, 0, 400, 0, 0, 0x61},
    {"Framerate", "FPS", "", "", "%.0f", 144, 0, 200, 0, Global, 0x50},
    {"Memory clock", "MHz", "", "", "%.0f", FLT_MAX, 0, 10000, 0, 0, 0x22},  // no value this round
    {"CPU temperature",
     " \xB0"
     "F ",
     "", "", "%.0f", 140, 0, 200, 0, Global, 0x80},
    {"Plugin temp",
     "\xB0"
     "C",
     "", "", "%.0f", 30, 0, 100, 0, Global, 0xF1},
    {"Other plugin temp",
     "\xB0"
     "C",
     "", "", "%.0f", 31, 0, 100, 0, Global, 0xF1},
};

const std::vector<mbmbridge::SourceReading> BoardReadings = {
    {Quantity::Temperature, "GPU temperature", "GPU1", "0:0", 61},
    {Quantity::Temperature, "GPU temperature", "GPU2", "0:1", 55},
    {Quantity::Voltage, "Core voltage", "GPU1", "64:0", 1.05},
    {Quantity::Voltage, "Aux voltage", "GPU1", "65:0", 1.2f},
    {Quantity::Fan, "Fan tachometer", "GPU1", "17:0", 1400},
    {Quantity::Clock, "Core clock", "GPU2", "32:1", 1980},
    {Quantity::Temperature, "CPU temperature", "CPU temperature", "128:4294967295", 60},
    {Quantity::Temperature, "Plugin temp", "Plugin temp", "241:4294967295:Plugin temp", 30},
    {Quantity::Temperature, "Other plugin temp", "Other plugin temp", "241:4294967295:Other plugin temp", 31},
};

TEST(AfterburnerSource, KindsFromTheUnitsTheRestApartAndNoValueLeftOut) {
  const SourceRound round = ParseAfterburner(AfterburnerImage({}, Board));
  ExpectReadings(round, BoardReadings);
  const std::vector<mbmbridge::SourceReading> others = bridgetest::OtherReadings(round);
  ASSERT_EQ(others.size(), 3u);
  EXPECT_EQ(others[0].what, "%");
  EXPECT_EQ(others[0].key, "48:0");
  EXPECT_EQ(others[1].what, "W");
  EXPECT_EQ(others[2].what, "FPS");
  EXPECT_EQ(others[2].device, "Framerate");
  EXPECT_DOUBLE_EQ(others[2].current, 144);
}

TEST(AfterburnerSource, SizesComeFromTheHeaderNotFromTheStructure) {
  // A later version's larger header and entries (0xEE in the extra bytes).
  for (const AbLayout layout : {AbLayout{.version = 0x00020005, .headerSize = 64, .entrySize = 1500},
                                AbLayout{.headerSize = 4096, .entrySize = 1325}}) {
    SCOPED_TRACE(std::to_string(layout.headerSize) + "/" + std::to_string(layout.entrySize));
    ExpectReadings(ParseAfterburner(AfterburnerImage(layout, Board)), BoardReadings);
  }
  // Before 2.0: no GPU index or source id; each source its own device, its
  // name the key.
  const SourceRound older = ParseAfterburner(
      AfterburnerImage({.version = 0x00010000, .headerSize = 24, .entrySize = 1316}, {Board[0], Board[5]}));
  ExpectReadings(older, {{Quantity::Temperature, "GPU temperature", "GPU temperature", "GPU temperature", 61},
                         {Quantity::Clock, "Core clock", "Core clock", "Core clock", 1980}});
}

TEST(AfterburnerSource, AStoppedMonitorAndHeadersThatDoNotFitAreAbsentWithTheirReason) {
  struct Case {
    const char* what;
    AbLayout layout;
    std::size_t cutTo;  // 0: whole
    std::uint32_t countOverride;
    const char* why;  // its start
  };
  const Case cases[] = {
      {"exited", {.signature = 0xDEAD}, 0, 0, "monitor stopped (DEAD)"},
      {"not yet written", {.signature = 0}, 0, 0, "bad header: signature 0x00000000"},
      {"header cut", {}, 23, 0, "bad header: 23 bytes"},
      {"header size below 2.0's", {.headerSize = 24}, 0, 0, "bad header: header size 24"},
      {"entry size below 2.0's", {.entrySize = 1323}, 0, 0, "bad header: header size 32, entry size 1323"},
      {"entries past the end",
       {},
       32 + 1324 * 2 - 1,
       0,
       "bad header: 2 entries of 1324 bytes at 32 end past"},
      {"a count whose bytes wrap to 1352 in 32 bits", {}, 0, 3243934u, "bad header: 3243934 entries"},
      {"a count of four billion", {}, 0, 0xFFFFFFFFu, "bad header: 4294967295 entries"},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> image = AfterburnerImage(c.layout, {Board[0], Board[1]});
    if (c.cutTo != 0) image.resize(c.cutTo);
    if (c.countOverride != 0) shmtest::PutU32(image, 12, c.countOverride);
    const SourceRound round = ParseAfterburner(image);
    EXPECT_FALSE(round.present) << c.what;
    EXPECT_EQ(round.why.rfind(c.why, 0), 0u) << c.what << ": " << round.why;
    EXPECT_TRUE(round.readings.empty()) << c.what;
  }
  EXPECT_EQ(ParseAfterburner(std::span<const std::byte>()).why, "no shared memory");
  // No entries: a running monitor with nothing to show.
  const SourceRound none = ParseAfterburner(AfterburnerImage({}, {}));
  EXPECT_TRUE(none.present) << none.why;
  EXPECT_TRUE(none.readings.empty());
}

TEST(AfterburnerSource, NamesAreBoundedByTheirFieldsAndAKeptRoundAllocatesNothing) {
  AbEntry full = Board[12];
  full.name = std::string(260, 'n');  // fills the field: no NUL
  const SourceRound named = ParseAfterburner(AfterburnerImage({}, {full}));
  ASSERT_EQ(named.readings.size(), 1u);
  EXPECT_EQ(named.readings[0].label, std::string(260, 'n'));
  EXPECT_EQ(named.readings[0].key, "241:4294967295:" + std::string(260, 'n'));

  const std::vector<std::byte> large = AfterburnerImage({}, shmtest::AfterburnerBoard(500));
  SourceRound round;
  ParseAfterburner(large, round);
  EXPECT_EQ(round.readings.size(), 500u);
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = testing_support::AllocationCount();
    ParseAfterburner(large, round);
    if (testing_support::AllocationsCounted()) {  // not under ThreadSanitizer
      EXPECT_EQ(testing_support::AllocationCount() - before, 0u) << "pass " << pass;
    }
  }
  ParseAfterburner(AfterburnerImage({}, Board), round);
  ExpectReadings(round, BoardReadings);
}

}  // namespace
