// MSI Afterburner's hardware monitoring shared memory as a source of
// readings: a pure parser of a copy of the mapping's bytes and (Windows) the
// reader that makes the copy.
//
// The mapping starts with a header of 32-bit fields: signature ('MAHM'
// while the monitor runs, 0xDEAD once it has exited), version ((major << 16)
// + minor), header size, number of entries, entry size, time and, from
// version 2.0, the number and size of the GPU entries. The entries follow
// at the header size, one every entry size: the source's name, units,
// localised name and units and format (260 chars each), its value, the
// graph's lower and upper limit (floats), flags and, from 2.0, the GPU index
// (0xFFFFFFFF for a global source) and the source id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

inline constexpr char AfterburnerMappingName[] = "MAHMSharedMemory";

namespace afterburner {
inline constexpr std::uint32_t SignatureRunning = 0x4D41484D;  // 'MAHM' as a multi-character constant
inline constexpr std::uint32_t SignatureStopped = 0xDEAD;
inline constexpr std::uint32_t Version2 = 0x00020000;
inline constexpr std::size_t HeaderSize = 24;   // the fields up to the time
inline constexpr std::size_t Header2Size = 32;  // with the GPU entries' number and size
inline constexpr std::size_t TextSize = 260;
inline constexpr std::size_t NameAt = 0;
inline constexpr std::size_t UnitsAt = 260;
inline constexpr std::size_t LocalizedNameAt = 520;
inline constexpr std::size_t DataAt = 1300;
inline constexpr std::size_t EntrySize = 1316;  // up to the flags
inline constexpr std::size_t GpuAt = 1316;
inline constexpr std::size_t SourceIdAt = 1320;
inline constexpr std::size_t Entry2Size = 1324;
inline constexpr std::uint32_t GlobalSource = 0xFFFFFFFF;  // dwGpu of a source of no GPU
inline constexpr std::uint32_t UnknownSource = 0xFFFFFFFF;
}  // namespace afterburner

// Parses a copy of the mapping; any bytes are safe. Sizes come from the
// header and are checked, in 64 bits, against the bytes before any entry is
// read. Kinds come from the units: degrees Celsius (or Fahrenheit,
// converted) T, V and mV V, RPM F, MHz C; a value of any other unit is of
// another quantity (W a power, % a load), with the unit as its class. An entry with no value this round
// (FLT_MAX) is left out. Label: the source's name (else the localised one); device "GPU1"... for a GPU's
// source, the source's name for a global one; key the source id and GPU index (with the name where the id
// does not tell sources apart: unknown or a plug-in's), the name before version 2.0. The graph limits are
// never low or high. The round is not present when the signature is not 'MAHM' (0xDEAD: "monitor stopped") or
// the header does not fit.
void ParseAfterburner(std::span<const std::byte> bytes, SourceRound& round);
SourceRound ParseAfterburner(std::span<const std::byte> bytes);

// The bytes of the mapped `view` to copy: the header's extent, its size
// plus its count of entries times their size. Refused, with `round` absent
// for the parser's reason, when the header is not a running monitor's or those entries end
// past the view.
std::optional<std::size_t> AfterburnerExtent(std::span<const std::byte> view, SourceRound& round);
inline constexpr MappingExtent AfterburnerCopyExtent = {AfterburnerExtent};

// Windows only:
using AfterburnerState = MappingCopyState;
void ReadAfterburner(AfterburnerState& state, SourceRound& round);

inline constexpr NamedMapping AfterburnerMapping = {
    {AfterburnerMappingName}, AfterburnerCopyExtent, nullptr, 0, ParseAfterburner};

inline constexpr SourceDescriptor AfterburnerDescriptor = {
    "afterburner",
    "afterburner",
    "MSI Afterburner's hardware monitoring shared memory",
    OnWindows,
    OnWindows,
    HintForEvery("is MSI Afterburner running, with its hardware monitoring on?")};
extern const SourceOpening AfterburnerOpening;  // Windows

}  // namespace mbmbridge
