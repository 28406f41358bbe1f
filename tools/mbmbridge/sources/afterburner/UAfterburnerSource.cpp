/*
 * Turns the bytes of Afterburner's monitoring memory into readings, one for each entry that holds
 * a value. CheckHeader is the gate for both entry points: AfterburnerExtent runs it on the mapped
 * view to learn how much to copy, and ParseAfterburner runs it again on the bytes it is given, so
 * it relies on no earlier check. Once it passes, entries are read at fixed offsets with no further
 * bounds checks. Each entry's unit then decides, through KindOf, how its value is handed to the
 * filler.
 */
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"

#include <cfloat>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "mbmbridge/base/USourceFill.h"

namespace mbmbridge {
namespace {

using sensors::SensorKind;
namespace ab = afterburner;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A temperature unit: the letter after an optional degree sign, which is one
// or two non-ASCII bytes in the code pages and in UTF-8.
bool IsDegreesUnit(std::string_view unit, char letter) {
  // In UTF-8 the degree sign is C2 B0, so "°C" leaves two bytes once the letter is gone, both 0x80
  // or above. A bare "C" leaves none and passes too.
  if (unit.empty() || unit.back() != letter) return false;
  unit.remove_suffix(1);
  if (unit.size() > 2) return false;
  for (const char c : unit) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would compare
    // below 0x80 and every degree sign would be refused.
    if (static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

struct Kind {
  SensorKind kind;
  double value;
};

// The block's kind of a value in `unit`, and the value in the block's unit.
std::optional<Kind> KindOf(std::string_view unit, double value) {
  // Units are compared exactly and with case, so the caller trims them first. Scaled units are
  // brought to the block's own: 1250 mV becomes 1.25 V.
  if (IsDegreesUnit(unit, 'C')) return Kind{SensorKind::Temperature, value};
  if (IsDegreesUnit(unit, 'F')) return Kind{SensorKind::Temperature, fill::FahrenheitToCelsius(value)};
  if (unit == "V") return Kind{SensorKind::Voltage, value};
  if (unit == "mV") return Kind{SensorKind::Voltage, value / 1000.0};
  if (unit == "RPM") return Kind{SensorKind::Fan, value};
  if (unit == "MHz") return Kind{SensorKind::Clock, value};
  return std::nullopt;
}

// Ids that more than one source may carry: none known, and a plug-in's.
bool IdTellsSourcesApart(std::uint32_t id) {
  return id != ab::UnknownSource && !(id >= 0xF0 && id <= 0xFF);
}

struct Header {
  bool v2 = false;
  // In 64 bits: a 32-bit offset plus a 32-bit count times a 32-bit size
  // cannot overflow there.
  std::uint64_t headerSize = 0;
  std::uint64_t count = 0;
  std::uint64_t entrySize = 0;

  // The largest fields give (2^32 - 1) * (2^32 - 1) + (2^32 - 1), which is just under 2^64.
  std::uint64_t End() const { return headerSize + count * entrySize; }
};

// The header of `bytes`: null when it is a running monitor's whose entries
// lie within the bytes, else why not (made in `text` where it has numbers).
const char* CheckHeader(std::span<const std::byte> bytes, Header& header, char (&text)[200]) {
  if (bytes.empty()) return "no shared memory";
  // Has to come before any field is read: the reads below reach byte 20.
  if (bytes.size() < ab::HeaderSize) {
    std::snprintf(text, sizeof text, "bad header: %zu bytes, shorter than the header", bytes.size());
    return text;
  }
  const std::byte* const base = bytes.data();
  const std::uint32_t signature = fill::U32At(base);
  if (signature == ab::SignatureStopped) return "monitor stopped (DEAD)";
  if (signature != ab::SignatureRunning) {
    std::snprintf(text, sizeof text, "bad header: signature 0x%08X", static_cast<unsigned>(signature));
    return text;
  }
  // Any version from 2.0 up is read with the 2.0 layout.
  header.v2 = fill::U32At(base + 4) >= ab::Version2;
  header.headerSize = fill::U32At(base + 8);
  header.count = fill::U32At(base + 12);
  header.entrySize = fill::U32At(base + 16);
  const std::size_t leastHeader = header.v2 ? ab::Header2Size : ab::HeaderSize;
  const std::size_t leastEntry = header.v2 ? ab::Entry2Size : ab::EntrySize;
  // These are minimums, not exact sizes. Larger headers and entries pass, because the parser steps
  // by the sizes the header states and reads only the leading fields it knows.
  if (header.headerSize < leastHeader || header.entrySize < leastEntry) {
    std::snprintf(text, sizeof text, "bad header: header size %llu, entry size %llu, below %zu and %zu",
                  static_cast<unsigned long long>(header.headerSize),
                  static_cast<unsigned long long>(header.entrySize), leastHeader, leastEntry);
    return text;
  }
  // With the minimum sizes above, this keeps every field of every entry inside the bytes. For a
  // 32-byte header and 3 entries of 1324 bytes, End() is 4004, so 4003 bytes are refused.
  if (header.End() > bytes.size()) {
    std::snprintf(text, sizeof text, "bad header: %llu entries of %llu bytes at %llu end past the %zu bytes",
                  static_cast<unsigned long long>(header.count),
                  static_cast<unsigned long long>(header.entrySize),
                  static_cast<unsigned long long>(header.headerSize), bytes.size());
    return text;
  }
  return nullptr;
}

}  // namespace

std::optional<std::size_t> AfterburnerExtent(std::span<const std::byte> view, SourceRound& round) {
  Header header;
  char text[200];
  // The reason may point into `text`, so the buffer has to outlive its use.
  if (const char* const bad = CheckHeader(view, header, text)) {
    fill::SetAbsent(round, Absence::Malformed, bad);
    return std::nullopt;
  }
  return static_cast<std::size_t>(header.End());  // within the view: a size_t
}

void ParseAfterburner(std::span<const std::byte> bytes, SourceRound& round) {
  Header header;
  char why[200];
  if (const char* const bad = CheckHeader(bytes, header, why))
    return fill::SetAbsent(round, Absence::Malformed, bad);
  const std::byte* const base = bytes.data();
  const bool v2 = header.v2;
  const std::uint64_t headerSize = header.headerSize;
  const std::uint64_t count = header.count;
  const std::uint64_t entrySize = header.entrySize;

  fill::RoundFiller filler(round);
  // Holds "GPU" and up to ten digits, 13 characters at most.
  char device[16];
  // Room for two 32-bit numbers of ten digits, two colons and a full name.
  char key[2 * 10 + 2 + ab::TextSize];
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::byte* const entry = base + headerSize + i * entrySize;
    const float data = fill::FloatAt(entry + ab::DataAt);
    // An exact comparison, since FLT_MAX is a marker here and not a measurement.
    if (data == FLT_MAX) continue;  // no value this round
    const std::string_view name = fill::FieldText(entry + ab::NameAt, ab::TextSize);
    const std::string_view localized = fill::FieldText(entry + ab::LocalizedNameAt, ab::TextSize);
    const std::string_view label = name.empty() ? localized : name;
    const std::string_view units = Trimmed(fill::FieldText(entry + ab::UnitsAt, ab::TextSize));

    // These defaults stand for entries before 2.0, which have no GPU index or source id. The key
    // stays the source's own name even when the label fell back to the localised one.
    std::string_view deviceText = label;
    std::string_view keyText = name;
    if (v2) {
      const std::uint32_t gpu = fill::U32At(entry + ab::GpuAt);
      const std::uint32_t id = fill::U32At(entry + ab::SourceIdAt);
      // The index counts from 0 and the device name from 1, so index 0 gives "GPU1". A global
      // source keeps its label as device.
      if (gpu != ab::GlobalSource) {
        char* const end = fill::Append(fill::Append(device, device + sizeof device, "GPU"),
                                       device + sizeof device, std::uint64_t{gpu} + 1);
        deviceText = {device, static_cast<std::size_t>(end - device)};
      }
      char* const keyEnd = key + sizeof key;
      // Source 5 on GPU 0 gets "5:0"; the GPU index keeps the same source on two cards apart. Ids
      // that several sources may share get the name appended as well.
      char* at = fill::Append(fill::Append(fill::Append(key, keyEnd, id), keyEnd, ":"), keyEnd, gpu);
      if (!IdTellsSourcesApart(id)) at = fill::Append(fill::Append(at, keyEnd, ":"), keyEnd, name);
      keyText = {key, static_cast<std::size_t>(at - key)};
    }
    if (const auto kind = KindOf(units, data)) {
      // Passes the converted value, not `data`. The device and key views may point into buffers
      // that the next entry overwrites, so they hold good only for this iteration.
      filler.Next(QuantityOf(kind->kind), label, deviceText, keyText, kind->value);
    } else {
      // The value goes out unconverted, with the trimmed unit serving as both class and unit.
      filler.Next(QuantityOfUnit(units), label, deviceText, keyText, data, units, units);
    }
  }
  filler.Finish();
}

SourceRound ParseAfterburner(std::span<const std::byte> bytes) {
  SourceRound round;
  ParseAfterburner(bytes, round);
  return round;
}

}  // namespace mbmbridge
