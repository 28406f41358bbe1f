#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "mbmbridge/base/USourceText.h"

namespace mbmbridge {
namespace {

// The four texts of one reading N, as found.
struct Entry {
  const std::string* sensor = nullptr;
  const std::string* label = nullptr;
  const std::string* value = nullptr;
  const std::string* raw = nullptr;
};

// "PrefixN" with N a decimal without leading zeros below the bound: N, or
// false.
bool IndexAfter(std::string_view name, std::string_view prefix, std::size_t& index) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  return ec == std::errc() && end == digits.data() + digits.size() && index < HwinfoRegistryMaxValues;
}

// Which of an entry's texts a value's name is, or nullptr.
const std::string** SlotOf(Entry& entry, int field) {
  switch (field) {
    case 0:
      return &entry.raw;
    case 1:
      return &entry.sensor;
    case 2:
      return &entry.label;
    default:
      return &entry.value;
  }
}

}  // namespace

tools::Result<HwinfoRegistrySettings> ParseHwinfoRegistrySettings(std::string_view text) {
  if (text.empty()) return HwinfoRegistrySettings{};
  return tools::Failure::Because("hwinfo-registry: takes no settings");
}

void ParseHwinfoRegistry(std::span<const RegistryValue> values, SourceRound& round) {
  // "ValueRaw" before "Value": the shorter prefix would take its names.
  static constexpr std::string_view Prefixes[] = {"ValueRaw", "Sensor", "Label", "Value"};
  std::vector<Entry> entries;
  const std::size_t considered = std::min(values.size(), HwinfoRegistryMaxValues);
  for (std::size_t v = 0; v < considered; ++v) {
    for (int field = 0; field < 4; ++field) {
      std::size_t index = 0;
      if (!IndexAfter(values[v].name, Prefixes[field], index)) continue;
      if (index >= entries.size()) entries.resize(index + 1);
      *SlotOf(entries[index], field) = &values[v].text;
      break;
    }
  }

  std::vector<SourceReading>& readings = round.readings;
  std::size_t count = 0;
  std::size_t listed = 0;
  for (const Entry& entry : entries) {
    if (!entry.sensor || !entry.label || !entry.value) break;  // the list ends at its first gap
    ++listed;
    const CultureNumber formatted = ReadCultureNumber(*entry.value);
    const auto kind = KindOfUnit(formatted.unit);
    double number = formatted.value;
    bool finite = formatted.status == CultureNumberStatus::Ok;
    if (entry.raw) {
      const CultureNumber raw = ReadCultureNumber(*entry.raw, formatted.unit);
      if (raw.status != CultureNumberStatus::NoNumber) {
        number = raw.value;
        finite = raw.status == CultureNumberStatus::Ok;
      }
    }
    if (!finite) continue;
    if (count == readings.size()) readings.emplace_back();
    SourceReading& reading = readings[count++];
    reading.device.assign(CutUtf8(*entry.sensor, HwinfoRegistryMaxText));
    reading.label.assign(CutUtf8(*entry.label, HwinfoRegistryMaxText));
    reading.key.assign(reading.device);
    reading.key += '/';
    reading.key += reading.label;
    reading.low.reset();
    reading.high.reset();
    // A value is known by its sensor, label and quantity: HWiNFO may give a
    // fan's speed and its duty one label, and the key of either must not
    // depend on whether the other is ticked.
    if (!kind) {
      // A unit the block has no kind for (W, %, A, x, GB, FPS, ...): named
      // by its unit, its number as given.
      reading.quantity = QuantityOfUnit(formatted.unit);
      reading.unit.assign(formatted.unit);
      reading.what.assign(reading.unit.empty() ? std::string_view("number") : std::string_view(reading.unit));
      reading.key += " [";
      reading.key += reading.what;
      reading.key += ']';
      reading.current = number;
      continue;
    }
    reading.quantity = QuantityOf(*kind);
    reading.what.clear();
    reading.unit.clear();
    reading.key += " (";
    reading.key += sensors::KindLetter(*kind);
    reading.key += ')';
    reading.current = InBlockUnit(*kind, formatted.unit, number);
  }
  readings.resize(count);
  MakeKeysUnique(readings);
  round.present = !readings.empty();
  round.absence = Absence::NotThere;
  if (round.present) {
    round.why.clear();
  } else if (listed == 0) {
    round.why = "no gadget values: tick \"Report value in Gadget\" for the readings in HWiNFO";
  } else {
    round.why = "no temperature, voltage, fan or clock among the gadget values";
  }
}

}  // namespace mbmbridge
