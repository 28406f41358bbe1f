// Benchmark of the shared-memory sources of AIDA64, Core Temp and MSI
// Afterburner (Windows, under Wine in the build): one round of each reader
// (open, map, size, copy, close, then the parse into a round kept from the
// last) against the floor of the same copy without the parse, interleaved
// call by call over a mapping the program publishes itself, at 50 and 500
// values (Core Temp: 47 cores, which make 50 readings, and the 256 its
// structure holds). Figures: per-call minima and medians, and their ratios.
//
//   shmbench [--rounds N]     default 2000
//
// It refuses to run beside a monitor or another publisher of the mappings.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "UBenchTiming.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "support/UPublisherCommands.h"
#include "support/UShmSourceImages.h"

namespace {

using namespace mbmbridge;

using bench::PairedTimes;
using bench::TimePaired;

struct Case {
  const char* source;
  const char* mapping;
  std::vector<std::byte> image;
  MappingExtent extent;  // what the reader copies
  std::function<void(MappingCopyState&, SourceRound&)> read;
};

// Prints one line; false when the source cannot be read.
bool Measure(const Case& c, std::size_t rounds) {
  testing_support::NamedMappingWriter published(c.mapping);
  try {
    published.Write(c.image);
  } catch (const testing_support::CommandFailure& failure) {
    std::fprintf(stderr, "shmbench: cannot publish %s: %s (does a monitor run?)\n", c.mapping,
                 failure.what.c_str());
    return false;
  }
  MappingCopyState floorState;
  MappingCopyState roundState;
  SourceRound round;
  tools::Status copied = tools::Done{};
  PairedTimes times;
  if (!TimePaired(
          rounds,
          [&] {
            copied = CopyNamedMapping(c.mapping, c.extent, floorState.copy);
            return static_cast<bool>(copied);
          },
          [&] {
            c.read(roundState, round);
            return round.present;
          },
          times)) {
    std::fprintf(stderr, "shmbench: %s: %s\n", c.source,
                 copied ? round.why.c_str() : copied.failure().message.c_str());
    return false;
  }
  const double floorMin = times.FloorMin();
  const double roundMin = times.RoundMin();
  const double floorMedian = times.FloorMedian();
  const double roundMedian = times.RoundMedian();
  std::printf(
      "shmbench %s: %zu readings + %zu others, %zu bytes; minima over %zu rounds: round %.1f us, floor %.1f "
      "us, "
      "round/floor %.3f; medians: round %.1f us, floor %.1f us, round/floor %.3f\n",
      c.source, mbmbridge::BlockReadingCount(round.readings),
      round.readings.size() - mbmbridge::BlockReadingCount(round.readings), c.image.size(), rounds,
      roundMin / 1e3, floorMin / 1e3, roundMin / floorMin, roundMedian / 1e3, floorMedian / 1e3,
      roundMedian / floorMedian);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rounds = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
      rounds = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: shmbench [--rounds N]\n");
      return 2;
    }
  }
  if (rounds == 0) rounds = 1;
  const auto aida64 = [](MappingCopyState& s, SourceRound& r) { ReadAida64(s, r); };
  const auto coreTemp = [](MappingCopyState& s, SourceRound& r) { ReadCoreTemp(s, r); };
  const auto afterburner = [](MappingCopyState& s, SourceRound& r) { ReadAfterburner(s, r); };
  std::vector<Case> cases;
  for (const std::size_t values : {50, 500}) {
    // The monitor's buffer is at least 10 KB.
    cases.push_back({values == 50 ? "aida64 50" : "aida64 500", Aida64MappingName,
                     shmtest::Aida64Image(shmtest::Aida64Text(shmtest::Aida64Board(values)), 10240),
                     Aida64CopyExtent, aida64});
  }
  cases.push_back({"coretemp 47 cores", CoreTempMappingName,
                   shmtest::CoreTempImage(shmtest::CoreTempBoard(1, 47)), CoreTempCopyExtent, coreTemp});
  cases.push_back({"coretemp 256 cores", CoreTempMappingName,
                   shmtest::CoreTempImage(shmtest::CoreTempBoard(2, 128)), CoreTempCopyExtent, coreTemp});
  for (const std::size_t values : {50, 500}) {
    cases.push_back({values == 50 ? "afterburner 50" : "afterburner 500", AfterburnerMappingName,
                     shmtest::AfterburnerImage({}, shmtest::AfterburnerBoard(values)), AfterburnerCopyExtent,
                     afterburner});
  }
  for (const Case& c : cases) {
    if (!Measure(c, rounds)) return 1;
  }
  return 0;
}
