// The parser of HWiNFO's gadget values: pairs of value names and texts as
// the registry key holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"

namespace {

using bridgetest::BlockReadings;
using bridgetest::OtherReadings;
using mbmbridge::ParseHwinfoRegistry;
using mbmbridge::Quantity;
using mbmbridge::RegistryValue;
using mbmbridge::SourceRound;

// The four values of reading N.
void Add(std::vector<RegistryValue>& values, int n, const std::string& sensor, const std::string& label,
         const std::string& value, const std::string& raw) {
  const std::string i = std::to_string(n);
  values.push_back({"Sensor" + i, sensor});
  values.push_back({"Label" + i, label});
  values.push_back({"Value" + i, value});
  if (!raw.empty()) values.push_back({"ValueRaw" + i, raw});
}

SourceRound Parse(const std::vector<RegistryValue>& values) {
  SourceRound round;
  ParseHwinfoRegistry(values, round);
  return round;
}

TEST(HwinfoRegistry, ReadsTheTickedValuesOfEveryKind) {
  std::vector<RegistryValue> values;
  Add(values, 0, "CPU [#0]: Intel Core i7-9700K", "Core Clocks (avg)", "3,724.8 MHz", "3724.8");
  Add(values, 1, "CPU [#0]: Intel Core i7-9700K: DTS", "CPU Package",
      "45 \xC2\xB0"
      "C",
      "45");
  Add(values, 2, "ASUS PRIME Z390-A (Nuvoton NCT6798D)", "Vcore", "1.234 V", "1.234");
  Add(values, 3, "ASUS PRIME Z390-A (Nuvoton NCT6798D)", "CPU", "1,234 RPM", "1234");
  Add(values, 4, "CPU [#0]: Intel Core i7-9700K", "Total CPU Usage", "12.5 %", "12.5");  // an other
  Add(values, 5, "GPU [#0]: NVIDIA GeForce RTX 3070", "GPU Temperature",
      "140 \xC2\xB0"
      "F",
      "140");
  Add(values, 6, "Drive: Samsung SSD 970", "Drive Temperature",
      "38 \xC2\xB0"
      "C",
      "");  // no raw: the text's
  Add(values, 7, "German: Nuvoton", "+12V", "12,192 V", "12,192");
  const SourceRound round = Parse(values);
  ASSERT_TRUE(round.present) << round.why;
  struct Expected {
    Quantity quantity;
    const char* label;
    double current;
  };
  const Expected expected[] = {
      {Quantity::Clock, "Core Clocks (avg)", 3724.8},
      {Quantity::Temperature, "CPU Package", 45},
      {Quantity::Voltage, "Vcore", 1.234},
      {Quantity::Fan, "CPU", 1234},
      {Quantity::Temperature, "GPU Temperature", 60},
      {Quantity::Temperature, "Drive Temperature", 38},
      {Quantity::Voltage, "+12V", 12.192},
  };
  const std::vector<mbmbridge::SourceReading> readings = BlockReadings(round);
  ASSERT_EQ(readings.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(readings[i].quantity, expected[i].quantity) << i;
    EXPECT_EQ(readings[i].label, expected[i].label) << i;
    EXPECT_DOUBLE_EQ(readings[i].current, expected[i].current) << i;
    EXPECT_FALSE(readings[i].low || readings[i].high);
  }
  EXPECT_EQ(readings[0].device, "CPU [#0]: Intel Core i7-9700K");
  EXPECT_EQ(readings[0].key, "CPU [#0]: Intel Core i7-9700K/Core Clocks (avg) (C)");
  ASSERT_EQ(OtherReadings(round).size(), 1u);
  EXPECT_EQ(OtherReadings(round)[0].label, "Total CPU Usage");
}

TEST(HwinfoRegistry, UnitsTheBlockHasNoKindForAreKeptApartWithTheirUnit) {
  struct Case {
    const char* value;
    const char* raw;
    const char* unit;  // also `what`, but for no unit
    double current;
  };
  const Case cases[] = {
      {"45.1 W", "45.1", "W", 45.1},
      {"12,5 %", "12,5", "%", 12.5},  // a comma culture, raw by the same rule
      {"9.000 A", "9", "A", 9},
      {"42.0 x", "42", "x", 42},
      {"1,234.5 GB", "", "GB", 1234.5},  // no raw: the text's number
      {"1.234 MB/s", "1.234", "MB/s", 1.234},
      {"144 FPS", "144", "FPS", 144},
      {"7", "7", "", 7},
      {"5 \xC2\xB5s", "5", "\xC2\xB5s", 5},  // µs
      {"1,234 W", "", "W", 1.234},           // a decimal comma: W is no unit of whole numbers
  };
  std::vector<mbmbridge::RegistryValue> values;
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    Add(values, n, "CPU [#0]", "Reading " + std::to_string(n + 1), cases[n].value, cases[n].raw);
  }
  const SourceRound round = Parse(values);
  ASSERT_TRUE(round.present) << round.why;  // others alone make the source present
  EXPECT_TRUE(round.why.empty());
  EXPECT_TRUE(BlockReadings(round).empty());
  ASSERT_EQ(OtherReadings(round).size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const mbmbridge::SourceReading other = OtherReadings(round)[i];
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(other.unit, cases[i].unit);
    EXPECT_EQ(other.what, *cases[i].unit ? cases[i].unit : "number");
    EXPECT_DOUBLE_EQ(other.current, cases[i].current);
    EXPECT_EQ(other.device, "CPU [#0]");
    EXPECT_EQ(other.label, "Reading " + std::to_string(i + 1));
    EXPECT_EQ(other.key, "CPU [#0]/Reading " + std::to_string(i + 1) + " [" + other.what + "]");
  }
}

