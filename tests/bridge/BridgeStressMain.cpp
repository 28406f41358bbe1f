// The eight-thread plug-in stress (tests/stress) with mbmbridge as the
// publisher in place of `mbmpublish --rewrite`: the board file becomes a
// hwmon tree and a selection file, the bridge cycles over it every 10 ms
// while this program keeps flipping every value of the tree between the
// board's and that plus one, and voq_stress checks every text it gets.
//
//   bridge_stress BRIDGE STRESS BOARDFILE PLUGIN [SECONDS]
//
// Every board record of a reported kind becomes a temperature channel of one
// chip (its value in thousandths, with _lowest and _highest, so the bridge
// passes all three fields through), and the selection puts it back under its
// own kind, slot and name ("any-kind" lets a temperature channel stand for
// a voltage, fan or clock); "only" keeps the records beyond ten per kind out,
// as the plug-in leaves them out of the board's block.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "UTreeFiles.h"
#include "mbmpublish/USensorFile.h"
#include "support/UBlockImage.h"
#include "support/UReportedMain.h"

namespace {

namespace fs = std::filesystem;

void Set(const fs::path& path, long long value) {
  bridgetest::SetFile(path, std::to_string(value) + "\n");
}

struct Channel {
  fs::path folder;
  std::string base;     // tempN
  long long values[3];  // current, lowest, highest in thousandths
};

int Run(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: bridge_stress BRIDGE STRESS BOARDFILE PLUGIN [SECONDS]\n");
    return 2;
  }
  const std::string bridgeProgram = argv[1], stressProgram = argv[2], boardFile = argv[3], plugin = argv[4];
  const std::string seconds = argc == 6 ? argv[5] : "3";
  std::ifstream board(boardFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(board)), std::istreambuf_iterator<char>());
  std::vector<tools::SensorLine> records;
  tools::Failure error;
  if (!board || !testing_support::ParseSensors(text, records, error)) {
    std::fprintf(stderr, "bridge_stress: cannot read %s (line %zu: %s)\n", boardFile.c_str(), error.line,
                 error.message.c_str());
    return 2;
  }

  const fs::path root = tooltest::MakeScratchDirectory("bridge-stress");
  const fs::path chip = root / "hwmon" / "hwmon0";
  fs::create_directories(chip);
  tooltest::WriteFile((chip / "name").string(), "stress\n");
  fs::create_directories(root / "cpu");
  std::string selection = "only\n";
  std::vector<Channel> channels;
  int perKind[5] = {};
  for (const auto& record : records) {
    if (record.kind < 1 || record.kind > 4 || ++perKind[record.kind] > 10) continue;
    Channel channel{chip, "temp" + std::to_string(channels.size() + 1), {}};
    const double fields[3] = {record.current, record.low, record.high};
    const char* suffixes[3] = {"_input", "_lowest", "_highest"};
    for (int f = 0; f < 3; ++f) {
      channel.values[f] = std::llround(fields[f] * 1000.0);
      Set(chip / (channel.base + suffixes[f]), channel.values[f]);
    }
    tooltest::WriteFile((chip / (channel.base + "_label")).string(), channel.base + "\n");
    selection += std::string(1, sensors::KindLetter(static_cast<sensors::SensorKind>(record.kind))) + " " +
                 std::to_string(perKind[record.kind]) + " \"" + record.name + "\" stress " + channel.base +
                 (record.kind == 1 ? "\n" : " any-kind\n");
    channels.push_back(channel);
  }
  const fs::path selectFile = root / "select.txt";
  tooltest::WriteFile(selectFile.string(), selection);

  int code = 1;
  {
    tooltest::BackgroundProcess bridge(
        {bridgeProgram, "--hwmon", tooltest::HostPath((root / "hwmon").string()), "--cpufreq",
         tooltest::HostPath((root / "cpu").string()), "--select", tooltest::HostPath(selectFile.string()),
         "--every", "10", "--no-log"},
        {bridgeProgram, "--stop"});
    // The stress program wants the block there from its first call.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tooltest::RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode == 0 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
      const char* suffixes[3] = {"_input", "_lowest", "_highest"};
      for (long long delta = 1000; !stop; delta = 1000 - delta) {
        for (const Channel& channel : channels) {
          for (int f = 0; f < 3 && !stop; ++f)
            Set(channel.folder / (channel.base + suffixes[f]), channel.values[f] + delta);
        }
      }
    });
    const auto result = tooltest::RunProcess(
        {stressProgram, "--seconds", seconds, tooltest::HostPath(boardFile), tooltest::HostPath(plugin)});
    stop = true;
    rewriter.join();
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    code = result.exitCode;
  }
  fs::remove_all(root);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  return testing_support::RunReported("bridge_stress", argc, argv, Run);
}
