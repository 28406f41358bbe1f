#include <gtest/gtest.h>

#include <string>

#include "sensors/USensorSnapshot.h"
#include "support/SensorBlock.h"

namespace {

using sensors::SensorKind;
using testing_support::BlockBytes;

std::string Name(const sensors::SensorReading& r) {
  return {r.name, r.nameLength};
}

std::string TName(int i) {
  return std::string(1, 'T').append(std::to_string(i));
}

sensors::SensorSnapshot Filled(const BlockBytes& block) {
  sensors::SensorSnapshot snapshot;
  EXPECT_TRUE(sensors::FillSnapshot(block.bytes(), snapshot));
  return snapshot;
}

TEST(FillSnapshot, CopiesEachKindInBlockOrder) {
  BlockBytes block;
  block.Set(0, {1, "CPU", 45.5, 30.0, 52.25})
      .Set(3, {2, "Vcore", 1.35, 1.30, 1.40})
      .Set(7, {1, "System", 33.0, 28.0, 36.0})
      .Set(50, {2, "+12V", 12.1, 11.9, 12.2})
      .Set(60, {3, "CPU Fan", 2400, 2300, 2500})
      .Set(99, {4, "Core", 3600, 800, 4200});
  const auto snapshot = Filled(block);

  const auto& cpu = sensors::Slot(snapshot, SensorKind::Temperature, 1);
  EXPECT_EQ(Name(cpu), "CPU");
  EXPECT_EQ(cpu.current, 45.5);
  EXPECT_EQ(cpu.low, 30.0);
  EXPECT_EQ(cpu.high, 52.25);
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 2)), "System");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Voltage, 1)), "Vcore");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Voltage, 2)), "+12V");
  EXPECT_EQ(sensors::Slot(snapshot, SensorKind::Voltage, 2).high, 12.2);
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Fan, 1)), "CPU Fan");
  // The last record of the block is read.
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Clock, 1)), "Core");
  for (int n = 3; n <= 10; ++n) {
    const auto& empty = sensors::Slot(snapshot, SensorKind::Voltage, n);
    EXPECT_EQ(empty.nameLength, 0) << n;
    EXPECT_EQ(empty.current, 0.0);
    EXPECT_EQ(empty.low, 0.0);
    EXPECT_EQ(empty.high, 0.0);
  }
}

TEST(FillSnapshot, KeepsTheFirstTenOfAKindAndSkipsOtherCodes) {
  BlockBytes block;
  std::size_t at = 0;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = TName(i);
    block.Set(at++, {0, "zero", 1, 1, 1});
    block.Set(at++, {1, name, double(i), 0, 0});
    block.Set(at++, {5, "five", 2, 2, 2});
  }
  block.Set(at++, {255, "ff", 3, 3, 3});
  block.Set(at++, {3, "Fan", 1000, 0, 0});
  const auto snapshot = Filled(block);
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, n)), TName(n));
    EXPECT_EQ(sensors::Slot(snapshot, SensorKind::Temperature, n).current, double(n));
  }
  // Codes 0, 5 and 255 take no slot of any kind.
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Fan, 1)), "Fan");
  EXPECT_EQ(sensors::Slot(snapshot, SensorKind::Fan, 2).nameLength, 0);
  EXPECT_EQ(sensors::Slot(snapshot, SensorKind::Voltage, 1).nameLength, 0);
}

TEST(FillSnapshot, NameEndsAtFirstNulOrAfterTwelveBytes) {
  BlockBytes block;
  block.Set(0, {1, "ABCDEFGHIJKL", 0, 0, 0});  // all twelve bytes used, no NUL
  block.Set(1, {1, std::string_view("\0XYZ", 4), 0, 0, 0});
  block.Set(2, {1, std::string_view("ab\0cd", 5), 0, 0, 0});
  block.Set(3, {1, "\xE4\xF6\xFC", 0, 0, 0});
  // The byte after the name field is not part of the name.
  block.bytes()[sensors::RecordOffset(0) + 13] = std::byte{'!'};
  const auto snapshot = Filled(block);
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 1)), "ABCDEFGHIJKL");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 2)), "");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 3)), "ab");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 4)), "\xE4\xF6\xFC");
}

TEST(FillSnapshot, ValuesAreCopiedBitForBit) {
  const double nan = std::bit_cast<double>(0x7FF800000000ABCDULL);
  BlockBytes block;
  block.Set(0, {2, "odd", nan, -0.0, 5e-324});
  const auto snapshot = Filled(block);
  const auto& slot = sensors::Slot(snapshot, SensorKind::Voltage, 1);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.current), 0x7FF800000000ABCDULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.low), 0x8000000000000000ULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.high), 1ULL);
}

TEST(FillSnapshot, ReplacesAnEarlierSnapshotAndLeavesItForAShortBlock) {
  BlockBytes first;
  first.Fill({{1, "A", 1, 1, 1}, {1, "B", 2, 2, 2}});
  sensors::SensorSnapshot snapshot = Filled(first);

  BlockBytes second;
  second.Fill({{1, "C", 3, 3, 3}});
  ASSERT_TRUE(sensors::FillSnapshot(second.bytes(), snapshot));
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 1)), "C");
  EXPECT_EQ(sensors::Slot(snapshot, SensorKind::Temperature, 2).nameLength, 0);

  BlockBytes shortBlock(sensors::BlockSize - 1);
  EXPECT_FALSE(sensors::FillSnapshot(shortBlock.bytes(), snapshot));
  EXPECT_FALSE(sensors::FillSnapshot({}, snapshot));
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 1)), "C");
}

}  // namespace
