// Soak: the bridge's cycle run many thousand times over a fixture tree that
// keeps changing, with the block published, rewritten, withdrawn when every
// chip is gone and published again, must end with the handles, views,
// descriptors and memory it started with, and show no steady growth of them
// on the way.
//
//   bridge_soak [--cycles N]
//
// Every cycle reads the tree and publishes the round, as mbmbridge does
// (without its pause). One value changes every ten cycles; every 250 cycles
// one chip leaves for 50 cycles (its slots empty, then refill); every 1,000
// cycles all chips leave for 10 cycles (block withdrawn, then made again).
// The counts are taken after a warm-up of one whole pattern, then every 250
// cycles, at the same point of the pattern (all chips there, the block
// published): the counts after the last are held to bounds over those
// before the first, and every count's slope over the samples to a rate
// (tests/support/UProcessResources.h). The slope catches what happens on
// each cycle from a few hundred cycles on, and what happens on the rarer
// paths, once per chip leaving or per block withdrawn, from a few
// patterns on.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "UChildProcess.h"
#include "UTreeFiles.h"
#include "mbmbridge/bridge/UBridge.h"
#include "support/UProcessResources.h"
#include "support/UReportedMain.h"

namespace {

namespace fs = std::filesystem;
using namespace mbmbridge;

using bridgetest::SetFile;

// The pattern: one chip away for 50 cycles of every 250, all of them for 10
// of every 1,000.
constexpr long ChipPeriod = 250;
constexpr long ChipAway = 100;
constexpr long ChipBack = 150;
constexpr long Pattern = 1000;
constexpr long AllAway = 500;
constexpr long AllBack = 510;

// Four chips and four clocks: 6 temperatures, 4 voltages, 3 fans, 4 clocks.
void MakeBoard(const fs::path& root) {
  SetFile(root / "hwmon/hwmon0/name", "coretemp\n");
  for (int i = 1; i <= 3; ++i)
    SetFile(root / ("hwmon/hwmon0/temp" + std::to_string(i) + "_input"), "45000\n");
  SetFile(root / "hwmon/hwmon0/temp1_label", "Package id 0\n");
  SetFile(root / "hwmon/hwmon1/name", "nct6798\n");
  for (int i = 0; i < 4; ++i) SetFile(root / ("hwmon/hwmon1/in" + std::to_string(i) + "_input"), "1200\n");
  for (int i = 1; i <= 3; ++i) SetFile(root / ("hwmon/hwmon1/fan" + std::to_string(i) + "_input"), "900\n");
  SetFile(root / "hwmon/hwmon1/temp1_input", "33000\n");
  SetFile(root / "hwmon/hwmon1/temp1_lowest", "20000\n");
  SetFile(root / "hwmon/hwmon1/temp1_highest", "60000\n");
  SetFile(root / "hwmon/hwmon2/name", "nvme\n");
  SetFile(root / "hwmon/hwmon2/temp1_input", "38850\n");
  SetFile(root / "hwmon/hwmon3/name", "amdgpu\n");
  SetFile(root / "hwmon/hwmon3/temp1_input", "52000\n");
  for (int i = 0; i < 4; ++i) {
    SetFile(root / ("cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_cur_freq"), "3600000\n");
  }
}

void Move(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  bridgetest::MoveEntry(from, to);
}

int Run(int argc, char** argv) {
  long cycles = 100000;
  if (argc == 3 && std::string_view(argv[1]) == "--cycles") {
    const std::string_view text = argv[2];
    if (std::from_chars(text.data(), text.data() + text.size(), cycles).ec != std::errc() || cycles < 2000 ||
        cycles % ChipPeriod != 0) {
      std::fprintf(stderr, "bridge_soak: --cycles needs a multiple of 250, 2000 or more\n");
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bridge_soak [--cycles N]\n");
    return 2;
  }
  const fs::path root = tooltest::MakeScratchDirectory("bridge-soak");
  MakeBoard(root);
  // The source as --hwmon and --cpufreq give it, with its open folders kept
  // from cycle to cycle as the running bridge keeps them.
  SourceChoices choices;
  choices.folderFlag = true;
  choices.hwmonRoot = (root / "hwmon").string();
  choices.cpuRoot = (root / "cpu").string();
  auto opened = OpenSources(choices);
  if (!opened) {
    std::fprintf(stderr, "bridge_soak: %s\n", opened.failure().message.c_str());
    return 2;
  }
  std::vector<Source> sources = std::move(*opened);
  const Selection selection;
  BridgeState state;
  SourceRound round;  // refilled each cycle, as the running bridge does
  const char* chips[] = {"hwmon0", "hwmon1", "hwmon2", "hwmon3"};

  long published = 0, withdrawn = 0, failures = 0;
  auto cycle = [&](long n) {
    const long phase = n % Pattern;
    if (n % ChipPeriod == ChipAway) Move(root / "hwmon/hwmon2", root / "away/hwmon2");
    if (n % ChipPeriod == ChipBack) Move(root / "away/hwmon2", root / "hwmon/hwmon2");
    if (phase == AllAway || phase == AllBack) {
      const bool leaving = phase == AllAway;
      for (const char* chip : chips) {
        if (leaving)
          Move(root / "hwmon" / chip, root / "gone" / chip);
        else
          Move(root / "gone" / chip, root / "hwmon" / chip);
      }
      for (int i = 0; i < 4; ++i) {
        const std::string cpu = "cpu" + std::to_string(i);
        if (leaving)
          Move(root / "cpu" / cpu, root / "gone" / cpu);
        else
          Move(root / "gone" / cpu, root / "cpu" / cpu);
      }
    }
    if ((phase < AllAway || phase >= AllBack) && n % 10 == 0) {
      SetFile(root / "hwmon/hwmon0/temp1_input", std::to_string(40000 + n % 20000) + "\n");
    }
    std::string news;
    ReadSources(sources, round);
    if (const tools::Status cycled = PublishRound(state, selection, round, news); !cycled) {
      if (failures++ == 0) std::fprintf(stderr, "bridge_soak: %s\n", cycled.failure().message.c_str());
    }
    (state.block ? published : withdrawn) += 1;
  };

  // Warm-up: one whole pattern, so every path has made its one-time allocations.
  constexpr long WarmUp = Pattern;
  for (long n = 0; n < WarmUp; ++n) cycle(n);
  // Room for every sample before the first is taken: the vector's own
  // growth would be growth of the heap.
  std::vector<testing_support::Sample> samples;
  samples.reserve(static_cast<std::size_t>(cycles / ChipPeriod) + 1);
  samples.push_back({0, testing_support::CountResources()});
  const auto start = std::chrono::steady_clock::now();
  for (long n = WarmUp; n < WarmUp + cycles; ++n) {
    cycle(n);
    if ((n + 1) % ChipPeriod == 0) samples.push_back({n + 1 - WarmUp, testing_support::CountResources()});
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const testing_support::Resources before = samples.front().counts;
  const testing_support::Resources after = samples.back().counts;
  state.block.reset();
  fs::remove_all(root);

  std::printf("bridge_soak: %ld cycles (%ld with the block, %ld without) in %.1f s, after %ld to warm up\n",
              cycles, published, withdrawn, seconds, WarmUp);
  bool ok = testing_support::StayedFlat("bridge_soak", before, after, cycles);
  ok &= testing_support::NoSteadyGrowth("bridge_soak", samples);
  if (failures != 0) {
    std::fprintf(stderr, "bridge_soak: FAILED: %ld cycles could not publish\n", failures);
    ok = false;
  }
  // The pattern withdraws the block for 10 cycles in each of its runs; a
  // last, partial run withdraws it too once it gets that far.
  const long expectWithdrawn =
      (WarmUp + cycles) / Pattern * (AllBack - AllAway) +
      std::min(std::max((WarmUp + cycles) % Pattern - AllAway, 0L), AllBack - AllAway);
  if (withdrawn != expectWithdrawn) {
    std::fprintf(stderr, "bridge_soak: FAILED: the block was withdrawn in %ld cycles, not %ld\n", withdrawn,
                 expectWithdrawn);
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return testing_support::RunReported("bridge_soak", argc, argv, Run);
}
