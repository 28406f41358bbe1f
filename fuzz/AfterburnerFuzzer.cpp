// Parses any bytes as a copy of MSI Afterburner's shared memory. The result
// must match a plain reading of the same bytes: refused exactly when the
// signature is not 'MAHM' or the header's sizes do not fit the bytes, and
// otherwise entry by entry (those with a value this round) the kind from the
// units, the names, the key and the value's bits, nothing past its field;
// and the extent the reader copies is the header's, refused as the parse.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzReference.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"

using fuzzref::Check;
using fuzzref::SameBits;

namespace {

std::string Text(const std::uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 260));
}

// Degrees: the letter after at most two bytes of 0x80 and above.
bool Degrees(const std::string& unit, char letter) {
  if (unit.empty() || unit.back() != letter || unit.size() > 3) return false;
  for (std::size_t i = 0; i + 1 < unit.size(); ++i) {
    if (static_cast<unsigned char>(unit[i]) < 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mbmbridge::SourceRound round;
  const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
  mbmbridge::ParseAfterburner(bytes, round);

  bool valid = size >= 24 && fuzzref::U32At(data) == 0x4D41484D;
  const bool v2 = valid && fuzzref::U32At(data + 4) >= 0x00020000;
  std::uint32_t headerSize = 0, count = 0, entrySize = 0;
  if (valid) {
    headerSize = fuzzref::U32At(data + 8), count = fuzzref::U32At(data + 12),
    entrySize = fuzzref::U32At(data + 16);
    valid = headerSize >= (v2 ? 32u : 24u) && entrySize >= (v2 ? 1324u : 1316u) && headerSize <= size &&
            (count == 0 || count <= (size - headerSize) / entrySize);
  }
  // What the reader copies of a mapping of these bytes: the header's extent,
  // or nothing, for the parser's reason.
  mbmbridge::SourceRound refused;
  const auto extent = mbmbridge::AfterburnerExtent(bytes, refused);
  if (!valid) {
    Check(!round.present && !round.why.empty(),
          "a header that is not a running monitor's, or does not fit, was taken");
    Check(round.readings.empty(), "a refused copy has values");
    Check(!extent && !refused.present && refused.why == round.why,
          "a refused header has an extent, or another reason");
    return 0;
  }
  Check(round.present, "a well-formed copy was refused");
  Check(extent && *extent == headerSize + std::uint64_t{count} * entrySize, "the extent is not the header's");

  std::size_t n = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data + headerSize + static_cast<std::size_t>(i) * entrySize;
    float value = 0;
    std::memcpy(&value, e + 1300, 4);
    if (value == FLT_MAX) continue;
    const std::string name = Text(e), localized = Text(e + 520);
    std::string units = Text(e + 260);
    while (!units.empty() && (units.front() == ' ' || units.front() == '\t')) units.erase(0, 1);
    while (!units.empty() && (units.back() == ' ' || units.back() == '\t')) units.pop_back();
    const std::string label = name.empty() ? localized : name;
    std::string device = label, key = name;
    if (v2) {
      const std::uint32_t gpu = fuzzref::U32At(e + 1316), id = fuzzref::U32At(e + 1320);
      if (gpu != 0xFFFFFFFF) device = "GPU" + std::to_string(static_cast<unsigned long long>(gpu) + 1);
      key = std::to_string(id) + ":" + std::to_string(gpu);
      if (id == 0xFFFFFFFF || (id >= 0xF0 && id <= 0xFF)) key += ":" + name;
    }
    int kind = 0;
    double current = value;
    if (Degrees(units, 'C')) {
      kind = 1;
    } else if (Degrees(units, 'F')) {
      kind = 1, current = (current - 32.0) * 5.0 / 9.0;
    } else if (units == "V") {
      kind = 2;
    } else if (units == "mV") {
      kind = 2, current = current / 1000.0;
    } else if (units == "RPM") {
      kind = 3;
    } else if (units == "MHz") {
      kind = 4;
    }
    Check(n < round.readings.size(), "fewer values than the entries'");
    const mbmbridge::SourceReading& got = round.readings[n++];
    const auto gotKind = mbmbridge::BlockKind(got.quantity);
    if (kind != 0) {
      Check(gotKind && static_cast<int>(*gotKind) == kind, "a reading's kind differs from its units");
      Check(got.label == label && got.device == device && got.key == key, "a reading's names or key differ");
      Check(SameBits(got.current, current), "a reading's value differs from its entry's");
      Check(!got.low && !got.high, "the graph's limits were taken for a lowest or highest");
    } else {
      Check(!gotKind && got.what == units && got.label == label && got.device == device && got.key == key,
            "another value's units, names or key differ");
      Check(SameBits(got.current, current), "another value differs from its entry's");
    }
  }
  Check(n == round.readings.size(), "more values than the entries'");
  return 0;
}
