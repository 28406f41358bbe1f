// Benchmark of the bridge.
//
// Natively: the CPU time of one mbmbridge cycle over a hwmon tree with 200
// readings, against one evaluation of "MBMSENSORVAL" (2, T, H) by the built
// plug-in reading the block that cycle wrote; and the delay from a change in
// the tree to the plug-in's answer.
//
// Everywhere, the HWiNFO source at 500 readings, interleaved call by call and
// taken as per-call minima: the parse of a copy alone (per reading), and a
// round (copy and parse, into a round kept from the last) against the floor
// of the same copy without the parse. On Windows the copy is the reader's
// own, from a mapping the program publishes itself (it refuses to run beside
// a monitor or another publisher of it); natively, where there is no
// mapping, it is the memcpy alone. And that round read and published
// (PublishRound into the block and its slot map, an empty selection) against
// the round alone. Windows builds have only this part and the next.
//
// Everywhere, the LibreHardwareMonitor source: one bridge round (ReadSources
// with --source lhm=URL against the tests' HTTP server on 127.0.0.1, over a
// 300-sensor data.json, and PublishRound into the block and its slot map)
// against its floor, the same GET over the same HTTP client reading the same
// bytes with no parse and no block write. Interleaved call by call; the
// figures are the medians and minima in wall time (the request's time is
// mostly the loopback's and the server's, which CPU time of this thread
// would not count).
//
//   bridgebench [--delays N] [--hwinfo-rounds N] [--lhm-rounds N] [--lhm-url URL] [--benchmark_... flags]
//   bridgebench --lhm-serve      (natively)
//
// The tree: ten chips of eight temperatures, six voltages and four fans
// each, and twenty CPUs' clocks. The program publishes the block itself and
// refuses to run while another one exists. The delay runs a bridge thread at
// a 50 ms interval, changes one temperature N times (default 20), and times
// each change until the plug-in answers with the new value. --hwinfo-rounds
// sets the HWiNFO rounds (default 2000; 0 leaves that part out), --lhm-rounds
// the LibreHardwareMonitor rounds (default 1000; 0 leaves it out).
// --lhm-url reads them from another process's server of the same page, the
// one `bridgebench --lhm-serve` runs and names, until its input ends
// (bench/wine-syscalls: the client's system calls without the server's).
//
// Natively, the hwmon round at its floor (--hwmon-blocks N, default 31; 0
// leaves it out): one ReadHwmon round, into the round of the last, over a desktop board (56 readings in
// 11 chips), the same with the powers and currents of a Ryzen board (a GPU's
// average power, a CPU chip's two powers and two currents) and a large one
// (20 chips of 30 channels), against its floor
// (the root's listing and an open, read and close of every file the round
// reads, on folders held open) and against libsensors reading the same
// labels, inputs, lowest and highest, initialised once as a resident monitor
// keeps it. All three read the tree at /sys/class/hwmon: a child process in
// a user and mount namespace of its own (as scripts/private-shm makes) binds
// the board's folder over /sys/class, so that libsensors, which reads only
// there, reads the fixture. N blocks of rounds are timed in CPU time, the
// three taking turns; the figures are the medians.
#ifndef _WIN32
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mbmbridge/bridge/UBridge.h"
#include "mbmbridge/bridge/USources.h"
#include "mbmbridge/net/UHttpClient.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"
#include "resource/UUniqueResource.h"
#include "support/UHttpServer.h"
#include "support/UHwinfoImage.h"
#include "support/ULhmTree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "UChildProcess.h"
#include "UTreeFiles.h"
#include "mbmbridge/sources/hwmon/UHwmonSource.h"
#include "support/ULoadedPlugin.h"
#include "support/UReportedMain.h"
#include "support/UTestProvider.h"
#endif

#ifdef VOQ_HAVE_LIBSENSORS
#include <sensors/error.h>
#include <sensors/sensors.h>
#endif

