// A running mbmbridge's selection file saved while it runs, over a fixture
// hwmon tree, read through tbphost and the built plug-in: a saved file moves
// readings at the next round, a broken one keeps the slots and says its line
// once, mended it is applied, a save by rename is seen and a removed file
// keeps the selection. Natively with the POSIX object, under Wine with the
// Windows programs and the named mapping.

#include <gtest/gtest.h>

#include <chrono>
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

#ifndef _WIN32
#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;
using tooltest::BackgroundProcess;
using tooltest::HostPath;
using tooltest::RunProcess;

const std::string Bridge = BRIDGETEST_MBMBRIDGE;
const std::string Plugin = HostPath(BRIDGETEST_PLUGIN);
const std::vector<std::string> StopBridge = {Bridge, "--stop"};

bool BlockAbsent() {
  return RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode == 0;
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class SelectionReload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlockAbsent()) << "a sensor block exists already: is a monitor or another publisher running?";
    root_ = fs::path(tooltest::MakeScratchDirectory(
        std::string("reload-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    select_ = root_ / "select.txt";
    file_ = HostPath(select_.string());
    const auto set = [&](const std::string& path, const std::string& content) {
      bridgetest::SetFile(root_ / path, content);
    };
    set("hwmon/hwmon0/name", "coretemp\n");
    set("hwmon/hwmon0/temp1_input", "45000\n");
    set("hwmon/hwmon0/temp1_label", "Package id 0\n");
    set("hwmon/hwmon1/name", "nvme\n");
    set("hwmon/hwmon1/temp1_input", "38850\n");
    set("hwmon/hwmon1/temp1_label", "Composite\n");
    fs::create_directories(root_ / "cpu");
  }
  void TearDown() override {
    fs::remove_all(root_);
    EXPECT_TRUE(BlockAbsent()) << "the block outlived the test";
  }

  // The bridge over the tree with the selection file, its stderr and log in
  // the test's folder.
  std::unique_ptr<BackgroundProcess> Start() {
    return std::make_unique<BackgroundProcess>(
        std::vector<std::string>{Bridge, "--hwmon", HostPath((root_ / "hwmon").string()), "--cpufreq",
                                 HostPath((root_ / "cpu").string()), "--every", "50", "--select", file_,
                                 "--log", HostPath((root_ / "bridge.log").string())},
        StopBridge, HostPath((root_ / "bridge.err").string()));
  }
  void Stop(BackgroundProcess& bridge) {
#ifndef _WIN32
    bridge.Interrupt(SIGTERM);
#else
    EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
#endif
    int exitCode = -1;
    EXPECT_TRUE(bridge.Wait(bridgetest::AnswerDeadlineMs, exitCode));
  }

  // Saved as an editor saves in place: the file truncated and written.
  void Save(const std::string& bytes) const {
    tooltest::WriteFile(select_.string(), bytes);
  }

  std::string Said() const {
    return FileText(root_ / "bridge.err");
  }
  std::string Logged() const {
    return FileText(root_ / "bridge.log");
  }

  // Waits until the bridge has said `line` on stderr `times` times; whether it has.
  bool SaysAtLast(const std::string& line, std::size_t times = 1) const {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(bridgetest::AnswerDeadlineMs);
    while (Count(Said(), line) < times) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  fs::path root_;
  fs::path select_;
  std::string file_;  // as the bridge is told it, and says it
};

const bridgetest::Macros FirstSlots = {{"MBMSENSORNAME", "1", "T"},
                                       {"MBMSENSORNAME", "2", "T"},
                                       {"MBMSENSORNAME", "3", "T"},
                                       {"MBMSENSORVAL", "3", "T"}};

TEST_F(SelectionReload, ASavedFileMovesReadingsABrokenOneKeepsThemUntilMended) {
  Save("T 1 CPU coretemp \"Package id 0\"\nT 2 SSD nvme Composite\nonly\n");
  const auto bridge = Start();
  ASSERT_TRUE(bridge->Started());
  EXPECT_EQ(bridgetest::AskUntil(Plugin, FirstSlots, "CPU\nSSD\n\n0\n"), "CPU\nSSD\n\n0\n");

  // The CPU moves to slot 3 and the drive to slot 1 at the next round.
  Save("T 3 CPU coretemp \"Package id 0\"\nT 1 SSD nvme Composite\nonly\n");
  EXPECT_EQ(bridgetest::AskUntil(Plugin, FirstSlots, "SSD\n\nCPU\n45\n"), "SSD\n\nCPU\n45\n");
  const std::string applied = "mbmbridge: selection " + file_ + " applied\n";
  EXPECT_EQ(Count(Said(), applied), 1u) << Said();

  // Broken in its form, then by a line that takes a reading of another
  // kind: neither stops the bridge nor changes a slot; each is said once.
  const std::string stays = "; the last good selection stays\n";
  const std::string badSlot = "mbmbridge: " + file_ + ":2: bad slot 11 (1 to 10)" + stays;
  const std::string wrongKind = "mbmbridge: " + file_ +
                                ":1: coretemp / \"Package id 0\" is a temperature, not a fan; end the line "
                                "with any-kind to want it" +
                                stays;
  Save("T 3 CPU coretemp \"Package id 0\"\nT 11 SSD nvme Composite\nonly\n");
  EXPECT_TRUE(SaysAtLast(badSlot)) << Said();
  Save("F 1 CPU coretemp \"Package id 0\"\nonly\n");
  EXPECT_TRUE(SaysAtLast(wrongKind)) << Said();
  EXPECT_EQ(bridgetest::Ask(Plugin, FirstSlots), "SSD\n\nCPU\n45\n");

  Save("T 2 CPU coretemp \"Package id 0\"\nonly\n");
  EXPECT_EQ(bridgetest::AskUntil(Plugin, FirstSlots, "\nCPU\n\n0\n"), "\nCPU\n\n0\n");
  ASSERT_TRUE(SaysAtLast(applied, 2)) << Said();
  Stop(*bridge);

  const std::string said = Said();
  EXPECT_EQ(Count(said, applied), 2u) << said;
  EXPECT_EQ(Count(said, badSlot), 1u) << said;
  EXPECT_EQ(Count(said, wrongKind), 1u) << said;
  // The log has the same lines, each after its stamp.
  const std::string logged = Logged();
  EXPECT_EQ(Count(logged, " " + applied), 2u) << logged;
  EXPECT_EQ(Count(logged, " " + badSlot), 1u) << logged;
  EXPECT_EQ(Count(logged, " " + wrongKind), 1u) << logged;
}

TEST_F(SelectionReload, ASaveByRenameIsSeenAndARemovedFileKeepsTheSelection) {
  Save("T 1 CPU coretemp \"Package id 0\"\nonly\n");
  const auto bridge = Start();
  ASSERT_TRUE(bridge->Started());
  EXPECT_EQ(bridgetest::AskUntil(Plugin, FirstSlots, "CPU\n\n\n0\n"), "CPU\n\n\n0\n");

  // Written beside it and renamed over it, as many editors save.
  const fs::path beside = root_ / "select.txt.new";
  tooltest::WriteFile(beside.string(), "T 3 CPU coretemp \"Package id 0\"\nonly\n");
  bridgetest::MoveEntry(beside, select_);
  EXPECT_EQ(bridgetest::AskUntil(Plugin, FirstSlots, "\n\nCPU\n45\n"), "\n\nCPU\n45\n");

  fs::remove(select_);
  const std::string gone = "mbmbridge: selection " + file_ + " is gone; the last selection stays\n";
  EXPECT_TRUE(SaysAtLast(gone)) << Said();
  EXPECT_EQ(bridgetest::Ask(Plugin, FirstSlots), "\n\nCPU\n45\n");

  // Back, with another selection: read again.
  Save("T 2 CPU coretemp \"Package id 0\"\nT 1 SSD nvme Composite\n");
  EXPECT_EQ(bridgetest::AskUntil(Plugin, FirstSlots, "SSD\nCPU\n\n0\n"), "SSD\nCPU\n\n0\n");
  Stop(*bridge);
  const std::string said = Said();
  EXPECT_EQ(Count(said, gone), 1u) << said;
  EXPECT_EQ(Count(said, "mbmbridge: selection " + file_ + " applied\n"), 2u) << said;
}

}  // namespace
