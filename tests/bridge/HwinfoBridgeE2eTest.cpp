// The whole way under Windows (Wine): hwinfopublish makes the HWiNFO mapping,
// mbmbridge keeps the sensor block filled from it, and tbphost evaluates the
// plug-in's macros as a host does. The answers follow the monitor's values,
// names and units, turn to "---" when it stops or its header is hostile, and
// come back with it, while the bridge keeps running.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UHwinfoBoard.h"
#include "UPluginAnswers.h"
#include "UTreeFiles.h"
#include "tools/UChildProcess.h"

namespace {

using tooltest::BackgroundProcess;
using tooltest::PipedChild;

const std::string Publisher = HWINFO_PUBLISH;
const std::string Bridge = HWINFO_BRIDGE;
// The tests' build of the bridge, whose system trees are the tests' own.
const std::string RootedBridge = HWINFO_BRIDGE_ROOTED;
const std::string Plugin = tooltest::HostPath(HWINFO_PLUGIN);

// The bridge's interval. A change must show within one interval plus the
// start of a tbphost process; the deadline of AskUntil only bounds a failing
// test.
constexpr const char* Every = "50";
// What the bridge says to check when HWiNFO's shared memory is not there.
const std::string HwinfoHint =
    "is HWiNFO's sensors window open, with \"Shared Memory Support\" ticked in its settings? (the free "
    "HWiNFO "
    "turns it off after 12 hours)";

std::string AwaitAnswers(const bridgetest::Macros& macros, const std::string& expected) {
  return bridgetest::AskUntil(Plugin, macros, expected);
}

#define EXPECT_ANSWERS(macros, expected) EXPECT_EQ(AwaitAnswers(macros, expected), expected)
#define ASSERT_ANSWERS(macros, expected) ASSERT_EQ(AwaitAnswers(macros, expected), expected)

const bridgetest::Macros FirstTemperature = {{"MBMSENSORVAL", "1", "T"}};

void Do(PipedChild& publisher, const std::string& command) {
  ASSERT_EQ(publisher.Ask(command), "ok") << command;
}

void Describe(PipedChild& publisher) {
  for (const std::string& command : bridgetest::HwinfoBoard) Do(publisher, command);
}

class HwinfoBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "a sensor block exists already";
    publisher_ = std::make_unique<PipedChild>(std::vector<std::string>{Publisher});
    Describe(*publisher_);
    Do(*publisher_, "publish");
    bridge_ =
        std::make_unique<BackgroundProcess>(std::vector<std::string>{Bridge, "--hwinfo", "--every", Every},
                                            std::vector<std::string>{Bridge, "--stop"});
    ASSERT_TRUE(bridge_->Started());
  }
  void TearDown() override {
    if (!bridge_) return;
    int exitCode = 0;
    EXPECT_FALSE(bridge_->Wait(0, exitCode)) << "the bridge ended during the test, exit code " << exitCode;
    bridge_->Interrupt(SIGINT);
    EXPECT_TRUE(bridge_->Wait(bridgetest::AnswerDeadlineMs, exitCode)) << "the bridge did not stop";
    EXPECT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "the block outlived the bridge";
    bridge_.reset();
    publisher_.reset();
  }

  PipedChild& publisher() { return *publisher_; }

  std::unique_ptr<PipedChild> publisher_;
  std::unique_ptr<BackgroundProcess> bridge_;
};

