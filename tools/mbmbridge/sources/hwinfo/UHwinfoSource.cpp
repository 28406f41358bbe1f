#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "mbmbridge/base/USourceFill.h"
#include "mbmbridge/base/USourceText.h"

namespace mbmbridge {
namespace {

// Header fields by their byte offset.
constexpr std::size_t SignatureAt = 0;
constexpr std::size_t SensorSectionAt = 20;   // offset, element size, count
constexpr std::size_t ReadingSectionAt = 32;  // the same three

// Sensor element fields.
constexpr std::size_t SensorIdAt = 0;
constexpr std::size_t SensorInstanceAt = 4;
constexpr std::size_t SensorOriginalNameAt = 8;
constexpr std::size_t SensorUserNameAt = SensorOriginalNameAt + HwinfoNameSize;

// Reading element fields.
constexpr std::size_t ReadingTypeAt = 0;
constexpr std::size_t ReadingSensorIndexAt = 4;
constexpr std::size_t ReadingIdAt = 8;
constexpr std::size_t ReadingOriginalLabelAt = 12;
constexpr std::size_t ReadingUserLabelAt = ReadingOriginalLabelAt + HwinfoNameSize;
constexpr std::size_t ReadingUnitAt = ReadingUserLabelAt + HwinfoNameSize;
constexpr std::size_t ReadingValueAt = ReadingUnitAt + HwinfoUnitSize;
constexpr std::size_t ReadingMinAt = ReadingValueAt + 8;
constexpr std::size_t ReadingMaxAt = ReadingMinAt + 8;
// The later layout appends UTF-8 copies of the user label and of the unit.
constexpr std::size_t ReadingUtf8UnitAt = HwinfoReadingSize + HwinfoNameSize;
constexpr std::size_t Utf8ReadingSize = ReadingUtf8UnitAt + HwinfoUnitSize;

static_assert(SensorUserNameAt + HwinfoNameSize == HwinfoSensorSize);
static_assert(ReadingMaxAt + 8 + 8 == HwinfoReadingSize);  // the average follows the maximum

// Which block kind each reading type goes to; the others are kept apart
// (OtherOfType).
std::optional<sensors::SensorKind> KindOfType(std::uint32_t type) {
  switch (type) {
    case 1:
      return sensors::SensorKind::Temperature;
    case 2:
      return sensors::SensorKind::Voltage;
    case 3:
      return sensors::SensorKind::Fan;
    case 6:
      return sensors::SensorKind::Clock;
    default:
      return std::nullopt;
  }
}

// A reading type the block has no kind for: its short name and quantity,
// or an empty name: none (0) and types this parser does not know are left
// out.
struct OtherType {
  std::string_view what;
  Quantity quantity = Quantity::Other;
};

OtherType OtherOfType(std::uint32_t type) {
  switch (type) {
    case 4:
      return {"current", Quantity::Current};
    case 5:
      return {"power", Quantity::Power};
    case 7:
      return {"usage", Quantity::Load};
    case 8:
      return {"other", Quantity::Other};
    default:
      return {};
  }
}

// Callers check the range first.
std::uint32_t U32At(const std::byte* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

double DoubleAt(const std::byte* at) {
  // Two 32-bit halves, each a pattern the compiler reads with one load.
  const std::uint64_t bits = U32At(at) | static_cast<std::uint64_t>(U32At(at + 4)) << 32;
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The texts are scanned and compared here, a machine word at a time, rather
// than through the C library: on Windows memchr and memcpy are calls into
// msvcrt.dll, whose plain byte loops cost more than the rest of the parse.
using Word = std::size_t;
constexpr Word LowBits = ~Word{0} / 0xFF;  // 0x0101...
constexpr Word HighBits = LowBits * 0x80;  // 0x8080...

Word WordAt(const unsigned char* at) {
  Word word = 0;
  std::memcpy(&word, at, sizeof word);  // of a constant size: one load
  return word;
}

// The length of a char field's text: up to its first NUL, or the whole field
// when it has none.
std::size_t TextLength(const unsigned char* text, std::size_t fieldSize) {
  std::size_t n = 0;
  // A word holds a zero byte exactly when this bit trick leaves a bit set.
  for (; n + sizeof(Word) <= fieldSize; n += sizeof(Word)) {
    const Word word = WordAt(text + n);
    if (((word - LowBits) & ~word & HighBits) != 0) break;
  }
  while (n < fieldSize && text[n] != 0) ++n;
  return n;
}

bool SameBytes(const unsigned char* a, const char* b, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(b);
  std::size_t n = 0;
  for (; n + sizeof(Word) <= size; n += sizeof(Word)) {
    if (WordAt(a + n) != WordAt(bytes + n)) return false;
  }
  for (; n < size; ++n) {
    if (a[n] != bytes[n]) return false;
  }
  return true;
}

std::string_view TextAt(const std::byte* at, std::size_t fieldSize) {
  const auto* text = reinterpret_cast<const unsigned char*>(at);
  return {reinterpret_cast<const char*>(at), TextLength(text, fieldSize)};
}

const std::byte* UserElseOriginalField(const std::byte* element, std::size_t originalAt, std::size_t userAt) {
  return element[userAt] != std::byte{0} ? element + userAt : element + originalAt;
}

std::string_view UserElseOriginal(const std::byte* element, std::size_t originalAt, std::size_t userAt) {
  return TextAt(UserElseOriginalField(element, originalAt, userAt), HwinfoNameSize);
}

// The helpers the loop over the readings calls are inlined wherever they
// are called (always_inline): the pass over the other readings calls them
// too, and the compiler would then keep them apart, at a call's cost for
// every reading.
//
// Sets `text` to the text of a char field, writing it only when it changed:
// the text a string held last round (with no NUL in it: this parser wrote
// it) is checked in place, with no scan for the NUL.
[[gnu::always_inline]] inline void SetText(std::string& text, const std::byte* field, std::size_t fieldSize) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  const std::size_t held = text.size();
  if (held <= fieldSize && (held == fieldSize || bytes[held] == 0) && SameBytes(bytes, text.data(), held)) {
    return;
  }
  text.assign(reinterpret_cast<const char*>(field), TextLength(bytes, fieldSize));
}

[[gnu::always_inline]] inline void SetText(std::string& text, std::string_view value) {
  if (text.size() == value.size() &&
      SameBytes(reinterpret_cast<const unsigned char*>(value.data()), text.data(), value.size())) {
    return;
  }
  text.assign(value);
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The characters of Windows-1252's bytes 0x80 to 0x9F; 0 where it has none.
constexpr std::uint16_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// An other reading's unit, in UTF-8. The later layout's UTF-8 copy when the
// element has one (and it is well-formed); else the first layout's field,
// which HWiNFO writes in the system's ANSI code page: kept when it is
// well-formed UTF-8 (ASCII, or a system whose code page is UTF-8), else read
// as Windows-1252, the code page of the Western systems ("\xB5s" is "µs"),
// a byte it has no character for becoming '?'.
void SetUnit(std::string& unit, const std::byte* element, std::uint64_t elementSize) {
  if (elementSize >= Utf8ReadingSize) {
    const std::string_view utf8 = TextAt(element + ReadingUtf8UnitAt, HwinfoUnitSize);
    if (!utf8.empty() && IsUtf8(utf8)) return SetText(unit, utf8);
  }
  const std::string_view ansi = TextAt(element + ReadingUnitAt, HwinfoUnitSize);
  if (IsUtf8(ansi)) return SetText(unit, ansi);
  char text[HwinfoUnitSize * 3];  // no character of the code page takes more than three bytes
  std::size_t n = 0;
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    const unsigned code = byte < 0x80 ? byte : byte < 0xA0 ? Windows1252High[byte - 0x80] : byte;
    if (code == 0) {
      text[n++] = '?';
    } else if (code < 0x80) {
      text[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
      text[n++] = static_cast<char>(0xC0 | code >> 6);
      text[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text[n++] = static_cast<char>(0xE0 | code >> 12);
      text[n++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  SetText(unit, std::string_view(text, n));
}

struct Section {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // of one element: the stride
  std::uint64_t count = 0;
};

// True when the section lies within the bytes; otherwise false with `why`
// set. All in 64 bits: 32-bit offset + 32-bit count x 32-bit size cannot
// overflow there.
bool CheckSection(const Section& section, const char* name, std::size_t minimumSize, std::uint64_t available,
                  char (&why)[160]) {
  if (section.size < minimumSize) {
    std::snprintf(why, sizeof why, "bad header: %s element size %llu, below %zu", name,
                  static_cast<unsigned long long>(section.size), minimumSize);
    return false;
  }
  if (section.count == 0) return true;
  if (section.offset < HwinfoHeaderSize) {
    std::snprintf(why, sizeof why, "bad header: %s section at %llu, inside the header", name,
                  static_cast<unsigned long long>(section.offset));
    return false;
  }
  const std::uint64_t end = section.offset + section.count * section.size;
  if (end > available) {
    std::snprintf(
        why, sizeof why, "bad header: %s section (%llu x %llu bytes at %llu) ends past the %llu bytes", name,
        static_cast<unsigned long long>(section.count), static_cast<unsigned long long>(section.size),
        static_cast<unsigned long long>(section.offset), static_cast<unsigned long long>(available));
    return false;
  }
  return true;
}

Section SectionAt(const std::byte* header, std::size_t at) {
  return {U32At(header + at), U32At(header + at + 4), U32At(header + at + 8)};
}

std::uint64_t SectionEnd(const Section& section) {
  return section.count == 0 ? 0 : section.offset + section.count * section.size;
}

// The header of `bytes`: null when it is a running monitor's whose sections
// lie within the bytes (then in `sensors` and `readings`), else why not
// (made in `text` where it has numbers).
const char* CheckHeader(std::span<const std::byte> bytes, Section& sensors, Section& readings,
                        char (&text)[160]) {
  if (bytes.empty()) return "no shared memory";
  if (bytes.size() < HwinfoHeaderSize) {
    std::snprintf(text, sizeof text, "bad header: %zu bytes, shorter than the header", bytes.size());
    return text;
  }
  const std::byte* const base = bytes.data();
  const std::uint32_t signature = U32At(base + SignatureAt);
  if (signature == HwinfoSignatureStopped) return "monitor stopped (DEAD)";
  if (signature != HwinfoSignatureRunning) {
    std::snprintf(text, sizeof text, "bad header: signature 0x%08X", static_cast<unsigned>(signature));
    return text;
  }
  sensors = SectionAt(base, SensorSectionAt);
  readings = SectionAt(base, ReadingSectionAt);
  if (!CheckSection(sensors, "sensor", HwinfoSensorSize, bytes.size(), text) ||
      !CheckSection(readings, "reading", HwinfoReadingSize, bytes.size(), text)) {
    return text;
  }
  return nullptr;
}

// What the readings of one sensor share: its device name and the start of
// their keys, "<sensor id>:<instance>:". A monitor lists a sensor's readings
// together, so this is made once per sensor rather than once per reading.
struct SensorPart {
  std::uint32_t index = 0;
  bool made = false;
  std::string_view device;
  char key[2 * 10 + 2] = {};
  std::size_t keyLength = 0;
};

void MakeSensorPart(SensorPart& part, const std::byte* sensor, std::uint32_t index) {
  part.index = index;
  part.made = true;
  part.device = UserElseOriginal(sensor, SensorOriginalNameAt, SensorUserNameAt);
  char* const end = part.key + sizeof part.key;
  char* at = std::to_chars(part.key, end, U32At(sensor + SensorIdAt)).ptr;
  if (at != end) *at++ = ':';
  at = std::to_chars(at, end, U32At(sensor + SensorInstanceAt)).ptr;
  if (at != end) *at++ = ':';
  part.keyLength = static_cast<std::size_t>(at - part.key);
}

// The part of the sensor a reading element names, made anew only when it
// names another sensor than the last; false when it names none.
[[gnu::always_inline]] inline bool SensorOf(const std::byte* element, const std::byte* base,
                                            const Section& sensorSection, SensorPart& sensor) {
  const std::uint32_t sensorIndex = U32At(element + ReadingSensorIndexAt);
  if (sensorIndex >= sensorSection.count) return false;
  if (!sensor.made || sensor.index != sensorIndex) {
    MakeSensorPart(sensor, base + sensorSection.offset + sensorIndex * sensorSection.size, sensorIndex);
  }
  return true;
}

// The sensor's key start and the reading's id into `key`, reusing its buffer.
[[gnu::always_inline]] inline void AssignKey(std::string& key, const SensorPart& part,
                                             std::uint32_t readingId) {
  char text[sizeof part.key + 10];
  std::memcpy(text, part.key, sizeof part.key);  // the whole array: a copy of constant size
  const char* const end = std::to_chars(text + part.keyLength, text + sizeof text, readingId).ptr;
  SetText(key, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// The readings of the other types after those of the block's kinds (the
// first `count` of the round), refilled in place; named and keyed as the
// loop of ParseHwinfo names and keys the readings of the block's kinds. A
// pass of its own, made only when that loop met one, so that a board
// without them costs that loop nothing. The count of readings.
[[gnu::noinline]] std::size_t FillOthers(const std::byte* base, const Section& sensorSection,
                                         const Section& readingSection, SourceRound& round,
                                         std::size_t count) {
  SensorPart sensor;
  for (std::uint64_t i = 0; i < readingSection.count; ++i) {
    const std::byte* const element = base + readingSection.offset + i * readingSection.size;
    const OtherType type = OtherOfType(U32At(element + ReadingTypeAt));
    if (type.what.empty()) continue;
    if (!SensorOf(element, base, sensorSection, sensor)) continue;
    if (count == round.readings.size()) round.readings.emplace_back();
    SourceReading& other = round.readings[count++];
    other.quantity = type.quantity;
    SetText(other.what, type.what);
    SetUnit(other.unit, element, readingSection.size);
    SetText(other.label, UserElseOriginalField(element, ReadingOriginalLabelAt, ReadingUserLabelAt),
            HwinfoNameSize);
    SetText(other.device, sensor.device);
    AssignKey(other.key, sensor, U32At(element + ReadingIdAt));
    other.current = DoubleAt(element + ReadingValueAt);
    other.low.reset();
    other.high.reset();
  }
  return count;
}

}  // namespace

std::optional<std::size_t> HwinfoExtent(std::span<const std::byte> view, SourceRound& round) {
  Section sensorSection;
  Section readingSection;
  char text[160];
  if (const char* const bad = CheckHeader(view, sensorSection, readingSection, text)) {
    fill::SetAbsent(round, Absence::Malformed, bad);
    return std::nullopt;
  }
  // Within the view, so a size_t.
  return static_cast<std::size_t>(
      std::max({std::uint64_t{HwinfoHeaderSize}, SectionEnd(sensorSection), SectionEnd(readingSection)}));
}

void ParseHwinfo(std::span<const std::byte> bytes, SourceRound& round) {
  Section sensorSection;
  Section readingSection;
  char why[160];
  if (const char* const bad = CheckHeader(bytes, sensorSection, readingSection, why)) {
    return fill::SetAbsent(round, Absence::Malformed, bad);
  }
  const std::byte* const base = bytes.data();

  round.present = true;
  round.why.clear();
  // Readings are refilled in place: their strings keep their buffers.
  std::vector<SourceReading>& readings = round.readings;
  readings.reserve(static_cast<std::size_t>(readingSection.count));
  std::size_t count = 0;
  bool haveOthers = false;
  SensorPart sensor;
  for (std::uint64_t i = 0; i < readingSection.count; ++i) {
    const std::byte* const element = base + readingSection.offset + i * readingSection.size;
    const std::uint32_t type = U32At(element + ReadingTypeAt);
    const auto kind = KindOfType(type);
    if (!kind) {
      haveOthers = haveOthers || !OtherOfType(type).what.empty();
      continue;
    }
    if (!SensorOf(element, base, sensorSection, sensor)) continue;  // no device, no stable key

    if (count == readings.size()) readings.emplace_back();
    SourceReading& reading = readings[count++];
    reading.quantity = QuantityOf(*kind);
    reading.what.clear();
    reading.unit.clear();
    SetText(reading.label, UserElseOriginalField(element, ReadingOriginalLabelAt, ReadingUserLabelAt),
            HwinfoNameSize);
    SetText(reading.device, sensor.device);
    AssignKey(reading.key, sensor, U32At(element + ReadingIdAt));
    double current = DoubleAt(element + ReadingValueAt);
    double low = DoubleAt(element + ReadingMinAt);
    double high = DoubleAt(element + ReadingMaxAt);
    if (*kind == sensors::SensorKind::Temperature &&
        IsFahrenheitUnit(TextAt(element + ReadingUnitAt, HwinfoUnitSize))) {
      current = fill::FahrenheitToCelsius(current);
      low = fill::FahrenheitToCelsius(low);
      high = fill::FahrenheitToCelsius(high);
    }
    reading.current = current;
    reading.low = low;
    reading.high = high;
  }
  if (haveOthers) count = FillOthers(base, sensorSection, readingSection, round, count);
  // Fewer readings than last round: the rest go (the vector keeps its room).
  readings.resize(count);
}

SourceRound ParseHwinfo(std::span<const std::byte> bytes) {
  SourceRound round;
  ParseHwinfo(bytes, round);
  return round;
}

}  // namespace mbmbridge
