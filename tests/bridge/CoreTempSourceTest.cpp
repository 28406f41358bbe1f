// The Core Temp parser against structures built from the layout facts: the
// cores of several processors, temperatures as a distance to TjMax and in
// Fahrenheit, the newer structure's fields, and counts that do not fit.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "support/UCountingNew.h"
#include "support/UShmSourceImages.h"

namespace {

using bridgetest::BlockReadings;
using bridgetest::OtherReadings;
using mbmbridge::ParseCoreTemp;
using mbmbridge::Quantity;
using mbmbridge::SourceRound;
using shmtest::CoreTempBoard;
using shmtest::CoreTempData;
using shmtest::CoreTempImage;

TEST(CoreTempSource, EveryCoreOfEveryProcessorThenTheVidAndTheClocks) {
  CoreTempData d = CoreTempBoard(2, 3);
  d.temps = {40, 41, 42, 50, 51, 52.5f};
  d.name = "AMD Ryzen 9 7950X";
  const SourceRound round = ParseCoreTemp(CoreTempImage(d));
  ASSERT_TRUE(round.present) << round.why;
  const std::vector<mbmbridge::SourceReading> readings = BlockReadings(round);
  const std::vector<mbmbridge::SourceReading> others = OtherReadings(round);
  ASSERT_EQ(readings.size(), 6u + 3u);
  const char* const labels[] = {"CPU #0 Core 0", "CPU #0 Core 1", "CPU #0 Core 2",
                                "CPU #1 Core 0", "CPU #1 Core 1", "CPU #1 Core 2"};
  const char* const keys[] = {"cpu0/core0", "cpu0/core1", "cpu0/core2",
                              "cpu1/core0", "cpu1/core1", "cpu1/core2"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(readings[i].quantity, Quantity::Temperature);
    EXPECT_EQ(readings[i].label, labels[i]);
    EXPECT_EQ(readings[i].key, keys[i]);
    EXPECT_EQ(readings[i].device, "AMD Ryzen 9 7950X");
    EXPECT_DOUBLE_EQ(readings[i].current, d.temps[i]);
    EXPECT_FALSE(readings[i].low || readings[i].high);
  }
  EXPECT_EQ(readings[6].quantity, Quantity::Voltage);
  EXPECT_EQ(readings[6].key, "vid");
  EXPECT_FLOAT_EQ(static_cast<float>(readings[6].current), 1.25f);
  EXPECT_EQ(readings[7].quantity, Quantity::Clock);
  EXPECT_EQ(readings[7].label, "CPU Clock");
  EXPECT_DOUBLE_EQ(readings[7].current, 3600);
  EXPECT_EQ(readings[8].label, "FSB Clock");
  EXPECT_DOUBLE_EQ(readings[8].current, 100);

  // Loads and multipliers per core, TDP and power per processor, the
  // overall multiplier: other kinds.
  std::vector<std::string> named;
  named.reserve(others.size());
  for (const auto& o : others) named.push_back(o.what + " " + o.key);
  EXPECT_EQ(
      named,
      (std::vector<std::string>{
          "load cpu0/core0/load", "multiplier cpu0/core0/multiplier", "load cpu0/core1/load",
          "multiplier cpu0/core1/multiplier", "load cpu0/core2/load", "multiplier cpu0/core2/multiplier",
          "tdp cpu0/tdp", "power cpu0/power", "load cpu1/core0/load", "multiplier cpu1/core0/multiplier",
          "load cpu1/core1/load", "multiplier cpu1/core1/multiplier", "load cpu1/core2/load",
          "multiplier cpu1/core2/multiplier", "tdp cpu1/tdp", "power cpu1/power", "multiplier multiplier"}));
  // Each its own label: a selection line tells a core's load from its
  // multiplier and its temperature by the label.
  EXPECT_EQ(others[0].label, "CPU #0 Core 0 Load");
  EXPECT_EQ(others[1].label, "CPU #0 Core 0 Multiplier");
  EXPECT_EQ(others[15].label, "CPU #1 Power");
  EXPECT_FLOAT_EQ(static_cast<float>(others[15].current), 41.5f);
}

TEST(CoreTempSource, TemperaturesComeInCelsiusFromADistanceAndFromFahrenheit) {
  struct Case {
    bool delta;
    bool fahrenheit;
    std::uint32_t tjMax0, tjMax1;
    float raw;  // of core 1 of each processor
    double celsius0, celsius1;
  };
  const Case cases[] = {
      {false, false, 100, 90, 45, 45, 45},
      {true, false, 100, 90, 45, 55, 45},   // each processor's own TjMax
      {false, true, 100, 90, 113, 45, 45},  // 113 F
      {true, true, 212, 194, 32, (180 - 32) * 5 / 9.0,
       (162 - 32) * 5 / 9.0},  // all in Fahrenheit: 180 F, 162 F
      {true, false, 0, 0, 10, -10, -10},
  };
  for (const Case& c : cases) {
    CoreTempData d = CoreTempBoard(2, 2);
    d.deltaToTjMax = c.delta;
    d.fahrenheit = c.fahrenheit;
    d.tjMax = {c.tjMax0, c.tjMax1};
    d.temps[1] = d.temps[3] = c.raw;
    const SourceRound round = ParseCoreTemp(CoreTempImage(d));
    ASSERT_TRUE(round.present) << round.why;
    SCOPED_TRACE(std::to_string(c.delta) + "/" + std::to_string(c.fahrenheit) + " " + std::to_string(c.raw));
    EXPECT_DOUBLE_EQ(BlockReadings(round)[1].current, c.celsius0);
    EXPECT_DOUBLE_EQ(BlockReadings(round)[3].current, c.celsius1);
  }
}

TEST(CoreTempSource, TheNewerFieldsOnlyFromAWholeNewerStructureAndWhereSupported) {
  struct Case {
    const char* what;
    bool ex;
    std::uint32_t version;
    std::size_t cutTo;  // 0: whole
    bool tdp, power;
    std::size_t others;  // of one processor of two cores
  };
  const Case cases[] = {
      {"version 2, both supported", true, 2, 0, true, true, 2 + 2 + 1 + 1 + 1},
      {"a later version", true, 3, 0, true, true, 7},
      {"no TDP", true, 2, 0, false, true, 6},
      {"neither", true, 2, 0, false, false, 5},
      {"version 1", true, 1, 0, true, true, 3},
      {"cut one byte short", true, 2, shmtest::CoreTempExSize - 1, true, true, 3},
      {"the older structure", false, 2, 0, true, true, 3},
  };
  for (const Case& c : cases) {
    CoreTempData d = CoreTempBoard(1, 2);
    d.ex = c.ex;
    d.structVersion = c.version;
    d.tdpSupported = c.tdp;
    d.powerSupported = c.power;
    std::vector<std::byte> image = CoreTempImage(d);
    if (c.cutTo != 0) image.resize(c.cutTo);
    const SourceRound round = ParseCoreTemp(image);
    ASSERT_TRUE(round.present) << c.what << ": " << round.why;
    EXPECT_EQ(BlockReadings(round).size(), 2u + 3u) << c.what;
    EXPECT_EQ(OtherReadings(round).size(), c.others) << c.what;
  }
}

TEST(CoreTempSource, CountsWhoseCoresDoNotFitTheArraysAreRefused) {
  struct Case {
    std::uint32_t cpus, cores;
    bool taken;
  };
  const Case cases[] = {
      {1, 256, true},          {128, 2, true},
      {16, 16, true},          {1, 257, false},
      {129, 1, false},         {2, 129, false},
      {0, 4, false},           {1, 0, false},
      {0x80000000u, 2, false},  // the product wraps to 0 in 32 bits
      {2, 0x80000000u, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    CoreTempData d = CoreTempBoard(1, 1);
    d.cpus = c.cpus;
    d.cores = c.cores;
    const SourceRound round = ParseCoreTemp(CoreTempImage(d));
    EXPECT_EQ(round.present, c.taken) << c.cpus << " x " << c.cores << ": " << round.why;
    if (c.taken) {
      EXPECT_EQ(BlockReadings(round).size(), std::size_t{c.cpus} * c.cores + 3);
    } else {
      EXPECT_EQ(round.why.rfind("bad counts: ", 0), 0u) << round.why;
      EXPECT_TRUE(round.readings.empty());
    }
  }
  for (const std::size_t size : {std::size_t{0}, std::size_t{4}, shmtest::CoreTempSize - 1}) {
    std::vector<std::byte> image = CoreTempImage(CoreTempBoard(1, 1));
    image.resize(size);
    const SourceRound round = ParseCoreTemp(image);
    EXPECT_FALSE(round.present) << size;
    EXPECT_EQ(round.why, size == 0
                             ? "no shared memory"
                             : "bad structure: " + std::to_string(size) + " bytes, shorter than its 2688");
  }
}

TEST(CoreTempSource, TheNameIsBoundedByItsFieldAndAKeptRoundAllocatesNothing) {
  CoreTempData d = CoreTempBoard(2, 128);
  d.name = std::string(100, 'N') + "beyond";  // fills the field: no NUL
  const std::vector<std::byte> image = CoreTempImage(d);
  SourceRound round;
  ParseCoreTemp(image, round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round)[0].device, std::string(100, 'N'));
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = testing_support::AllocationCount();
    ParseCoreTemp(image, round);
    if (testing_support::AllocationsCounted()) {  // not under ThreadSanitizer
      EXPECT_EQ(testing_support::AllocationCount() - before, 0u) << "pass " << pass;
    }
  }
  ParseCoreTemp(CoreTempImage(CoreTempBoard(1, 1)), round);
  EXPECT_EQ(BlockReadings(round).size(), 4u);
}

}  // namespace
