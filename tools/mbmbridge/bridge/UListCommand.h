// `mbmbridge --list`: what the sources offer and where each reading goes, as
// a selection file. Beside a running bridge, that bridge as it is (its
// slots, over its own sources), or a preview of what this command line
// would publish, said to be one.
#pragma once

#include <functional>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USources.h"

namespace mbmbridge {

// Checks a selection file against a round: its warnings, or its failure.
using SelectionCheck = std::function<tools::Result<std::vector<tools::Failure>>(const SourceRound&)>;

// Prints the listing of `sources` (opened from `given`, the command line's
// choices) on stdout, its failures on stderr; returns the exit code.
int ListCommand(const SourceChoices& given, std::vector<Source>& sources, const Selection& selection,
                const SelectionCheck& check);

}  // namespace mbmbridge
