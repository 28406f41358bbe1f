// Native benchmark: the built VOQ_MBM.TBP, loaded with dlopen, evaluating
// "MBMSENSORVAL" (2, T, H) against the least any reader of the POSIX shared
// block pays, interleaved call by call in one Google Benchmark run.
//
//   voqbench [--rounds N] [--external] [--board] [--fail-on-allocation]
//            [--plugin PATH] [--benchmark_... flags]
//
// Without --external the program publishes the block itself, and refuses to
// touch one that someone else already publishes. With --external it measures
// against the block already there (a running publisher's). --board prints the
// block as a sensor file for mbmpublish. --fail-on-allocation makes any heap
// allocation during the timed evaluations an error.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <utility>

#include "UBenchCommon.h"
#include "common/UExitCodes.h"
#include "platform/UPublishedBlock.h"
#include "resource/UUniqueResource.h"
#include "support/UCountingNew.h"
#include "support/ULoadedPlugin.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char ObjectName[] = "/$M$B$M$5$S$D$";
static_assert(std::string_view(ObjectName).substr(1) == sensors::SensorBlockName);

constexpr std::size_t WarmupRounds = 500;
constexpr std::size_t DefaultRounds = 30000;

volatile unsigned gSink = 0;
volatile sig_atomic_t gUnlinkAtSignal = 0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "voqbench: %s (errno %d)\n", what, errno);
  if (gUnlinkAtSignal) shm_unlink(ObjectName);
  std::_Exit(1);
}

extern "C" void UnlinkAndExit(int signal) {
  if (gUnlinkAtSignal) shm_unlink(ObjectName);
  _exit(128 + signal);
}

// The block as a monitor publishes it, by mbmpublish's own publisher:
// created, filled and kept mapped for the whole run; removed again at the
// end, or at a stop signal. With --external nothing is published.
void Publish(tools::PublishedBlock& block) {
  const tools::Status created = block.Create(sensors::BlockSize, bench::BoardImage(), false);
  if (!created && created.failure().exitCode == tools::ExitBlockExists) {
    Fail("the sensor block is already published; measure against it with --external");
  }
  if (!created) Fail(created.failure().message.c_str());
  gUnlinkAtSignal = 1;
  std::signal(SIGINT, UnlinkAndExit);
  std::signal(SIGTERM, UnlinkAndExit);
}

// The least any reader pays that takes the block without mapping it (a
// mapped page of a tmpfs object with no memory behind it faults the reader):
// open read-only, size, copy it with pread() into a buffer on the stack,
// close. The callers then read it.
std::size_t CopyBlock(const char* what, unsigned char (&into)[sensors::BlockSize]) {
  const platform::UniqueFd fd(shm_open(ObjectName, O_RDONLY | O_CLOEXEC, 0));
  if (!fd) Fail(what);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) Fail(what);
  const auto size = std::min(static_cast<std::size_t>(info.st_size), sizeof into);
  if (pread(fd.get(), into, size, 0) != static_cast<ssize_t>(size)) Fail(what);
  return size;
}

// The floor: the copy, then the kind byte of every record read. Nothing else.
void Floor() {
  unsigned char bytes[sensors::BlockSize];
  CopyBlock("floor: copy", bytes);
  const volatile unsigned char* const copy = bytes;
  unsigned sum = 0;
  for (std::size_t i = 0; i < sensors::RecordCount; ++i) sum += copy[sensors::RecordOffset(i)];
  gSink = sum;
}

// The floor with the plug-in's snapshot and text made by the core library in
// place of the kind-byte read: the evaluation without the dispatch and the
// host's provider.
void FloorWithCoreWork() {
  unsigned char bytes[sensors::BlockSize];
  const std::size_t size = CopyBlock("floor+core: copy", bytes);
  bench::CoreWork({reinterpret_cast<const std::byte*>(bytes), size});
}

// The same kernel calls with no record read.
void Bare() {
  unsigned char bytes[sensors::BlockSize];
  CopyBlock("bare: copy", bytes);
  benchmark::DoNotOptimize(bytes);
}

struct Settings {
  bool external = false;
  bool failOnAllocation = false;
  const char* plugin = VOQ_PLUGIN_PATH;
  std::size_t rounds = DefaultRounds;
};

