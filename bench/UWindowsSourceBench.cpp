// Benchmark of the source of Windows' own counters (Windows, under Wine in
// the build): one round of the reader (a collection of its query, each
// counter's formatted array into its kept buffer, the names to UTF-8 and
// the fill of a round kept from the last) against the floor of the PDH
// calls alone (a query of the same two counters, collected, each array
// formatted into a buffer kept large enough), interleaved call by call.
// Figures: per-call minima and medians, and their ratios.
//
//   pdhbench [--rounds N] [--pdh PATH]     default 2000, the tests' stand-in pdh.dll
//
// With the stand-in its script is written here: 4 thermal zones and 32
// logical processors with their group's total and the whole CPU's; the
// stand-in's own work (a look at its script's file each collection) is in
// both figures alike. --pdh C:\Windows\System32\pdh.dll measures a real
// Windows' library and counters instead (its own zones and processors).
#include <windows.h>
// After windows.h:
#include <pdh.h>
#include <pdhmsg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UBenchTiming.h"
#include "mbmbridge/sources/windows/UWindowsSource.h"
#include "support/UReportedMain.h"

namespace {

using bench::PairedTimes;
using bench::TimePaired;

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The PDH calls a round makes, and nothing else: the floor.
class Floor {
 public:
  explicit Floor(HMODULE module)
      : collect_(Find<decltype(&PdhCollectQueryData)>(module, "PdhCollectQueryData")),
        array_(Find<decltype(&PdhGetFormattedCounterArrayW)>(module, "PdhGetFormattedCounterArrayW")),
        close_(Find<decltype(&PdhCloseQuery)>(module, "PdhCloseQuery")) {
    const auto open = Find<decltype(&PdhOpenQueryW)>(module, "PdhOpenQueryW");
    const auto add = Find<decltype(&PdhAddEnglishCounterW)>(module, "PdhAddEnglishCounterW");
    if (open == nullptr || add == nullptr || collect_ == nullptr || array_ == nullptr || close_ == nullptr ||
        open(nullptr, 0, &query_) != ERROR_SUCCESS) {
      return;
    }
    for (const wchar_t* path : {L"\\Thermal Zone Information(*)\\Temperature",
                                L"\\Processor Information(*)\\% Processor Performance"}) {
      PDH_HCOUNTER counter = nullptr;
      if (add(query_, path, 0, &counter) == ERROR_SUCCESS) counters_.push_back({counter, {}});
    }
    collect_(query_);
  }
  ~Floor() {
    if (query_ != nullptr) close_(query_);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  bool Opened() const { return query_ != nullptr && !counters_.empty(); }

  // One collection and each counter's array; the buffers grow outside the
  // timed rounds (the first tenth).
  bool Round() {
    if (collect_(query_) != ERROR_SUCCESS) return false;
    for (auto& [counter, items] : counters_) {
      DWORD bytes = static_cast<DWORD>(items.size()) * DWORD{sizeof(PDH_FMT_COUNTERVALUE_ITEM_W)};
      DWORD count = 0;
      PDH_STATUS status = array_(counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, &bytes, &count,
                                 items.empty() ? nullptr : items.data());
      if (status == static_cast<PDH_STATUS>(PDH_MORE_DATA)) {
        items.resize(bytes / sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) + 1);
        bytes = static_cast<DWORD>(items.size()) * DWORD{sizeof(PDH_FMT_COUNTERVALUE_ITEM_W)};
        status = array_(counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, &bytes, &count, items.data());
      }
      if (status != ERROR_SUCCESS) return false;
    }
    return true;
  }

 private:
  decltype(&PdhCollectQueryData) collect_;
  decltype(&PdhGetFormattedCounterArrayW) array_;
  decltype(&PdhCloseQuery) close_;
  PDH_HQUERY query_ = nullptr;
  std::vector<std::pair<PDH_HCOUNTER, std::vector<PDH_FMT_COUNTERVALUE_ITEM_W>>> counters_;
};

int Bench(int argc, char** argv) {
  std::size_t rounds = 2000;
  std::string pdh;
#ifdef PDH_STANDIN
  pdh = PDH_STANDIN;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (argument == "--pdh" && i + 1 < argc) {
      pdh = argv[++i];
    } else {
      std::fprintf(stderr, "usage: pdhbench [--rounds N] [--pdh PATH]\n");
      return 2;
    }
  }
  if (rounds == 0) rounds = 1;
  if (pdh.empty()) {
    std::fprintf(stderr, "pdhbench: no pdh.dll to measure: give --pdh PATH\n");
    return 2;
  }
  // The stand-in's script, in a folder of the run's own.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pdhbench-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream script(folder / "script.txt", std::ios::binary);
    for (int zone = 0; zone < 4; ++zone) script << "zone \\_TZ.TZ0" << zone << " " << 310.15 + zone << "\n";
    for (int cpu = 0; cpu < 32; ++cpu) script << "cpu 0," << cpu << " " << 80 + cpu << "\n";
    script << "cpu 0,_Total 95.5\ncpu _Total 95.5\n";
  }
  SetEnvironmentVariableW(L"VOQ_PDH_STANDIN", (folder / "script.txt").wstring().c_str());

  auto opened = mbmbridge::OpenWindowsCountersFrom(pdh);
  const HMODULE module = LoadLibraryExA(pdh.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!opened || module == nullptr) {
    std::fprintf(stderr, "pdhbench: cannot load %s\n", pdh.c_str());
    return 1;
  }
  Floor floor(module);
  if (!floor.Opened()) {
    std::fprintf(stderr, "pdhbench: %s has neither counter\n", pdh.c_str());
    return 1;
  }
  mbmbridge::SourceReader& reader = **opened;
  mbmbridge::SourceRound round;
  bool collected = true;
  PairedTimes times;
  if (!TimePaired(
          rounds, [&] { return collected = floor.Round(); },
          [&] {
            reader.Read(round);
            return round.present;
          },
          times)) {
    std::fprintf(stderr, "pdhbench: %s\n", collected ? round.why.c_str() : "the floor's collection failed");
    return 1;
  }
  const double floorMin = times.FloorMin();
  const double roundMin = times.RoundMin();
  const double floorMedian = times.FloorMedian();
  const double roundMedian = times.RoundMedian();
  std::printf(
      "pdhbench windows: %zu readings + %zu others; minima over %zu rounds: round %.1f us, floor %.1f us, "
      "round/floor %.3f; medians: round %.1f us, floor %.1f us, round/floor %.3f\n",
      mbmbridge::BlockReadingCount(round.readings),
      round.readings.size() - mbmbridge::BlockReadingCount(round.readings), rounds, roundMin / 1e3,
      floorMin / 1e3, roundMin / floorMin, roundMedian / 1e3, floorMedian / 1e3, roundMedian / floorMedian);
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return testing_support::RunReported("pdhbench", argc, argv, Bench);
}
