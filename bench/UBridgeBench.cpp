// Native benchmark of the bridge: the CPU time of one mbmbridge cycle over a
// hwmon tree with 200 readings, against one evaluation of "MBMSENSORVAL"
// (2, T, H) by the built plug-in reading the block that cycle wrote; and the
// delay from a change in the tree to the plug-in's answer.
//
//   bridgebench [--delays N] [--benchmark_... flags]
//
// The tree: ten chips of eight temperatures, six voltages and four fans
// each, and twenty CPUs' clocks. The program publishes the block itself and
// refuses to run while another one exists. The delay runs a bridge thread at
// a 50 ms interval, changes one temperature N times (default 20), and times
// each change until the plug-in answers with the new value.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "UTreeFiles.h"
#include "mbmbridge/UBridge.h"
#include "support/ULoadedPlugin.h"
#include "support/UTestProvider.h"

namespace {

namespace fs = std::filesystem;
using namespace mbmbridge;

constexpr int Chips = 10;
constexpr int CpuCount = 20;

using bridgetest::SetFile;

void MakeTree(const fs::path& root) {
  for (int chip = 0; chip < Chips; ++chip) {
    const fs::path folder = root / "hwmon" / ("hwmon" + std::to_string(chip));
    SetFile(folder / "name", "chip" + std::to_string(chip) + "\n");
    for (int i = 1; i <= 8; ++i) {
      SetFile(folder / ("temp" + std::to_string(i) + "_input"), std::to_string(30000 + 1000 * i) + "\n");
      SetFile(folder / ("temp" + std::to_string(i) + "_label"), "Core " + std::to_string(i) + "\n");
    }
    for (int i = 0; i < 6; ++i) SetFile(folder / ("in" + std::to_string(i) + "_input"), "1200\n");
    for (int i = 1; i <= 4; ++i) SetFile(folder / ("fan" + std::to_string(i) + "_input"), "900\n");
  }
  for (int cpu = 0; cpu < CpuCount; ++cpu) {
    SetFile(root / "cpu" / ("cpu" + std::to_string(cpu)) / "cpufreq" / "scaling_cur_freq", "3600000\n");
  }
}

struct Fixture {
  fs::path root;
  SourceSettings source;
  Selection selection;
  BridgeState state;
  testing_support::LoadedPlugin plugin{VOQ_PLUGIN_PATH};
  decltype(&TBP_ExecMacro) exec = nullptr;
  testing_support::TestProvider result;
  testing_support::TestProvider params;

  std::string_view Evaluate(std::int32_t slot, char kind, const char* selector) {
    char number[4];
    const auto end = std::to_chars(number, number + sizeof number, slot).ptr;
    params.SetParam(0, std::string_view(number, static_cast<std::size_t>(end - number)), slot);
    params.SetParam(1, std::string_view(&kind, 1));
    params.SetParam(2, selector);
    exec("MBMSENSORVAL", 12, &result, &params);
    return result.Result();
  }

  bool Cycle() {
    std::string news, error;
    const SourceRound round = ReadSource(source);
    return PublishRound(state, selection, round, news, error) == mbmpublish::ExitOk;
  }
};

Fixture* gFixture = nullptr;

void BridgeCycle(benchmark::State& state) {
  for (auto _ : state) {
    if (!gFixture->Cycle()) state.SkipWithError("cannot publish the block");
  }
  state.counters["readings"] = static_cast<double>(ReadSource(gFixture->source).readings.size());
}

void BridgeCycleWithoutReading(benchmark::State& state) {
  const SourceRound round = ReadSource(gFixture->source);
  for (auto _ : state) {
    std::string news, error;
    PublishRound(gFixture->state, gFixture->selection, round, news, error);
  }
}

void PluginEvaluation(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gFixture->Evaluate(2, 'T', "H"));
}

// Keeps the CPU time per iteration of every run, by name.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        cpuNs[run.benchmark_name()] = run.cpu_accumulated_time / static_cast<double>(run.iterations) * 1e9;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpuNs;
};

// The delay from writing a new value into the tree to the plug-in's answer,
// with a bridge thread cycling every `intervalMs`.
void MeasureDelays(Fixture& fixture, int changes, int intervalMs) {
  std::atomic<bool> stop{false};
  std::thread bridge([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      fixture.Cycle();
      next += std::chrono::milliseconds(intervalMs);
      std::this_thread::sleep_until(next);
    }
  });
  double worst = 0, total = 0;
  int measured = 0;
  for (int i = 0; i < changes; ++i) {
    const int degrees = 60 + i % 30;
    const std::string expected = std::to_string(degrees);
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs / 3 + i * 7 % intervalMs));
    const auto start = std::chrono::steady_clock::now();
    SetFile(fixture.root / "hwmon/hwmon0/temp2_input", std::to_string(degrees * 1000) + "\n");
    while (fixture.Evaluate(2, 'T', "") != expected) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    total += ms;
    ++measured;
  }
  stop = true;
  bridge.join();
  std::printf(
      "bridgebench: delay from a change in the tree to the plug-in's answer at a %d ms interval: "
      "mean %.1f ms, worst %.1f ms over %d changes\n",
      intervalMs, total / measured, worst, measured);
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 20;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--delays" && i + 1 < argc) {
      changes = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());

  Fixture fixture;
  fixture.root = tooltest::MakeScratchDirectory("bridgebench");
  MakeTree(fixture.root);
  fixture.source.hwmonRoot = fixture.root / "hwmon";
  fixture.source.cpuRoot = fixture.root / "cpu";
  fixture.exec = fixture.plugin.exports().execMacro;
  if (fixture.exec == nullptr) {
    std::fprintf(stderr, "bridgebench: cannot load %s\n", VOQ_PLUGIN_PATH);
    return 1;
  }
  if (!fixture.Cycle()) {
    std::fprintf(stderr, "bridgebench: cannot publish the block (does another one exist?)\n");
    return 1;
  }
  gFixture = &fixture;
  benchmark::RegisterBenchmark("BridgeCycle/200readings", BridgeCycle);
  benchmark::RegisterBenchmark("BridgeCycleWithoutReading/200readings", BridgeCycleWithoutReading);
  benchmark::RegisterBenchmark("PluginEvaluation/MBMSENSORVAL", PluginEvaluation);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  const double cycle = recorder.cpuNs["BridgeCycle/200readings"];
  const double evaluation = recorder.cpuNs["PluginEvaluation/MBMSENSORVAL"];
  if (cycle > 0 && evaluation > 0) {
    std::printf(
        "bridgebench: one cycle for 200 readings = %.0f plug-in evaluations; %.3f %% of one core at the "
        "default 1000 ms interval\n",
        cycle / evaluation, cycle / 1e9 * 100.0 / 1.0);
  }
  if (changes > 0) MeasureDelays(fixture, changes, 50);
  fixture.state.block.reset();
  fs::remove_all(fixture.root);
  return 0;
}
