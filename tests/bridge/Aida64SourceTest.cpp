// The AIDA64 parser against texts built from the layout facts: a running
// monitor's values in their classes, the text cut at every length or ended
// by a NUL, values that are no numbers, hostile markup, and a kept round.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "support/UCountingNew.h"
#include "support/UShmSourceImages.h"

namespace {

using bridgetest::BlockReadings;
using bridgetest::ExpectReadings;
using bridgetest::OtherReadings;
using mbmbridge::ParseAida64;
using mbmbridge::Quantity;
using mbmbridge::SourceRound;
using shmtest::Aida64Image;
using shmtest::Aida64Text;
using shmtest::AidaValue;

SourceRound Parse(const std::string& text) {
  return ParseAida64(Aida64Image(text));
}

// One value of every class the monitor writes, in its order.
const std::vector<AidaValue> Board = {
    {"sys", "SDATE", "Date", "2023/8/3"},
    {"sys", "SCPUCLK", "CPU Clock", "3600"},
    {"sys", "SCC-1-1", "CPU Core #1 Clock", "4300.5"},
    {"sys", "SCPUMUL", "CPU Multiplier", "36"},
    {"sys", "SMEMCLK", "Memory Clock", "1600"},
    {"sys", "SMEMSPEED", "Memory Speed", "DDR5-6400"},
    {"sys", "SGPU1MEMCLK", "GPU Memory Clock", "21002"},
    {"sys", "SCPUUTI", "CPU Utilization", "12"},
    {"temp", "TCPU", "CPU", "45"},
    {"temp", "TGPU1DIO", "GPU Diode", "-3.5"},
    {"fan", "FCPU", "CPU", "1250"},
    {"duty", "DGPU1", "GPU", "30"},
    {"volt", "VCPU", "CPU Core", "1.232"},
    {"volt", "VN12V", "-12 V", "-12.096"},
    {"curr", "CCPU", "CPU", "164.00"},
    {"pwr", "PCPUPKG", "CPU Package", "85.52"},
};

const std::vector<mbmbridge::SourceReading> BoardReadings = {
    {Quantity::Clock, "CPU Clock", "sys", "SCPUCLK", 3600},
    {Quantity::Clock, "CPU Core #1 Clock", "sys", "SCC-1-1", 4300.5},
    {Quantity::Clock, "Memory Clock", "sys", "SMEMCLK", 1600},
    {Quantity::Clock, "GPU Memory Clock", "sys", "SGPU1MEMCLK", 21002},
    {Quantity::Temperature, "CPU", "temp", "TCPU", 45},
    {Quantity::Temperature, "GPU Diode", "temp", "TGPU1DIO", -3.5},
    {Quantity::Fan, "CPU", "fan", "FCPU", 1250},
    {Quantity::Voltage, "CPU Core", "volt", "VCPU", 1.232},
    {Quantity::Voltage, "-12 V", "volt", "VN12V", -12.096},
};

TEST(Aida64Source, TemperaturesVoltagesFansAndClocksAsReadingsTheRestApartWithTheirClass) {
  const SourceRound round = Parse(Aida64Text(Board));
  ExpectReadings(round, BoardReadings);
  // The date and the memory speed are no numbers: in neither list.
  const std::vector<std::pair<std::string, std::string>> others = {
      {"sys", "SCPUMUL"}, {"sys", "SCPUUTI"}, {"duty", "DGPU1"}, {"curr", "CCPU"}, {"pwr", "PCPUPKG"}};
  const std::vector<mbmbridge::SourceReading> got = OtherReadings(round);
  ASSERT_EQ(got.size(), others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(got[i].what, others[i].first);
    EXPECT_EQ(got[i].key, others[i].second);
  }
  EXPECT_EQ(got[4].label, "CPU Package");
  EXPECT_DOUBLE_EQ(got[4].current, 85.52);
}

TEST(Aida64Source, WhichSysIdsAreClocks) {
  for (const char* id :
       {"SCPUCLK", "SCC-1-1", "SCC-2-16", "SNBCLK", "SMEMCLK", "SGPU1CLK", "SGPU2MEMCLK", "SCPUFSB"}) {
    EXPECT_TRUE(mbmbridge::IsAida64ClockId(id)) << id;
  }
  for (const char* id :
       {"SCPUMUL", "SNBMUL", "SDRAMFSB", "SMEMSPEED", "SCPUUTI", "TCPUCLK", "CLK", "SCLK", ""}) {
    EXPECT_FALSE(mbmbridge::IsAida64ClockId(id)) << id;
  }
}

TEST(Aida64Source, ATextCutAnywhereGivesTheElementsClosedBeforeTheCut) {
  const std::string text = Aida64Text(Board);
  // Where each reading's element ends, in the text.
  std::vector<std::size_t> ends;
  for (const mbmbridge::SourceReading& e : BoardReadings) {
    const std::size_t key = text.find(std::string("<id>") + e.key + "</id>");
    ends.push_back(text.find(std::string("</") + e.device + ">", key) + std::string(e.device).size() + 3);
  }
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::vector<mbmbridge::SourceReading> closed;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (ends[i] <= cut) closed.push_back(BoardReadings[i]);
    }
    SCOPED_TRACE("cut at " + std::to_string(cut) + ": ..." + text.substr(cut > 20 ? cut - 20 : 0, 20));
    // Cut without a NUL, as the end of a view, and with one.
    ExpectReadings(ParseAida64(std::as_bytes(std::span(text.data(), cut))), closed);
    std::string withNul = text;
    withNul[cut == text.size() ? cut - 1 : cut] = '\0';
    if (cut < text.size()) ExpectReadings(Parse(withNul), closed);
  }
}

