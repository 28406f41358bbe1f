// Why a source's round is absent, as a code: what the bridge decides by it
// (the hint it adds, a credential file read again) never depends on the
// wording of the reason said beside it.
#pragma once

#include <cstddef>

namespace mbmbridge {

enum class Absence : unsigned char {
  NotThere,   // the monitor is not running or makes no data: no mapping, no key, no folder, nothing listens
  NoAnswer,   // the monitor was looked for and did not answer: no connection, no answer in time, closed
  Refused,    // it answered and refused the credentials
  Malformed,  // what it gave cannot be read: a header, a text, a response, a tree
  Failed,     // the system failed: an OS call, memory, an exception
  Slow,       // it took the request but its answer did not come, or not whole, within the time it is given
};
inline constexpr std::size_t AbsenceCount = 6;

}  // namespace mbmbridge
