// The bridge's log on Windows: under the user's %LOCALAPPDATA%, and a
// message box for mbmbridgew, which has no console to say anything on.
#include <ctime>
#include <string>

#include "UBridgeLogSystem.h"
#include "mbmbridge/bridge/UBridgeLog.h"
#include "platform/UMessageBox.h"

namespace mbmbridge {

std::string DefaultLogPath() {
  const std::string base = FromEnvironment("LOCALAPPDATA");
  if (base.empty()) return {};
  return base + "\\mbmbridge\\mbmbridge.log";
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

void ShowToUser(const std::string& text) {
  tools::ShowMessageBox("mbmbridge", text);
}

}  // namespace mbmbridge
