// The hwmon source on POSIX: without ARG, the system's own trees.
#include "mbmbridge/sources/hwmon/UHwmonSource.h"

namespace mbmbridge {
namespace {

OpenedSource OpenHwmon(const SourceChoice& choice) {
  return OpenHwmonAt(choice, HwmonSystemFolders());
}

}  // namespace

std::optional<HwmonFolders> HwmonSystemFolders() {
  const std::string& root = SystemTreeRoot();
  return HwmonFolders{root + "/sys/class/hwmon", root + "/sys/devices/system/cpu"};
}

const SourceOpening HwmonOpening = {OpenHwmon,
                                    "\n(without ARG: /sys/class/hwmon and /sys/devices/system/cpu)"};

}  // namespace mbmbridge