namespace {

using namespace mbmbridge;

// ---- HWiNFO: parse and round against the copy.

constexpr std::size_t HwinfoReadings = 500;

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

#ifdef _WIN32
// The monitor's mapping and mutex, made here and held for the run.
class PublishedHwinfo {
 public:
  bool Publish(const std::vector<std::byte>& image) {
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(image.size()), HwinfoMappingName));
    if (!mapping_ || GetLastError() == ERROR_ALREADY_EXISTS) return false;
    mutex_.reset(CreateMutexA(nullptr, FALSE, HwinfoMutexName));
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!mutex_ || !view_) return false;
    std::memcpy(view_.get(), image.data(), image.size());
    return true;
  }

 private:
  // Released in the reverse order: the view, the mutex, the mapping.
  platform::UniqueHandle mapping_;
  platform::UniqueHandle mutex_;
  platform::UniqueView view_;
};
#endif

// Prints the figures; false when the source cannot be read.
bool HwinfoFigures(std::size_t rounds) {
  const std::vector<std::byte> image = hwinfotest::LargeBoardImage(HwinfoReadings);
  std::vector<std::byte> copy;
  SourceRound round;
#ifdef _WIN32
  PublishedHwinfo published;
  if (!published.Publish(image)) {
    std::fprintf(stderr, "bridgebench: cannot publish %s (does a monitor run?)\n", HwinfoMappingName);
    return false;
  }
  auto floor = [&] { return CopyHwinfo(copy).ok(); };
  auto wholeRound = [&] {
    ReadHwinfo(round);
    return round.present;
  };
  const char* copyIs = "the reader's open, map, mutex, memcpy and close";
#else
  auto floor = [&] {
    copy.resize(image.size());
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::ClobberMemory();
    return true;
  };
  auto wholeRound = [&] {
    floor();
    ParseHwinfo(copy, round);
    return round.present;
  };
  const char* copyIs = "memcpy alone: natively there is no mapping";
#endif
  auto parse = [&] {
    ParseHwinfo(image, round);
    return round.present;
  };
  // What every round cost before rounds were kept: a new round, every
  // string allocated, then freed.
  auto parseNew = [&] { return ParseHwinfo(image).readings.size() == HwinfoReadings; };
  // The same read, then published as the bridge publishes it: the slots
  // placed, the block and its slot map written.
  BridgeState bridge;
  const Selection selection;
  std::string news;
  auto readAndPublish = [&] {
    return wholeRound() && PublishRound(bridge, selection, round, news).ok() && bridge.block != nullptr;
  };
  std::uint64_t floorNs = ~0ULL, roundNs = ~0ULL, parseNs = ~0ULL, parseNewNs = ~0ULL, publishNs = ~0ULL;
  for (std::size_t i = 0; i < rounds + rounds / 10 + 1; ++i) {
    const bool warm = i > rounds / 10;  // the first tenth sizes the buffers and warms the caches
    const std::uint64_t t0 = NowNs();
    const bool copied = floor();
    const std::uint64_t t1 = NowNs();
    const bool whole = wholeRound();
    const std::uint64_t t2 = NowNs();
    const bool placed = readAndPublish();
    const std::uint64_t t3 = NowNs();
    const bool parsed = parse();
    const std::uint64_t t4 = NowNs();
    const bool parsedNew = parseNew();
    const std::uint64_t t5 = NowNs();
    if (!copied || !whole || !parsed || !parsedNew || round.readings.size() != HwinfoReadings) {
      std::fprintf(stderr, "bridgebench: the HWiNFO copy gave %zu readings, not %zu (%s)\n",
                   round.readings.size(), HwinfoReadings, round.why.c_str());
      return false;
    }
    if (!placed) {
      std::fprintf(stderr,
                   "bridgebench: cannot publish the HWiNFO round's block (does another one exist?)\n");
      return false;
    }
    if (!warm) continue;
    floorNs = std::min(floorNs, t1 - t0);
    roundNs = std::min(roundNs, t2 - t1);
    publishNs = std::min(publishNs, t3 - t2);
    parseNs = std::min(parseNs, t4 - t3);
    parseNewNs = std::min(parseNewNs, t5 - t4);
  }
  std::printf(
      "bridgebench hwinfo: %zu readings, per-call minima over %zu rounds: parse %.1f us = %.1f ns a reading "
      "(target <= 60; into a new round %.1f ns); round %.1f us, copy floor %.1f us (%s): round/floor %.3f "
      "(target <= 1.10)\n",
      HwinfoReadings, rounds, static_cast<double>(parseNs) / 1e3,
      static_cast<double>(parseNs) / static_cast<double>(HwinfoReadings),
      static_cast<double>(parseNewNs) / static_cast<double>(HwinfoReadings),
      static_cast<double>(roundNs) / 1e3, static_cast<double>(floorNs) / 1e3, copyIs,
      static_cast<double>(roundNs) / static_cast<double>(floorNs));
  std::printf(
      "bridgebench hwinfo publish: %zu readings, per-call minima over %zu rounds: read and publish %.1f us, "
      "read %.1f us: (read+publish)/read %.3f (target <= 1.03); publish %.1f ns a reading\n",
      HwinfoReadings, rounds, static_cast<double>(publishNs) / 1e3, static_cast<double>(roundNs) / 1e3,
      static_cast<double>(publishNs) / static_cast<double>(roundNs),
      (static_cast<double>(publishNs) - static_cast<double>(roundNs)) / static_cast<double>(HwinfoReadings));
  std::fflush(stdout);
  return true;
}

