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

// Where a refresh finds the monitor's block. `read` fills the snapshot from
// the block as it is now (with FillSnapshot) and releases whatever it opened;
// it answers false when there is no block to read, and the snapshot is then
// left as it was. The plug-in's source opens the named block; tests and
// fuzzers read bytes in memory.
struct BlockSource {
  bool (*read)(const void* context, SensorSnapshot& snapshot);
  const void* context;
};

// A source over the bytes `*bytes` in memory; the span and its bytes must
// outlive the source, and may change between reads. An empty span is an
// absent block.
BlockSource MemoryBlockSource(const std::span<const std::byte>* bytes);

// Refreshes `snapshot` from `source`: false when the block is absent, cannot
// be mapped or is too short; the snapshot is then left as it was.
inline bool ReadSensorBlock(const BlockSource& source, SensorSnapshot& snapshot) {
  return source.read(source.context, snapshot);
}

// Slot `number` (1 to 10) of the table of `kind`.
inline const SensorReading& Slot(const SensorSnapshot& snapshot, SensorKind kind, int number) {
  return snapshot.tables[KindIndex(kind)][static_cast<std::size_t>(number - 1)];
}

}  // namespace sensors
