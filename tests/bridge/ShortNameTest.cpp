// The names a reading gets in the block from its label: monitors' labels
// as they come, the labels the bridge makes itself (Core Temp's), equal
// labels of one source told apart, and the names the user gives kept.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bridge/UParsedSelection.h"
#include "common/UBlockWriter.h"
#include "mbmbridge/bridge/UShortName.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "support/UShmSourceImages.h"

namespace {

using mbmbridge::Quantity;
using mbmbridge::SourceReading;

constexpr auto T = Quantity::Temperature;
constexpr auto V = Quantity::Voltage;
constexpr auto F = Quantity::Fan;
constexpr auto C = Quantity::Clock;
constexpr auto W = Quantity::Power;
constexpr auto Load = Quantity::Load;

void ExpectAName(const std::string& name, const std::string& of) {
  EXPECT_LE(name.size(), sensors::NameFieldSize) << of;
  EXPECT_FALSE(name.empty()) << of;
  if (!name.empty()) {
    EXPECT_NE(name.back(), ' ') << of << ": '" << name << "'";
  }
}

TEST(ShortName, MonitorsLabels) {
  struct Case {
    const char* label;
    Quantity quantity;
    const char* name;
  };
  const Case cases[] = {
      // Names that fit stay byte for byte, a blank at the end too.
      {"CPU Package", T, "CPU Package"},
      {"Temperature", T, "Temperature"},
      {"Core 0", T, "Core 0"},
      {"+3.3V", V, "+3.3V"},
      {"123456789012", C, "123456789012"},
      {"Fan ", F, "Fan "},
      // Common words abbreviated, the distinguishing end kept.
      {"Temperature #1", T, "Temp #1"},
      {"Temperature 2", T, "Temp 2"},
      {"Drive Temperature 2", T, "Drive Temp 2"},
      {"temperature sensor", T, "temp sensor"},
      {"CPU Package Power", W, "CPU Pkg Pwr"},
      {"GPU Memory Clock", C, "GPU Mem Clk"},
      {"CPU Core Voltage", V, "CPU Core V"},
      {"CPU Die (average)", T, "CPU Die avg"},
      // The word the slot's kind says goes before anything else does.
      {"GPU Hot Spot Temperature", T, "GPU Hot Spot"},
      {"GPU Memory Junction Temperature", T, "GPU Mem Junc"},
      {"System Agent Voltage", V, "Sys Agent V"},
      {"System Agent Voltage Offset", V, "Sys Offset"},
      {"CPU Fan Speed", F, "CPU Fan"},
      {"Core 0 T0 Effective Clock", C, "Core0 T0 Eff"},
      // Numbers joined to their words.
      {"CPU #0 Core 3", T, "CPU0 Core3"},
      {"CPU #1 Core 11", T, "CPU1 Core11"},
      {"Chassis Fan 1", F, "Chassis Fan1"},
      {"CPU #1 / Core #2", T, "CPU1 / Core2"},
      // Then the words that say least: those between the first and the
      // last that hold no number, then from the left.
      {"Graphics card core", T, "GFX core"},
      {"CPU Core Voltage (SVI2 TFN)", V, "CPU SVI2 TFN"},
      {"CPU Core #1 Distance to TjMax", T, "Core1 TjMax"},
      {"CPU #0 Core 3 Load", Load, "Core3 Load"},
      {"CPU Multiplier", Quantity::Other, "CPU Mult"},
      {"Composite drive", T, "Compos drive"},
      // A word too long for the field is cut (two words: the first),
      // never inside a character.
      {"Supercalifragilistic", T, "Supercalifra"},
      {"Abcdefghijk\xC3\xA9xyz", T, "Abcdefghijk"},
      {"            blanks           ", T, "blanks"},
  };
  for (const Case& c : cases) {
    const std::string name = mbmbridge::ShortName(c.label, c.quantity);
    EXPECT_EQ(name, c.name) << c.label;
    if (std::strlen(c.label) > sensors::NameFieldSize) ExpectAName(name, c.label);
  }
}

SourceReading Reading(Quantity quantity, std::string label, std::string device,
                      std::string_view source = {}) {
  SourceReading reading;
  reading.quantity = quantity;
  reading.key = device + "/" + label + std::to_string(static_cast<int>(quantity));
  reading.label = std::move(label);
  reading.device = std::move(device);
  reading.source = source;
  return reading;
}

TEST(ShortName, AnyLabelGivesANameThatFits) {
  // Labels come from monitors: any bytes, blanks, numbers and brackets in
  // any order. Every name fits, ends in no blank, and the names of one
  // source and quantity differ however alike their labels are.
  std::mt19937 random(20270104);
  const std::string alphabet = "aZ09 #()/-_\xC3\xA9\xFF\t";
  std::vector<SourceReading> readings;
  for (int i = 0; i < 2000; ++i) {
    std::string label(random() % 40, ' ');
    for (char& c : label) c = alphabet[random() % alphabet.size()];
    if (i % 3 == 0) label = "Temperature Sensor #" + std::to_string(i % 7) + label.substr(0, 3);
    const std::string name = mbmbridge::ShortName(label, i % 2 == 0 ? T : Load);
    EXPECT_LE(name.size(), sensors::NameFieldSize) << label;
    if (label.size() <= sensors::NameFieldSize) {
      EXPECT_EQ(name, label);
    }
    if (label.size() > sensors::NameFieldSize && !name.empty()) {
      EXPECT_NE(name.back(), ' ') << label;
    }
    readings.push_back(Reading(i % 2 == 0 ? T : Load, label, "chip"));
  }
  const std::vector<std::string> names = mbmbridge::ReadingNames(readings, {});
  std::set<std::pair<Quantity, std::string>> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_LE(names[i].size(), sensors::NameFieldSize) << readings[i].label;
    EXPECT_TRUE(seen.insert({readings[i].quantity, names[i]}).second)
        << readings[i].label << ": " << names[i];
  }
}

