// How many readings of a round are in the block and how many found no slot:
// the one count the bridge's start line, its slot map and `--list` all say,
// and why each reading that has no slot has none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "sensors/UTypes.h"

namespace mbmbridge {

// How many of `readings` (of the source `name` only, when given) are in a
// slot: what the block shows of them. `placements` are PlaceReadings'.
std::size_t PublishedCount(const std::vector<SourceReading>& readings,
                           const std::vector<Placement>& placements, std::string_view name = {});

// Why a reading of the round is in no slot.
enum class NoSlot : std::uint8_t {
  None,      // it has a slot, or seeks none (a power no any-kind line chooses, no finite
             // value this round, a repeat of an earlier reading's key)
  Full,      // every slot of its kind is taken
  Taken,     // the slot its selection line gives it holds another reading
  LeftOut,   // the selection says "only" and no line chooses it
  NotShown,  // (--list beside a running bridge) that bridge shows it in no slot
};

// Per reading, why it is in no slot (NotShown never: that is a running
// bridge's word, UseRunningSlots').
std::vector<NoSlot> NoSlotReasons(const Selection& selection, const std::vector<SourceReading>& readings,
                                  const std::vector<Placement>& placements);

// Per kind (KindIndex of the slot it sought), the readings that found no
// slot: those NoSlotReasons says are Full or Taken.
using UnplacedCounts = std::array<std::size_t, sensors::KindCount>;
UnplacedCounts CountUnplaced(const Selection& selection, const std::vector<SourceReading>& readings,
                             const std::vector<Placement>& placements);

// "1 temperature and 12 clocks found no slot"; empty when none did.
std::string UnplacedPhrase(const UnplacedCounts& counts);

// The bridge's words for its log: adds to `news`, as a line of its own, how
// many readings found no slot and how to choose them, when any did and
// `news` tells of the sources (it is not empty) or a count of `now` is above
// the highest said so far. `said` keeps what was said.
void AddUnplacedNews(std::string& news, UnplacedCounts& said, const UnplacedCounts& now);

// --list's comment line of the same, or empty. `running`: the counts are a
// running bridge's.
std::string ListingUnplaced(const UnplacedCounts& counts, bool running = false);

}  // namespace mbmbridge
