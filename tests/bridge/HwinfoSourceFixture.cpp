// HWiNFO's sensor shared memory for the suite over every source: a running
// monitor's image, with a power among its readings, and the same image
// once the monitor has stopped ("DEAD"), through the mapping's parser.

#include "USourceFixture.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "support/UHwinfoImage.h"

namespace {

bridgetest::SourceBytes HwinfoBoard(std::uint32_t signature) {
  namespace ht = hwinfotest;
  return ht::BuildImage({.signature = signature},
                        {{0xF0000100, 0, "CPU [#0]", ""}, {0xF0004000, 1, "Nuvoton NCT6798D", "Mainboard"}},
                        {{ht::Temperature, 0, 0x1000000, "CPU Package", "", "C", 45.5, 30, 71, 40},
                         {ht::Voltage, 1, 0x2000001, "Vcore", "", "V", 1.232, 0.7, 1.4, 1.1},
                         {ht::Power, 0, 0x5000000, "CPU Package Power", "", "W", 25, 5, 120, 30},
                         {ht::Fan, 1, 0x3000000, "CPU", "CPU Fan", "RPM", 1250, 0, 2400, 1000}});
}

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture("hwinfo", [](const auto&) {
  return std::make_unique<bridgetest::ParsedBytesFixture>(
      HwinfoBoard(hwinfotest::Running), HwinfoBoard(hwinfotest::Stopped), mbmbridge::HwinfoMapping.parse);
});

}  // namespace
