// The bridge's log on POSIX: under the XDG state folder, with no message
// box (a bridge here always has its standard error).
#include <ctime>
#include <string>

#include "UBridgeLogSystem.h"
#include "mbmbridge/bridge/UBridgeLog.h"

namespace mbmbridge {

std::string DefaultLogPath() {
  std::string base = FromEnvironment("XDG_STATE_HOME");
  if (base.empty()) {
    const std::string home = FromEnvironment("HOME");
    if (home.empty()) return {};
    base = home + "/.local/state";
  }
  return base + "/mbmbridge/mbmbridge.log";
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

void ShowToUser(const std::string& /*text*/) {}

}  // namespace mbmbridge
