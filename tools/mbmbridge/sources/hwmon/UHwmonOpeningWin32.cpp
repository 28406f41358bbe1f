// The hwmon source on Windows: there is no such tree, its folders are
// always given (a copy of one, for tests and diagnosis).
#include "mbmbridge/sources/hwmon/UHwmonSource.h"

namespace mbmbridge {
namespace {

OpenedSource OpenHwmon(const SourceChoice& choice) {
  return OpenHwmonAt(choice, nullptr, nullptr);
}

}  // namespace

const SourceOpening HwmonOpening = {OpenHwmon};

}  // namespace mbmbridge
