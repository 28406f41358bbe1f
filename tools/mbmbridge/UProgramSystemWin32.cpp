// mbmbridge's command line on Windows: `auto` by default, HWiNFO's flag,
// and --stop, which ends every bridge of the session (mbmbridgew has no
// console to stop it from).
#include <cstdio>

#include "UProgramSystem.h"
#include "common/UExitCodes.h"
#include "mbmbridge/bridge/USessionWin32.h"

namespace mbmbridge {
namespace {

constexpr int StopTimeoutMs = 30000;

int Stop() {
  const StopOutcome outcome = StopBridges(StopTimeoutMs);
  switch (outcome.result) {
    case StopOutcome::NoBridge:
      std::fputs("mbmbridge: no bridge runs in this session\n", stderr);
      return tools::ExitNoBridge;
    case StopOutcome::Stopped:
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

}  // namespace

const SystemUsage ThisSystemUsage = {
    "SOURCE (default: --source auto):\n",
    "  --hwinfo        HWiNFO's sensor shared memory (--source hwinfo; switch on its\n"
    "                  \"Shared Memory Support\")\n",
    "  --log FILE      append what the bridge says to FILE (default\n"
    "                  %LOCALAPPDATA%\\mbmbridge\\mbmbridge.log; 1 MB, then .1)\n",
    "  --stop          tell every bridge running in this session to stop, and wait\n"
    "                  until they have ended and the block is gone, 30 s at most\n"
    "                  (the way to stop mbmbridgew, which has no console)\n",
    ", 8 (--stop) a bridge or the block still there after 30 s; stopped by\n"
    "Ctrl-C, Ctrl-Break or a console close: 130 (by --stop, logoff or shutdown: 0).\n",
};

const char* const HwinfoRefused = nullptr;

int (*const StopCommand)() = Stop;

}  // namespace mbmbridge
