// Fills the sensor tables from any bytes of any length. A short input must
// leave the tables exactly as they were; a full one must give, slot by slot,
// what the records of each kind say, with every slot past the last record
// of its kind empty and no name longer than its 12-byte field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "FuzzReference.h"
#include "sensors/USensorSnapshot.h"

using fuzzref::Check;

namespace {

bool SameBits(double value, std::uint64_t bits) {
  std::uint64_t actual = 0;
  std::memcpy(&actual, &value, sizeof actual);
  return actual == bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_assert(fuzzref::kBlockSize == sensors::BlockSize);

  // Start from a snapshot that no fill could produce, to see what was touched.
  sensors::SensorSnapshot snapshot;
  std::memset(static_cast<void*>(&snapshot), 0xA5, sizeof snapshot);
  sensors::SensorSnapshot before;
  std::memcpy(static_cast<void*>(&before), &snapshot, sizeof snapshot);

  const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
  const bool filled = sensors::FillSnapshot(bytes, snapshot);

  if (size < sensors::BlockSize) {
    Check(!filled, "a block shorter than 8088 bytes was read");
    Check(std::memcmp(&snapshot, &before, sizeof snapshot) == 0, "a short block changed the snapshot");
    return 0;
  }
  Check(filled, "a full-size block was not read");

  const auto expected = fuzzref::ReadingsOf({data, size});
  for (std::size_t kind = 0; kind < sensors::KindCount; ++kind) {
    for (std::size_t slot = 0; slot < sensors::SlotsPerKind; ++slot) {
      const sensors::SensorReading& got = snapshot.tables[kind][slot];
      Check(got.nameLength <= sensors::NameFieldSize, "a name longer than its field");
      if (slot < expected[kind].size()) {
        const fuzzref::Reading& want = expected[kind][slot];
        Check(got.nameLength == want.name.size() &&
                  std::memcmp(got.name, want.name.data(), want.name.size()) == 0,
              "a slot's name differs from its record's");
        Check(SameBits(got.current, want.current) && SameBits(got.low, want.low) &&
                  SameBits(got.high, want.high),
              "a slot's values differ from its record's bits");
      } else {
        // Past the count of records of this kind: an empty slot.
        Check(got.nameLength == 0, "a slot beyond the records of its kind has a name");
        Check(SameBits(got.current, 0) && SameBits(got.low, 0) && SameBits(got.high, 0),
              "a slot beyond the records of its kind has values");
      }
    }
  }
  return 0;
}
