// mbmbridge's command line on POSIX: the system's hwmon tree by default,
// signals where Windows has --stop, and no HWiNFO.
#include "UProgramSystem.h"

namespace mbmbridge {

const SystemUsage ThisSystemUsage = {
    "SOURCE (default: /sys/class/hwmon and /sys/devices/system/cpu):\n",
    "",
    "  --log FILE      append what the bridge says to FILE (default\n"
    "                  $XDG_STATE_HOME/mbmbridge/mbmbridge.log; 1 MB, then .1)\n",
    "",
    "; stopped by a signal: that signal (Windows: 130).\n",
};

const char* const HwinfoRefused =
    "--hwinfo: HWiNFO's shared memory exists only on Windows (use the Windows build)";

int (*const StopCommand)() = nullptr;

}  // namespace mbmbridge
