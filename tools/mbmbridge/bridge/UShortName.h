// The names the block gets for readings that no selection line names: a
// monitor's label, shortened with sense to the block's 12 bytes.
//
// A label that fits stays byte for byte (hosts' panels show those names
// today). A longer one is shortened step by step, each step only while the
// name is still too long: common words abbreviated (Temperature: Temp,
// Package: Pkg, ...), the word of the reading's own kind dropped (a slot's
// kind says it), numbers joined to their word ("CPU #0 Core 3": "CPU0
// Core3"), small words and brackets dropped, words without a digit dropped
// from the left, then any words from the left, the last word always kept;
// last, a cut at a character's start. No name ends in a blank.
//
// Among the readings of one source and quantity no two get the same name:
// a name a reading before it (in the round, or known to the bridge longer:
// a name stays with its reading) has already gets " #N" (N from the device's
// own "#N" when it has one, as a second chip of one name does, else the
// count of that name so far), the name cut to make room. A name the user
// gives in the selection file is the user's and stays as given; the names
// made here keep clear of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelection.h"

namespace mbmbridge {

// `label` as a name of at most 12 bytes. `quantity` is what the reading
// measures: the word for a block quantity's own kind ("Temp" for a
// temperature) may go; Other keeps every word that tells the reading's kind.
std::string ShortName(std::string_view label, Quantity quantity = Quantity::Other);

// One name per reading of the round, in order: its ShortName, made distinct
// among the readings of its source and quantity. A reading whose line in
// `choice` names it keeps no name of its own here (its line's name holds),
// but its name is kept clear of.
std::vector<std::string> ReadingNames(const std::vector<SourceReading>& readings,
                                      const SelectionChoice& choice);

// The same, each group's readings taken in the order of `since` (the
// lower first, source order among equals) rather than in source order: a
// reading known longer keeps its name when one that comes later shares it,
// wherever in the round the newcomer stands.
std::vector<std::string> ReadingNames(const std::vector<SourceReading>& readings,
                                      const SelectionChoice& choice, std::span<const std::uint64_t> since);

}  // namespace mbmbridge
