// HWiNFO's gadget values the whole way under Wine: values that reg.exe
// writes under HKCU\Software\HWiNFO64\VSB while a process HWiNFO64.exe runs
// (the stand-in), a real mbmbridge with --source hwinfo-registry, and the
// built plug-in loaded into the test as a host loads it. The answer follows
// the values within a round, is "---" within a round of HWiNFO ending or its
// values going, and comes back with them; the log says why each time.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "UHwinfoRegistryKey.h"
#include "ULoadedAnswers.h"
#include "UPluginAnswers.h"
#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"

namespace {

namespace fs = std::filesystem;
using bridgetest::AwaitAnswers;
using bridgetest::Macros;

const std::string Bridge = REGBRIDGE_MBMBRIDGE;
const std::string Plugin = REGBRIDGE_PLUGIN;
const std::string Standin = REGBRIDGE_STANDIN;

constexpr int EveryMs = 300;
// A change shows within the round it waits for; the rest is room for a
// loaded machine's scheduling (two cores, Wine).
constexpr int WithinMs = EveryMs + 500;

void RegAdd(const std::string& name, const std::string& text) {
  const tooltest::ProcessResult result =
      tooltest::RunProcess({"C:\\windows\\system32\\reg.exe", "add", "HKCU\\SOFTWARE\\HWiNFO64\\VSB", "/v",
                            name, "/t", "REG_SZ", "/d", text, "/f"});
  ASSERT_EQ(result.exitCode, 0) << name << ": " << result.err;
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(HwinfoRegistryBridge, TheAnswerFollowsTheValuesAndIsDashesOnceHwinfoEndsOrTheyGo) {
  bridgetest::DeleteHwinfoRegistryKey();
  ASSERT_FALSE(mbmbridge::HwinfoRuns()) << "a HWiNFO64.exe or HWiNFO32.exe runs already";
  bridgetest::LoadedAnswers plugin(Plugin);
  ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
  const Macros first = {{"MBMSENSORVAL", "1", "T"}};
  ASSERT_EQ(plugin.Ask(first), "---\n") << "a sensor block exists already";
  const fs::path scratch = tooltest::MakeScratchDirectory("hwinfo-registry-bridge");
  const fs::path log = scratch / "bridge.log";

  auto monitor = std::make_unique<tooltest::PipedChild>(std::vector<std::string>{Standin});
  RegAdd("Sensor0", "CPU [#0]: Intel Core i7-9700K: DTS");
  RegAdd("Label0", "CPU Package");
  // A text reg.exe cannot be given: the command line of a program started
  // here is in the ANSI code page, and the degree sign is not ASCII.
  bridgetest::SetHwinfoRegistryText(L"Value0", L"45 \u00B0C");
  RegAdd("ValueRaw0", "45");
  RegAdd("Sensor1", "Nuvoton NCT6798D");
  RegAdd("Label1", "CPU Fan");
  RegAdd("Value1", "1,250 RPM");
  RegAdd("Sensor2", "CPU [#0]: Intel Core i7-9700K");
  RegAdd("Label2", "Total CPU Usage");
  RegAdd("Value2", "12.0 %");
  const fs::path select = scratch / "select.txt";
  tooltest::WriteFile(select.string(),
                      "C 3 Load \"CPU [#0]: Intel Core i7-9700K\" \"Total CPU Usage\" any-kind\n");

  tooltest::BackgroundProcess bridge(
      {Bridge, "--source", "hwinfo-registry", "--select", tooltest::HostPath(select.string()), "--every",
       std::to_string(EveryMs), "--log", tooltest::HostPath(log.string())},
      {Bridge, "--stop"}, (scratch / "bridge.err").string());
  ASSERT_TRUE(bridge.Started());
  const Macros board = {{"MBMSENSORNAME", "1", "T"},
                        {"MBMSENSORVAL", "1", "T"},
                        {"MBMSENSORNAME", "1", "F"},
                        {"MBMSENSORVAL", "1", "F"}};
  ASSERT_EQ(AwaitAnswers(plugin, board, "CPU Package\n45\nCPU Fan\n1250\n", [] { return true; }).answers,
            "CPU Package\n45\nCPU Fan\n1250\n");

  // --list with no options (auto does not read the registry) shows the
  // running bridge as it is: its registry readings in their slots, the
  // usage too in the slot its any-kind line gave it.
  const tooltest::ProcessResult listed = tooltest::RunProcess({Bridge, "--list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  for (const std::string part :
       {"): what the plug-in shows now\n# KIND SLOT",
        "\nT 1  \"CPU Package\"  \"CPU [#0]: Intel Core i7-9700K: DTS\" \"CPU Package\"    # 45.000 45.000 "
        "45.000 C\n",
        "\nF 1  \"CPU Fan\"      \"Nuvoton NCT6798D\" \"CPU Fan\"        # 1250 1250 1250 RPM\n",
        "\nC 3  \"Load\"         \"CPU [#0]: Intel Core i7-9700K\" \"Total CPU Usage\" any-kind % # 12.000 "
        "12.000 12.000 %\n"}) {
    EXPECT_NE(listed.out.find(part), std::string::npos) << part << " in\n" << listed.out;
  }

  // HWiNFO writes the raw value beside the formatted one: the raw one counts.
  RegAdd("ValueRaw0", "51.6");
  EXPECT_IN_TIME(AwaitAnswers(plugin, first, "52\n", bridgetest::WithinMs(WithinMs)), "52\n");
  // A host of its own process answers the same.
  EXPECT_EQ(bridgetest::Ask(Plugin, first), "52\n");

  // HWiNFO ends (its values stay in the registry), and runs again.
  EXPECT_EQ(monitor->CloseInputAndWait(), 0);
  EXPECT_IN_TIME(AwaitAnswers(plugin, board, "---\n---\n---\n---\n", bridgetest::WithinMs(WithinMs)),
                 "---\n---\n---\n---\n");
  monitor = std::make_unique<tooltest::PipedChild>(std::vector<std::string>{Standin});
  EXPECT_IN_TIME(
      AwaitAnswers(plugin, board, "CPU Package\n52\nCPU Fan\n1250\n", bridgetest::WithinMs(WithinMs)),
      "CPU Package\n52\nCPU Fan\n1250\n");

  // Its values go while it runs ("Report value in Gadget" unticked).
  bridgetest::DeleteHwinfoRegistryKey();
  EXPECT_IN_TIME(AwaitAnswers(plugin, first, "---\n", bridgetest::WithinMs(WithinMs)), "---\n");

  int exitCode = 0;
  EXPECT_FALSE(bridge.Wait(0, exitCode)) << "the bridge ended, exit code " << exitCode;
  EXPECT_EQ(tooltest::RunProcess({Bridge, "--stop"}).exitCode, 0);
  ASSERT_TRUE(bridge.Wait(bridgetest::AnswerDeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(plugin.Ask(first), "---\n") << "the block outlived the bridge";
  EXPECT_EQ(monitor->CloseInputAndWait(), 0);

  const std::string said = FileText(log);
  for (const char* part : {"mbmbridge: source there with 3 readings; block published",
                           "mbmbridge: source not there (hwinfo-registry: HWiNFO is not running (no "
                           "HWiNFO64.exe or HWiNFO32.exe)",
                           "mbmbridge: source not there (hwinfo-registry: no gadget values (no key "
                           "HKEY_CURRENT_USER\\SOFTWARE\\HWiNFO64\\VSB)"}) {
    EXPECT_TRUE(said.find(part) != std::string::npos) << part << " in\n" << said;
  }
  fs::remove_all(scratch);
}

}  // namespace
