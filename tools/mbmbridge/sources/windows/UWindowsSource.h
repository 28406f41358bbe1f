// Windows' own counters as a source, with no monitor: the thermal zones'
// temperatures and each processor's effective clock, through the
// performance data helper (pdh.dll, from the system folder only). A pure
// fill of a round from the counters' values as PDH formats them, and
// (Windows) the reader: one PDH query, opened with the source, holding the
// two counters by their English paths (so that a German or a Japanese
// Windows gives the same), collected each round.
//
// Thermal zones come in Kelvin; a processor's "% Processor Performance" is
// its clock as a share of the nominal one (over 100 while it boosts), which
// times the nominal clock (the registry's ~MHz of processor 0) is what Task
// Manager shows as "Speed". Neither needs administrator rights.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

inline constexpr char WindowsZoneCounter[] = "\\Thermal Zone Information(*)\\Temperature";
inline constexpr char WindowsProcessorCounter[] = "\\Processor Information(*)\\% Processor Performance";
inline constexpr char WindowsNominalClockKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
inline constexpr char WindowsNominalClockValue[] = "~MHz";

// Bounds of what one counter may give in a round: its instances, and the
// bytes of PDH's array of them with their names.
inline constexpr std::size_t WindowsMaxInstances = 4096;
inline constexpr std::size_t WindowsMaxArrayBytes = std::size_t{1} << 20;
// Bytes of an instance's name kept, in UTF-8.
inline constexpr std::size_t WindowsMaxNameBytes = 96;

// One instance of a counter as PDH formats it: its name (cut to
// WindowsMaxNameBytes), whether its data is valid this round, its value.
struct CounterInstance {
  char name[WindowsMaxNameBytes];
  std::size_t nameLength = 0;
  bool valid = false;
  double value = 0.0;

  std::string_view Name() const { return {name, nameLength}; }
  void SetName(std::string_view text);
};

// What one counter gave this round.
enum class CounterState : unsigned char {
  Missing,  // not in the query: this Windows has no such counter
  NoData,   // no value this round (a rate counter's first collection, no instance yet)
  Read,     // `instances` hold its values
  TooMany,  // more instances or bytes than the bounds above
  Failed,   // PDH failed; `why` says how
};

struct CounterValues {
  CounterState state = CounterState::Missing;
  std::span<CounterInstance> instances = {};
  std::string_view why = {};  // TooMany, Failed
};

struct WindowsCounters {
  CounterValues zones;
  CounterValues processors;
  std::optional<double> nominalMhz;  // none: no clocks, the performance in % only
};

// Fills `round` from the counters' values; any values are safe. Readings:
// each zone with valid data as T ("\_TZ.CPUZ", Kelvin to degrees Celsius),
// then the whole CPU ("CPU", PDH's "_Total") and each logical processor
// ("CPU 3" for PDH's "0,3", "CPU 1:3" beyond the first group of 64) as C,
// the nominal clock times their performance, and the same performance as a
// load in % ("performance"); the groups' own totals ("0,_Total") are left
// out, since the whole CPU and its processors are there. Processors in the
// order of their numbers; an instance without valid data is left out for
// the round. Absent when neither counter is there (NotThere), when one
// gives more than its bounds (Malformed) or PDH fails (Failed). Without a
// nominal clock, the round's note says that the clocks are left out.
void FillWindowsRound(WindowsCounters& counters, SourceRound& round);

inline constexpr SourceDescriptor WindowsDescriptor = {
    "windows",
    "windows",
    "Windows' own counters, no monitor: thermal zones and\nthe processors' clocks (no administrator "
    "rights needed)",
    OnWindows,
    OnWindows,
    HintFor({Absence::NotThere},
            "are Windows' performance counters switched off? (typeperf -qx \"Processor Information\" "
            "lists them)"),
    true};
extern const SourceOpening WindowsOpening;  // Windows

// Windows only, for the tests and the bench: the same reader over the
// pdh.dll at `path` (UTF-8), never one the product loads.
OpenedSource OpenWindowsCountersFrom(const std::string& path);

}  // namespace mbmbridge
