// The Core Temp source on Windows: its mapping read by the one reader of named
// mappings.
#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"

namespace mbmbridge {

void ReadCoreTemp(CoreTempState& state, SourceRound& round) {
  ReadNamedMapping(CoreTempMapping, state.copy, round);
}

namespace {

OpenedSource OpenCoreTemp(const SourceChoice& choice) {
  return OpenNamedMapping(CoreTempMapping, choice);
}

}  // namespace

const SourceOpening CoreTempOpening = {OpenCoreTemp};

}  // namespace mbmbridge
