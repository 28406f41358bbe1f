// What `mbmbridge --list` shows while a bridge of this session runs: that
// bridge's slots, read from the slot map it keeps (common/USlotMap.h), in
// place of the slots a new bridge would choose.
#pragma once

#include <string>
#include <vector>

#include "common/USlotMap.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USlotTable.h"

namespace mbmbridge {

enum class RunningSlots { None, Read, Unreadable };

// The running bridge's map, only while that bridge publishes the block
// (platform/UOwnedSlotMap.h). None: no bridge keeps one, or the map there is
// a killed bridge's or another program's; Unreadable: torn on every try, or
// not of this layout.
RunningSlots ReadRunningSlots(tools::SlotMapContents& contents);

// Gives each placement the kind, slot and name the running bridge gave its
// reading (known by its key), and no slot to a reading the bridge shows in
// none.
void UseRunningSlots(const tools::SlotMapContents& contents, const std::vector<SourceReading>& readings,
                     std::vector<Placement>& placements);

// The first line of such a listing.
std::string RunningSlotsLine(const tools::SlotMapContents& contents);

}  // namespace mbmbridge