tbp::ExecMacroFn gExec = nullptr;
std::vector<bench::RunFigures> gRuns;
// Heap allocations during the timed evaluations of all runs, and their count.
std::uint64_t gRunAllocations = 0;
std::uint64_t gRunEvaluations = 0;
// Per run, in trimmed ns: the core library's work over the floor, and the
// rest of the plug-in's evaluation over that.
std::vector<std::pair<double, double>> gCoreSteps;

double Nanoseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::nano>(to - from).count();
}

// The median cost of reading the clock once, for judging the figures.
double ClockCost() {
  std::vector<double> samples;
  for (int i = 0; i < 10000; ++i) {
    const auto t0 = Clock::now();
    const auto t1 = Clock::now();
    samples.push_back(Nanoseconds(t0, t1));
  }
  return bench::Median(samples);
}

// One benchmark iteration is one round: the plug-in's evaluation, the floor,
// the floor with the core library's work and the bare calls, each timed on
// its own, in an order that runs through all 24 permutations so no
// operation always follows the same other one.
// The iteration time given to the benchmark library is the plug-in's.
void Interleaved(benchmark::State& state) {
  enum Op { Plugin, FloorOp, FloorCoreOp, BareOp, OpCount };
  testing_support::TestProvider result;
  testing_support::TestProvider params(bench::BenchParams);
  std::array<std::vector<double>, OpCount> samples;
  for (auto& s : samples) s.reserve(static_cast<std::size_t>(state.max_iterations));
  std::uint64_t allocations = 0;
  std::array<int, OpCount> order = {Plugin, FloorOp, FloorCoreOp, BareOp};

  const auto runOp = [&](int op) -> double {
    switch (op) {
      case Plugin: {
        const std::uint64_t before = testing_support::AllocationCount();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(gExec(bench::MacroName, bench::MacroNameLength, &result, &params));
        const auto t1 = Clock::now();
        allocations += testing_support::AllocationCount() - before;
        return Nanoseconds(t0, t1);
      }
      case FloorOp: {
        const auto t0 = Clock::now();
        Floor();
        const auto t1 = Clock::now();
        return Nanoseconds(t0, t1);
      }
      case FloorCoreOp: {
        const auto t0 = Clock::now();
        FloorWithCoreWork();
        const auto t1 = Clock::now();
        return Nanoseconds(t0, t1);
      }
      default: {
        const auto t0 = Clock::now();
        Bare();
        const auto t1 = Clock::now();
        return Nanoseconds(t0, t1);
      }
    }
  };

  for (std::size_t i = 0; i < WarmupRounds; ++i) {
    for (int op : order) runOp(op);
  }
  allocations = 0;

  bench::TextWatch watch;
  std::size_t round = 0;
  for (auto _ : state) {
    double pluginNs = 0.0;
    for (int op : order) {
      const double ns = runOp(op);
      samples[static_cast<std::size_t>(op)].push_back(ns);
      if (op == Plugin) pluginNs = ns;
    }
    state.SetIterationTime(pluginNs * 1e-9);
    watch.Check(result, round++);
    std::next_permutation(order.begin(), order.end());
  }

  if (!watch.Report(round)) {
    state.SkipWithError("the plug-in's text changed during the run");
    return;
  }
  if (const char* error = bench::CheckEvaluation(gExec, result, params)) {
    state.SkipWithError(error);
    return;
  }
  if (gSink != bench::ExpectedKindSum()) {
    state.SkipWithError("the floor read other kind bytes than the block holds");
    return;
  }

  const bench::RunFigures run{bench::Summarise(samples[Plugin]), bench::Summarise(samples[FloorOp]),
                              bench::Summarise(samples[BareOp])};
  gRuns.push_back(run);
  const bench::Figures core = bench::Summarise(samples[FloorCoreOp]);
  gCoreSteps.emplace_back(core.trimmed - run.floor.trimmed, run.plugin.trimmed - core.trimmed);
  const double rounds = static_cast<double>(samples[Plugin].size());
  state.counters["plugin_ns"] = run.plugin.median;
  state.counters["floor_ns"] = run.floor.median;
  state.counters["bare_ns"] = run.bare.median;
  state.counters["plugin/floor"] = run.plugin.median / run.floor.median;
  state.counters["plugin/floor_tm"] = run.plugin.trimmed / run.floor.trimmed;
  state.counters["plugin/bare"] = run.plugin.median / run.bare.median;
  state.counters["plugin/bare_tm"] = run.plugin.trimmed / run.bare.trimmed;
  state.counters["allocs/eval"] = static_cast<double>(allocations) / rounds;
  gRunAllocations += allocations;
  gRunEvaluations += samples[Plugin].size();
}

