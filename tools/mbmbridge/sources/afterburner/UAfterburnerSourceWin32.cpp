// The MSI Afterburner source on Windows: its mapping read by the one reader of named
// mappings.
#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"

namespace mbmbridge {

void ReadAfterburner(AfterburnerState& state, SourceRound& round) {
  ReadNamedMapping(AfterburnerMapping, state.copy, round);
}

const SourceOpening AfterburnerOpening = MappingOpening<AfterburnerMapping>;

}  // namespace mbmbridge
