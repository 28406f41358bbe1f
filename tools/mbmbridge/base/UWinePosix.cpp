// A POSIX process never runs under Wine.
#include "mbmbridge/base/USource.h"

namespace mbmbridge {

bool RunsUnderWine() {
  return false;
}

}  // namespace mbmbridge
