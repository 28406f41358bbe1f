// The Linux hwmon tree as a live source: every chip under the hwmon root
// (hwmon0, hwmon1, ...: its `name`, tempN_*, inN_*, fanN_*, powerN_*,
// currN_*) and the CPU clocks under the cpufreq root
// (cpuN/cpufreq/scaling_cur_freq).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

// What was found in the folders last round (defined in UHwmonSource.cpp).
struct HwmonCache;

// What the source keeps from round to round: natively the roots' and every
// chip's folder held open, and each chip's listing of files until the folder
// may have changed. A state serves one pair of roots; given others, it starts
// afresh.
struct HwmonState {
  HwmonState();
  ~HwmonState();
  HwmonState(HwmonState&&) noexcept;
  HwmonState& operator=(HwmonState&&) noexcept;
  std::unique_ptr<HwmonCache> cache;
};

// Reads one round. Temperatures come in millidegrees, voltages in millivolts,
// fans in rpm, clocks in kHz; the readings are in degrees, volts, rpm and MHz.
// Order: chips by hwmon number, within a chip temperatures, voltages, fans,
// powers and currents, each by channel number; then clocks by CPU number.
// Powers (powerN_input in microwatts, else powerN_average) and currents
// (currN_input in milliamperes) are of their own quantities, "power" in W
// and "current" in A, labelled, named and keyed as the readings are. A
// chip's own
// *_lowest / *_highest become low / high (its *_min, *_max and *_crit are
// alarm limits and are not read). A reading whose input file fails to read
// (a driver's EIO or ENODATA, a file that is gone, anything but a regular
// file) is left out of this round; no file can hold the round up (a FIFO
// in the tree is passed over).
//
// A reading's key is its chip's identity and channel: the chip's name with
// the resolved target of its `device` link (under Windows, where links are
// not shown, the device folder's file id; without a device, the chip's
// folder name), so a chip keeps its readings' keys when hwmon numbers it
// anew (where it has a device) and whichever other chips go or come. Chips
// that share a name get distinct devices: the name for the first, then
// NAME#2, NAME#3, ... in the order of their device paths (then of their
// hwmon numbers) when the state first sees them; a chip keeps its device
// name while the state lives, and a chip seen later takes a number after
// every one given, never the number of a chip that went.
//
// Present when the round has a reading of any quantity; otherwise `why` says what is wrong with the
// folders given. An empty path leaves that root out.
//
// The round is refilled in place: its readings and their strings are kept,
// so that natively a round like the last one allocates nothing.
void ReadHwmon(const std::filesystem::path& hwmonRoot, const std::filesystem::path& cpuRoot,
               HwmonState& state, SourceRound& round);

inline constexpr SourceDescriptor HwmonDescriptor = {
    "hwmon",
    "hwmon[=HWMONDIR[,CPUFREQDIR]]",
    "hwmon chips under HWMONDIR and CPU clocks under\nCPUFREQDIR, as --hwmon and --cpufreq give them",
    OnPosix | OnWindows,
    OnPosix | UnderWine,
    HintForEvery("is the folder the hwmon tree (/sys/class/hwmon), with the sensor chips' drivers loaded?")};
extern const SourceOpening HwmonOpening;

// The folders the source reads without ARG: natively the system's trees
// (/sys/class/hwmon, /sys/devices/system/cpu), under Wine the same trees as
// Wine shows them (through its drive of the Unix root: Z:\sys\class\hwmon);
// none on Windows itself.
struct HwmonFolders {
  std::filesystem::path hwmon;
  std::filesystem::path cpu;
};
std::optional<HwmonFolders> HwmonSystemFolders();

// The Unix folder the system's trees are under: "/" but in the tests' build
// of the bridge, which reads trees of theirs (no option or setting reaches
// it). An absolute path without a trailing slash, or "" for "/".
void SetSystemTreeRoot(std::string unixRoot);
const std::string& SystemTreeRoot();

// Opens the source of `choice`: ARG is HWMONDIR[,CPUFREQDIR], an empty part
// leaving that folder out, as giving only one of --hwmon and --cpufreq
// does. Without ARG the folders are `system`'s; none: this platform has
// none, and ARG is needed.
OpenedSource OpenHwmonAt(const SourceChoice& choice, const std::optional<HwmonFolders>& system);

}  // namespace mbmbridge
