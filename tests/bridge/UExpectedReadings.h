// The check the source parsers' tests share: a round present with exactly
// these readings, in this order, none with a lowest or highest (the sources
// that keep none).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mbmbridge/base/USourceReading.h"

namespace bridgetest {

struct ExpectedReading {
  sensors::SensorKind kind;
  const char* label;
  const char* device;
  const char* key;
  double current;
};

inline void ExpectReadings(const mbmbridge::SourceRound& round,
                           const std::vector<ExpectedReading>& expected) {
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(round.readings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(round.readings[i].kind, expected[i].kind);
    EXPECT_EQ(round.readings[i].label, expected[i].label);
    EXPECT_EQ(round.readings[i].device, expected[i].device);
    EXPECT_EQ(round.readings[i].key, expected[i].key);
    EXPECT_DOUBLE_EQ(round.readings[i].current, expected[i].current);
    EXPECT_FALSE(round.readings[i].low || round.readings[i].high);
  }
}

}  // namespace bridgetest
