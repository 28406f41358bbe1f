// Which slot map tbphost watch and mbmbridge --list take: the running
// bridge's own while it publishes the block, never the map a killed bridge
// left (once another publisher has the block, or before), nor one another
// program made under the map's name first, even one that names the bridge
// as its owner: the bridge says so, and the views show no sources rather
// than the other program's. Natively with the POSIX objects in the test's
// /dev/shm, under Wine with the named mappings.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "UPluginAnswers.h"
#include "UTreeFiles.h"

namespace {

namespace fs = std::filesystem;
using tooltest::BackgroundProcess;
using tooltest::HostPath;
using tooltest::PipedChild;
using tooltest::ProcessResult;
using tooltest::RunProcess;

const std::string Bridge = BRIDGETEST_MBMBRIDGE;
const std::string Plugin = HostPath(BRIDGETEST_PLUGIN);
const std::string Forge = BRIDGETEST_SLOTMAPFORGE;
const std::vector<std::string> StopBridge = {Bridge, "--stop"};
const bridgetest::Macros Temp1 = {{"MBMSENSORVAL", "1", "T"}};

constexpr int DeadlineMs = 20000;
// The watch's row of T 1 from its name to the current value.
constexpr const char* Shown45 = "Package id 0        45 C";
constexpr const char* Claim = "# slots of the running bridge (pid ";
constexpr const char* Held =
    "no slot map: another program holds its name $M$B$M$5$S$D$.slots: --list and watch cannot "
    "show this bridge's slots\n";
#ifndef _WIN32
const fs::path MapPath = "/dev/shm/$M$B$M$5$S$D$.slots";
#endif

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

ProcessResult Watched() {
  return RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
}

// The bridge's own slots: --list claims them, watch names each one's source.
void ExpectTheBridgesSources(const ProcessResult& listed, const ProcessResult& watched) {
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with(Claim)) << listed.out;
  EXPECT_EQ(watched.exitCode, 0) << watched.err;
  EXPECT_TRUE(Contains(watched.out, "high      source\n")) << watched.out;
  EXPECT_TRUE(Contains(watched.out, "  hwmon: coretemp / Package id 0\n")) << watched.out;
}

// No map taken: --list numbers as a new bridge would and claims no bridge,
// watch shows the plug-in's answers (`shown`) with no source column.
void ExpectNoSources(const ProcessResult& listed, const ProcessResult& watched, const std::string& shown) {
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_FALSE(Contains(listed.out, "running bridge")) << listed.out;
  EXPECT_TRUE(listed.out.starts_with("# KIND SLOT NAME ")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\nT 1  \"Package id 0\" \"coretemp\" ")) << listed.out;
  EXPECT_EQ(watched.exitCode, 0) << watched.err;
  EXPECT_TRUE(watched.out.starts_with("kind  slot  name           current           low          high\n"))
      << watched.out;
  EXPECT_TRUE(Contains(watched.out, "\nT        1  " + shown)) << watched.out;
  for (const char* part : {"source", "impostor", "forged", "hwmon:"}) {
    EXPECT_FALSE(Contains(watched.out, part)) << part << " in\n" << watched.out;
  }
}

class SlotMapTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode, 0)
        << "a sensor block exists already: is a monitor or another publisher running?";
    root_ = fs::path(tooltest::MakeScratchDirectory(
        std::string("slotmap-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    bridgetest::SetFile(root_ / "hwmon/hwmon0/name", "coretemp\n");
    bridgetest::SetFile(root_ / "hwmon/hwmon0/temp1_input", "45000\n");
    bridgetest::SetFile(root_ / "hwmon/hwmon0/temp1_label", "Package id 0\n");
    fs::create_directories(root_ / "cpu");
    tooltest::WriteFile((root_ / "other.txt").string(), "T Other 77 0 100\n");
  }
  void TearDown() override {
    fs::remove_all(root_);
    EXPECT_EQ(RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode, 0) << "the block outlived the test";
  }

  std::vector<std::string> BridgeArgs(std::vector<std::string> more = {}) const {
    std::vector<std::string> argv = {Bridge,
                                     "--hwmon",
                                     HostPath((root_ / "hwmon").string()),
                                     "--cpufreq",
                                     HostPath((root_ / "cpu").string()),
                                     "--every",
                                     "50",
                                     "--log",
                                     HostPath(LogFile().string())};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  ProcessResult Listed() const { return RunProcess(BridgeArgs({"--list"})); }

  fs::path LogFile() const { return root_ / "bridge.log"; }
  std::string ErrorFile() const { return HostPath((root_ / "bridge.err").string()); }
  std::string Said() const { return FileText(root_ / "bridge.err"); }
  bool SaidWithin(const std::string& line) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    while (!Contains(Said(), line) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Contains(Said(), line);
  }

  fs::path root_;
};

// Stops a bridge cleanly (natively a signal, under Windows its --stop) and
// waits for its end.
void Stop(BackgroundProcess& bridge) {
  bridge.Interrupt(SIGTERM);
  int exitCode = -1;
  EXPECT_TRUE(bridge.Wait(DeadlineMs, exitCode));
}

// A bridge ended uncleanly leaves its map (natively in /dev/shm; under
// Windows while a reader keeps it open), which still names that bridge. Once
// mbmpublish has the block, nothing is said of the dead bridge's readings;
// natively its map went with its block. A bridge started after it has its
// own map again, or, where the old one is still held, says so.
TEST_F(SlotMapTrust, AKilledBridgesMapIsNotTaken) {
  BackgroundProcess first(BridgeArgs(), StopBridge);
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(bridgetest::AskUntil(Plugin, Temp1, "45\n"), "45\n");
  ExpectTheBridgesSources(Listed(), Watched());

#ifdef _WIN32
  PipedChild reader({Forge, "hold"});
  ASSERT_EQ(reader.ReadLine(), "held");
#endif
  first.Kill();
  int exitCode = -1;
  ASSERT_TRUE(first.Wait(DeadlineMs, exitCode));
#ifndef _WIN32
  // The killed bridge's block is still there too, its stamp naming a process
  // that has ended.
  EXPECT_TRUE(fs::exists(MapPath)) << "a killed bridge cannot remove its map";
  ExpectNoSources(Listed(), Watched(), Shown45);
#else
  // Its block went with it; its map stays while the reader has it.
  const ProcessResult listed = Listed();
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_FALSE(Contains(listed.out, "running bridge")) << listed.out;
#endif

  {
    PipedChild other({TOOLTEST_MBMPUBLISH, HostPath((root_ / "other.txt").string())});
    ASSERT_EQ(other.ReadLine(), "ready");
    EXPECT_EQ(bridgetest::AskUntil(Plugin, Temp1, "77\n"), "77\n");
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(MapPath)) << "the stale map outlived the block it was made for";
#endif
    ExpectNoSources(Listed(), Watched(), "Other               77 C");
    EXPECT_EQ(other.CloseInputAndWait(), 0);
  }

  BackgroundProcess next(BridgeArgs(), StopBridge, ErrorFile());
  ASSERT_EQ(bridgetest::AskUntil(Plugin, Temp1, "45\n"), "45\n");
#ifdef _WIN32
  ASSERT_TRUE(SaidWithin(Held)) << Said();
  ExpectNoSources(Listed(), Watched(), Shown45);
  EXPECT_EQ(reader.CloseInputAndWait(), 0);
#else
  ExpectTheBridgesSources(Listed(), Watched());
  EXPECT_FALSE(Contains(Said(), "slot map")) << Said();
#endif
  Stop(next);
}

// Another program made the map's name first: the bridge publishes all the
// same, says once (on its standard error and in its log) that it has no map,
// and the views show no sources, not the other program's, even while that
// map names the bridge as its owner. The name stays the other program's.
TEST_F(SlotMapTrust, AMapAnotherProgramMadeFirstIsNeverTaken) {
  struct Forger {
    const char* what;
    const char* mode;
    bool follows;  // names the bridge as the map's owner once it runs
  };
  const Forger forgers[] = {
      {"a program of the tools' kind holding the name, following the bridge", "forge", true},
#ifndef _WIN32
      {"a plain file under the name", "file", false},
#endif
  };
  for (const Forger& forger : forgers) {
    SCOPED_TRACE(forger.what);
    fs::remove(root_ / "bridge.err");
    fs::remove(LogFile());
    PipedChild other({Forge, forger.mode});
    ASSERT_EQ(other.ReadLine(), "ready");

    BackgroundProcess bridge(BridgeArgs(), StopBridge, ErrorFile());
    ASSERT_EQ(bridgetest::AskUntil(Plugin, Temp1, "45\n"), "45\n");
    ASSERT_TRUE(SaidWithin(Held)) << Said();
    if (forger.follows) {
      ASSERT_EQ(other.ReadLine(), "following");
    }
    ExpectNoSources(Listed(), Watched(), Shown45);
    Stop(bridge);

    const std::string said = Said();
    EXPECT_EQ(said.find(Held), said.rfind(Held)) << "said more than once:\n" << said;
    std::string logged = std::string(Held).substr(0, std::string(Held).size() - 1);
    EXPECT_TRUE(Contains(FileText(LogFile()), logged)) << FileText(LogFile());
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(MapPath)) << "the bridge removed another program's object";
#endif
    EXPECT_EQ(other.CloseInputAndWait(), 0);
  }
}

}  // namespace
