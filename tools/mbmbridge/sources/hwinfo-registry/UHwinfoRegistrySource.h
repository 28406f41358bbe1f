// HWiNFO's gadget values as a source: the readings the user ticks for
// "Report value in Gadget", which HWiNFO writes as string values under
// HKEY_CURRENT_USER\SOFTWARE\HWiNFO64\VSB: SensorN, LabelN, ValueN (the
// formatted text with its unit, "3,724.8 MHz") and ValueRawN (the number,
// "3724.8"), N = 0, 1, 2, ... with no gap. A pure parser of the values as
// (name, text) pairs, and (Windows) the reader of the key.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

inline constexpr char HwinfoRegistryKey[] = "SOFTWARE\\HWiNFO64\\VSB";  // under HKEY_CURRENT_USER
inline constexpr std::size_t HwinfoRegistryMaxValues = 4096;            // values of the key looked at
inline constexpr std::size_t HwinfoRegistryMaxText = 255;               // bytes of a text kept

struct RegistryValue {
  std::string name;
  std::string text;  // UTF-8
};

// Parses the key's values (in any order; the first HwinfoRegistryMaxValues
// only; other names ignored). Reading N exists while SensorN, LabelN and
// ValueN all do; the first N missing one ends the list. The kind comes from
// ValueN's unit (°C and °F, V, RPM, MHz), the number from ValueRawN read by
// the rule of that unit, else from ValueN itself; a reading with no finite
// number is left out. One of another unit (W, %, A, x, GB, FPS, ...) is of
// that unit's quantity (QuantityOfUnit), `what` and `unit` that unit
// ("number" and none when it has none), its number as given. Device:
// SensorN; label: LabelN; key: "SensorN/LabelN (K)" with the kind letter, or
// "SensorN/LabelN [WHAT]" (N itself moves when the user ticks another
// value), made unique in the round, the block's quantities first. No low or high: HWiNFO
// writes none here. Present when at least one reading or other is found;
// otherwise `why` says why ("hwinfo-registry: no gadget values: ...").
// The round is refilled in place, its readings and their strings reused.
void ParseHwinfoRegistry(std::span<const RegistryValue> values, SourceRound& round);

// The state the reader keeps from round to round: its buffers.
struct HwinfoRegistryState {
  std::vector<RegistryValue> values;
};

struct HwinfoRegistrySettings {};  // nothing to choose yet

// Reads the settings of `--source hwinfo-registry[=SETTINGS]`: there are
// none, so anything but an empty text is refused ("hwinfo-registry: ...").
tools::Result<HwinfoRegistrySettings> ParseHwinfoRegistrySettings(std::string_view text);

// Windows only:
// True when a process named HWiNFO64.exe or HWiNFO32.exe runs (a snapshot
// of the process list); the values under the key are stale otherwise.
bool HwinfoRuns();

// Reads the key's string values whose names start as HWiNFO's do (Sensor,
// Label, Value) into `values`: at most HwinfoRegistryMaxValues of them, of
// at most four times as many values enumerated; a name or text over its
// bound, or a value that is no text, passed over. Fails, with the system's
// error, when the key cannot be opened.
tools::Status ReadHwinfoRegistryValues(std::vector<RegistryValue>& values);

// One round: absent while HWiNFO does not run or the key is missing, else
// the parse of its values.
void ReadHwinfoRegistry(const HwinfoRegistrySettings& settings, HwinfoRegistryState& state,
                        SourceRound& round);

// HWiNFO's gadget values repeat readings of its shared memory: `auto` leaves
// them out, they are for a HWiNFO without "Shared Memory Support".
inline constexpr SourceDescriptor HwinfoRegistryDescriptor = {
    "hwinfo-registry",
    "hwinfo-registry",
    "HWiNFO's values ticked for \"Report value in Gadget\"",
    OnWindows,
    0,
    HintForEvery("is HWiNFO running, with \"Enable reporting to Gadget\" on and \"Report value in Gadget\" "
                 "ticked for each reading (sensor settings, tab HWiNFO Gadget)?"),
    true,
    nullptr,
    "they repeat its shared memory"};
extern const SourceOpening HwinfoRegistryOpening;  // Windows

}  // namespace mbmbridge
