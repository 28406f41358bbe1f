// The AIDA64 source on Windows: its mapping read by the one reader of named
// mappings.
#include "mbmbridge/base/UNamedMapping.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"

namespace mbmbridge {

void ReadAida64(Aida64State& state, SourceRound& round) {
  ReadNamedMapping(Aida64Mapping, state.copy, round);
}

const SourceOpening Aida64Opening = MappingOpening<Aida64Mapping>;

}  // namespace mbmbridge
