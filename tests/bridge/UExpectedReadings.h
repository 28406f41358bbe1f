// What the sources' tests share to look at readings: a reading printed as
// gtest shows a failed comparison, the readings of a round split by
// quantity, and the check that a round is present with exactly these
// readings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

inline const char* QuantityName(Quantity quantity) {
  static constexpr const char* Names[] = {"temperature", "voltage", "fan",  "clock",
                                          "power",       "current", "load", "other"};
  return Names[static_cast<std::size_t>(quantity)];
}

inline void PrintTo(const SourceReading& reading, std::ostream* out) {
  auto value = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("none"); };
  *out << "{" << QuantityName(reading.quantity);
  if (!reading.what.empty() || !reading.unit.empty())
    *out << " [" << reading.what << ", " << reading.unit << "]";
  *out << " \"" << reading.device << "\" / \"" << reading.label << "\" key \"" << reading.key << "\" "
       << reading.current << " low " << value(reading.low) << " high " << value(reading.high);
  if (!reading.source.empty()) *out << " of " << reading.source;
  *out << "}";
}

}  // namespace mbmbridge

namespace bridgetest {

// A reading of one of the block's quantities, keyed by its device and label.
inline mbmbridge::SourceReading BlockReading(sensors::SensorKind kind, const std::string& device,
                                             const std::string& label, double current = 40) {
  mbmbridge::SourceReading reading;
  reading.quantity = mbmbridge::QuantityOf(kind);
  reading.device = device;
  reading.label = label;
  reading.key = device + "/" + label;
  reading.current = current;
  return reading;
}

// A reading of a quantity the block has no kind for, as a source gives it.
inline mbmbridge::SourceReading OtherReading(mbmbridge::Quantity quantity, std::string_view what,
                                             std::string_view unit, std::string_view label,
                                             std::string_view device, std::string_view key, double current) {
  mbmbridge::SourceReading reading;
  reading.quantity = quantity;
  reading.what = what;
  reading.unit = unit;
  reading.label = label;
  reading.device = device;
  reading.key = key;
  reading.current = current;
  return reading;
}

// The readings of a round of the block's quantities, or of the others, in
// their order.
inline std::vector<mbmbridge::SourceReading> BlockReadings(const mbmbridge::SourceRound& round) {
  std::vector<mbmbridge::SourceReading> readings;
  std::copy_if(round.readings.begin(), round.readings.end(), std::back_inserter(readings),
               [](const mbmbridge::SourceReading& r) { return mbmbridge::IsBlockQuantity(r.quantity); });
  return readings;
}

inline std::vector<mbmbridge::SourceReading> OtherReadings(const mbmbridge::SourceRound& round) {
  std::vector<mbmbridge::SourceReading> readings;
  std::copy_if(round.readings.begin(), round.readings.end(), std::back_inserter(readings),
               [](const mbmbridge::SourceReading& r) { return !mbmbridge::IsBlockQuantity(r.quantity); });
  return readings;
}

// A round present whose readings of the block's quantities are exactly
// these, in this order (none with a lowest or highest unless given).
inline void ExpectReadings(const mbmbridge::SourceRound& round,
                           const std::vector<mbmbridge::SourceReading>& expected) {
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round), expected);
}

// The same for its readings of the other quantities.
inline void ExpectOthers(const mbmbridge::SourceRound& round,
                         const std::vector<mbmbridge::SourceReading>& expected) {
  EXPECT_EQ(OtherReadings(round), expected);
}

// Each reading of a round as one short line, kind letter (or unit for a
// quantity the block has no kind for), label and value: "T CPU 45", "% CPU 50".
inline std::vector<std::string> ReadingLines(const mbmbridge::SourceRound& round) {
  std::vector<std::string> lines;
  for (const auto& reading : round.readings) {
    const auto kind = mbmbridge::BlockKind(reading.quantity);
    char value[32];
    std::snprintf(value, sizeof value, "%g", reading.current);
    lines.push_back((kind ? std::string(1, sensors::KindLetter(*kind)) : reading.unit) + " " + reading.label +
                    " " + value);
  }
  return lines;
}

}  // namespace bridgetest
