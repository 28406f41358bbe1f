// `mbmbridge --list` beside a running bridge: that bridge as it is (its
// slots, over its own sources), or a preview of what the command line would
// publish, said to be one; with no bridge, the listing of a new one.
#pragma once

#include <string>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/bridge/URunningSlots.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/bridge/USources.h"

namespace mbmbridge {

// How a --list of `given` (its command line's choices) and `selection`
// stands to the bridge that runs; where it is to read that bridge's
// sources, they are opened in place of `sources`. What keeps it from that
// bridge's map or sources is said on stderr, and the listing goes on with
// the command line's own.
RunningBridge ListBesideBridge(const SourceChoices& given, std::vector<Source>& sources,
                               const Selection& selection);

// The listing of a present `round`, whose readings `placements` (from a new
// slot table) places, with the selection's `warnings`: beside a running
// bridge its first line, and as it is that bridge's slots and counts.
std::string ListingBeside(const RunningBridge& running, const Selection& selection, const SourceRound& round,
                          std::vector<Placement>& placements, const std::vector<tools::Failure>& warnings);

}  // namespace mbmbridge
