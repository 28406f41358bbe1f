// The fixture trees of tests/bridge/lhm/ (LibreHardwareMonitor in an English
// and a German culture, Open Hardware Monitor, and LibreHardwareMonitor's
// labels shared by readings of several kinds: lhm-shared-labels.json), read
// whole.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "UChildProcess.h"

namespace bridgetest {

inline std::string LhmFixture(const std::string& name) {
  std::ifstream file(tooltest::HostPath(std::string(LHM_FIXTURES) + "/" + name), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (text.str().empty()) throw std::runtime_error("no fixture " + name);
  return text.str();
}

}  // namespace bridgetest
