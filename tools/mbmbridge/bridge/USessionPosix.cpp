// POSIX: a bridge is stopped by a signal, which the stop service hears.
#include <string>

#include "mbmbridge/bridge/USession.h"

namespace mbmbridge {

void WatchSession(void (*say)(const std::string& line)) {
  static_cast<void>(say);  // nothing else to watch
}

const char* const StopAnotherBridge = "; another mbmbridge may be running: stop it first";

}  // namespace mbmbridge