Settings ParseOwnOptions(int& argc, char** argv) {
  Settings settings;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--board") {
      bench::PrintBoard();
      std::exit(0);
    } else if (arg == "--external") {
      settings.external = true;
    } else if (arg == "--fail-on-allocation") {
      settings.failOnAllocation = true;
    } else if (const char* v = bench::OptionValue(argc, argv, i, "--rounds")) {
      settings.rounds = bench::ParseCount("--rounds", v);
    } else if (const char* p = bench::OptionValue(argc, argv, i, "--plugin")) {
      settings.plugin = p;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseOwnOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const testing_support::LoadedPlugin plugin(settings.plugin);
  if (!plugin.loaded()) {
    std::fprintf(stderr, "voqbench: cannot load %s: %s\n", settings.plugin, plugin.error().c_str());
    return 1;
  }
  gExec = plugin.exports().execMacro;
  const tbp::VoidExportFn initialize = plugin.exports().initialize;
  const tbp::VoidExportFn finalize = plugin.exports().finalize;
  if (gExec == nullptr || initialize == nullptr || finalize == nullptr) {
    std::fprintf(stderr, "voqbench: %s lacks the TBP_ exports\n", settings.plugin);
    return 1;
  }
  // The allocation count covers the plug-in only when its calls bind to the
  // kit's counting operator new.
  using NewFn = void* (*)(std::size_t);
  const bool countsPlugin =
      dlsym(RTLD_DEFAULT, "_Znwm") == reinterpret_cast<void*>(static_cast<NewFn>(&::operator new));

  tools::PublishedBlock block;
  if (!settings.external) Publish(block);
  initialize();
  if (!bench::FirstEvaluationIsRight(gExec)) return 1;

  benchmark::AddCustomContext("clock_ns", std::to_string(ClockCost()));
  benchmark::AddCustomContext("allocation_count", countsPlugin ? "covers the plug-in" : "process only");
  const bench::ComponentFigures components = bench::TimeComponents(
      [] { return std::chrono::duration<double, std::nano>(Clock::now().time_since_epoch()).count(); });
  benchmark::AddCustomContext("fill_snapshot_ns", std::to_string(components.fillSnapshot));
  benchmark::AddCustomContext("format_integer_ns", std::to_string(components.formatInteger));
  benchmark::RegisterBenchmark("MBMSENSORVAL_vs_floor", Interleaved)
      ->UseManualTime()
      ->Iterations(static_cast<benchmark::IterationCount>(settings.rounds))
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  finalize();

  if (gRuns.empty()) {
    std::fprintf(stderr, "voqbench: no run completed\n");
    return 1;
  }
  for (std::size_t i = 0; i < gRuns.size(); ++i) {
    bench::PrintSummary("native", settings.rounds, gRuns[i]);
    std::printf(
        "voqbench native: steps above the floor, trimmed ns: snapshot and text %+.0f, "
        "dispatch and provider %+.0f\n",
        gCoreSteps[i].first, gCoreSteps[i].second);
  }
  bench::PrintSpread("native", gRuns);
  bench::PrintComponents("native", components);
  std::printf("voqbench native: %llu heap allocations in %llu evaluations%s\n",
              static_cast<unsigned long long>(gRunAllocations),
              static_cast<unsigned long long>(gRunEvaluations),
              countsPlugin ? "" : " (the plug-in's own not counted)");
  if (settings.failOnAllocation && (!countsPlugin || gRunAllocations != 0)) {
    std::fprintf(stderr, "voqbench: %s\n",
                 countsPlugin ? "the plug-in allocated on the heap while evaluating MBMSENSORVAL"
                              : "the plug-in's allocations cannot be counted: it does not bind to this "
                                "program's operator new");
    return 1;
  }
  return 0;
}
