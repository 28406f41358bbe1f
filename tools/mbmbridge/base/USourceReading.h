// The round a source fills and the readings in it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/UAbsence.h"
#include "sensors/UTypes.h"

namespace mbmbridge {

// What a reading measures. The first four are the block's kinds; a reading
// of another quantity reaches a slot only through a selection line that
// chooses it (any-kind).
enum class Quantity : std::uint8_t {
  Temperature,
  Voltage,
  Fan,
  Clock,
  Power,    // in W
  Current,  // in A
  Load,     // a share in % (a load, a usage, a fan's duty)
  Other,    // anything else (a multiplier, a frame rate, an amount of data...): its class and unit tell
};

// The block's kind of a quantity, none for a quantity the block has no kind for.
constexpr std::optional<sensors::SensorKind> BlockKind(Quantity quantity) {
  switch (quantity) {
    case Quantity::Temperature:
      return sensors::SensorKind::Temperature;
    case Quantity::Voltage:
      return sensors::SensorKind::Voltage;
    case Quantity::Fan:
      return sensors::SensorKind::Fan;
    case Quantity::Clock:
      return sensors::SensorKind::Clock;
    default:
      return std::nullopt;
  }
}

constexpr bool IsBlockQuantity(Quantity quantity) {
  return BlockKind(quantity).has_value();
}

constexpr Quantity QuantityOf(sensors::SensorKind kind) {
  switch (kind) {
    case sensors::SensorKind::Temperature:
      return Quantity::Temperature;
    case sensors::SensorKind::Voltage:
      return Quantity::Voltage;
    case sensors::SensorKind::Fan:
      return Quantity::Fan;
    case sensors::SensorKind::Clock:
      return Quantity::Clock;
  }
  return Quantity::Other;
}

// The quantity of a reading that a source names by its unit alone: W, A and
// % are a power, a current and a load; any other unit is Other.
constexpr Quantity QuantityOfUnit(std::string_view unit) {
  if (unit == "W") return Quantity::Power;
  if (unit == "A") return Quantity::Current;
  if (unit == "%") return Quantity::Load;
  return Quantity::Other;
}

// One reading as a live source offers it. A reading is known by its source,
// its quantity and its key (two readings of one key and different
// quantities are two readings).
struct SourceReading {
  Quantity quantity = Quantity::Temperature;
  std::string label;   // the source's own label: hwmon tempN_label (else "tempN"); HWiNFO user label, else
                       // original label
  std::string device;  // hwmon chip `name`, NAME#2... for later chips of one name (cpufreq: "cpufreq");
                       // HWiNFO sensor's user name, else its original name
  std::string key;     // identity that stays the same from round to round while the source runs
                       // (hwmon: "nvme@<device link target>/temp1" or, with no device,
                       // "acpitz#hwmon0/temp1"; cpufreq: "cpu3";
                       // HWiNFO: "<sensor id>:<instance>:<reading id>")
  double current = 0.0;
  std::optional<double> low = {};   // the source's own lowest, when it keeps one
  std::optional<double> high = {};  // the source's own highest, when it keeps one
  std::string_view source = {};  // the name of its source's row once merged ("hwmon", "hwinfo"); empty before
  // The block's four quantities are in the block's units (degrees Celsius,
  // volts, rpm, MHz) and leave `what` and `unit` empty. Another quantity
  // keeps the source's own words for it, which the listing shows and the
  // word after any-kind chooses by:
  std::string what = {};  // its class as the source names it: AIDA64's element ("pwr", "curr", "duty",
                          // "sys"), Core Temp's field ("load", "power", "tdp", "multiplier"),
                          // Afterburner's unit ("%", "W", "FPS"), LibreHardwareMonitor's Type ("Power",
                          // "Load"), hwmon's attribute ("power", "current"), HWiNFO's reading type
                          // ("current", "power", "usage", "other"), the unit of HWiNFO's gadget value
                          // ("W", "%"; "number" when it has none)
  std::string unit = {};  // "W", "A", "%", "x" (a multiplier), "FPS", ...; empty when the source does not say

  bool operator==(const SourceReading&) const = default;
};

// How many of `readings` are of the block's quantities.
inline std::size_t BlockReadingCount(const std::vector<SourceReading>& readings) {
  std::size_t count = 0;
  for (const SourceReading& reading : readings) count += IsBlockQuantity(reading.quantity) ? 1 : 0;
  return count;
}

// One source's part in a merged round.
struct SourcePart {
  std::string_view name;  // the source's row
  bool present = false;
  std::string why;           // when !present
  std::size_t readings = 0;  // of the block's quantities
};

// What one read of a source gives.
struct SourceRound {
  bool present = false;  // false: the source is not there (no mapping, signature "DEAD", malformed header, no
                         // hwmon reading)
  std::string why;       // when !present: a short reason for --list and logs, without the source's name
  std::vector<SourceReading> readings;  // of every quantity, in source order
  std::vector<SourcePart> parts = {};   // a merged round: each source's state, in table order
  Absence absence = Absence::NotThere;  // when !present: why, as a code (`why` says it)
  // When present: what the source says of itself beside its readings, a
  // reading it cannot give and why; the bridge says it once each time it
  // changes. Empty for most sources, most rounds.
  std::string note = {};
};

}  // namespace mbmbridge
