// The slot map a reader may trust (common/USlotMap.h): the one the process
// that publishes the block now made itself and keeps while it runs, never a
// map a killed bridge left, nor one another program made under the name.
#pragma once

#include <cstdint>

#include "common/USlotMap.h"

namespace tools {

enum class OwnedSlotMap {
  None,        // no block, a block whose publisher keeps no map, or a map not its own
  Read,        // `contents` holds the publisher's map
  Unreadable,  // the publisher's map, torn on every try or of another layout
};

// Reads the block's publisher's stamp and the map; takes the map only when
// the stamp says the publisher made it, the map names that process as its
// owner, and that process still runs.
OwnedSlotMap ReadOwnedSlotMap(SlotMapContents& contents);

// The process id of a bridge that runs with its block withdrawn (none of its
// sources is there), else 0. No block carries its stamp then, so the map is
// taken at its word: it says its block is withdrawn, and the process it
// names runs. For a line that says so, never for a slot's reading.
std::uint32_t BridgeWithoutBlock();

}  // namespace tools
