// Windows timing program: the built VOQ_MBM.TBP, loaded with LoadLibrary,
// evaluating "MBMSENSORVAL" (2, T, H) against the least any reader of the
// named mapping pays, interleaved call by call and timed with
// QueryPerformanceCounter.
//
//   voqbench.exe [--rounds N] [--runs N] [--external] [--board] [--plugin PATH]
//
// Without --external the program creates the named mapping itself and keeps
// it for the whole run, as the monitor does; it refuses to touch a mapping
// someone else already publishes. With --external it measures against the
// mapping already there (a publisher in another process). --board prints the
// block as a sensor file for mbmpublish.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "UBenchCommon.h"
#include "common/UExitCodes.h"
#include "platform/UPublishedBlock.h"
#include "resource/UUniqueResource.h"
#include "support/ULoadedPlugin.h"

namespace {

constexpr std::size_t WarmupRounds = 500;
constexpr std::size_t DefaultRounds = 10000;

volatile unsigned gSink = 0;
volatile SIZE_T gRegionSink = 0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "voqbench: %s (error %lu)\n", what, GetLastError());
  std::fflush(stderr);
  ExitProcess(1);
}

// The mapping as a monitor publishes it, by mbmpublish's own publisher:
// created and filled here and held until the end. With `external` it only
// checks that someone else's is there.
void Publish(tools::PublishedBlock& block, bool external) {
  if (external) {
    if (!platform::UniqueHandle(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName))) {
      Fail("--external: no sensor block is published");
    }
    return;
  }
  const tools::Status created = block.Create(sensors::BlockSize, bench::BoardImage(), false);
  if (!created && created.failure().exitCode == tools::ExitBlockExists) {
    Fail("the sensor block is already published; measure against it with --external");
  }
  if (!created) Fail(created.failure().message.c_str());
}

unsigned ReadKinds(const void* view) {
  const auto* bytes = static_cast<const volatile unsigned char*>(view);
  unsigned sum = 0;
  for (std::size_t i = 0; i < sensors::RecordCount; ++i) sum += bytes[sensors::RecordOffset(i)];
  return sum;
}

// The floor: open for reading, map the whole mapping, read the kind byte of
// every record, unmap, close (the owners, as the block goes out of scope).
// Nothing else.
void Floor() {
  const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName));
  if (!mapping) Fail("floor: OpenFileMappingA");
  const platform::UniqueView mapped(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!mapped) Fail("floor: MapViewOfFile");
  const void* const view = mapped.get();
  gSink = ReadKinds(view);
}

// The floor with the one call the plug-in adds to it: asking the size of the
// view before reading it.
void FloorWithQuery() {
  const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName));
  if (!mapping) Fail("floor+query: OpenFileMappingA");
  const platform::UniqueView mapped(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!mapped) Fail("floor+query: MapViewOfFile");
  const void* const view = mapped.get();
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) Fail("floor+query: VirtualQuery");
  gRegionSink = info.RegionSize;
  gSink = ReadKinds(view);
}

// The floor with the query and the plug-in's snapshot and text made by the
// core library: the plug-in's evaluation without the dispatch and the host's
// provider.
void FloorWithCoreWork() {
  const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName));
  if (!mapping) Fail("floor+core: OpenFileMappingA");
  const platform::UniqueView mapped(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!mapped) Fail("floor+core: MapViewOfFile");
  const void* const view = mapped.get();
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) Fail("floor+core: VirtualQuery");
  bench::CoreWork({static_cast<const std::byte*>(view), info.RegionSize});
}

// The four kernel calls alone, no record touched.
void Bare() {
  const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName));
  if (!mapping) Fail("bare: OpenFileMappingA");
  const platform::UniqueView mapped(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!mapped) Fail("bare: MapViewOfFile");
}

struct Settings {
  bool external = false;
  std::string plugin;
  std::size_t rounds = DefaultRounds;
  std::size_t runs = 1;
};

double gNsPerTick = 0.0;

std::int64_t Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Nanoseconds(std::int64_t from, std::int64_t to) {
  return static_cast<double>(to - from) * gNsPerTick;
}

enum Op { Plugin, FloorOp, FloorQueryOp, FloorCoreOp, BareOp, OpCount };

struct WindowsRun {
  bench::RunFigures figures;
  bench::Figures floorQuery;
  bench::Figures floorCore;
};

// One round is one call of each of the five operations, each timed on its
// own, in an order that runs through all 120 permutations so no operation
// always follows the same other one.
WindowsRun Interleaved(tbp::ExecMacroFn exec, std::size_t rounds) {
  testing_support::TestProvider result;
  testing_support::TestProvider params(bench::BenchParams);
  std::array<std::vector<double>, OpCount> samples;
  for (auto& s : samples) s.reserve(rounds);
  std::array<int, OpCount> order = {Plugin, FloorOp, FloorQueryOp, FloorCoreOp, BareOp};

  const auto runOp = [&](int op) -> double {
    const std::int64_t t0 = Ticks();
    switch (op) {
      case Plugin:
        exec(bench::MacroName, bench::MacroNameLength, &result, &params);
        break;
      case FloorOp:
        Floor();
        break;
      case FloorQueryOp:
        FloorWithQuery();
        break;
      case FloorCoreOp:
        FloorWithCoreWork();
        break;
      default:
        Bare();
        break;
    }
    return Nanoseconds(t0, Ticks());
  };

  for (std::size_t i = 0; i < WarmupRounds; ++i) {
    for (int op : order) runOp(op);
  }
  bench::TextWatch watch;
  for (std::size_t i = 0; i < rounds; ++i) {
    for (int op : order) samples[static_cast<std::size_t>(op)].push_back(runOp(op));
    watch.Check(result, i);
    std::next_permutation(order.begin(), order.end());
  }

  if (!watch.Report(rounds)) ExitProcess(1);
  if (const char* error = bench::CheckEvaluation(exec, result, params)) Fail(error);
  if (gSink != bench::ExpectedKindSum()) Fail("the floor read other kind bytes than the block holds");
  return {{bench::Summarise(samples[Plugin]), bench::Summarise(samples[FloorOp]),
           bench::Summarise(samples[BareOp])},
          bench::Summarise(samples[FloorQueryOp]),
          bench::Summarise(samples[FloorCoreOp])};
}

