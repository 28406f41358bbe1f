// The round a source fills and the readings in it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/UAbsence.h"
#include "sensors/UTypes.h"

namespace mbmbridge {

// One reading as a live source offers it, in the block's units
// (degrees Celsius, volts, rpm, MHz).
struct SourceReading {
  sensors::SensorKind kind = sensors::SensorKind::Temperature;
  std::string label;   // the source's own label: hwmon tempN_label (else "tempN"); HWiNFO user label, else
                       // original label
  std::string device;  // hwmon chip `name`, NAME#2... for later chips of one name (cpufreq: "cpufreq");
                       // HWiNFO sensor's user name, else its original name
  std::string key;     // identity that stays the same from round to round while the source runs
                       // (hwmon: "nvme@<device link target>/temp1" or, with no device,
                       // "acpitz#hwmon0/temp1"; cpufreq: "cpu3";
                       // HWiNFO: "<sensor id>:<instance>:<reading id>")
  double current = 0.0;
  std::optional<double> low;     // the source's own lowest, when it keeps one
  std::optional<double> high;    // the source's own highest, when it keeps one
  std::string_view source = {};  // the name of its source's row once merged ("hwmon", "hwinfo"); empty before
  // An other reading (below) that a selection line with "any-kind" chose:
  // `kind` is that line's, and it takes no slot but the line's.
  bool other = false;
  std::string unit = {};  // an other reading's unit ("W", "%"); empty for the block's kinds
  std::string what = {};  // an other reading's class (OtherReading::what); empty for the block's kinds
};

// One source's part in a merged round.
struct SourcePart {
  std::string_view name;  // the source's row
  bool present = false;
  std::string why;  // when !present
  std::size_t readings = 0;
};

// A reading of a kind the block has no place for (load, power, current, a
// fan's duty, a frame rate...): kept apart so that a listing can show it.
struct OtherReading {
  std::string what;  // its class as the source names it: AIDA64's element ("pwr", "curr", "duty",
                     // "sys"), Core Temp's field ("load", "power", "tdp", "multiplier"),
                     // Afterburner's unit ("%", "W", "FPS"), LibreHardwareMonitor's Type ("Power", "Load"),
                     // hwmon's attribute ("power", "current"), HWiNFO's reading type ("current",
                     // "power", "usage", "other"), the unit of HWiNFO's gadget value ("W", "%";
                     // "number" when it has none)
  std::string unit;  // "W", "A", "%", "x" (a multiplier), "FPS", ...; empty when the source does not say
  std::string label;
  std::string device;
  std::string key;
  double current = 0.0;
  std::string_view source = {};  // as SourceReading::source
};

// What one read of a source gives.
struct SourceRound {
  bool present = false;  // false: the source is not there (no mapping, signature "DEAD", malformed header, no
                         // hwmon reading)
  std::string why;       // when !present: a short reason for --list and logs, without the source's name
  std::vector<SourceReading> readings;    // in source order
  std::vector<SourcePart> parts = {};     // a merged round: each source's state, in table order
  std::vector<OtherReading> others = {};  // in source order; empty for the sources that keep none
  Absence absence = Absence::NotThere;    // when !present: why, as a code (`why` says it)
};

}  // namespace mbmbridge
