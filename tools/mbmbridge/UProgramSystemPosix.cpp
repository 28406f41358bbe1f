// mbmbridge's command line on POSIX: the system's hwmon tree by default,
// --startup's systemd unit or autostart entry, and no HWiNFO.
#include "UProgramSystem.h"

namespace mbmbridge {

const SystemUsage ThisSystemUsage = {
    "SOURCE (default: /sys/class/hwmon and /sys/devices/system/cpu):\n",
    "",
    "  --log FILE      append what the bridge says to FILE (default\n"
    "                  $XDG_STATE_HOME/mbmbridge/mbmbridge.log; 1 MB, then .1)\n",
    "  --stop          tell every bridge of yours to stop, and wait until they have\n"
    "                  ended and the block is gone, 30 s at most\n"
    "  --startup on [OPTIONS]\n"
    "                  start the bridge with OPTIONS at login (a systemd user unit,\n"
    "                  else an autostart entry); --startup off: no longer;\n"
    "                  --startup: whether, and how\n",
    ", 8 (--stop) a bridge or the block still there after 30 s, 9 (--startup)\n"
    "its entry cannot be made; stopped by a signal: that signal (Windows: 130),\n"
    "by --stop: 0.\n",
};

const char* const HwinfoRefused =
    "--hwinfo: HWiNFO's shared memory exists only on Windows (use the Windows build)";

}  // namespace mbmbridge