TEST_F(HwinfoBridge, TheMacrosShowTheMonitorsReadingsAndFollowThem) {
  // Slots in the reading section's order per kind; names cut to 12 bytes;
  // the GPU's Fahrenheit in Celsius; the source's own lowest and highest.
  const bridgetest::Macros board = {
      {"MBMSENSORNAME", "1", "T"},     {"MBMSENSORVAL", "1", "T"},      {"MBMSENSORVAL", "1", "T", "L"},
      {"MBMSENSORVAL", "1", "T", "H"}, {"MBMSENSORNAME", "2", "T"},     {"MBMSENSORVAL", "2", "T"},
      {"MBMSENSORVAL", "2", "T", "L"}, {"MBMSENSORVAL", "2", "T", "H"}, {"MBMSENSORNAME", "1", "V"},
      {"MBMSENSORVAL", "1", "V"},      {"MBMSENSORNAME", "2", "V"},     {"MBMSENSORVAL", "2", "V", "L"},
      {"MBMSENSORNAME", "1", "F"},     {"MBMSENSORVAL", "1", "F", "H"}, {"MBMSENSORNAME", "1", "C"},
      {"MBMSENSORVAL", "1", "C"},      {"MBMSENSORNAME", "3", "T"},     {"MBMSENSORVAL", "3", "T"},
  };
  EXPECT_ANSWERS(board,
                 "CPU Package\n45\n30\n71\nGFX core\n60\n10\n90\nCPU Vcore\n1.23\n-12V\n-12.30\n"
                 "CPU Fan\n2400\nCore 0 Clock\n4200\n\n0\n");

  for (const char* value : {"51.6", "-3.2", "99.5"}) {
    Do(publisher(),
       std::string("value ") + std::to_string(bridgetest::HwinfoBoardCpuTemperature) + " " + value);
    const std::string expected = value[0] == '5' ? "52\n" : value[0] == '-' ? "-3\n" : "100\n";
    EXPECT_ANSWERS(FirstTemperature, expected) << value;
  }
}

TEST_F(HwinfoBridge, TheMonitorStoppingGoingAndComingBackGivesDashesThenValues) {
  ASSERT_ANSWERS(FirstTemperature, "45\n");
  Do(publisher(), "signature DEAD");
  EXPECT_ANSWERS(FirstTemperature, "---\n");
  Do(publisher(), "signature HWiS");
  EXPECT_ANSWERS(FirstTemperature, "45\n");

  Do(publisher(), "close");
  EXPECT_ANSWERS(FirstTemperature, "---\n");
  Do(publisher(), "value 1 47");
  Do(publisher(), "publish");
  EXPECT_ANSWERS(FirstTemperature, "47\n");

  // The monitor's process ends: its mapping goes with it.
  EXPECT_EQ(publisher().CloseInputAndWait(), 0);
  EXPECT_ANSWERS(FirstTemperature, "---\n");
}

TEST_F(HwinfoBridge, ALaterVersionWithLargerElementsGivesTheSameAnswers) {
  ASSERT_ANSWERS(FirstTemperature, "45\n");
  Do(publisher(), "layout version=2 revision=7 sensor-size=400 reading-size=1000 gap=100");
  Do(publisher(), "value 1 40");
  const bridgetest::Macros some = {{"MBMSENSORVAL", "1", "T"},
                                   {"MBMSENSORVAL", "2", "T"},
                                   {"MBMSENSORNAME", "2", "V"},
                                   {"MBMSENSORVAL", "2", "V"}};
  EXPECT_ANSWERS(some, "40\n60\n-12V\n-12.10\n");
}

TEST_F(HwinfoBridge, AHostileHeaderGivesDashesAndTheBridgeGoesOn) {
  ASSERT_ANSWERS(FirstTemperature, "45\n");
  for (const char* hostile :
       {"field reading-count 0xFFFFFFFF", "field reading-offset 0xFFFFFF00", "field sensor-offset 0x7FFFFFFF",
        "field reading-size 315", "field sensor-size 0", "field reading-count 13591669"}) {
    Do(publisher(), hostile);
    EXPECT_ANSWERS(FirstTemperature, "---\n") << hostile;
    Describe(publisher());  // the overrides go with "reset"
    EXPECT_ANSWERS(FirstTemperature, "45\n") << "after " << hostile;
  }
}

