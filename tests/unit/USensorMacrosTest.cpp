// The sensor macros against blocks in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macros/UMacroDispatcher.h"
#include "macros/USensorMacros.h"
#include "sensors/USensorSnapshot.h"
#include "support/UBlockImage.h"
#include "support/UBlockSources.h"
#include "support/UTestProvider.h"

namespace {

using testing_support::BlockImage;
using testing_support::TestProvider;
using Bytes = std::vector<std::byte>;

using Reads = std::vector<std::string>;

// The block the evaluations read; empty: no monitor.
std::span<const std::byte> gBlock;
char gSeparator = '.';

std::string Eval(std::string_view macro, const std::vector<std::string>& params, Reads* reads = nullptr) {
  TestProvider result;
  TestProvider provider(params);
  macros::ExecMacro(testing_support::MemoryEnvironment(&gBlock, gSeparator), macro.data(),
                    static_cast<std::int32_t>(macro.size()), &result, &provider);
  EXPECT_EQ(provider.refs, 0);
  if (reads != nullptr) *reads = provider.Reads();
  return std::string(result.Result());
}

Bytes Board() {
  return BlockImage({
      {1, "CPU", 45.5, 30.0, 47.2},
      {2, "Vcore", 1.35, 1.125, 1.625},
      {1, "System", 44.5, 28.0, 36.0},
      {3, "CPU Fan", 2400.4, 2300, 2512.5},
      {2, "-12V", -12.0, -12.1, -11.9},
      {4, "CPU Clock", 3600.0, 800.0, 4200.0},
      {0, "ignored", 1, 2, 3},
      {1, "ABCDEFGHIJKL", 41.5, 40.5, 99.7},
  });
}

class SensorMacros : public ::testing::Test {
 protected:
  // Publishes `block` to the evaluations until the test ends.
  void Publish(Bytes block) {
    board_ = std::move(block);
    gBlock = board_;
  }
  void TearDown() override {
    gBlock = {};
    gSeparator = '.';
  }

 private:
  Bytes board_;
};

TEST_F(SensorMacros, AbsentMonitorGivesPlaceholderWithoutReadingParameters) {
  Reads reads;
  EXPECT_EQ(Eval("MBMSENSORVAL", {"2", "T", "H"}, &reads), "---");
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(Eval("MBMSENSORNAME", {"1", "T"}, &reads), "---");
  EXPECT_TRUE(reads.empty());
}

TEST_F(SensorMacros, ParametersAreReadInTheirOrder) {
  Publish(Board());
  Reads reads;
  EXPECT_EQ(Eval("MBMSENSORVAL", {"2", "T", "H"}, &reads), "36");
  EXPECT_EQ(reads, (Reads{"FetchInteger(0)", "FetchData(2,1)", "FetchData(1,1)"}));
  EXPECT_EQ(Eval("mbmsensorname", {"2", "T"}, &reads), "System");
  EXPECT_EQ(reads, (Reads{"FetchInteger(0)", "FetchData(1,1)"}));
}

TEST_F(SensorMacros, ValuesAndNames) {
  Publish(Board());
  struct Case {
    std::vector<std::string> params;
    std::string text;
  };
  const Case values[] = {
      {{"1", "T"}, "46"},                                          // absent selector: current; 45.5 to even
      {{"2", "T", "C"}, "44"},                                     // 44.5 to even
      {{"3", "T", "L"}, "40"},                                     // 40.5
      {{"3", "T", "H"}, "100"},                                    // 99.7
      {{"3", "T", "h"}, "42"},                                     // lower-case selector: current, 41.5
      {{"1", "V"}, "1.35"},        {{"1", "V", "L"}, "1.13"},      // 1.125 half away from zero
      {{"1", "V", "H"}, "1.63"},   {{"2", "V", "Low"}, "-12.10"},  // only the first byte counts
      {{"2", "V", "H"}, "-11.90"}, {{"1", "F"}, "2400"},
      {{"1", "F", "H"}, "2512"},   {{"1", "C", "H"}, "4200"},
      {{"1", "t"}, "---"},                              // kind letters are case-sensitive
      {{"1", "X"}, "---"},         {{"1"}, "---"},      // absent kind: a space
      {{"4", "V"}, "0.00"},                             // empty slot
      {{"4", "T", "H"}, "0"},      {{"0", "T"}, "46"},  // out of 1 to 10: slot 1
      {{"-3", "T"}, "46"},         {{"11", "T"}, "46"},
      {{"10", "T"}, "0"},          {{}, "---"},
  };
  for (const Case& c : values) {
    EXPECT_EQ(Eval("MBMSENSORVAL", c.params), c.text) << ::testing::PrintToString(c.params);
  }
  const Case names[] = {
      {{"1", "T"}, "CPU"},     {{"3", "T"}, "ABCDEFGHIJKL"}, {{"2", "V"}, "-12V"},
      {{"1", "F"}, "CPU Fan"}, {{"1", "C"}, "CPU Clock"},    {{"4", "V"}, ""},
      {{"99", "V"}, "Vcore"},  {{"1", "v"}, "---"},          {{"1"}, "---"},
  };
  for (const Case& c : names) {
    EXPECT_EQ(Eval("MBMSENSORNAME", c.params), c.text) << ::testing::PrintToString(c.params);
  }
}

TEST_F(SensorMacros, VoltagesUseTheSeparatorReadAtLoad) {
  Publish(Board());
  gSeparator = ',';
  EXPECT_EQ(Eval("MBMSENSORVAL", {"1", "V"}), "1,35");
  EXPECT_EQ(Eval("MBMSENSORVAL", {"4", "V"}), "0,00");
  EXPECT_EQ(Eval("MBMSENSORVAL", {"1", "T"}), "46");
}

TEST_F(SensorMacros, NullParameterProviderReadsAsAbsentParameters) {
  Publish(Board());
  TestProvider result;
  macros::ExecMacro(testing_support::MemoryEnvironment(&gBlock), "MBMSENSORVAL", 12, &result, nullptr);
  EXPECT_EQ(result.Result(), "---");
}

TEST(ReadSensorBlock, AbsentShortAndPresentBlocks) {
  const Bytes earlier = BlockImage({{1, "Kept", 1, 2, 3}});
  sensors::SensorSnapshot snapshot;
  ASSERT_TRUE(sensors::FillSnapshot(earlier, snapshot));
  const auto firstName = [&] {
    return std::string(snapshot.tables[0][0].name, snapshot.tables[0][0].nameLength);
  };

  std::span<const std::byte> bytes;
  const sensors::BlockSource source = sensors::MemoryBlockSource(&bytes);
  EXPECT_FALSE(sensors::ReadSensorBlock(source, snapshot));
  EXPECT_EQ(firstName(), "Kept");

  const Bytes tiny = BlockImage({{1, "Short", 1, 1, 1}}, sensors::BlockSize - 1);
  bytes = tiny;
  EXPECT_FALSE(sensors::ReadSensorBlock(source, snapshot));
  EXPECT_EQ(firstName(), "Kept");

  const Bytes board = Board();
  bytes = board;
  EXPECT_TRUE(sensors::ReadSensorBlock(source, snapshot));
  EXPECT_EQ(firstName(), "CPU");
}

}  // namespace
