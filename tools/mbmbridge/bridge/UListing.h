// What `mbmbridge --list` prints: a line per reading of a round in the
// selection file's shape, with its values as a comment, so that the output is
// itself a selection file that places every reading where it went. Each line
// chooses exactly the reading it lists, among the readings of several kinds
// that one device and label may stand for: by its KIND, or by any-kind and
// the word that names the reading's kind or unit where it stands in a slot
// of another kind. A reading with no slot is a comment as a whole, and so is
// one with the device, label and kind of an earlier one (no selection line
// could choose it apart from that one). A reading in no slot says why; the
// values are in the unit of the reading's kind (C, V, RPM, MHz), fans and
// clocks as whole numbers unless they have a fraction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USlotCounts.h"
#include "mbmbridge/bridge/USlotTable.h"

namespace mbmbridge {

// The heading and one line per reading; `placements` are PlaceReadings' for
// `readings`. With `sourced` (a bridge of several sources) each DEVICE is
// written SOURCE:DEVICE, with the reading's source. A reading of a quantity
// the block has no kind for (a power, a load) comes after the readings of
// the block's quantities of its source, as a line ending in any-kind and
// its word (AnyKindWord) when such a line chooses it, else as a comment with
// its value and unit that is such a line, with a free slot of a kind that
// shows it well (V for W, A and x, else C), once its "# " goes. `reasons`
// (NoSlotReasons', or none) say why a reading has no slot.
std::string ListingText(const std::vector<SourceReading>& readings, const std::vector<Placement>& placements,
                        bool sourced = false, const std::vector<NoSlot>& reasons = {});

// For a round of several sources, a comment line per source: there with how
// many readings in slots (the count the bridge says), or not there and why.
// Empty for a round of one source.
std::string ListingSources(const SourceRound& round, const std::vector<Placement>& placements);

// A slot a running bridge fills with a reading the listed round does not
// have (its source did not give it to this read): a comment line of the
// slot's kind and number, its name, device and label, the block's values
// for it (with no unit: the map does not say what the reading measures)
// and why it stands alone.
std::string ListingShownOnly(const Placement& shown, const std::string& device, const std::string& label);

// The warnings of CheckSelection as comment lines ("# FILE:LINE: message").
std::string ListingWarnings(const std::vector<tools::Failure>& warnings);

}  // namespace mbmbridge
