// Copies the monitor's shared memory and parses the copy. Everything is
// opened and closed again each round, so nothing of the monitor is held
// between rounds: a monitor that exits takes its mapping with it, and the
// next round sees it gone.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"

namespace mbmbridge {

bool CopyHwinfo(std::vector<std::byte>& copy, std::string& why) {
  // The monitor holds the mutex while it rewrites the readings. Waiting
  // longer than a few tens of milliseconds would stall the bridge behind a
  // monitor that hangs with it, so after that the copy is made anyway: at
  // worst a few values of this round are mixed from two updates, and the
  // parser is safe on any bytes. No mutex at all (an older monitor, or one
  // that does not make it): copy without it. Abandoned (the writer died
  // holding it), the mutex is ours all the same.
  // Only the header's extent is copied, whatever the mapping's size.
  return CopyNamedMapping(HwinfoMappingName, HwinfoCopyExtent, copy, why, HwinfoMutexName, HwinfoMutexWaitMs);
}

void ReadHwinfo(std::vector<std::byte>& copy, SourceRound& round) {
  if (!CopyHwinfo(copy, round.why)) {
    round.present = false;
    round.readings.clear();
    return;
  }
  ParseHwinfo(copy, round);
}

void ReadHwinfo(SourceRound& round) {
  // One buffer for every round of a thread: after the first round a copy
  // costs no allocation unless the mapping grows.
  thread_local std::vector<std::byte> copy;
  ReadHwinfo(copy, round);
}

SourceRound ReadHwinfo() {
  SourceRound round;
  ReadHwinfo(round);
  return round;
}

}  // namespace mbmbridge