TEST(ShortName, EqualLabelsOfOneSourceAreToldApart) {
  struct Case {
    const char* what;
    std::vector<SourceReading> readings;
    std::vector<std::string> names;
    const char* selection = "";
  };
  const std::vector<Case> cases = {
      {"two drives of one name: the second chip's number",
       {Reading(T, "Composite", "nvme"), Reading(T, "Composite", "nvme#2"), Reading(T, "Sensor 1", "nvme#2")},
       {"Composite", "Composite #2", "Sensor 1"}},
      {"the first drive gone: the second keeps its name apart from no one",
       {Reading(T, "Composite", "nvme#2")},
       {"Composite"}},
      {"the monitor's own devices: the count so far",
       {Reading(T, "Temperature", "Samsung SSD 970"), Reading(T, "Temperature", "WD Blue SN570"),
        Reading(T, "Temperature", "Crucial P5")},
       {"Temperature", "Temp #2", "Temp #3"}},
      {"cut equal, made apart in the bytes left",
       {Reading(T, "GPU Memory Junction Temperature", "GPU1"),
        Reading(T, "GPU Memory Junction Temperature", "GPU2")},
       {"GPU Mem Junc", "GPU Mem Ju#2"}},
      {"a number made would meet a label of the source: the next one",
       {Reading(T, "Temp", "a"), Reading(T, "Temp", "b"), Reading(T, "Temp #2", "c")},
       {"Temp", "Temp #3", "Temp #2"}},
      {"other sources and other kinds keep their own names",
       {Reading(T, "CPU Package", "Intel", "lhm"), Reading(T, "CPU Package", "Intel", "hwinfo"),
        Reading(W, "CPU Package", "Intel", "lhm"), Reading(C, "GPU Core", "GPU"),
        Reading(T, "GPU Core", "GPU")},
       {"CPU Package", "CPU Package", "CPU Package", "GPU Core", "GPU Core"}},
      {"a name of the user's is kept clear of",
       {Reading(T, "Chipset", "a"), Reading(T, "CPU", "b")},
       {"Chipset #2", "CPU"},
       "T 1 Chipset b CPU\n"},
  };
  for (const Case& c : cases) {
    mbmbridge::Selection selection;
    tools::Failure error;
    ASSERT_TRUE(bridgetest::ParseSelection(c.selection, selection, error)) << c.what << ": " << error.Text();
    const auto choice = mbmbridge::ChooseReadings(selection, c.readings);
    EXPECT_EQ(mbmbridge::ReadingNames(c.readings, choice), c.names) << c.what;
  }
}

// The names a host reads from the block's records, by kind and slot.
std::vector<std::string> BlockNames(const mbmbridge::SlotTable& table, sensors::SensorKind kind) {
  std::vector<std::string> names;
  for (const tools::SensorLine& record : mbmbridge::BlockRecords(table)) {
    if (record.kind == static_cast<std::uint8_t>(kind)) names.push_back(record.name);
  }
  while (!names.empty() && names.back().empty()) names.pop_back();
  return names;
}

TEST(ShortName, WhatAHostReadsFromTheBlock) {
  // Core Temp with two processors of twelve cores: every label the source
  // makes has a name that fits, and none of one kind twice.
  mbmbridge::SourceRound round =
      mbmbridge::ParseCoreTemp(shmtest::CoreTempImage(shmtest::CoreTempBoard(2, 12)));
  ASSERT_TRUE(round.present);
  std::set<std::pair<Quantity, std::string>> seen;
  const std::vector<std::string> names = mbmbridge::ReadingNames(round.readings, {});
  ASSERT_EQ(names.size(), round.readings.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ExpectAName(names[i], round.readings[i].label);
    EXPECT_TRUE(seen.insert({round.readings[i].quantity, names[i]}).second) << names[i];
  }

  // Through the slots: the user's name as the file gives it, blanks and all;
  // a name "-" takes the shortened label.
  mbmbridge::Selection selection;
  tools::Failure error;
  ASSERT_TRUE(bridgetest::ParseSelection("T 3 \"Mine \" * \"CPU #0 Core 2\"\nT 4 - * \"CPU #0 Core 3\"\n",
                                         selection, error))
      << error.Text();
  mbmbridge::SlotTable table;
  mbmbridge::PlaceReadings(table, selection, round.readings);
  const std::vector<std::string> temperatures = BlockNames(table, sensors::SensorKind::Temperature);
  const std::vector<std::string> wanted = {"CPU0 Core0", "CPU0 Core1", "Mine ",      "CPU0 Core3",
                                           "CPU0 Core4", "CPU0 Core5", "CPU0 Core6", "CPU0 Core7",
                                           "CPU0 Core8", "CPU0 Core9"};
  EXPECT_EQ(temperatures, wanted);
  EXPECT_EQ(BlockNames(table, sensors::SensorKind::Voltage), std::vector<std::string>{"CPU VID"});
  // The comment --list makes of a reading of no block kind names it so too.
  EXPECT_EQ(mbmbridge::BlockName("CPU #0 Core 3 Multiplier"), "Core3 Mult");
}

}  // namespace
