// The copy every reader of a monitor's named mapping makes: open the
// mapping, map it, size the view, copy what its parser reads and close
// everything again, so that nothing of the monitor is held between rounds (a
// monitor that exits takes its mapping with it and the next round sees it
// gone). Any program may make a mapping of the monitor's name, of any size:
// only the bytes the parser reads are copied, never the whole mapping.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

// What a reader keeps from round to round: the buffer of its copy, so that
// after the first round a copy costs no allocation unless the mapping grows.
struct MappingCopyState {
  std::vector<std::byte> copy;
};

// How much of a mapping its parser reads, from the start. It is a step of a
// round, so it says a refusal as a round does (a code and a detail in the
// round, whose text keeps its buffer from round to round).
struct MappingExtent {
  // The bytes to copy, at most view.size(), said from the mapped `view`
  // (the mapping, or its first `most` bytes, in whole pages) as it stands:
  // its header, or its text. Nothing (nullopt), with `round` absent
  // (Malformed) for the parser's reason, for a mapping that is refused as it
  // is (a header whose readings end past the mapping).
  std::optional<std::size_t> (*of)(std::span<const std::byte> view, SourceRound& round);
  // The most any parse reads whatever the header says: only that much is
  // mapped. 0: no such bound (the whole mapping is mapped, to be checked
  // against its header).
  std::size_t most = 0;
};

// A monitor's named mapping as a source: the names tried in order (the next
// only when there is no mapping of the one before), how much its parser
// reads, the mutex the monitor holds while it writes (none: nullptr) and
// the longest wait for it, and the parser of the copy.
struct NamedMapping {
  const char* names[2] = {};  // tried in order; null after the last
  MappingExtent extent;
  const char* mutexName = nullptr;
  unsigned long mutexWaitMs = 0;
  void (*parse)(std::span<const std::byte> bytes, SourceRound& round) = nullptr;
};

// The functions below exist on Windows only (UNamedMappingWin32.cpp).

// Copies the part of the mapping `name` that `extent` says into `copy`
// (the view's size is the mapping's rounded up to whole pages; the bytes
// past the monitor's are zero). When `mutexName` names a mutex that exists,
// the copy is made holding it, waiting at most `mutexWaitMs` for it and
// copying without it after that. True when copied; else `round` is absent
// with the reason's code and detail: there is no mapping (NotThere, "no
// shared memory"), it cannot be opened, mapped or sized, or the copy's
// memory cannot be had (Failed), its extent refuses it (Malformed). The
// round's path: an absent monitor's round allocates nothing.
bool CopyMapping(const char* name, const MappingExtent& extent, std::vector<std::byte>& copy,
                 SourceRound& round, const char* mutexName = nullptr, unsigned long mutexWaitMs = 0);
// The same for a caller that wants the copy alone (no round): fails with
// the reason.
tools::Status CopyNamedMapping(const char* name, const MappingExtent& extent, std::vector<std::byte>& copy,
                               const char* mutexName = nullptr, unsigned long mutexWaitMs = 0);

// One round of `mapping`: the copy of the first of its names that exists
// into `copy` (kept from round to round, so that it is sized once), then its
// parse into `round`; absent, with the copy's reason, when none is copied.
void ReadNamedMapping(const NamedMapping& mapping, std::vector<std::byte>& copy, SourceRound& round);

// The source of `mapping`, for the openers of the shared-memory sources: it
// takes no ARG.
OpenedSource OpenNamedMapping(const NamedMapping& mapping, const SourceChoice& choice);

// The opening of a source that is one named mapping:
// `const SourceOpening XOpening = MappingOpening<XMapping>;`.
template <const NamedMapping& Mapping>
inline constexpr SourceOpening MappingOpening = {
    [](const SourceChoice& choice) { return OpenNamedMapping(Mapping, choice); }};

}  // namespace mbmbridge
