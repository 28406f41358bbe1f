// MSI Afterburner's hardware monitoring shared memory for the suite over
// every source: six entries of two GPUs (a usage among them), and the same
// mapping once the monitor has exited (0xDEAD), through the mapping's
// parser.

#include "USourceFixture.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "support/UShmSourceImages.h"

namespace {

bridgetest::SourceBytes AfterburnerBoard(std::uint32_t signature) {
  shmtest::AbLayout layout;
  layout.signature = signature;
  return shmtest::AfterburnerImage(layout, shmtest::AfterburnerBoard(6));
}

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture("afterburner", [](const auto&) {
  return std::make_unique<bridgetest::ParsedBytesFixture>(AfterburnerBoard(shmtest::MahmRunning),
                                                          AfterburnerBoard(shmtest::MahmStopped),
                                                          mbmbridge::AfterburnerMapping.parse);
});

}  // namespace