TEST_F(HwinfoBridge, LabelsWithoutANulAreCutAtTheirFieldAndTheBlocksName) {
  const std::string label(128, 'L');
  Do(publisher(), "reset");
  Do(publisher(), "sensor 1 0 " + std::string(128, 'D'));
  Do(publisher(), "reading temperature 0 1 " + label + " \"\" \"\\xB0C\" 33 30 40");
  Do(publisher(), "reading temperature 0 2 Original " + label + " \"\\xB0C\" 34 30 40");
  const bridgetest::Macros names = {{"MBMSENSORNAME", "1", "T"},
                                    {"MBMSENSORVAL", "1", "T"},
                                    {"MBMSENSORNAME", "2", "T"},
                                    {"MBMSENSORVAL", "2", "T"}};
  // Equal once cut: the second is numbered.
  EXPECT_ANSWERS(names, "LLLLLLLLLLLL\n33\nLLLLLLLLLL#2\n34\n");
}

// A monitor that keeps restarting while hosts read: each of the plug-in's
// reads holds the withdrawn block open a moment, and the bridge's next
// creation may find it there. The bridge waits it out and goes on; a host
// reads the monitor's value or "---", or, in the moment between the block's
// creation and its copy, an empty block ("0"). MBMBRIDGE_TEST_FLAPS sets how
// many times the monitor restarts (a long run: some thousands).
TEST(HwinfoBridgeFlapping, TheBridgeGoesOnPublishingWhileHostsRead) {
  const char* const given = std::getenv("MBMBRIDGE_TEST_FLAPS");
  const int flaps = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 120;
  ASSERT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "a sensor block exists already";
  const std::filesystem::path scratch = tooltest::MakeScratchDirectory("hwinfo-flapping");
  const std::string errorFile = (scratch / "bridge.err").string();
  PipedChild publisher({Publisher});
  Describe(publisher);
  Do(publisher, "publish");
  BackgroundProcess bridge({Bridge, "--hwinfo", "--every", "10"}, {Bridge, "--stop"}, errorFile);
  ASSERT_ANSWERS(FirstTemperature, "45\n");

  std::atomic<bool> done{false};
  std::atomic<unsigned> answers{0};
  std::atomic<unsigned> empty{0};
  std::atomic<unsigned> others{0};
  // Each macro opens the block on its own: a host run of several holds it
  // open as often.
  const bridgetest::Macros several(8, FirstTemperature[0]);
  std::vector<std::thread> hosts;
  hosts.reserve(3);
  for (int i = 0; i < 3; ++i) {
    hosts.emplace_back([&] {
      while (!done) {
        const std::string lines = bridgetest::Ask(Plugin, several);
        for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
          const std::string answer = lines.substr(at, end - at);
          ++answers;
          if (answer == "0") {
            ++empty;
          } else if (answer != "45" && answer != "---") {
            ++others;
          }
        }
      }
    });
  }
  Do(publisher, "flap " + std::to_string(flaps) + " 15");
  done = true;
  for (std::thread& host : hosts) host.join();

  int exitCode = -1;
  EXPECT_FALSE(bridge.Wait(0, exitCode)) << "the bridge ended with " << exitCode;
  EXPECT_ANSWERS(FirstTemperature, "45\n");
  EXPECT_EQ(tooltest::RunProcess({Bridge, "--stop"}).exitCode, 0);
  ASSERT_TRUE(bridge.Wait(bridgetest::AnswerDeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 0);

  std::ifstream file(errorFile, std::ios::binary);
  const std::string said{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  file.close();
  auto count = [&](const std::string& part) {
    unsigned n = 0;
    for (auto at = said.find(part); at != std::string::npos; at = said.find(part, at + 1)) ++n;
    return n;
  };
  const unsigned publications = count("block published");
  EXPECT_GE(publications, static_cast<unsigned>(flaps) / 2) << said;
  EXPECT_EQ(others, 0u) << "answers neither the value, \"---\" nor an empty block's";
  std::printf(
      "%d restarts: %u publications, %u of them after waiting for the old block; %u answers, %u of an "
      "empty block\n",
      flaps, publications, count("trying again"), answers.load(), empty.load());
  ::testing::Test::RecordProperty("publications", static_cast<int>(publications));
  ::testing::Test::RecordProperty("emptyAnswers", static_cast<int>(empty.load()));
  std::filesystem::remove_all(scratch);
}

// --list, the way a user learns what to put in a selection file: HWiNFO's
// labels and devices as they are, the 12-byte names, values in the block's
// units; and why there is nothing when the monitor is not there.
TEST(HwinfoBridgeList, ShowsTheMonitorsReadingsOrWhyThereAreNone) {
  auto list = [] { return tooltest::RunProcess({Bridge, "--hwinfo", "--list"}); };
  auto contains = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  tooltest::ProcessResult result = list();
  EXPECT_NE(result.exitCode, 0);
  EXPECT_TRUE(contains(result.err, "no shared memory")) << result.err;

  {
    PipedChild publisher({Publisher});
    Describe(publisher);
    Do(publisher, "publish");
    result = list();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const char* part :
         {"\"CPU Package\"", "\"CPU [#0]: Intel Core i7-9700K\"", "\"GFX core\"", "\"Graphics card core\"",
          "\"GPU [#0]: NVIDIA GeForce\"", "\"Mainboard\"", "# 60.000 10.000 90.000", "\"Core 0 Clock\""}) {
      EXPECT_TRUE(contains(result.out, part)) << part << " in\n" << result.out;
    }
    // Usage and power have no kind in the block: comments that an any-kind
    // line takes, after HWiNFO's readings.
    for (const char* part :
         {"\"CPU [#0]: Intel Core i7-9700K\" \"Total CPU Usage\" any-kind % # 12.000 %, not "
          "published: remove the \"# \" to publish it\n",
          "\n# V 3  \"CPU Pkg Pwr\"  \"CPU [#0]: Intel Core i7-9700K\" \"CPU Package Power\" "
          "any-kind W # 25.000 W, not published: remove the \"# \" to publish it\n"}) {
      EXPECT_TRUE(contains(result.out, part)) << part << " in\n" << result.out;
    }

    Do(publisher, "signature DEAD");
    result = list();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(contains(result.err, "monitor stopped (DEAD)")) << result.err;

    Do(publisher, "field reading-size 100");
    Do(publisher, "signature HWiS");
    result = list();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(contains(result.err, "bad header: reading element size 100")) << result.err;
  }
}

