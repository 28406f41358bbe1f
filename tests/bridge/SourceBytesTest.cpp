// Every source that parses the bytes of a monitor's mapping, through one
// suite over their descriptors: any bytes are safe, absent -> present ->
// absent in a round kept from cycle to cycle, its buffers and keys kept
// between rounds. A new parser of bytes gets these by its row below; its
// own tests are what is particular to it.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "support/UHwinfoImage.h"
#include "support/UShmSourceImages.h"

namespace {

using mbmbridge::SourceRound;
using Bytes = std::vector<std::byte>;

struct BytesSource {
  const mbmbridge::SourceDescriptor* descriptor;
  void (*parse)(std::span<const std::byte>, SourceRound&);
  Bytes present;  // a monitor's mapping with readings and other readings
  Bytes absent;   // a mapping the source is absent for
};

Bytes HwinfoBoard(std::uint32_t signature) {
  namespace ht = hwinfotest;
  return ht::BuildImage({.signature = signature},
                        {{0xF0000100, 0, "CPU [#0]", ""}, {0xF0004000, 1, "Nuvoton NCT6798D", "Mainboard"}},
                        {{ht::Temperature, 0, 0x1000000, "CPU Package", "", "C", 45.5, 30, 71, 40},
                         {ht::Voltage, 1, 0x2000001, "Vcore", "", "V", 1.232, 0.7, 1.4, 1.1},
                         {ht::Power, 0, 0x5000000, "CPU Package Power", "", "W", 25, 5, 120, 30},
                         {ht::Fan, 1, 0x3000000, "CPU", "CPU Fan", "RPM", 1250, 0, 2400, 1000}});
}

Bytes AfterburnerBoard(std::uint32_t signature) {
  shmtest::AbLayout layout;
  layout.signature = signature;
  return shmtest::AfterburnerImage(layout, shmtest::AfterburnerBoard(6));
}

// AIDA64 is absent for no text: its parse of an empty mapping is a present
// source with no readings, and a cut text drops only its last element. Its
// absent round here is the empty mapping of no monitor (CopyNamedMapping's
// "no shared memory" never reaches a parser), so it has none.
const std::vector<BytesSource>& Sources() {
  static const std::vector<BytesSource> sources = {
      {&mbmbridge::HwinfoDescriptor, mbmbridge::ParseHwinfo, HwinfoBoard(hwinfotest::Running),
       HwinfoBoard(hwinfotest::Stopped)},
      {&mbmbridge::Aida64Descriptor,
       mbmbridge::ParseAida64,
       shmtest::Aida64Image(shmtest::Aida64Text(shmtest::Aida64Board(40))),
       {}},
      {&mbmbridge::CoreTempDescriptor, mbmbridge::ParseCoreTemp,
       shmtest::CoreTempImage(shmtest::CoreTempBoard(1, 4)), Bytes(100, std::byte{0})},
      {&mbmbridge::AfterburnerDescriptor, mbmbridge::ParseAfterburner, AfterburnerBoard(shmtest::MahmRunning),
       AfterburnerBoard(shmtest::MahmStopped)},
  };
  return sources;
}

class EveryBytesSource : public ::testing::TestWithParam<std::size_t> {
 protected:
  const BytesSource& source() const { return Sources()[GetParam()]; }
  void Parse(const Bytes& bytes, SourceRound& round) const { source().parse(bytes, round); }
};

// An absent round has a reason and nothing of a reading; a present one no reason.
void ExpectWhole(const SourceRound& round) {
  if (round.present) {
    EXPECT_TRUE(round.why.empty()) << round.why;
  } else {
    EXPECT_FALSE(round.why.empty());
    EXPECT_TRUE(round.readings.empty());
  }
}

TEST_P(EveryBytesSource, FollowsTheMonitorFromAbsentToPresentAndBackInOneKeptRound) {
  SourceRound round;
  ASSERT_FALSE(source().present.empty());
  if (!source().absent.empty()) {
    Parse(source().absent, round);
    EXPECT_FALSE(round.present);
    ExpectWhole(round);
  }
  Parse(source().present, round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_NE(BlockReadingCount(round.readings), 0U);
  EXPECT_NE(BlockReadingCount(round.readings), round.readings.size()) << "a reading of another quantity too";
  if (source().absent.empty()) return;
  Parse(source().absent, round);
  EXPECT_FALSE(round.present);
  ExpectWhole(round);
  Parse(source().present, round);
  EXPECT_TRUE(round.present) << round.why;
}

// The next round of the same mapping reuses the kept readings and their
// strings, and every reading keeps its key.
TEST_P(EveryBytesSource, KeepsItsBuffersAndItsKeysFromRoundToRound) {
  SourceRound round;
  Parse(source().present, round);
  ASSERT_TRUE(round.present) << round.why;
  std::vector<std::string> keys;
  std::vector<const char*> labels;
  for (const auto& reading : round.readings) {
    keys.push_back(reading.key);
    labels.push_back(reading.label.data());
  }
  const auto* readings = round.readings.data();

  Parse(source().present, round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(round.readings.data(), readings);
  std::vector<std::string> again;
  for (std::size_t i = 0; i < round.readings.size(); ++i) {
    again.push_back(round.readings[i].key);
    if (i < labels.size()) {
      EXPECT_EQ(round.readings[i].label.data(), labels[i]) << round.readings[i].key;
    }
  }
  EXPECT_EQ(again, keys);
}

// Any bytes: the mapping cut at every length, bytes of it changed at
// random, and noise; the round stays whole (the sanitized builds see the
// reads).
TEST_P(EveryBytesSource, AnyBytesAreSafe) {
  const Bytes& image = source().present;
  SourceRound round;
  for (std::size_t size = 0; size <= image.size(); size += 1 + size / 64) {
    Parse(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)), round);
    ExpectWhole(round);
  }
  std::mt19937 random(static_cast<std::mt19937::result_type>(GetParam() + 1));
  for (int trial = 0; trial < 200; ++trial) {
    Bytes changed = image;
    for (int n = 0; n < 8; ++n) {
      changed[random() % changed.size()] = static_cast<std::byte>(random() & 0xFF);
    }
    Parse(changed, round);
    ExpectWhole(round);
    Bytes noise(random() % (2 * image.size() + 1));
    for (std::byte& b : noise) b = static_cast<std::byte>(random() & 0xFF);
    Parse(noise, round);
    ExpectWhole(round);
  }
}

std::string Name(const ::testing::TestParamInfo<std::size_t>& info) {
  return Sources()[info.param].descriptor->name;
}

INSTANTIATE_TEST_SUITE_P(Sources, EveryBytesSource, ::testing::Range<std::size_t>(0, Sources().size()), Name);

}  // namespace
