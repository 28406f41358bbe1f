// Windows' own counters the whole way under Wine: the stand-in pdh.dll in
// the prefix's system folder (with "pdh=n", so that Wine loads it rather
// than its own), its values from a script the test rewrites, the nominal
// clock in the prefix's registry, a real mbmbridge with --source windows,
// and the built plug-in asked as a host asks it (loaded into the test, and
// through tbphost). Zones come as T in degrees Celsius, the clocks as C, a
// zone that goes leaves its number within a round, and comes back; a
// pdh.dll beside the bridge is never the one it loads; without either
// counter the source is not there, without a nominal clock the log says
// why there are no clocks.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "ULoadedAnswers.h"
#include "UPdhStandin.h"
#include "UPluginAnswers.h"

namespace {

namespace fs = std::filesystem;
using bridgetest::AwaitAnswers;
using bridgetest::Macros;

const std::string Bridge = PDHBRIDGE_MBMBRIDGE;
const std::string Plugin = PDHBRIDGE_PLUGIN;
const std::string Standin = PDH_STANDIN;

constexpr int EveryMs = 300;
// A change shows within the round it waits for; the rest is room for a
// loaded machine's scheduling (two cores, Wine).
constexpr int WithinMs = EveryMs + 500;

std::string FileText(const std::string& path) {
  std::ifstream file(tooltest::HostPath(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr char Board[] =
    "zone \\_TZ.CPUZ 318.15\n"
    "zone \\_TZ.GPUZ 305.65\n"
    "cpu 0,0 110\n"
    "cpu 0,1 90\n"
    "cpu 0,_Total 100\n"
    "cpu _Total 100\n"
    // The processors have no value at the query's first two collections:
    // the opening's and the first round's.
    "invalid-until 3\n";

TEST(WindowsBridge, ZonesAndClocksFollowTheCountersAndAZoneThatGoesLeavesItsNumber) {
  bridgetest::LoadedAnswers plugin(Plugin);
  ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
  ASSERT_EQ(plugin.Ask({{"MBMSENSORVAL", "1", "T"}}), "---\n") << "a sensor block exists already";
  const std::string scratch = tooltest::MakeScratchDirectory("windows-bridge");
  bridgetest::NominalClock clock;
  bridgetest::NominalClock::Set(3200);
  const bridgetest::StandinScript script(scratch + "/script.txt");
  script.Write(Board);
  const bridgetest::InstalledStandin installed(Standin);
  ASSERT_TRUE(installed.Installed());

  // One round, the processors' first without a value: the zones only.
  const tooltest::ProcessResult listed = tooltest::RunProcess({Bridge, "--source", "windows", "--list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("T 2  \"\\\\_TZ.GPUZ\"   \"Thermal Zone Information\" \"\\\\_TZ.GPUZ\""),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("Processor Information"), std::string::npos) << listed.out;

  // A pdh.dll beside the bridge, with a zone of its own, is not the one it loads.
  const fs::path beside = fs::path(tooltest::HostPath(scratch)) / "beside";
  fs::create_directories(beside);
  fs::copy_file(tooltest::HostPath(Bridge), beside / "mbmbridge.exe");
  fs::copy_file(tooltest::HostPath(Standin), beside / "pdh.dll");
  tooltest::WriteFile(scratch + "/beside/pdh-standin.txt", "zone \\_TZ.BESIDE 350\nno-cpus\n");
  const tooltest::ProcessResult besides =
      tooltest::RunProcess({(beside / "mbmbridge.exe").string(), "--source", "windows", "--list"});
  EXPECT_EQ(besides.exitCode, 0) << besides.err;
  EXPECT_NE(besides.out.find("\\_TZ.CPUZ"), std::string::npos) << besides.out;
  EXPECT_EQ(besides.out.find("BESIDE"), std::string::npos) << besides.out;

  const std::string log = scratch + "/bridge.log";
  tooltest::BackgroundProcess bridge(
      {Bridge, "--source", "windows", "--every", std::to_string(EveryMs), "--log", tooltest::HostPath(log)},
      {Bridge, "--stop"}, scratch + "/bridge.err");
  ASSERT_TRUE(bridge.Started());
  const Macros board = {{"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"},  {"MBMSENSORNAME", "2", "T"},
                        {"MBMSENSORVAL", "2", "T"},  {"MBMSENSORNAME", "1", "C"}, {"MBMSENSORVAL", "1", "C"},
                        {"MBMSENSORNAME", "2", "C"}, {"MBMSENSORVAL", "2", "C"},  {"MBMSENSORVAL", "3", "C"},
                        {"MBMSENSORVAL", "4", "C"}};
  // The clock is the performance times the nominal 3200 MHz: 110 % is 3520.
  const std::string values = "\\_TZ.CPUZ\n45\n\\_TZ.GPUZ\n32\nCPU\n3200\nCPU 0\n3520\n2880\n0\n";
  EXPECT_EQ(AwaitAnswers(plugin, board, values, [] { return true; }).answers, values);
  EXPECT_EQ(bridgetest::Ask(Plugin, board), values);

  // A zone goes: its number empties within a round, the others keep theirs.
  const Macros second = {{"MBMSENSORNAME", "2", "T"}, {"MBMSENSORVAL", "2", "T"}, {"MBMSENSORVAL", "1", "T"}};
  script.Write("zone \\_TZ.CPUZ 320.15\ncpu 0,0 110\ncpu 0,1 90\ncpu _Total 100\n");
  EXPECT_IN_TIME(AwaitAnswers(plugin, second, "\n0\n47\n", bridgetest::WithinMs(WithinMs)), "\n0\n47\n");
  // It comes back to its number.
  script.Write("zone \\_TZ.CPUZ 320.15\nzone \\_TZ.GPUZ 310.15\ncpu 0,0 110\ncpu 0,1 90\ncpu _Total 100\n");
  EXPECT_IN_TIME(AwaitAnswers(plugin, second, "\\_TZ.GPUZ\n37\n47\n", bridgetest::WithinMs(WithinMs)),
                 "\\_TZ.GPUZ\n37\n47\n");

  int exitCode = 0;
  EXPECT_FALSE(bridge.Wait(0, exitCode)) << "the bridge ended, exit code " << exitCode;
  EXPECT_EQ(tooltest::RunProcess({Bridge, "--stop"}).exitCode, 0);
  ASSERT_TRUE(bridge.Wait(bridgetest::AnswerDeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(plugin.Ask({{"MBMSENSORVAL", "1", "T"}}), "---\n") << "the block outlived the bridge";

  // No nominal clock: the zones and the performance in %, and the log says why.
  bridgetest::NominalClock::Set(std::nullopt);
  const std::string noClock = scratch + "/no-clock.log";
  const tooltest::ProcessResult cycles =
      tooltest::RunProcess({Bridge, "--source", "windows", "--every", "50", "--cycles", "4", "--log",
                            tooltest::HostPath(noClock)});
  EXPECT_EQ(cycles.exitCode, 0) << cycles.err;
  EXPECT_NE(
      FileText(noClock).find("mbmbridge: windows: no nominal clock (no ~MHz under "
                             "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0): the "
                             "processors' clocks are left out"),
      std::string::npos)
      << FileText(noClock);
  const tooltest::ProcessResult perCent = tooltest::RunProcess({Bridge, "--source", "windows", "--list"});
  EXPECT_EQ(perCent.exitCode, 0) << perCent.err;
  EXPECT_NE(perCent.out.find("\"CPU 0\"          any-kind % # 110.000 %, not published"), std::string::npos)
      << perCent.out;
  EXPECT_EQ(perCent.out.find("\nC "), std::string::npos) << perCent.out;

  // Neither counter: the source is not there, with what to check.
  script.Write("no-zones\nno-cpus\n");
  const tooltest::ProcessResult none = tooltest::RunProcess({Bridge, "--source", "windows", "--list"});
  EXPECT_EQ(none.exitCode, 6);
  EXPECT_NE(none.err.find("source not there: windows: neither \\Thermal Zone Information(*)\\Temperature nor "
                          "\\Processor Information(*)\\% Processor Performance is there: are Windows' "
                          "performance counters switched off?"),
            std::string::npos)
      << none.err;
  std::error_code ignored;
  fs::remove_all(tooltest::HostPath(scratch), ignored);
}

}  // namespace
