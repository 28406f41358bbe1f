// AIDA64's sensor values for the suite over every source: a board's text,
// through the mapping's parser. Its parse knows no absent input: an empty
// mapping is a monitor with no values, and a cut text drops only its last
// element; the monitor is absent only where there is no mapping, which the
// named-mapping reader says before any parse (its Windows tests show it).

#include "USourceFixture.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "support/UShmSourceImages.h"

namespace {

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture("aida64", [](const auto&) {
  return std::make_unique<bridgetest::ParsedBytesFixture>(
      shmtest::Aida64Image(shmtest::Aida64Text(shmtest::Aida64Board(40))), std::nullopt,
      mbmbridge::Aida64Mapping.parse);
});

}  // namespace
