// One cycle of the bridge: place the readings of a round of its sources
// (USources.h) and publish them in the block, or withdraw the block while no
// source is there.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/UExitCodes.h"
#include "common/UFailure.h"
#include "common/USlotMap.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USlotCounts.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/bridge/USources.h"
#include "platform/UPublishedBlock.h"

namespace mbmbridge {

struct BridgeState {
  SlotTable table;
  std::vector<Placement> placements;             // the latest round's, their room kept
  std::unique_ptr<tools::PublishedBlock> block;  // null while withdrawn
  // The block's image, rewritten in place each round (WriteBlockRecords).
  std::vector<std::byte> image = std::vector<std::byte>(sensors::BlockSize);
  bool replaceStale = false;  // remove a stale block the first time (POSIX)
  bool sourceWasPresent = false;
  std::vector<bool> partsPresent;  // a merged round of several sources: which were there last round
  bool firstCycle = true;
  bool published = false;       // the block has been created once
  bool publishFailing = false;  // the block cannot be created again; said once
  // The slot map beside the block (common/USlotMap.h), made with the block's
  // first publication and removed with the state; emptied while the block is
  // withdrawn.
  std::unique_ptr<tools::PublishedBlock> slotMap;
  tools::SlotMapContents slotsWritten;  // what the map holds now (or is made with, while it cannot be)
  bool slotMapFailing = false;          // the map cannot be made; said once
  bool cycleFailing = false;            // a cycle threw and no cycle has succeeded since; said once
  // This process, as the block's stamp and the map name their owner.
  tools::ProcessStamp self = tools::OwnProcess();
  std::vector<std::string> sourceWords;  // what chose the sources (SourceWords), for the map
  UnplacedCounts unplaced{};             // the latest round's readings that found no slot
  UnplacedCounts unplacedSaid{};         // the highest of those said since the sources came
};

// Publishes the round: creates the block when it is withdrawn, then writes
// every kind record. A round of an absent source withdraws the block (the
// name goes at once, so readers find nothing) and empties every slot.
// Fails, for the bridge's first creation of the block only, when the block
// cannot be created (another publisher holds the name, or the block cannot
// be made), with the exit code to end with.
// A full /dev/shm, and any failure once the block has been published, are
// retried every round instead. `news` gets a line when the source comes or
// goes, and once when the block cannot be published. For a round merged from
// several sources (round.parts) it names each source there, and a second
// line the others (their reasons are --list's), and comes too when one of
// them comes or goes.
// The slot map is rewritten whenever what it holds changes. The block
// carries the bridge's stamp past the monitor's layout (common/USlotMap.h),
// which says so once the bridge has made the map itself; a map whose name
// another program holds is said once and tried again each round.
tools::Status PublishRound(BridgeState& state, const Selection& selection, const SourceRound& round,
                           std::string& news);

// One cycle of the running bridge: reads the sources into `round` (refilled
// in place) and publishes.
// No exception ends it: one in a source's read is that source absent for
// the round, with its reason (ReadSources); one in the merge or the
// publication (no memory for them) withdraws the block and empties every
// slot for the round, so that no earlier round's values stay shown as live,
// said in `news` once until a cycle succeeds again. Fails as PublishRound.
tools::Status BridgeCycle(BridgeState& state, std::vector<Source>& sources, const Selection& selection,
                          SourceRound& round, std::string& news);

}  // namespace mbmbridge
