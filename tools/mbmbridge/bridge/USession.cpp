// What every OS's bridges share of the session: the --stop command's words
// and the bridge that holds the block, read from the block's stamp.
#include "mbmbridge/bridge/USession.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "common/UExitCodes.h"
#include "common/USlotMap.h"
#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace mbmbridge {
namespace {

// In milliseconds, as StopBridges takes it; the timeout message divides it by 1000 in whole
// numbers, so 30000 reads as 30 s while 1500 would read as 1 s.
constexpr int StopTimeoutMs = 30000;

#ifdef _WIN32
constexpr const char* NoBridgeHere = "no bridge runs in this session";
#else
constexpr const char* NoBridgeHere = "no bridge of yours runs";
#endif

}  // namespace

int StopCommand() {
  const StopOutcome outcome = StopBridges(StopTimeoutMs);
  switch (outcome.result) {
    case StopOutcome::NoBridge:
      std::fprintf(stderr, "mbmbridge: %s\n", NoBridgeHere);
      return tools::ExitNoBridge;
    case StopOutcome::Stopped:
      // Stopped comes with at least one bridge, as both systems' StopBridges return NoBridge when
      // they find none, so the other branch means two or more.
      if (outcome.bridges == 1) {
        std::puts("mbmbridge: stopped the bridge");
      } else {
        std::printf("mbmbridge: stopped %u bridges\n", outcome.bridges);
      }
      return tools::ExitOk;
    case StopOutcome::TimedOut:
      break;
  }
  std::fprintf(stderr, "mbmbridge: %s after %d s\n", outcome.why.c_str(), StopTimeoutMs / 1000);
  return tools::ExitStillRunning;
}

bool ReadBlockStamp(tools::PublisherStamp& stamp) {
  std::array<std::byte, tools::PublisherStampSize> bytes{};
  // The order matters: the bytes are decoded only once the copy succeeded, so the zeroed array is
  // not read as a stamp.
  return tools::CopyFromNamed(sensors::SensorBlockName, tools::PublisherStampOffset, bytes) &&
         tools::DecodePublisherStamp(bytes, stamp);
}

std::uint32_t PublishingBridge() {
  tools::PublisherStamp stamp;
  // The start time is checked with the pid because systems reuse process ids: a stamp left by a
  // killed bridge must not name a later process.
  return ReadBlockStamp(stamp) && tools::ProcessRuns({stamp.pid, stamp.started}) ? stamp.pid : 0;
}

std::string BridgeRunsAlready(std::uint32_t pid) {
  return "a bridge runs already (pid " + std::to_string(pid) + ")";
}

std::string NameTakenMessage(const std::string& reason) {
  // Looked up afresh at each call; pid 412 gives "a bridge runs already (pid 412): mbmbridge
  // --stop ends it", and `reason` is dropped.
  if (const std::uint32_t pid = PublishingBridge(); pid != 0) {
    return BridgeRunsAlready(pid) + ": mbmbridge --stop ends it";
  }
  return reason + "; another mbmbridge may be running: mbmbridge --stop ends it";
}

}  // namespace mbmbridge