// A power that a selection line chooses with any-kind: listed on its line
// and published in its voltage's slot, with a voltage's two decimals.
TEST(HwinfoBridgeList, AnAnyKindLinePublishesThePackagePower) {
  ASSERT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "a sensor block exists already";
  const std::filesystem::path scratch = tooltest::MakeScratchDirectory("hwinfo-any-kind");
  const std::filesystem::path select = scratch / "select.txt";
  tooltest::WriteFile(select.string(),
                      "V 4 \"CPU W\" \"CPU [#0]: Intel Core i7-9700K\" \"CPU Package Power\" any-kind\n");
  const std::vector<std::string> args = {Bridge, "--hwinfo", "--select", tooltest::HostPath(select.string())};
  PipedChild publisher({Publisher});
  Describe(publisher);
  Do(publisher, "value 4 45.1");
  Do(publisher, "publish");

  std::vector<std::string> listArgs = args;
  listArgs.emplace_back("--list");
  const tooltest::ProcessResult list = tooltest::RunProcess(listArgs);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const std::string line =
      "\nV 4  \"CPU W\"        \"CPU [#0]: Intel Core i7-9700K\" \"CPU Package Power\" any-kind W # 45.100 "
      "45.100 "
      "45.100 W\n";
  EXPECT_NE(list.out.find(line), std::string::npos) << line << " in\n" << list.out;
  EXPECT_NE(list.out.find("\"Total CPU Usage\" any-kind % # 12.000 %, not published"), std::string::npos)
      << list.out;

  std::vector<std::string> bridgeArgs = args;
  bridgeArgs.insert(bridgeArgs.end(), {"--every", Every});
  BackgroundProcess bridge(bridgeArgs, {Bridge, "--stop"}, (scratch / "bridge.err").string());
  ASSERT_TRUE(bridge.Started());
  const bridgetest::Macros power = {{"MBMSENSORNAME", "4", "V"}, {"MBMSENSORVAL", "4", "V"}};
  EXPECT_ANSWERS(power, "CPU W\n45.10\n");
  Do(publisher, "value 4 61.237");
  EXPECT_ANSWERS(power, "CPU W\n61.24\n");
  // The block's own readings keep their slots; the usage takes none.
  EXPECT_ANSWERS(bridgetest::Macros({{"MBMSENSORNAME", "1", "V"}, {"MBMSENSORNAME", "3", "V"}}),
                 "CPU Vcore\n\n");

  EXPECT_EQ(tooltest::RunProcess({Bridge, "--stop"}).exitCode, 0);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(bridgetest::AnswerDeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 0);
  std::filesystem::remove_all(scratch);
}

