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

namespace mbmbridge {

// What a reader keeps from round to round: the buffer of its copy, so that
// after the first round a copy costs no allocation unless the mapping grows.
struct MappingCopyState {
  std::vector<std::byte> copy;
};

// How much of a mapping its parser reads, from the start.
struct MappingExtent {
  // The bytes to copy, at most view.size(), said from the mapped `view`
  // (the mapping, or its first `most` bytes, in whole pages) as it stands:
  // its header, or its text. Nothing (nullopt), with `why`, for a mapping
  // that is refused as it is (a header whose readings end past the mapping).
  std::optional<std::size_t> (*of)(std::span<const std::byte> view, std::string& why);
  // The most any parse reads whatever the header says: only that much is
  // mapped. 0: no such bound (the whole mapping is mapped, to be checked
  // against its header).
  std::size_t most = 0;
};

#ifdef _WIN32
// Copies the part of the mapping `name` that `extent` says into `copy`
// (the view's size is the mapping's rounded up to whole pages; the bytes
// past the monitor's are zero). When `mutexName` names a mutex that exists,
// the copy is made holding it, waiting at most `mutexWaitMs` for it and
// copying without it after that. False, with `why` set, when there is no
// mapping ("no shared memory"), it cannot be opened, mapped or sized, its
// extent refuses it, or the copy's memory cannot be had.
bool CopyNamedMapping(const char* name, const MappingExtent& extent, std::vector<std::byte>& copy,
                      std::string& why, const char* mutexName = nullptr, unsigned long mutexWaitMs = 0);
#endif

}  // namespace mbmbridge
