// Core Temp's shared memory as a source of readings: a pure parser of a copy
// of the mapping's bytes and (Windows) the reader that makes the copy.
//
// The mapping holds one structure, packed to 4 bytes: per-core loads,
// per-processor TjMax, the core and processor counts, per-core temperatures
// (index core + processor x cores), the VID, the CPU and FSB clocks, the
// multiplier, the CPU's name and two flags (Fahrenheit; temperatures given
// as the distance to TjMax). The newer mapping continues the same structure
// with flags for TDP and power, a structure version (2 and up) and
// per-processor TDP and power and per-core multipliers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

// The newer mapping, and the older one a Core Temp before 1.0 makes.
inline constexpr char CoreTempMappingName[] = "CoreTempMappingObjectEx";
inline constexpr char CoreTempOlderMappingName[] = "CoreTempMappingObject";

// Layout facts, byte offsets into the structure.
namespace coretemp {
inline constexpr std::size_t LoadAt = 0;      // u32[256], percent
inline constexpr std::size_t TjMaxAt = 1024;  // u32[128]
inline constexpr std::size_t CoreCountAt = 1536;
inline constexpr std::size_t CpuCountAt = 1540;
inline constexpr std::size_t TempAt = 1544;      // float[256]
inline constexpr std::size_t VidAt = 2568;       // float, volts
inline constexpr std::size_t CpuSpeedAt = 2572;  // float, MHz
inline constexpr std::size_t FsbSpeedAt = 2576;  // float, MHz
inline constexpr std::size_t MultiplierAt = 2580;
inline constexpr std::size_t NameAt = 2584;  // char[100]
inline constexpr std::size_t NameSize = 100;
inline constexpr std::size_t FahrenheitAt = 2684;    // u8
inline constexpr std::size_t DeltaToTjMaxAt = 2685;  // u8
inline constexpr std::size_t Size = 2688;            // the older structure, padded to 4 bytes
inline constexpr std::size_t TdpSupportedAt = 2686;  // u8
inline constexpr std::size_t PowerSupportedAt = 2687;
inline constexpr std::size_t StructVersionAt = 2688;  // u32
inline constexpr std::size_t TdpAt = 2692;            // u32[128], watts
inline constexpr std::size_t PowerAt = 3204;          // float[128], watts
inline constexpr std::size_t MultipliersAt = 3716;    // float[256]
inline constexpr std::size_t ExSize = 4740;
inline constexpr std::size_t MaxCores = 256;  // entries of the per-core arrays
inline constexpr std::size_t MaxCpus = 128;   // entries of the per-processor arrays
}  // namespace coretemp

// Parses a copy of either mapping; any bytes are safe. Readings: the
// temperature of every core ("CPU #0 Core 3", in degrees Celsius: converted
// from the distance to TjMax and from Fahrenheit as the flags say), the VID
// (V), the CPU and FSB clocks (C), all with the CPU's name as device. The
// loads, the multiplier and, from the newer structure (version 2 and up,
// whole in the bytes), the per-core multipliers and the TDP and power where
// supported are readings of those quantities (a load, a power, the
// multipliers as Other), in the structure's order. Shorter than the older structure, or counts
// whose cores do not fit the arrays (processors x cores above 256,
// processors above 128, or none), and the round is not present.
void ParseCoreTemp(std::span<const std::byte> bytes, SourceRound& round);
SourceRound ParseCoreTemp(std::span<const std::byte> bytes);

// The bytes of the mapped `view` to copy: the newer structure's size, or
// the whole view when it is shorter. Never refused.
std::optional<std::size_t> CoreTempExtent(std::span<const std::byte> view, SourceRound& round);
inline constexpr MappingExtent CoreTempCopyExtent = {CoreTempExtent, coretemp::ExSize};

// Windows only:
using CoreTempState = MappingCopyState;
// One round: the newer mapping, else the older one, copied into the state's
// buffer and parsed.
void ReadCoreTemp(CoreTempState& state, SourceRound& round);

// The older mapping only when there is no newer one: a Core Temp of today
// makes both, and the newer one has more.
inline constexpr NamedMapping CoreTempMapping = {
    {CoreTempMappingName, CoreTempOlderMappingName}, CoreTempCopyExtent, nullptr, 0, ParseCoreTemp};

inline constexpr SourceDescriptor CoreTempDescriptor = {
    "coretemp", "coretemp", "Core Temp's shared memory",
    OnWindows,  OnWindows,  HintForEvery("is Core Temp running?")};
extern const SourceOpening CoreTempOpening;  // Windows

}  // namespace mbmbridge
