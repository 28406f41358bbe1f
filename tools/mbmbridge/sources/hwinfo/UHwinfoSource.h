// The HWiNFO sensor shared memory as a source of readings: a pure parser of a
// copy of its bytes, and (Windows) the reader that makes that copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/base/USourceText.h"

namespace mbmbridge {

// Names of the monitor's mapping and of the mutex it holds while it writes.
inline constexpr char HwinfoMappingName[] = "Global\\HWiNFO_SENS_SM2";
inline constexpr char HwinfoMutexName[] = "Global\\HWiNFO_SM2_MUTEX";
// The longest wait for the mutex: the monitor holds it while it rewrites the
// readings, and one that hangs with it must not stall the bridge.
inline constexpr unsigned long HwinfoMutexWaitMs = 20;

// Layout facts of the first version; later versions append fields to the
// elements, so the header's element sizes are the strides.
inline constexpr std::uint32_t HwinfoSignatureRunning = 0x53695748;  // "HWiS"
inline constexpr std::uint32_t HwinfoSignatureStopped = 0x44414544;  // "DEAD"
inline constexpr std::size_t HwinfoHeaderSize = 44;
inline constexpr std::size_t HwinfoSensorSize = 264;
inline constexpr std::size_t HwinfoReadingSize = 316;
inline constexpr std::size_t HwinfoNameSize = 128;
inline constexpr std::size_t HwinfoUnitSize = 16;

// Parses a copy of the shared memory; any bytes are safe. Readings of the
// kinds the block has (temperature, voltage, fan, clock) come in the reading
// section's order; those of the other types (current, power, usage, other)
// follow them in that order, `what` the type's name
// ("current", "power", "usage", "other"), with their current value and
// their unit in UTF-8, named and keyed as the readings are; a reading whose
// sensor index is outside the sensor section, and one of type none, are
// left out. When the header is not that of a running monitor the
// round is not present and `why` says what was found.
//
// The round is refilled in place: the readings of the previous round and
// their strings are reused, so that a bridge that keeps its round from cycle
// to cycle parses without a heap allocation once the strings have grown to
// their lengths.
void ParseHwinfo(std::span<const std::byte> bytes, SourceRound& round);
SourceRound ParseHwinfo(std::span<const std::byte> bytes);  // into a new round

// The bytes of the mapped `view` to copy: the header and the two sections
// it places, as far as the later one ends. Refused, with `round` absent for
// the parser's reason, when the header is not a running monitor's or a section ends past
// the view.
std::optional<std::size_t> HwinfoExtent(std::span<const std::byte> view, SourceRound& round);
inline constexpr MappingExtent HwinfoCopyExtent = {HwinfoExtent};

// Windows only: opens the mapping, copies the header's extent (HwinfoExtent) into `copy`
// while holding the monitor's mutex (waiting at most HwinfoMutexWaitMs for
// it, and copying without it when the wait runs out or there is no mutex)
// and closes everything. Fails, with the reason, when there is no mapping, it
// cannot be mapped, its header refuses it or the copy's memory cannot be had.
tools::Status CopyHwinfo(std::vector<std::byte>& copy);

// One round: CopyHwinfo into `copy` (kept from round to round, it is sized
// once), then ParseHwinfo into `round`.
void ReadHwinfo(std::vector<std::byte>& copy, SourceRound& round);
// The same with a buffer kept for the thread.
void ReadHwinfo(SourceRound& round);
SourceRound ReadHwinfo();  // into a new round

// The mapping as the bridge reads it: the header's extent, copied holding
// the monitor's mutex.
inline constexpr NamedMapping HwinfoMapping = {
    {HwinfoMappingName}, HwinfoCopyExtent, HwinfoMutexName, HwinfoMutexWaitMs, ParseHwinfo};

inline constexpr SourceDescriptor HwinfoDescriptor = {
    "hwinfo",
    "hwinfo",
    "HWiNFO's sensor shared memory (switch on its\n\"Shared Memory Support\")",
    OnWindows,
    OnWindows,
    HintForEvery(
        "is HWiNFO's sensors window open, with \"Shared Memory Support\" ticked in its settings? (the "
        "free HWiNFO turns it off after 12 hours)")};
extern const SourceOpening HwinfoOpening;  // Windows

}  // namespace mbmbridge
