// Reading the monitor's shared block into the four tables of sensor readings.
#pragma once

#include <cstddef>
#include <span>

#include "sensors/UTypes.h"

namespace sensors {

// Fills `snapshot` from the bytes of a block: every slot emptied, then up to
// ten records of each kind copied in block order. A block shorter than
// BlockSize is not read and leaves `snapshot` as it was (false).
bool FillSnapshot(std::span<const std::byte> block, SensorSnapshot& snapshot);

// Opens the monitor's block, fills `snapshot` from it and releases the block.
// False when the block is absent, cannot be mapped or is too short; the
// snapshot is then left as it was.
bool ReadSensorBlock(SensorSnapshot& snapshot);

// Slot `number` (1 to 10) of the table of `kind`.
inline const SensorReading& Slot(const SensorSnapshot& snapshot, SensorKind kind, int number) {
  return snapshot.tables[KindIndex(kind)][static_cast<std::size_t>(number - 1)];
}

}  // namespace sensors
