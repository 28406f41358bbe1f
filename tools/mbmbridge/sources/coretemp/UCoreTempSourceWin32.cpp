// The Core Temp source on Windows: its mapping read by the one reader of named
// mappings.
#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"

namespace mbmbridge {

void ReadCoreTemp(CoreTempState& state, SourceRound& round) {
  ReadNamedMapping(CoreTempMapping, state.copy, round);
}

const SourceOpening CoreTempOpening = MappingOpening<CoreTempMapping>;

}  // namespace mbmbridge