// VirtualQuery on a view that stays mapped, timed over a batch since one call
// is near the counter's resolution.
double VirtualQueryCost() {
  const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName));
  if (!mapping) Fail("OpenFileMappingA");
  const platform::UniqueView mapped(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!mapped) Fail("MapViewOfFile");
  const void* const view = mapped.get();
  constexpr int Calls = 20000;
  std::vector<double> batches;
  for (int batch = 0; batch < 5; ++batch) {
    const std::int64_t t0 = Ticks();
    for (int i = 0; i < Calls; ++i) {
      MEMORY_BASIC_INFORMATION info{};
      VirtualQuery(view, &info, sizeof(info));
      gRegionSink = info.RegionSize;
    }
    batches.push_back(Nanoseconds(t0, Ticks()) / Calls);
  }
  return bench::Median(batches);
}

std::string ModuleDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string directory(path, n);
  const auto slash = directory.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : directory.substr(0, slash);
}

// Next to the program, or one folder up where the build puts the plug-in.
std::string FindPlugin() {
  const std::string here = ModuleDirectory();
  for (const std::string& candidate : {here + "\\VOQ_MBM.TBP", here + "\\..\\VOQ_MBM.TBP"}) {
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return "VOQ_MBM.TBP";
}

Settings ParseOptions(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--board") {
      bench::PrintBoard();
      std::exit(0);
    } else if (arg == "--external") {
      settings.external = true;
    } else if (const char* r = bench::OptionValue(argc, argv, i, "--rounds")) {
      settings.rounds = bench::ParseCount("--rounds", r);
    } else if (const char* n = bench::OptionValue(argc, argv, i, "--runs")) {
      settings.runs = bench::ParseCount("--runs", n);
    } else if (const char* p = bench::OptionValue(argc, argv, i, "--plugin")) {
      settings.plugin = p;
    } else {
      std::fprintf(stderr,
                   "usage: voqbench [--rounds N] [--runs N] [--external] [--board] [--plugin PATH]\n");
      std::exit(2);
    }
  }
  if (settings.plugin.empty()) settings.plugin = FindPlugin();
  return settings;
}

std::string PlatformLabel() {
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#ifdef _WIN64
  return wine ? "wine-x64" : "windows-x64";
#else
  return wine ? "wine-x86" : "windows-x86";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseOptions(argc, argv);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  gNsPerTick = 1e9 / static_cast<double>(frequency.QuadPart);

  const testing_support::LoadedPlugin plugin(settings.plugin);
  if (!plugin.loaded()) {
    std::fprintf(stderr, "voqbench: cannot load %s (%s)\n", settings.plugin.c_str(), plugin.error().c_str());
    return 1;
  }
  const tbp::ExecMacroFn exec = plugin.exports().execMacro;
  const tbp::VoidExportFn initialize = plugin.exports().initialize;
  const tbp::VoidExportFn finalize = plugin.exports().finalize;
  if (exec == nullptr || initialize == nullptr || finalize == nullptr) {
    std::fprintf(stderr, "voqbench: %s lacks the TBP_ exports\n", settings.plugin.c_str());
    return 1;
  }

  const std::string platform = PlatformLabel();
  tools::PublishedBlock block;
  Publish(block, settings.external);
  initialize();
  if (!bench::FirstEvaluationIsRight(exec)) return 1;

  std::printf("voqbench %s: %s, counter resolution %.0f ns, %s block\n", platform.c_str(),
              settings.plugin.c_str(), gNsPerTick, settings.external ? "external" : "in-process");
  std::vector<bench::RunFigures> runs;
  for (std::size_t run = 0; run < settings.runs; ++run) {
    const WindowsRun figures = Interleaved(exec, settings.rounds);
    runs.push_back(figures.figures);
    bench::PrintSummary(platform.c_str(), settings.rounds, figures.figures);
    const bench::RunFigures& f = figures.figures;
    std::printf(
        "voqbench %s: floor+VirtualQuery/floor %.3f (trimmed %.3f); steps above the floor, trimmed ns: "
        "VirtualQuery %+.0f, snapshot and text %+.0f, dispatch and provider %+.0f\n",
        platform.c_str(), figures.floorQuery.median / f.floor.median,
        figures.floorQuery.trimmed / f.floor.trimmed, figures.floorQuery.trimmed - f.floor.trimmed,
        figures.floorCore.trimmed - figures.floorQuery.trimmed, f.plugin.trimmed - figures.floorCore.trimmed);
  }
  bench::PrintSpread(platform.c_str(), runs);
  std::printf("voqbench %s: VirtualQuery alone %.0f ns per call\n", platform.c_str(), VirtualQueryCost());
  bench::PrintComponents(platform.c_str(), bench::TimeComponents([] { return Nanoseconds(0, Ticks()); }));
  std::fflush(stdout);
  finalize();
  return 0;
}
