// The HWiNFO source on Windows: its mapping read by the one reader of named
// mappings, which opens and closes everything each round, so that nothing
// of the monitor is held between rounds.
#include <string>
#include <vector>

#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"

namespace mbmbridge {

tools::Status CopyHwinfo(std::vector<std::byte>& copy) {
  // Waiting longer than a few tens of milliseconds for the mutex would stall
  // the bridge behind a monitor that hangs with it, so after that the copy
  // is made anyway: at worst a few values of this round are mixed from two
  // updates, and the parser is safe on any bytes. No mutex at all (an older
  // monitor, or one that does not make it): copy without it. Abandoned (the
  // writer died holding it), the mutex is ours all the same.
  return CopyNamedMapping(HwinfoMappingName, HwinfoCopyExtent, copy, HwinfoMutexName, HwinfoMutexWaitMs);
}

void ReadHwinfo(std::vector<std::byte>& copy, SourceRound& round) {
  ReadNamedMapping(HwinfoMapping, copy, round);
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

const SourceOpening HwinfoOpening = MappingOpening<HwinfoMapping>;

}  // namespace mbmbridge
