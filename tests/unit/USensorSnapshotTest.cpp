#include <gtest/gtest.h>

#include <string>

#include "sensors/USensorSnapshot.h"
#include "support/UBlockImage.h"

namespace {

using sensors::SensorKind;
using testing_support::BlockImage;
using testing_support::BlockImageAt;
using testing_support::Sensor;
using Bytes = std::vector<std::byte>;

std::string Name(const sensors::SensorReading& r) {
  return {r.name, r.nameLength};
}

std::string TName(int i) {
  return std::string(1, 'T').append(std::to_string(i));
}

sensors::SensorSnapshot Filled(const Bytes& block) {
  sensors::SensorSnapshot snapshot;
  EXPECT_TRUE(sensors::FillSnapshot(block, snapshot));
  return snapshot;
}

TEST(FillSnapshot, CopiesEachKindInBlockOrder) {
  const auto snapshot = Filled(BlockImageAt({
      {0, {1, "CPU", 45.5, 30.0, 52.25}},
      {3, {2, "Vcore", 1.35, 1.30, 1.40}},
      {7, {1, "System", 33.0, 28.0, 36.0}},
      {50, {2, "+12V", 12.1, 11.9, 12.2}},
      {60, {3, "CPU Fan", 2400, 2300, 2500}},
      {99, {4, "Core", 3600, 800, 4200}},
  }));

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
  std::vector<Sensor> sensors;
  for (int i = 1; i <= 12; ++i) {
    sensors.push_back({0, "zero", 1, 1, 1});
    sensors.push_back({1, TName(i), double(i), 0, 0});
    sensors.push_back({5, "five", 2, 2, 2});
  }
  sensors.push_back({255, "ff", 3, 3, 3});
  sensors.push_back({3, "Fan", 1000, 0, 0});
  const auto snapshot = Filled(BlockImage(sensors));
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
  Bytes block = BlockImage({
      {1, "ABCDEFGHIJKL", 0, 0, 0},  // all twelve bytes used, no NUL
      {1, std::string("\0XYZ", 4), 0, 0, 0},
      {1, std::string("ab\0cd", 5), 0, 0, 0},
      {1, "\xE4\xF6\xFC", 0, 0, 0},
  });
  // The byte after the name field is not part of the name.
  block[sensors::RecordOffset(0) + 13] = std::byte{'!'};
  const auto snapshot = Filled(block);
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 1)), "ABCDEFGHIJKL");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 2)), "");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 3)), "ab");
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 4)), "\xE4\xF6\xFC");
}

TEST(FillSnapshot, ValuesAreCopiedBitForBit) {
  const double nan = std::bit_cast<double>(0x7FF800000000ABCDULL);
  const auto snapshot = Filled(BlockImage({{2, "odd", nan, -0.0, 5e-324}}));
  const auto& slot = sensors::Slot(snapshot, SensorKind::Voltage, 1);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.current), 0x7FF800000000ABCDULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.low), 0x8000000000000000ULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.high), 1ULL);
}

TEST(FillSnapshot, ReplacesAnEarlierSnapshotAndLeavesItForAShortBlock) {
  sensors::SensorSnapshot snapshot = Filled(BlockImage({{1, "A", 1, 1, 1}, {1, "B", 2, 2, 2}}));

  ASSERT_TRUE(sensors::FillSnapshot(BlockImage({{1, "C", 3, 3, 3}}), snapshot));
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 1)), "C");
  EXPECT_EQ(sensors::Slot(snapshot, SensorKind::Temperature, 2).nameLength, 0);

  EXPECT_FALSE(sensors::FillSnapshot(Bytes(sensors::BlockSize - 1), snapshot));
  EXPECT_FALSE(sensors::FillSnapshot({}, snapshot));
  EXPECT_EQ(Name(sensors::Slot(snapshot, SensorKind::Temperature, 1)), "C");
}

}  // namespace