// ---- lhm: a bridge round against the floor of its request.

struct Series {
  std::vector<double> us;
  void Add(std::uint64_t ns) { us.push_back(static_cast<double>(ns) / 1e3); }
  double Median() {
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
  }
  double Min() const { return *std::min_element(us.begin(), us.end()); }
};

// The page the lhm rounds read, served by the program's own server, which
// keeps connections as the monitor's does (the source and the floor each
// keep theirs).
void ServeLhmTree(testing_support::HttpServer& server, const std::string& tree) {
  server.KeepConnections();
  server.Answer("/data.json", {testing_support::HttpReply::Behaviour::Length, 200, tree, "", ""});
}

// Another process's server of the same page (--lhm-url, as --lhm-serve
// gives it), so that a count of system calls holds the client's alone.
std::string gLhmUrl;

// Prints the figures; false when the server cannot be read or the block
// cannot be published.
bool LhmFigures(std::size_t rounds) {
  const std::string tree = testing_support::LhmTree(10, true);
  std::optional<testing_support::HttpServer> server;
  std::string url = gLhmUrl;
  if (url.empty()) {
    ServeLhmTree(server.emplace(), tree);
    url = server->Url("/data.json");
  }

  SourceChoices choices;
  if (auto chosen = ChooseSource(choices, "lhm=" + url); !chosen) {
    std::fprintf(stderr, "bridgebench: %s\n", chosen.failure().message.c_str());
    return false;
  }
  auto opened = OpenSources(choices);
  if (!opened) {
    std::fprintf(stderr, "bridgebench: %s\n", opened.failure().message.c_str());
    return false;
  }
  std::vector<Source> sources = std::move(*opened);
  BridgeState state;
  const Selection selection;
  SourceRound round;
  std::string news;
  auto bridgeRound = [&] {
    ReadSources(sources, round);
    return round.present && PublishRound(state, selection, round, news).ok() && state.block != nullptr;
  };

  // The floor: the source's own request, with the budget a round at the
  // default interval has, into a client state and body kept as the source
  // keeps them.
  auto parsed = ParseLhmSettings(url);
  if (!parsed) {
    std::fprintf(stderr, "bridgebench: %s\n", parsed.failure().message.c_str());
    return false;
  }
  const LhmSettings settings = std::move(*parsed);
  std::string why;
  HttpClientState client;
  std::string body;
  auto floor = [&] {
    tools::Status got = HttpGet(settings.url, "", LhmRequestBudget(settings), LhmMaxBody, client, body);
    if (!got) why = std::move(got.failure().message);
    return got && body.size() == tree.size();
  };

  Series roundUs, floorUs;
  for (std::size_t i = 0; i < rounds + rounds / 10 + 1; ++i) {
    const bool warm = i > rounds / 10;  // the first tenth sizes the buffers and publishes the block
    const std::uint64_t t0 = NowNs();
    const bool fetched = floor();
    const std::uint64_t t1 = NowNs();
    const bool published = bridgeRound();
    const std::uint64_t t2 = NowNs();
    if (!fetched || !published) {
      std::fprintf(stderr, "bridgebench: the lhm round failed: %s\n",
                   !fetched        ? why.c_str()
                   : round.present ? "cannot publish the block (does another one exist?)"
                                   : round.why.c_str());
      return false;
    }
    if (!warm) continue;
    floorUs.Add(t1 - t0);
    roundUs.Add(t2 - t1);
  }
  const double roundMedian = roundUs.Median(), floorMedian = floorUs.Median();
  std::printf(
      "bridgebench lhm: %zu readings of %zu bytes over 127.0.0.1, %zu rounds: bridge round median %.1f us "
      "(min %.1f), request floor median %.1f us (min %.1f): round/floor %.3f (minima %.3f)\n",
      mbmbridge::BlockReadingCount(round.readings), tree.size(), rounds, roundMedian, roundUs.Min(),
      floorMedian, floorUs.Min(), roundMedian / floorMedian, roundUs.Min() / floorUs.Min());
  std::fflush(stdout);
#ifdef VOQ_LHM_CLIENT
  // The same page read by a warm Python client (urllib and json.loads, and
  // a walk equal to the source's), run after the bridge's rounds.
  const std::string command = "python3 " VOQ_LHM_CLIENT " " + url + " " + std::to_string(rounds) + " 2>&1";
  std::string said;
  if (std::FILE* python = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, python) != nullptr) said += line;
    pclose(python);
  }
  double clientNs = 0;
  if (std::sscanf(said.c_str(), "lhm_client: median %lf", &clientNs) == 1 && clientNs > 0) {
    std::printf(
        "bridgebench lhm client: a warm Python client (urllib, json.loads) median %.1f us: "
        "client/round %.2f (target >= 3)\n",
        clientNs / 1e3, clientNs / 1e3 / roundMedian);
  } else {
    std::printf("bridgebench lhm client: no Python figure (%s)\n", said.substr(0, 200).c_str());
  }
  std::fflush(stdout);
