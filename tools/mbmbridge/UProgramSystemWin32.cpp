// mbmbridge's command line on Windows: `auto` by default, HWiNFO's flag,
// --stop, which ends every bridge of the session (mbmbridgew has no console
// to stop it from), and --startup's Run key.
#include "UProgramSystem.h"

namespace mbmbridge {

const SystemUsage ThisSystemUsage = {
    "SOURCE (default: --source auto):\n",
    "  --hwinfo        HWiNFO's sensor shared memory (--source hwinfo; switch on its\n"
    "                  \"Shared Memory Support\")\n",
    "  --log FILE      append what the bridge says to FILE (default\n"
    "                  %LOCALAPPDATA%\\mbmbridge\\mbmbridge.log; 1 MB, then .1)\n",
    "  --stop          tell every bridge running in this session to stop, and wait\n"
    "                  until they have ended and the block is gone, 30 s at most\n"
    "                  (the way to stop mbmbridgew, which has no console)\n"
    "  --startup on [OPTIONS]\n"
    "                  start mbmbridgew with OPTIONS at logon (the user's Run key);\n"
    "                  --startup off: no longer; --startup: whether, and how\n",
    ", 8 (--stop) a bridge or the block still there after 30 s, 9 (--startup)\n"
    "its entry cannot be made; stopped by Ctrl-C, Ctrl-Break or a console close:\n"
    "130 (by --stop, logoff or shutdown: 0).\n",
};

const char* const HwinfoRefused = nullptr;

}  // namespace mbmbridge
