// The nvml source the whole way, natively and under Wine: a real mbmbridge
// loads the stand-in library named with --source nvml=LIBRARY, and the
// built plug-in answers from the block, loaded into the test as a host
// loads it and through tbphost. The GPU's readings come; the answer turns
// to "---" within a round when the library reports the GPU lost and comes
// back with it; a GPU added before it in the library's order leaves its
// slots as they were; --list says why the source is not there.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "ULoadedAnswers.h"
#include "UNvmlStandin.h"
#include "UPluginAnswers.h"

namespace {

namespace fs = std::filesystem;
using bridgetest::AwaitAnswers;
using bridgetest::Macros;
using tooltest::HostPath;

const std::string Bridge = BRIDGETEST_MBMBRIDGE;
const std::string Plugin = BRIDGETEST_PLUGIN;

constexpr int EveryMs = 300;
// Room for a loaded machine's scheduling (two cores, Wine) in a wait held
// to a time: the stand-in reads its script at every call, which under Wine
// costs a round some milliseconds.
constexpr int SlackMs = 700;

const std::string Gpu =
    "gpu 00000000:01:00.0 temp=52 graphics=1830 sm=1845 memory=7001 rpm=1420 power=123456 util=41 "
    "name=NVIDIA GeForce RTX 3060\n";
const std::string LostGpu =
    "gpu 00000000:01:00.0 lost temp=52 graphics=1830 sm=1845 memory=7001 rpm=1420 name=NVIDIA GeForce RTX "
    "3060\n";
// Before it in the library's order, a lower bus id.
const std::string AddedGpu = "gpu 00000000:00:08.0 temp=61 graphics=1500 rpm=990 name=NVIDIA RTX A2000\n";

const Macros Slots = {{"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "1", "C"},
                      {"MBMSENSORVAL", "2", "C"},  {"MBMSENSORVAL", "3", "C"}, {"MBMSENSORNAME", "1", "F"},
                      {"MBMSENSORVAL", "1", "F"}};
const std::string Answers = "GPU Core\n52\n1830\n1845\n7001\nGPU Fan\n1420\n";

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(NvmlBridge, TheGpuIsReadGoesToDashesWhenLostAndKeepsItsSlotsWhenAnotherComes) {
  bridgetest::LoadedAnswers plugin(Plugin);
  ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
  ASSERT_EQ(plugin.Ask({{"MBMSENSORVAL", "1", "T"}}), "---\n") << "a sensor block exists already";
  const fs::path scratch = tooltest::MakeScratchDirectory("nvml-bridge");
  const bridgetest::NvmlStandin standin(scratch / "lib");
  standin.Script(Gpu);
  std::string source = "nvml=" + standin.Library();
#ifndef _WIN32
  fs::create_directories(scratch / "pci");
  source += ",sysfs=" + (scratch / "pci").string();
#endif
  const fs::path log = scratch / "bridge.log";
  auto bridge = std::make_unique<tooltest::BackgroundProcess>(
      std::vector<std::string>{Bridge, "--source", source, "--every", std::to_string(EveryMs), "--log",
                               HostPath(log.string())},
      std::vector<std::string>{Bridge, "--stop"}, (scratch / "bridge.err").string());
  ASSERT_TRUE(bridge->Started());

  EXPECT_EQ(AwaitAnswers(plugin, Slots, Answers, [] { return true; }).answers, Answers);
  EXPECT_EQ(bridgetest::Ask(Plugin, Slots), Answers) << "through tbphost";

  standin.Script(LostGpu);
  EXPECT_IN_TIME(AwaitAnswers(plugin, Slots, "---\n---\n---\n---\n---\n---\n---\n",
                              bridgetest::WithinMs(EveryMs + SlackMs)),
                 "---\n---\n---\n---\n---\n---\n---\n");
  standin.Script(Gpu);
  EXPECT_IN_TIME(AwaitAnswers(plugin, Slots, Answers, bridgetest::WithinMs(EveryMs + SlackMs)), Answers);

  standin.Script(AddedGpu + Gpu);
  const Macros added = {{"MBMSENSORNAME", "2", "T"},
                        {"MBMSENSORVAL", "2", "T"},
                        {"MBMSENSORVAL", "4", "C"},
                        {"MBMSENSORVAL", "2", "F"}};
  // The first GPU keeps its slots and its names; the second's are told
  // apart from them.
  const std::string addedAnswers = "GPU Core #2\n61\n1500\n990\n";
  EXPECT_IN_TIME(AwaitAnswers(plugin, added, addedAnswers, bridgetest::WithinMs(EveryMs + SlackMs)),
                 addedAnswers);
  EXPECT_EQ(plugin.Ask(Slots), Answers) << "the first GPU's slots";
  EXPECT_EQ(bridgetest::Ask(Plugin, Slots), Answers) << "through tbphost";

  int exitCode = 0;
  EXPECT_FALSE(bridge->Wait(0, exitCode)) << "the bridge ended, exit code " << exitCode;
  bridge->Interrupt(SIGTERM);
  ASSERT_TRUE(bridge->Wait(bridgetest::AnswerDeadlineMs, exitCode));
  bridge.reset();
  EXPECT_EQ(plugin.Ask({{"MBMSENSORVAL", "1", "T"}}), "---\n") << "the block outlived the bridge";
  const std::string said = FileText(log);
  EXPECT_NE(said.find("mbmbridge: source not there (nvml: 0000:01:00.0 lost); no block"), std::string::npos)
      << said;
  fs::remove_all(scratch);
}

// What --list says when the library is not there or the driver is not
// loaded: the reason with what to check, and no source to list.
TEST(NvmlBridge, ListSaysWhyTheSourceIsNotThere) {
  const fs::path scratch = tooltest::MakeScratchDirectory("nvml-bridge-list");
  const bridgetest::NvmlStandin standin(scratch / "lib");
  standin.Script("init 9\ngpu 00000000:01:00.0 temp=52 name=NVIDIA GeForce RTX 3060\n");
  const std::string missing = (scratch / "none" / "nvml-library").string();
  const std::string hint = ": is an NVIDIA driver installed and loaded?";
  const std::pair<std::string, std::string> cases[] = {
      {standin.Library(), "source not there: nvml: nvmlInit_v2: the NVIDIA driver is not loaded" + hint},
      {missing, "source not there: nvml: cannot load " + missing + ": "},
  };
  for (const auto& [library, said] : cases) {
    SCOPED_TRACE(library);
    const tooltest::ProcessResult listed =
        tooltest::RunProcess({Bridge, "--source", "nvml=" + library, "--list", "--no-log"});
    EXPECT_EQ(listed.exitCode, 6) << listed.out << listed.err;
    EXPECT_NE((listed.out + listed.err).find(said), std::string::npos) << listed.out << listed.err;
    EXPECT_NE((listed.out + listed.err).find(hint), std::string::npos) << listed.out << listed.err;
  }
  fs::remove_all(scratch);
}

}  // namespace