#endif
  return true;
}

// Takes "--NAME VALUE" out of the arguments: VALUE, else empty.
std::string TextOption(int& argc, char** argv, std::string_view name) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == name && i + 1 < argc) {
      value = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return value;
}

// Takes "--NAME N" out of the arguments: N, else `fallback`.
std::size_t RoundsOption(int& argc, char** argv, std::string_view name, std::size_t fallback) {
  std::size_t rounds = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == name && i + 1 < argc) {
      rounds = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return rounds;
}

#ifndef _WIN32
// ---- hwmon: a bridge cycle against a plug-in evaluation, and the delay.

namespace fs = std::filesystem;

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
  std::vector<Source> sources;  // the source with its open folders, as the running bridge keeps them
  Selection selection;
  BridgeState state;
  SourceRound round;  // the readings of the latest cycle, refilled in place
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
    std::string news;
    ReadSources(sources, round);
    return PublishRound(state, selection, round, news).ok();
  }
};

Fixture* gFixture = nullptr;

void BridgeCycle(benchmark::State& state) {
  for (auto _ : state) {
    if (!gFixture->Cycle()) state.SkipWithError("cannot publish the block");
  }
  state.counters["readings"] = static_cast<double>(gFixture->round.readings.size());
}

void BridgeCycleWithoutReading(benchmark::State& state) {
  const SourceRound round = gFixture->round;
  for (auto _ : state) {
    std::string news;
    [[maybe_unused]] const tools::Status published =
        PublishRound(gFixture->state, gFixture->selection, round, news);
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

// ---- The hwmon round at its floor.

// One chip of a board: its channels and which files they have. Alarm limits
// and flags are there as on real chips (the listing sees them, the round
// reads none).
struct ChipSpec {
  std::string name;
  int temps = 0;
  int volts = 0;
  int fans = 0;
  bool tempLabels = false;  // and labels of its powers and currents
  bool extremes = false;    // every temperature keeps its lowest and highest
  int powers = 0;
  bool powerAverages = false;  // its powers as a meter keeps them: an average, no input
  int currents = 0;
};

struct BoardSpec {
  const char* name;
  std::vector<ChipSpec> chips;
};

BoardSpec DesktopBoard() {
  return {"desktop",
          {{"acpitz", 2, 0, 0, false, false},
           {"coretemp", 9, 0, 0, true, false},
           {"nct6798", 6, 15, 7, true, false},
           {"nvme", 3, 0, 0, true, false},
           {"nvme", 3, 0, 0, true, false},
           {"amdgpu", 3, 2, 1, true, false},
           {"iwlwifi_1", 1, 0, 0, false, false},
           {"spd5118", 1, 0, 0, false, true},
           {"spd5118", 1, 0, 0, false, true},
           {"drivetemp", 1, 0, 0, false, true},
           {"drivetemp", 1, 0, 0, false, true}}};
}

// The desktop with the powers and currents a Ryzen board shows: the GPU's
// average power, and a CPU chip's powers and currents, each labelled.
BoardSpec PowersBoard() {
  BoardSpec board = DesktopBoard();
  board.name = "desktop-powers";
  for (ChipSpec& chip : board.chips) {
    if (chip.name != "amdgpu") continue;
    chip.powers = 1;
    chip.powerAverages = true;
  }
  board.chips.push_back({"zenpower", 2, 2, 0, true, false, 2, false, 2});
  return board;
}

BoardSpec LargeBoard() {
  BoardSpec board{"large", {}};
  for (int chip = 0; chip < 20; ++chip) {
    board.chips.push_back({chip % 2 == 0 ? "nct6798" : "w83795g", 10, 14, 6, true, chip % 4 == 0});
  }
  return board;
}

// Writes the board under FOLDER/hwmon and returns the files a round reads,
// relative to each chip's folder: [chip][file].
std::vector<std::vector<std::string>> MakeBoard(const fs::path& folder, const BoardSpec& board) {
  std::vector<std::vector<std::string>> reads;
  for (std::size_t c = 0; c < board.chips.size(); ++c) {
    const ChipSpec& chip = board.chips[c];
    const fs::path dir = folder / "hwmon" / ("hwmon" + std::to_string(c));
    fs::create_directories(dir);
    auto& files = reads.emplace_back();
    auto write = [&](const std::string& name, const std::string& value, bool read) {
      tooltest::WriteFile((dir / name).string(), value + "\n");
      if (read) files.push_back(name);
    };
    write("name", chip.name, true);
    write("uevent", "", false);
    for (int i = 1; i <= chip.temps; ++i) {
      const std::string base = "temp" + std::to_string(i);
      write(base + "_input", std::to_string(30000 + 500 * i), true);
      if (chip.tempLabels) write(base + "_label", "Temp " + std::to_string(i), true);
      write(base + "_max", "80000", false);
      write(base + "_crit", "100000", false);
      write(base + "_crit_alarm", "0", false);
      if (chip.extremes) {
        write(base + "_lowest", "21000", true);
        write(base + "_highest", "61000", true);
      }
    }
    for (int i = 0; i < chip.volts; ++i) {
      const std::string base = "in" + std::to_string(i);
      write(base + "_input", std::to_string(1000 + 10 * i), true);
      write(base + "_min", "0", false);
      write(base + "_max", "1744", false);
      write(base + "_alarm", "0", false);
    }
    for (int i = 1; i <= chip.fans; ++i) {
      const std::string base = "fan" + std::to_string(i);
      write(base + "_input", std::to_string(900 + i), true);
      write(base + "_min", "300", false);
      write(base + "_alarm", "0", false);
    }
    for (int i = 1; i <= chip.powers; ++i) {
      const std::string base = "power" + std::to_string(i);
      write(base + (chip.powerAverages ? "_average" : "_input"), std::to_string(45100000 + 1000 * i), true);
      if (chip.powerAverages) write(base + "_average_interval", "1000", false);
      if (chip.tempLabels) write(base + "_label", "Power " + std::to_string(i), true);
      write(base + "_cap", "88000000", false);
    }
    for (int i = 1; i <= chip.currents; ++i) {
      const std::string base = "curr" + std::to_string(i);
      write(base + "_input", std::to_string(12000 + 10 * i), true);
      if (chip.tempLabels) write(base + "_label", "Current " + std::to_string(i), true);
      write(base + "_max", "30000", false);
    }
  }
  return reads;
}

double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

volatile std::size_t gHwmonSink = 0;

// The floor of a round: what any reader of these files pays, on folders it
// holds open: the root's listing, then open, read and close of each file.
struct HwmonFloor {
  platform::UniqueDirectory root;
  std::vector<platform::UniqueFd> chips;
  const std::vector<std::vector<std::string>>* reads = nullptr;

  bool Open(const fs::path& hwmon, const std::vector<std::vector<std::string>>& files) {
    reads = &files;
    root.reset(opendir(hwmon.c_str()));
    if (!root) return false;
    for (std::size_t c = 0; c < files.size(); ++c) {
      platform::UniqueFd fd(openat(dirfd(root.get()), ("hwmon" + std::to_string(c)).c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) return false;
      chips.push_back(std::move(fd));
    }
    return true;
  }
  void Round() {
    std::size_t sum = 0;
    rewinddir(root.get());
    while (const dirent* entry = readdir(root.get())) sum += entry->d_name[0];
    char buffer[257];
    for (std::size_t c = 0; c < chips.size(); ++c) {
      for (const std::string& name : (*reads)[c]) {
        const platform::UniqueFd fd(openat(chips[c].get(), name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        const ssize_t count = read(fd.get(), buffer, sizeof buffer);
        sum += static_cast<std::size_t>(count) + static_cast<unsigned char>(buffer[0]);
      }
    }
    gHwmonSink = gHwmonSink + sum;
  }
};

#ifdef VOQ_HAVE_LIBSENSORS
// libsensors as a resident monitor keeps it: initialised once (with no
// configuration: none of its statements apply to these chips), its chips,
// features and subfeatures looked up once; each round reads every
// feature's label, input, lowest and highest.
struct Libsensors {
  struct Feature {
    const sensors_chip_name* chip;
    const sensors_feature* feature;
    int input = -1;
    int lowest = -1;
    int highest = -1;
  };
  std::vector<Feature> features;
  bool ready = false;

  bool Init(std::string& why) {
    const int error = sensors_init(platform::UniqueFile(std::fopen("/dev/null", "r")).get());
    if (error != 0) {
      why = std::string("sensors_init: ") + sensors_strerror(error);
      return false;
    }
    ready = true;
    int c = 0;
    while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &c)) {
      int f = 0;
      while (const sensors_feature* feature = sensors_get_features(chip, &f)) {
        Feature entry{chip, feature};
        int s = 0;
        while (const sensors_subfeature* sub = sensors_get_all_subfeatures(chip, feature, &s)) {
          switch (sub->type) {
            case SENSORS_SUBFEATURE_TEMP_INPUT:
            case SENSORS_SUBFEATURE_IN_INPUT:
            case SENSORS_SUBFEATURE_FAN_INPUT:
            case SENSORS_SUBFEATURE_POWER_INPUT:
            case SENSORS_SUBFEATURE_CURR_INPUT:
              entry.input = sub->number;
              break;
            case SENSORS_SUBFEATURE_POWER_AVERAGE:
              if (entry.input < 0) entry.input = sub->number;
              break;
            case SENSORS_SUBFEATURE_TEMP_LOWEST:
            case SENSORS_SUBFEATURE_IN_LOWEST:
              entry.lowest = sub->number;
              break;
            case SENSORS_SUBFEATURE_TEMP_HIGHEST:
            case SENSORS_SUBFEATURE_IN_HIGHEST:
              entry.highest = sub->number;
              break;
            default:
              break;
          }
        }
        if (entry.input >= 0) features.push_back(entry);
      }
    }
    return true;
  }
  ~Libsensors() {
    if (ready) sensors_cleanup();
  }
  // Returns the number of inputs read.
  std::size_t Round() {
    std::size_t read = 0;
    double sum = 0;
    for (const Feature& f : features) {
      char* const label = sensors_get_label(f.chip, f.feature);
      if (label != nullptr) sum += label[0];
      std::free(label);
      double value = 0;
      if (sensors_get_value(f.chip, f.input, &value) == 0) {
        sum += value;
        ++read;
      }
      if (f.lowest >= 0 && sensors_get_value(f.chip, f.lowest, &value) == 0) sum += value;
      if (f.highest >= 0 && sensors_get_value(f.chip, f.highest, &value) == 0) sum += value;
    }
    gHwmonSink = gHwmonSink + static_cast<std::size_t>(sum);
    return read;
  }
};
#endif

// Moves this process into a user and mount namespace of its own, with a
// fresh tmpfs (memory, as sysfs is) at `scratch`. Returns an empty string,
// or why not.
std::string EnterNamespace(const fs::path& scratch) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  auto write = [](const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
  };
  if (!write("/proc/self/setgroups", "deny") ||
      !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map this user into the namespace";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0)
    return "mount -t tmpfs tmpfs " + scratch.string() + ": " + std::strerror(errno);
  return {};
}

// Binds `classFolder` over /sys/class (in the namespace of EnterNamespace).
std::string BindOverSysClass(const fs::path& classFolder) {
  if (mount(classFolder.c_str(), "/sys/class", nullptr, MS_BIND, nullptr) != 0)
    return "mount --bind " + classFolder.string() + " /sys/class: " + std::strerror(errno);
  return {};
}

// Times the three on one board; prints one line.
void MeasureBoard(const BoardSpec& board, const fs::path& folder,
                  const std::vector<std::vector<std::string>>& reads, std::size_t blocks, bool inNamespace) {
  const fs::path hwmon = inNamespace ? fs::path("/sys/class/hwmon") : folder / "hwmon";
  HwmonState state;
  SourceRound check;
  ReadHwmon(hwmon, {}, state, check);
  SourceRound kept = check;  // the round the bridge keeps from cycle to cycle
  HwmonFloor floor;
  if (!floor.Open(hwmon, reads)) {
    std::printf("bridgebench hwmon %s: cannot open %s\n", board.name, hwmon.c_str());
    return;
  }
  std::size_t files = 0;
  for (const auto& chip : reads) files += chip.size();
#ifdef VOQ_HAVE_LIBSENSORS
  Libsensors sensors;
  std::string why;
  const bool haveSensors = inNamespace && sensors.Init(why);
  if (!inNamespace) why = "not in a namespace of its own";
  const std::size_t sensorsRead = haveSensors ? sensors.Round() : 0;
#else
  const bool haveSensors = false;
  const std::string why = "built without libsensors (libsensors-dev)";
  const std::size_t sensorsRead = 0;
#endif
  // Rounds per block: about 20 ms of the floor.
  const double t0 = ThreadCpuNs();
  for (int i = 0; i < 20; ++i) floor.Round();
  const double floorGuess = (ThreadCpuNs() - t0) / 20;
  const std::size_t per = std::max<std::size_t>(1, static_cast<std::size_t>(2e7 / std::max(floorGuess, 1.0)));
  std::vector<double> round, bare, libsensors;
  for (std::size_t b = 0; b < blocks; ++b) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (turn + static_cast<int>(b)) % 3;
      if (which == 2 && !haveSensors) continue;
      const double start = ThreadCpuNs();
      for (std::size_t i = 0; i < per; ++i) {
        if (which == 0) {
          ReadHwmon(hwmon, {}, state, kept);
          gHwmonSink = gHwmonSink + kept.readings.size();
        } else if (which == 1) {
          floor.Round();
        } else {
#ifdef VOQ_HAVE_LIBSENSORS
          sensors.Round();
#endif
        }
      }
      (which == 0   ? round
       : which == 1 ? bare
                    : libsensors)
          .push_back((ThreadCpuNs() - start) / static_cast<double>(per));
    }
  }
  const double roundNs = Median(round);
  const double floorNs = Median(bare);
  const std::size_t kinds = mbmbridge::BlockReadingCount(check.readings);
  const std::size_t otherCount = check.readings.size() - kinds;
  const std::string others = otherCount == 0 ? "" : " and " + std::to_string(otherCount) + " other readings";
  std::printf(
      "bridgebench hwmon %s: %zu readings%s in %zu chips, %zu files: round %.1f us, floor %.1f us, "
      "round/floor "
      "%.3f",
      board.name, kinds, others.c_str(), board.chips.size(), files, roundNs / 1e3, floorNs / 1e3,
      roundNs / floorNs);
  if (haveSensors) {
    const double sensorsNs = Median(libsensors);
    std::printf("; resident libsensors %.1f us (%zu inputs), libsensors/round %.3f", sensorsNs / 1e3,
                sensorsRead, sensorsNs / roundNs);
  } else {
    std::printf("; no libsensors figure: %s", why.c_str());
  }
  std::printf(" (medians of CPU time over %zu blocks of %zu rounds)\n", blocks, per);
  std::fflush(stdout);
}

// The hwmon figures, from a child process (the namespace is its alone).
// Without a namespace the boards stay in the scratch folder, and there is no
// libsensors figure.
void MeasureHwmon(std::size_t blocks) {
  const fs::path root = tooltest::MakeScratchDirectory("bridgebench-hwmon");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::string why = EnterNamespace(root);
    const BoardSpec boards[] = {DesktopBoard(), PowersBoard(), LargeBoard()};
    std::vector<std::vector<std::vector<std::string>>> reads;
    for (const BoardSpec& board : boards) reads.push_back(MakeBoard(root / board.name / "class", board));
    // The source takes a folder's listing as settled once the folder has
    // been still for two seconds; until then it lists it every round.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (std::size_t i = 0; i < std::size(boards); ++i) {
      if (why.empty()) why = BindOverSysClass(root / boards[i].name / "class");
      if (!why.empty() && i == 0) std::printf("bridgebench hwmon: no private /sys/class (%s)\n", why.c_str());
      MeasureBoard(boards[i], root / boards[i].name / "class", reads[i], blocks, why.empty());
    }
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  fs::remove_all(root);
}
#endif

}  // namespace

