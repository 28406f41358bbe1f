// The hwmon source on POSIX: without ARG, the system's own trees.
#include "mbmbridge/sources/hwmon/UHwmonSource.h"

namespace mbmbridge {
namespace {

OpenedSource OpenHwmon(const SourceChoice& choice) {
  return OpenHwmonAt(choice, "/sys/class/hwmon", "/sys/devices/system/cpu");
}

}  // namespace

const SourceOpening HwmonOpening = {OpenHwmon,
                                    "\n(without ARG: /sys/class/hwmon and /sys/devices/system/cpu)"};

}  // namespace mbmbridge
