// The Linux hwmon tree as a live source: every chip under the hwmon root
// (hwmon0, hwmon1, ...: its `name`, tempN_*, inN_*, fanN_*) and the CPU
// clocks under the cpufreq root (cpuN/cpufreq/scaling_cur_freq).
#pragma once

#include <filesystem>

#include "mbmbridge/USourceReading.h"

namespace mbmbridge {

// Reads one round. Temperatures come in millidegrees, voltages in millivolts,
// fans in rpm, clocks in kHz; the readings are in degrees, volts, rpm and MHz.
// Order: chips by hwmon number, within a chip temperatures, voltages, fans,
// each by channel number; then clocks by CPU number. A chip's own
// *_lowest / *_highest become low / high (its *_min, *_max and *_crit are
// alarm limits and are not read). A reading whose input file fails to read
// (a driver's EIO or ENODATA, a file that is gone) is left out of this round.
// Present when the hwmon root holds a chip or the cpufreq root a clock. An
// empty path leaves that root out.
SourceRound ReadHwmon(const std::filesystem::path& hwmonRoot, const std::filesystem::path& cpuRoot);

}  // namespace mbmbridge
