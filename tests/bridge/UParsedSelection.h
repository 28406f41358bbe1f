// The selection parser's result as the bridge's checks read it: true with
// the selection, or false with the failure.
#pragma once

#include <string_view>

#include "common/UFailure.h"
#include "mbmbridge/bridge/USelection.h"
#include "support/UTakeResult.h"

namespace bridgetest {

inline bool ParseSelection(std::string_view text, mbmbridge::Selection& selection, tools::Failure& error) {
  return testing_support::TakeResult(mbmbridge::ParseSelection(text), selection, error);
}

}  // namespace bridgetest
