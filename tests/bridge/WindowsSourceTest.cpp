// The fill of a round from Windows' counters: temperatures from Kelvin,
// clocks from the performance and the nominal clock, the order and labels
// of the processors, what is left out, and the absent rounds, over values
// as the reader hands them on (the reader against a stand-in pdh.dll is
// WindowsReaderTest.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/windows/UWindowsSource.h"
#include "support/UCountingNew.h"

namespace {

using mbmbridge::Absence;
using mbmbridge::CounterInstance;
using mbmbridge::CounterState;
using mbmbridge::Quantity;
using mbmbridge::SourceRound;
using mbmbridge::WindowsCounters;

std::vector<CounterInstance> Instances(std::initializer_list<std::pair<std::string_view, double>> values) {
  std::vector<CounterInstance> instances;
  for (const auto& [name, value] : values) {
    CounterInstance& instance = instances.emplace_back();
    instance.SetName(name);
    instance.valid = true;
    instance.value = value;
  }
  return instances;
}

using bridgetest::ReadingLines;

WindowsCounters BothRead(std::vector<CounterInstance>& zones, std::vector<CounterInstance>& cpus,
                         double mhz) {
  WindowsCounters counters;
  counters.zones = {CounterState::Read, zones};
  counters.processors = {CounterState::Read, cpus};
  counters.nominalMhz = mhz;
  return counters;
}

TEST(WindowsSource, ZonesInCelsiusThenTheWholeCpuAndEachProcessorAsClocksThenTheirPerformance) {
  std::vector<CounterInstance> zones = Instances({{"\\_TZ.CPUZ", 318.15}, {"\\_TZ.GPUZ", 300.65}});
  // As PDH may list them: by name, a group's total among them, the whole last.
  std::vector<CounterInstance> cpus = Instances({{"0,0", 110},
                                                 {"0,1", 100},
                                                 {"0,10", 50},
                                                 {"0,2", 75},
                                                 {"0,_Total", 90},
                                                 {"1,0", 25},
                                                 {"_Total", 90},
                                                 {"odd", 10}});
  cpus[3].valid = false;  // no valid data for 0,2 this round
  WindowsCounters counters = BothRead(zones, cpus, 3000);
  SourceRound round;
  mbmbridge::FillWindowsRound(counters, round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(
      ReadingLines(round),
      (std::vector<std::string>{"T \\_TZ.CPUZ 45", "T \\_TZ.GPUZ 27.5", "C CPU 2700", "C CPU 0 3300",
                                "C CPU 1 3000", "C CPU 10 1500", "C CPU 1:0 750", "C odd 300", "% CPU 90",
                                "% CPU 0 110", "% CPU 1 100", "% CPU 10 50", "% CPU 1:0 25", "% odd 10"}));
  EXPECT_EQ(round.readings[0].device, "Thermal Zone Information");
  EXPECT_EQ(round.readings[0].key, "zone/\\_TZ.CPUZ");
  EXPECT_EQ(round.readings[2].device, "Processor Information");
  EXPECT_EQ(round.readings[2].key, "cpu/_Total");
  EXPECT_EQ(round.readings[3].key, "cpu/0,0");
  EXPECT_EQ(round.readings[8].what, "performance");
  EXPECT_TRUE(round.note.empty()) << round.note;
}

TEST(WindowsSource, RefillsAKeptRoundWithoutAnAllocation) {
  std::vector<CounterInstance> zones = Instances({{"\\_TZ.THERMAL_ZONE_OF_THE_CPU", 318.15}});
  std::vector<CounterInstance> cpus = Instances({{"0,1", 100}, {"0,0", 110}, {"_Total", 105}});
  WindowsCounters counters = BothRead(zones, cpus, 3000);
  SourceRound round;
  mbmbridge::FillWindowsRound(counters, round);
  ASSERT_TRUE(round.present) << round.why;
  cpus[0].value = 90;
  const std::uint64_t before = testing_support::AllocationCount();
  mbmbridge::FillWindowsRound(counters, round);
  if (testing_support::AllocationsCounted()) {  // not under ThreadSanitizer
    EXPECT_EQ(testing_support::AllocationCount() - before, 0u);
  }
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(round.readings.size(), 7u);
}

// What the round is when the counters are not all there or not all read.
TEST(WindowsSource, LeavesOutWhatACounterCannotGiveAndIsAbsentOnlyWhenNoneIsThereOrOneFails) {
  std::vector<CounterInstance> zones = Instances({{"\\_TZ.CPUZ", 318.15}});
  std::vector<CounterInstance> cpus = Instances({{"_Total", 50}});
  struct Case {
    const char* what;
    CounterState zones, cpus;
    std::optional<double> mhz;
    bool present;
    Absence absence;
    std::vector<std::string> lines;
    std::string_view said;  // in `why` when absent, in `note` when present ("" for none)
  };
  const Case cases[] = {
      {"no thermal zones",
       CounterState::Missing,
       CounterState::Read,
       2000,
       true,
       {},
       {"C CPU 1000", "% CPU 50"},
       ""},
      {"no processors", CounterState::Read, CounterState::Missing, 2000, true, {}, {"T \\_TZ.CPUZ 45"}, ""},
      {"the processors' first collection",
       CounterState::Read,
       CounterState::NoData,
       2000,
       true,
       {},
       {"T \\_TZ.CPUZ 45"},
       ""},
      {"no nominal clock",
       CounterState::Read,
       CounterState::Read,
       std::nullopt,
       true,
       {},
       {"T \\_TZ.CPUZ 45", "% CPU 50"},
       "no nominal clock (no ~MHz under HKEY_LOCAL_MACHINE\\HARDWARE"},
      {"neither counter",
       CounterState::Missing,
       CounterState::Missing,
       2000,
       false,
       Absence::NotThere,
       {},
       "neither \\Thermal Zone Information(*)\\Temperature nor \\Processor Information(*)\\% Processor "
       "Performance is there"},
      {"too many zones",
       CounterState::TooMany,
       CounterState::Read,
       2000,
       false,
       Absence::Malformed,
       {},
       "\\Thermal Zone Information(*)\\Temperature: said why"},
      {"PDH failing for the processors",
       CounterState::Read,
       CounterState::Failed,
       2000,
       false,
       Absence::Failed,
       {},
       "\\Processor Information(*)\\% Processor Performance: said why"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowsCounters counters;
    counters.zones = {
        c.zones, c.zones == CounterState::Read ? std::span(zones) : std::span<CounterInstance>(), "said why"};
    counters.processors = {
        c.cpus, c.cpus == CounterState::Read ? std::span(cpus) : std::span<CounterInstance>(), "said why"};
    counters.nominalMhz = c.mhz;
    // Into a round that held readings and a note before.
    SourceRound round;
    round.readings.resize(3);
    round.note = "an older note";
    mbmbridge::FillWindowsRound(counters, round);
    EXPECT_EQ(round.present, c.present) << round.why;
    EXPECT_EQ(ReadingLines(round), c.lines);
    if (c.present) {
      EXPECT_TRUE(round.why.empty());
      EXPECT_EQ(round.note.substr(0, c.said.size()), c.said);
      EXPECT_EQ(round.note.empty(), c.said.empty()) << round.note;
    } else {
      EXPECT_EQ(round.absence, c.absence);
      EXPECT_EQ(round.why, c.said);
    }
  }
}

}  // namespace
