#include "sensors/USensorSnapshot.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace sensors {

bool FillSnapshot(std::span<const std::byte> block, SensorSnapshot& snapshot) {
  if (block.size() < BlockSize) return false;

  for (auto& table : snapshot.tables) table.fill(SensorReading{});
  std::array<std::size_t, KindCount> filled{};

  for (std::size_t i = 0; i < RecordCount; ++i) {
    const std::byte* record = block.data() + RecordOffset(i);
    const auto code = static_cast<std::uint8_t>(record[offsetof(MbmSensorRecord, kind)]);
    if (code < 1 || code > KindCount) continue;
    std::size_t& count = filled[code - 1];
    if (count == SlotsPerKind) continue;

    SensorReading& slot = snapshot.tables[code - 1][count++];
    // The monitor keeps writing while we read: every byte is read once, so a
    // slot may hold a torn value but never a name longer than its field.
    std::memcpy(slot.name, record + offsetof(MbmSensorRecord, name), NameFieldSize);
    std::uint8_t length = 0;
    while (length < NameFieldSize && slot.name[length] != '\0') ++length;
    slot.nameLength = length;
    std::memcpy(&slot.current, record + offsetof(MbmSensorRecord, current), sizeof(double));
    std::memcpy(&slot.low, record + offsetof(MbmSensorRecord, low), sizeof(double));
    std::memcpy(&slot.high, record + offsetof(MbmSensorRecord, high), sizeof(double));
  }
  return true;
}

BlockSource MemoryBlockSource(const std::span<const std::byte>* bytes) {
  constexpr auto read = [](const void* context, SensorSnapshot& snapshot) {
    const auto& block = *static_cast<const std::span<const std::byte>*>(context);
    return !block.empty() && FillSnapshot(block, snapshot);
  };
  return {read, bytes};
}

}  // namespace sensors