TEST(Aida64Source, TheTextEndsAtItsFirstNulWhateverFollows) {
  const std::string first = Aida64Text({{"temp", "TCPU", "CPU", "45"}});
  const std::string after = Aida64Text({{"temp", "THDD1", "Disk", "30"}});
  const SourceRound round = Parse(first + std::string(1, '\0') + after);
  ASSERT_EQ(BlockReadings(round).size(), 1u);
  EXPECT_EQ(BlockReadings(round)[0].key, "TCPU");

  // An empty mapping (the monitor has not written yet): present, no readings.
  const SourceRound empty = ParseAida64(std::vector<std::byte>(4096, std::byte{0}));
  EXPECT_TRUE(empty.present);
  EXPECT_TRUE(BlockReadings(empty).empty());
  EXPECT_TRUE(OtherReadings(empty).empty());
}

TEST(Aida64Source, OnlyAWholeFiniteNumberIsAValue) {
  struct Case {
    const char* value;
    bool taken;
    double current;
  };
  const Case cases[] = {
      {"45", true, 45},    {" 45 ", true, 45}, {"-0.5", true, -0.5}, {"1e3", true, 1000},
      {".5", true, 0.5},   {"", false, 0},     {"45,5", false, 0},   {"4 5", false, 0},
      {"+5", false, 0},    {"0x10", false, 0}, {"nan", false, 0},    {"inf", false, 0},
      {"1e999", false, 0}, {"45C", false, 0},  {"-", false, 0},      {"02:56:46", false, 0},
  };
  for (const Case& c : cases) {
    const SourceRound round = Parse(Aida64Text({{"temp", "TCPU", "CPU", c.value}}));
    ASSERT_TRUE(round.present);
    EXPECT_EQ(BlockReadings(round).size(), c.taken ? 1u : 0u) << '"' << c.value << '"';
    if (c.taken && !BlockReadings(round).empty()) {
      EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, c.current) << c.value;
    }
  }
}

TEST(Aida64Source, MarkupThatIsNoValueGivesNothingAndSpoilsNoNeighbour) {
  const std::string good = Aida64Text({{"temp", "TCPU", "CPU", "45"}});
  const std::string tail = Aida64Text({{"fan", "FCPU", "CPU", "900"}});
  const char* const hostile[] = {
      "<temp><label>No id</label><value>1</value></temp>",
      "<temp><id>TNOVALUE</id><label>No value</label></temp>",
      "<temp><value>1</value><id>TLATE</temp>",  // the id is not closed inside
      "</temp>",
      "garbage < > << <> <1 <Temp>x</Temp> <t e m p>",
      "<averyveryverylongname><id>X</id><value>1</value></averyveryverylongname>",
      "<id>TTOP</id><value>3</value>",
      "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<",
  };
  for (const char* h : hostile) {
    const SourceRound round = Parse(std::string(good).append(h).append(tail));
    ASSERT_TRUE(round.present) << h;
    ASSERT_EQ(BlockReadings(round).size(), 2u) << h;
    EXPECT_EQ(BlockReadings(round)[0].key, "TCPU") << h;
    EXPECT_EQ(BlockReadings(round)[1].key, "FCPU") << h;
    EXPECT_TRUE(OtherReadings(round).empty()) << h;
  }
  // A class the parser does not know is another kind, kept with its class.
  const SourceRound unknown =
      Parse(good + "<flow><id>WFLOW</id><label>Flow</label><value>2.5</value></flow>");
  ASSERT_EQ(OtherReadings(unknown).size(), 1u);
  EXPECT_EQ(OtherReadings(unknown)[0].what, "flow");
  // An element never closed ends the text there: the rest is inside it.
  for (const char* open : {"<temp><id>TOPEN</id><value>1</value>", "<pwr>"}) {
    const SourceRound cut = Parse(std::string(good).append(open).append(tail));
    ASSERT_EQ(BlockReadings(cut).size(), 1u) << open;
    EXPECT_EQ(BlockReadings(cut)[0].key, "TCPU");
    EXPECT_TRUE(OtherReadings(cut).empty());
  }
}

TEST(Aida64Source, ARoundKeptFromTheLastIsRefilledWithoutAHeapAllocation) {
  const std::vector<std::byte> large = Aida64Image(Aida64Text(shmtest::Aida64Board(500)));
  const std::vector<std::byte> small = Aida64Image(Aida64Text(Board));
  SourceRound round;
  ParseAida64(large, round);
  const std::size_t values = round.readings.size();
  EXPECT_EQ(values, 500u);
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = testing_support::AllocationCount();
    ParseAida64(large, round);
    if (testing_support::AllocationsCounted()) {  // not under ThreadSanitizer
      EXPECT_EQ(testing_support::AllocationCount() - before, 0u) << "pass " << pass;
    }
  }
  ParseAida64(small, round);  // fewer: the rest of the last round goes
  ExpectReadings(round, BoardReadings);
  EXPECT_EQ(OtherReadings(round).size(), 5u);
}

}  // namespace
