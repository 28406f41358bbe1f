// Core Temp's shared memory for the suite over every source: one processor
// of four cores in the newer structure (loads, power and multipliers beside
// the temperatures), and a mapping too short for the older structure,
// through the mapping's parser.

#include "USourceFixture.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "support/UShmSourceImages.h"

namespace {

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture("coretemp", [](const auto&) {
  return std::make_unique<bridgetest::ParsedBytesFixture>(
      shmtest::CoreTempImage(shmtest::CoreTempBoard(1, 4)), bridgetest::SourceBytes(100, std::byte{0}),
      mbmbridge::CoreTempMapping.parse);
});

}  // namespace