// HWiNFO names a GPU fan's speed and its duty alike: each value's key holds
// its quantity, so that none depends on whether the others are ticked.
TEST(HwinfoRegistry, ValuesOfOneNameKeepTheirKeysWhicheverAreTicked) {
  const struct {
    const char* value;
    const char* raw;
    const char* key;
  } values[] = {{"30 %", "30", "GPU/GPU Fan1 [%]"},
                {"1,250 RPM", "1250", "GPU/GPU Fan1 (F)"},
                {"1.1 V", "1.1", "GPU/GPU Fan1 (V)"},
                {"2 W", "2", "GPU/GPU Fan1 [W]"}};
  auto keysOf = [](const SourceRound& round) {
    std::vector<std::string> keys;
    for (const auto& reading : BlockReadings(round)) keys.push_back(reading.key);
    for (const auto& other : OtherReadings(round)) keys.push_back(other.key);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  // Every value, then each left out in turn: the others' keys stay.
  for (std::size_t without = 0; without <= std::size(values); ++without) {
    std::vector<RegistryValue> registry;
    std::vector<std::string> expected;
    int index = 0;
    for (std::size_t v = 0; v < std::size(values); ++v) {
      if (v == without) continue;
      Add(registry, index++, "GPU", "GPU Fan1", values[v].value, values[v].raw);
      expected.emplace_back(values[v].key);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keysOf(Parse(registry)), expected) << "without value " << without;
  }
}

TEST(HwinfoRegistry, TheListEndsAtItsFirstGapAndNamesAreExact) {
  std::vector<RegistryValue> values;
  Add(values, 1, "Board", "Late",
      "30 \xC2\xB0"
      "C",
      "30");  // no reading 0 before it: not listed
  EXPECT_EQ(Parse(values).why,
            "no gadget values: tick \"Report value in Gadget\" for the readings in HWiNFO");

  values.clear();
  Add(values, 0, "Board", "First",
      "30 \xC2\xB0"
      "C",
      "30");
  Add(values, 2, "Board", "After a gap",
      "31 \xC2\xB0"
      "C",
      "31");
  values.push_back({"Sensor1", "Board"});  // reading 1 has no label nor value
  values.push_back({"Label01", "leading zero"});
  values.push_back({"Value1x", "1 V"});
  values.push_back({"sensor1", "lower case"});
  const SourceRound round = Parse(values);
  ASSERT_EQ(BlockReadings(round).size(), 1u);
  EXPECT_EQ(BlockReadings(round)[0].label, "First");
}

TEST(HwinfoRegistry, NoFiniteNumberSkipsAndRepeatsKeepTheirKeys) {
  std::vector<RegistryValue> values;
  Add(values, 0, "Board", "Vin", "1e999 V", "1e999");
  Add(values, 1, "Board", "Vnan", "1 V", "NaN");  // the raw number rules: not finite
  Add(values, 2, "Board", "T",
      "30 \xC2\xB0"
      "C",
      "x");  // a raw text with no number: the formatted one
  Add(values, 3, "Board", "T",
      "31 \xC2\xB0"
      "C",
      "31");
  Add(values, 4, "Board", "Pct", "50 %", "50");
  SourceRound round = Parse(values);
  ASSERT_EQ(BlockReadings(round).size(), 2u);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 30);
  EXPECT_EQ(BlockReadings(round)[0].key, "Board/T (T)");
  EXPECT_EQ(BlockReadings(round)[1].key, "Board/T (T)#2");

  ASSERT_EQ(OtherReadings(round).size(), 1u);
  EXPECT_EQ(OtherReadings(round)[0].label, "Pct");

  values.clear();
  Add(values, 0, "Board", "Vin", "1e999 V", "1e999");
  Add(values, 1, "Board", "Pinf", "1 W", "inf");
  Add(values, 2, "Board", "Yes", "Yes", "");
  round = Parse(values);
  EXPECT_FALSE(round.present);
  EXPECT_TRUE(round.readings.empty());
  EXPECT_EQ(round.why, "no temperature, voltage, fan or clock among the gadget values");
}

TEST(HwinfoRegistry, BoundedWhateverTheKeyHolds) {
  std::vector<RegistryValue> values;
  // Far more values than are looked at, texts far longer than kept.
  const std::string longText(100000, 'x');
  for (int n = 0; n < 10000; ++n)
    Add(values, n, n < 3 ? longText : "Board", n < 3 ? longText : "V", "1 V", "1");
  const SourceRound round = Parse(values);
  ASSERT_TRUE(round.present);
  EXPECT_EQ(BlockReadings(round).size(), mbmbridge::HwinfoRegistryMaxValues / 4);
  EXPECT_EQ(BlockReadings(round)[0].label.size(), mbmbridge::HwinfoRegistryMaxText);
  values = {{"Sensor99999", "a"}, {"Label99999", "b"}, {"Value99999", "1 V"}, {"Sensor0", "\xFF\xFE"}};
  EXPECT_FALSE(Parse(values).present);
}

}  // namespace
