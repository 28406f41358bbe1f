// Benchmark of the nvml source: one round (ReadNvml into the round of the
// last, over a session kept open, each GPU's runtime_status read first on
// Linux) against its floor, the same calls of the same library alone: the
// count, then per GPU the temperature, three clocks, the fan, the power and
// the utilisation, into locals. The library is the tests' stand-in, with two
// GPUs that answer every call; it reads its script at each call, as the
// driver's library makes a call into the kernel for each, so the floor is
// what the library costs and the ratio what the source adds to it.
// Interleaved round by round, in wall time; the figures are the medians and
// minima.
//
//   nvmlbench [--rounds N]   (default 2000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mbmbridge/sources/nvml/UNvmlSource.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The built stand-in's path as this program opens it: under Wine a POSIX
// path of the build tree is the same file on drive Z:.
std::string Opened(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    path.insert(0, "Z:");
    std::replace(path.begin(), path.end(), '/', '\\');
  }
#endif
  return path;
}

constexpr char Script[] =
    "gpu 00000000:01:00.0 temp=52 graphics=1830 sm=1830 memory=7001 rpm=1420 power=123456 util=41 "
    "name=NVIDIA GeForce RTX 3060\n"
    "gpu 00000000:02:00.0 temp=48 graphics=1500 sm=1500 memory=6000 rpm=990 power=80000 util=12 "
    "name=NVIDIA RTX A2000\n";

// The library's calls of a round, and nothing else.
bool Floor(const mbmbridge::NvmlApi& api, std::vector<mbmbridge::nvml::Device>& devices) {
  namespace nvml = mbmbridge::nvml;
  unsigned count = 0;
  if (api.deviceCount(&count) != nvml::Success) return false;
  unsigned sum = 0;
  for (unsigned i = 0; i < count && i < devices.size(); ++i) {
    unsigned value = 0;
    api.temperature(devices[i], nvml::TemperatureGpu, &value);
    sum += value;
    for (const unsigned type : {nvml::ClockGraphics, nvml::ClockSm, nvml::ClockMemory}) {
      api.clock(devices[i], type, &value);
      sum += value;
    }
    nvml::FanSpeedInfo fan{nvml::FanSpeedInfoVersion, 0, 0};
    api.fanSpeedRpm(devices[i], &fan);
    api.powerUsage(devices[i], &value);
    nvml::Utilization rates{};
    api.utilization(devices[i], &rates);
    sum += fan.speed + value + rates.gpu;
  }
  return sum != 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rounds = 2000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (rounds == 0) {
    std::fprintf(stderr, "usage: nvmlbench [--rounds N]\n");
    return 2;
  }
  const fs::path folder = fs::temp_directory_path() / "voq-nvmlbench";
  fs::remove_all(folder);
  fs::create_directories(folder);
#ifdef _WIN32
  const fs::path library = folder / "nvml.dll";
#else
  const fs::path library = folder / "libnvidia-ml.so.1";
  // Each GPU's runtime_status, awake, as the source reads it on Linux.
  for (const char* gpu : {"0000:01:00.0", "0000:02:00.0"}) {
    fs::create_directories(folder / "pci" / gpu / "power");
    std::ofstream(folder / "pci" / gpu / "power" / "runtime_status") << "active\n";
  }
#endif
  fs::copy_file(Opened(NVMLBENCH_STANDIN), library);
  std::ofstream(folder / "nvml-standin.txt") << Script;

  mbmbridge::NvmlSettings settings;
  settings.library = library.string();
#ifndef _WIN32
  settings.pciDevices = folder / "pci";
#endif
  int failed = 0;
  {
    mbmbridge::NvmlState state;
    mbmbridge::SourceRound round;
    mbmbridge::ReadNvml(settings, state, round);
    if (!round.present) {
      std::fprintf(stderr, "nvmlbench: the round failed: %s\n", round.why.c_str());
      failed = 1;
    }
    // The floor's own session of the same library, with its handles.
    mbmbridge::NvmlLibrary floorLibrary;
    mbmbridge::NvmlApi api{};
    std::string why;
    std::vector<mbmbridge::nvml::Device> devices(2);
    if (failed == 0 &&
        (!floorLibrary.Load(library.string(), why) || !mbmbridge::BindNvml(floorLibrary, api, why) ||
         api.init() != mbmbridge::nvml::Success ||
         api.handleByIndex(0, &devices[0]) != mbmbridge::nvml::Success ||
         api.handleByIndex(1, &devices[1]) != mbmbridge::nvml::Success)) {
      std::fprintf(stderr, "nvmlbench: the floor's library: %s\n", why.c_str());
      failed = 1;
    }
    std::vector<double> roundUs, floorUs;
    for (std::size_t n = 0; n < rounds && failed == 0; ++n) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool ours = (n + static_cast<std::size_t>(turn)) % 2 == 0;
        const auto start = Clock::now();
        if (ours) {
          mbmbridge::ReadNvml(settings, state, round);
        } else if (!Floor(api, devices)) {
          failed = 1;
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        (ours ? roundUs : floorUs).push_back(us);
      }
      if (!round.present) failed = 1;
    }
    if (api.shutdown != nullptr) api.shutdown();
    if (failed == 0) {
      const double roundMedian = Median(roundUs);
      const double floorMedian = Median(floorUs);
      const double roundMin = *std::min_element(roundUs.begin(), roundUs.end());
      const double floorMin = *std::min_element(floorUs.begin(), floorUs.end());
      std::printf(
          "nvmlbench: 2 GPUs, %zu readings, %zu rounds: round median %.1f us, floor median %.1f us, "
          "round/floor %.3f (minima %.1f / %.1f us, %.3f)\n",
          round.readings.size(), rounds, roundMedian, floorMedian, roundMedian / floorMedian, roundMin,
          floorMin, roundMin / floorMin);
    } else {
      std::fprintf(stderr, "nvmlbench: a round failed\n");
    }
  }
  fs::remove_all(folder);
  return failed;
}