// HWiNFO and an hwmon tree (through drive Z:) in one block: --list shows
// both sources' readings as SOURCE:DEVICE and takes its own listing back;
// the running bridge keeps each source's slots while the other goes and
// comes, and withdraws the block only when neither is there.
TEST(HwinfoBridgeTwoSources, EachSourceKeepsItsSlotsWhileTheOtherComesAndGoes) {
  ASSERT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "a sensor block exists already";
  const std::filesystem::path scratch = tooltest::MakeScratchDirectory("hwinfo-two-sources");
  bridgetest::SetFile(scratch / "hwmon/hwmon0/name", "coretemp\n");
  bridgetest::SetFile(scratch / "hwmon/hwmon0/temp1_input", "33000\n");
  bridgetest::SetFile(scratch / "hwmon/hwmon0/temp1_label", "Package id 0\n");
  std::filesystem::create_directories(scratch / "away");
  const std::string hwmon = "hwmon=" + tooltest::HostPath((scratch / "hwmon").string());
  const std::vector<std::string> both = {Bridge, "--source", "hwinfo", "--source", hwmon};
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> argv = both;
    argv.insert(argv.end(), more.begin(), more.end());
    return tooltest::RunProcess(argv);
  };
  auto contains = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };

  PipedChild publisher({Publisher});
  Describe(publisher);
  Do(publisher, "publish");
  // auto: every source of Windows that auto reads, under Wine the hwmon
  // tree too (the tests' build's, which has none), those not there named
  // with their reasons; HWiNFO's readings as in its own listing.
  const auto automatic = tooltest::RunProcess({RootedBridge, "--source", "auto", "--list"});
  EXPECT_EQ(automatic.exitCode, 0) << automatic.err;
  EXPECT_TRUE(automatic.out.starts_with("# source hwinfo: there, 6 readings\n# source hwmon: not there: "))
      << automatic.out;
  EXPECT_TRUE(contains(automatic.out, "\n# source lhm: not there: nothing listens on ")) << automatic.out;
  // Each reason with what to check in that monitor.
  for (const char* part :
       {": is LibreHardwareMonitor (or Open Hardware Monitor) running, with Options > Remote Web Server > "
        "Run "
        "on, at this port?\n# source aida64: not there: no shared memory: is AIDA64 running, with \"Enable "
        "shared memory\" "
        "ticked (Preferences > Hardware Monitoring > External Applications)?\n",
        "\n# source coretemp: not there: no shared memory: is Core Temp running?\n",
        "\n# source afterburner: not there: no shared memory: is MSI Afterburner running, with its hardware "
        "monitoring on?\n# source nvml: not there: no nvml.dll in the system folder or NVSMI: is an NVIDIA "
        "driver installed and loaded?\n",
        // Wine's own pdh.dll has neither of Windows' counters.
        "\n# source windows: not there: neither \\Thermal Zone Information(*)\\Temperature nor \\Processor "
        "Information(*)\\% Processor Performance is there: are Windows' performance counters switched off? "
        "(typeperf -qx \"Processor Information\" lists them)\n# KIND"}) {
    EXPECT_TRUE(contains(automatic.out, part)) << part << " in\n" << automatic.out;
  }
  EXPECT_TRUE(contains(automatic.out, "\"hwinfo:Mainboard\"")) << automatic.out;

  tooltest::ProcessResult list = run({"--list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  for (const char* part : {"# source hwinfo: there, 6 readings\n# source hwmon: there, 1 readings\n",
                           "T 1  \"CPU Package\"  \"hwinfo:CPU [#0]: Intel Core i7-9700K\"",
                           "T 3  \"Package id 0\" \"hwmon:coretemp\""}) {
    EXPECT_TRUE(contains(list.out, part)) << part << " in\n" << list.out;
  }
  const std::filesystem::path select = scratch / "select.txt";
  tooltest::WriteFile(select.string(), list.out);
  const auto again = run({"--list", "--select", tooltest::HostPath(select.string())});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, list.out);

  std::vector<std::string> bridgeArgs = both;
  bridgeArgs.insert(bridgeArgs.end(), {"--every", Every});
  BackgroundProcess bridge(bridgeArgs, {Bridge, "--stop"}, (scratch / "bridge.err").string());
  ASSERT_TRUE(bridge.Started());
  const bridgetest::Macros slots = {{"MBMSENSORNAME", "1", "T"},
                                    {"MBMSENSORVAL", "1", "T"},
                                    {"MBMSENSORNAME", "3", "T"},
                                    {"MBMSENSORVAL", "3", "T"}};
  EXPECT_ANSWERS(slots, "CPU Package\n45\nPackage id 0\n33\n");

  Do(publisher, "signature DEAD");
  EXPECT_ANSWERS(slots, "\n0\nPackage id 0\n33\n");
  list = run({"--list"});
  EXPECT_TRUE(contains(list.out, "# source hwinfo: not there: monitor stopped (DEAD): " + HwinfoHint + "\n"))
      << list.out;

  bridgetest::MoveEntry(scratch / "hwmon/hwmon0", scratch / "away/hwmon0");
  EXPECT_ANSWERS(slots, "---\n---\n---\n---\n");
  list = run({"--list"});
  EXPECT_EQ(list.exitCode, 6);
  EXPECT_TRUE(contains(list.err, "no source there: hwinfo: monitor stopped (DEAD): " + HwinfoHint +
                                     "; hwmon: no hwmon chips in"))
      << list.err;

  Do(publisher, "signature HWiS");
  EXPECT_ANSWERS(slots, "CPU Package\n45\n\n0\n");
  bridgetest::MoveEntry(scratch / "away/hwmon0", scratch / "hwmon/hwmon0");
  EXPECT_ANSWERS(slots, "CPU Package\n45\nPackage id 0\n33\n");

  EXPECT_EQ(tooltest::RunProcess({Bridge, "--stop"}).exitCode, 0);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(bridgetest::AnswerDeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 0);
  std::ifstream file(scratch / "bridge.err", std::ios::binary);
  const std::string said{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  file.close();
  // Each change in a line of those there and one of those not there.
  for (const std::string& part : std::vector<std::string>{
           "hwinfo there with 6 readings, hwmon there with 1 readings; block published",
           "mbmbridge: hwmon there with 1 readings\nmbmbridge: not there: hwinfo (see mbmbridge --list)\n",
           "mbmbridge: no source there: hwinfo, hwmon (see mbmbridge --list); no block\n",
           "mbmbridge: hwinfo there with 6 readings; block published\nmbmbridge: not there: hwmon (see "
           "mbmbridge --list)\n"}) {
    EXPECT_TRUE(contains(said, part)) << part << " in\n" << said;
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
