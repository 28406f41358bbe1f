// What `mbmbridge --list` shows while a bridge of this session runs: that
// bridge's slots as it has them, read from the slot map it keeps
// (common/USlotMap.h) and the block it publishes, over the sources it reads
// (the map holds the words that chose them); or, for a command line that
// asks for a selection file or other sources, a preview of that, said to be
// one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/UFailure.h"
#include "common/USlotMap.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USlotCounts.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/bridge/USources.h"

namespace mbmbridge {

enum class RunningSlots { None, Read, Unreadable };

// The running bridge's map, only while that bridge publishes the block
// (platform/UOwnedSlotMap.h). None: no bridge keeps one, or the map there is
// a killed bridge's or another program's; Unreadable: torn on every try, or
// not of this layout.
RunningSlots ReadRunningSlots(tools::SlotMapContents& contents);

// The words that chose a bridge's sources, as a command line spells them,
// one option with its value each ("--source=lhm=http://pc:8085",
// "--hwmon=/x"), and last "--every=MS": what the bridge's slot map keeps.
std::vector<std::string> SourceWords(const SourceChoices& choices);

// The choices those words make, failing as that command line would.
tools::Result<SourceChoices> ChoicesOfWords(const std::vector<std::string>& words);

// How a --list stands to the bridge that runs.
struct RunningBridge {
  RunningSlots found = RunningSlots::None;
  tools::SlotMapContents map;
  // List that bridge's slots as it has them: the command line asks for no
  // selection file and for no sources but that bridge's (or none).
  bool asIs = false;
  // Read that bridge's sources: the command line names none.
  bool itsSources = false;
};

// Reads the map of the bridge that runs, if one does, and how a --list of
// `given` (the sources its command line chose) and `selecting` (it names a
// selection file) stands to it.
RunningBridge FindRunningBridge(const SourceChoices& given, bool selecting);

// The same for the running bridge's map `map`, read already.
RunningBridge ListBeside(tools::SlotMapContents map, const SourceChoices& given, bool selecting);

// The listing's first line beside a running bridge: its slots, or a
// preview (of `selectFile` when one is named); empty when none runs.
std::string RunningBridgeLine(const RunningBridge& running, const std::string& selectFile);

// Gives each placement the kind, slot and name the running bridge gave its
// reading (known by its key), with the values the
// block holds for it now (what the plug-in answers), and no slot to a
// reading the bridge shows in none (its reason NotShown, where it seeks
// one). Returns the lines, as comments, of the slots the bridge fills with
// readings this round does not have.
std::string UseRunningSlots(const RunningBridge& running, const std::vector<SourceReading>& readings,
                            std::vector<Placement>& placements, std::vector<NoSlot>& reasons, bool sourced);

// The running bridge's counts of readings that found no slot.
UnplacedCounts RunningUnplaced(const RunningBridge& running);

}  // namespace mbmbridge