#ifdef _WIN32
int main(int argc, char** argv) {
  const std::size_t rounds = RoundsOption(argc, argv, "--hwinfo-rounds", 2000);
  const std::size_t lhmRounds = RoundsOption(argc, argv, "--lhm-rounds", 1000);
  gLhmUrl = TextOption(argc, argv, "--lhm-url");
  if (argc > 1) {
    std::fprintf(stderr, "usage: bridgebench [--hwinfo-rounds N] [--lhm-rounds N] [--lhm-url URL]\n");
    return 2;
  }
  if (rounds != 0 && !HwinfoFigures(rounds)) return 1;
  return lhmRounds == 0 || LhmFigures(lhmRounds) ? 0 : 1;
}
#else
// --lhm-serve: the lhm rounds' page on a server of this process's own,
// whose URL goes to standard output, until standard input ends.
static int ServeLhm() {
  testing_support::HttpServer server;
  ServeLhmTree(server, testing_support::LhmTree(10, true));
  std::printf("bridgebench lhm-serve: %s\n", server.Url("/data.json").c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

static int Bench(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--lhm-serve") return ServeLhm();
  const std::size_t hwinfoRounds = RoundsOption(argc, argv, "--hwinfo-rounds", 2000);
  const std::size_t lhmRounds = RoundsOption(argc, argv, "--lhm-rounds", 1000);
  gLhmUrl = TextOption(argc, argv, "--lhm-url");
  int changes = 20;
  long hwmonBlocks = 31;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--delays" && i + 1 < argc) {
      changes = std::atoi(argv[++i]);
    } else if (argument == "--hwmon-blocks" && i + 1 < argc) {
      hwmonBlocks = std::atol(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Before anything starts a thread: the child that measures the hwmon
  // round enters namespaces of its own, which a threaded process cannot.
  if (hwmonBlocks > 0) MeasureHwmon(static_cast<std::size_t>(hwmonBlocks));
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());

  Fixture fixture;
  fixture.root = tooltest::MakeScratchDirectory("bridgebench");
  MakeTree(fixture.root);
  SourceChoices choices;
  choices.folderFlag = true;
  choices.hwmonRoot = (fixture.root / "hwmon").string();
  choices.cpuRoot = (fixture.root / "cpu").string();
  auto opened = OpenSources(choices);
  if (!opened) {
    std::fprintf(stderr, "bridgebench: %s\n", opened.failure().message.c_str());
    return 1;
  }
  fixture.sources = std::move(*opened);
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
  // The block and its slot map are the HWiNFO and lhm rounds' to publish now.
  fixture.state.block.reset();
  fixture.state.slotMap.reset();
  fs::remove_all(fixture.root);
  if (hwinfoRounds > 0 && !HwinfoFigures(hwinfoRounds)) return 1;
  return lhmRounds == 0 || LhmFigures(lhmRounds) ? 0 : 1;
}

int main(int argc, char** argv) {
  return testing_support::RunReported("bridgebench", argc, argv, Bench);
}
#endif
