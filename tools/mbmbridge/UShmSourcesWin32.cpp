// The Windows readers of the AIDA64, Core Temp and MSI Afterburner sources:
// a copy of what the parser reads of the monitor's named mapping
// (CopyNamedMapping, to the parser's extent), then its parse.
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "mbmbridge/UAfterburnerSource.h"
#include "mbmbridge/UAida64Source.h"
#include "mbmbridge/UCoreTempSource.h"
#include "mbmbridge/UNamedMapping.h"

namespace mbmbridge {

// The readers of the sources whose whole round is such a copy and a parse:
// of the first of `names` that exists.
namespace {

constexpr char NoMapping[] = "no shared memory";

template <typename Parse>
void CopyAndParse(std::initializer_list<const char*> names, const MappingExtent& extent,
                  MappingCopyState& state, SourceRound& round, Parse parse) {
  for (const char* name : names) {
    if (CopyNamedMapping(name, extent, state.copy, round.why)) return parse(state.copy, round);
    if (round.why != NoMapping) break;
  }
  round.present = false;
  round.readings.clear();
}

}  // namespace

void ReadAida64(Aida64State& state, SourceRound& round) {
  CopyAndParse({Aida64MappingName}, Aida64CopyExtent, state, round,
               [](std::span<const std::byte> bytes, SourceRound& r) { ParseAida64(bytes, r); });
}

// The older mapping only when there is no newer one: a Core Temp of today
// makes both, and the newer one has more.
void ReadCoreTemp(CoreTempState& state, SourceRound& round) {
  CopyAndParse({CoreTempMappingName, CoreTempOlderMappingName}, CoreTempCopyExtent, state, round,
               [](std::span<const std::byte> bytes, SourceRound& r) { ParseCoreTemp(bytes, r); });
}

void ReadAfterburner(AfterburnerState& state, SourceRound& round) {
  CopyAndParse({AfterburnerMappingName}, AfterburnerCopyExtent, state, round,
               [](std::span<const std::byte> bytes, SourceRound& r) { ParseAfterburner(bytes, r); });
}

}  // namespace mbmbridge
