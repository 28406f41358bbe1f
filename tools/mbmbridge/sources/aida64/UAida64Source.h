// AIDA64's sensor values in shared memory as a source of readings: a pure
// parser of a copy of the mapping's bytes and (Windows) the reader that
// makes the copy.
//
// The mapping holds one NUL-terminated ASCII text of elements with no root
// element, one per sensor value:
//   <temp><id>TCPU</id><label>CPU</label><value>45</value></temp>
// The element's name is the value's class: sys (clocks, utilisation, memory,
// dates...), temp, fan, duty, volt, curr, pwr. Temperatures are in degrees
// Celsius whatever the monitor shows, labels are in English, numbers use a
// point.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

inline constexpr char Aida64MappingName[] = "AIDA64_SensorValues";

// True for the ids of the sys values that are clock rates in MHz. AIDA64's
// ids start with their class's letter (S sys, T temp, F fan, D duty, V volt,
// C curr, P pwr); among the sys ids the clocks are the per-core ones,
// "SCC-<cpu>-<core>", those that end in "CLK" (SCPUCLK, SNBCLK, SMEMCLK,
// SGPU1CLK, SGPU1MEMCLK, SGPU1SHCLK) and the CPU's bus clock SCPUFSB. The
// multipliers (SCPUMUL, SNBMUL) and texts such as SMEMSPEED ("DDR5-6400")
// or SDRAMFSB ("32:1") are not.
bool IsAida64ClockId(std::string_view id);

// Parses a copy of the mapping; any bytes are safe. The text ends at the
// first NUL or the end of the bytes. An element that is not closed there
// (the monitor rewrote the text while it was copied) is left out with all
// that follows it. An element with no id or no value, or whose value is not
// a finite number (dates, names), gives nothing. temp, volt and fan values,
// and the sys clocks, come as readings (kind T, V, F, C; label the element's
// label, device its class, key its id; no low or high); every other value
// is of another quantity (pwr a power, curr a current, duty and the sys
// usages a load), with its class, in the text's order among them. No text at all (an empty mapping) is a
// present source with no readings. The round is refilled in place, its
// strings reused.
void ParseAida64(std::span<const std::byte> bytes, SourceRound& round);
SourceRound ParseAida64(std::span<const std::byte> bytes);

// The most of the mapping the bridge reads: the text and its NUL within
// 1 MiB. An element is some 70 to 120 bytes
// ("<temp><id>TCC-1-12</id><label>CPU Core #12</label><value>45</value></temp>"
// is 76), so 1 MiB holds about ten thousand values; a machine of 256 cores,
// each with its clock, utilisation and temperature, beside every board, disk
// and GPU sensor, shares a few thousand, a few hundred KB. A real AIDA64
// never reaches it; any program may make a mapping of the name, and one of
// hundreds of MB costs no more than this.
inline constexpr std::size_t Aida64MaxText = std::size_t{1} << 20;

// The bytes of the mapped `view` to copy: up to the text's NUL, or the
// whole view when it is shorter than Aida64MaxText and has none (the text
// was cut where the mapping ends). A text with no NUL within Aida64MaxText
// is refused, with `round` absent for it: no monitor's text is that long.
std::optional<std::size_t> Aida64Extent(std::span<const std::byte> view, SourceRound& round);
inline constexpr MappingExtent Aida64CopyExtent = {Aida64Extent, Aida64MaxText};

// Windows only:
using Aida64State = MappingCopyState;
// One round: the copy of the mapping into the state's buffer, then the parse.
void ReadAida64(Aida64State& state, SourceRound& round);

inline constexpr NamedMapping Aida64Mapping = {
    {Aida64MappingName}, Aida64CopyExtent, nullptr, 0, ParseAida64};

inline constexpr SourceDescriptor Aida64Descriptor = {
    "aida64",
    "aida64",
    "AIDA64's shared memory (switch on its \"Enable shared\nmemory\")",
    OnWindows,
    OnWindows,
    HintForEvery(
        "is AIDA64 running, with \"Enable shared memory\" ticked (Preferences > Hardware Monitoring > "
        "External Applications)?")};
extern const SourceOpening Aida64Opening;  // Windows

}  // namespace mbmbridge
