// mbmbridge as a real process over a fixture hwmon tree that the test
// rewrites, read through tbphost and the built plug-in: the plug-in follows
// the tree, a chip that goes leaves its slots empty, no chips at all gives
// "---", and everything comes back. Natively with the POSIX object, under
// Wine with the Windows programs and the named mapping.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "UPluginAnswers.h"
#include "UTreeFiles.h"
#include "support/UHttpServer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <map>

#include "support/ULoadedPlugin.h"
#include "support/UTestProvider.h"
#endif

namespace {

namespace fs = std::filesystem;
using tooltest::BackgroundProcess;
using tooltest::HostPath;
using tooltest::RunProcess;

const std::string Bridge = BRIDGETEST_MBMBRIDGE;
const std::string Plugin = HostPath(BRIDGETEST_PLUGIN);
// How a test stops a bridge on Windows; POSIX tests send signals.
const std::vector<std::string> StopBridge = {Bridge, "--stop"};

constexpr int DeadlineMs = 20000;

// Sets a variable of this process's environment, which the tools it starts
// inherit; an empty value removes it.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The lines of a log without their stamps; a line without "YYYY-MM-DD
// HH:MM:SS " fails the test.
std::vector<std::string> LogLines(const fs::path& path) {
  std::vector<std::string> lines = Lines(FileText(path));
  for (std::string& line : lines) {
    static constexpr std::string_view Stamp = "dddd-dd-dd dd:dd:dd ";
    bool stamped = line.size() >= Stamp.size();
    for (std::size_t i = 0; stamped && i < Stamp.size(); ++i) {
      const char c = line[i];
      stamped = Stamp[i] == 'd' ? c >= '0' && c <= '9' : c == Stamp[i];
    }
    EXPECT_TRUE(stamped) << line;
    if (stamped) line.erase(0, Stamp.size());
  }
  return lines;
}

bool BlockAbsent() {
  return RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode == 0;
}

std::string Ask(const bridgetest::Macros& macros) {
  return bridgetest::Ask(Plugin, macros);
}

std::string AskUntil(const bridgetest::Macros& macros, const std::string& expected) {
  return bridgetest::AskUntil(Plugin, macros, expected);
}

// Stops a bridge as its user would (a signal natively, --stop on Windows)
// and waits for its end.
void StopAndWait(BackgroundProcess& bridge) {
#ifndef _WIN32
  bridge.Interrupt(SIGTERM);
#else
  EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
#endif
  int exitCode = -1;
  EXPECT_TRUE(bridge.Wait(DeadlineMs, exitCode));
}

class BridgeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlockAbsent()) << "a sensor block exists already: is a monitor or another publisher running?";
    root_ = fs::path(tooltest::MakeScratchDirectory(
        std::string("bridge-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(root_ / "hwmon");
    fs::create_directories(root_ / "cpu");
    fs::create_directories(root_ / "away");
    // Each test's bridges log under the test's folder, not the user's.
    SetEnvironment(LogHome, HostPath(State().string()));
  }
  void TearDown() override {
    SetEnvironment(LogHome, "");
    fs::remove_all(root_);
    EXPECT_TRUE(BlockAbsent()) << "the block outlived the test";
  }

  // Writes a file of the tree in one step, as sysfs shows a new value.
  void Set(const std::string& path, const std::string& content) {
    bridgetest::SetFile(root_ / path, content);
  }
  void Away(const std::string& path) {
    bridgetest::MoveEntry(root_ / path, root_ / "away" / fs::path(path).filename());
  }
  void Back(const std::string& path) {
    bridgetest::MoveEntry(root_ / "away" / fs::path(path).filename(), root_ / path);
  }

  void MakeBoard() {
    Set("hwmon/hwmon0/name", "coretemp\n");
    Set("hwmon/hwmon0/temp1_input", "45000\n");
    Set("hwmon/hwmon0/temp1_label", "Package id 0\n");
    Set("hwmon/hwmon0/temp2_input", "41000\n");
    Set("hwmon/hwmon1/name", "nct6798\n");
    Set("hwmon/hwmon1/in0_input", "1232\n");
    Set("hwmon/hwmon1/in12_input", "-12096\n");
    Set("hwmon/hwmon1/in12_label", "-12V\n");
    Set("hwmon/hwmon1/fan2_input", "1250\n");
    Set("hwmon/hwmon3/name", "nvme\n");
    Set("hwmon/hwmon3/temp1_input", "38850\n");
    Set("hwmon/hwmon3/temp1_label", "Composite\n");
    Set("cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n");
  }

  std::vector<std::string> BridgeArgs(std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {Bridge,
                                     "--hwmon",
                                     HostPath((root_ / "hwmon").string()),
                                     "--cpufreq",
                                     HostPath((root_ / "cpu").string()),
                                     "--every",
                                     "50"};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  // The bridge's standard error so far, from the file BridgeArgs' caller gave.
  std::string ErrorFile() const { return HostPath((root_ / "bridge.err").string()); }
  std::string Said() const {
    std::ifstream file(root_ / "bridge.err", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // The folder of the default log, as the bridge is told it, and that log.
#ifdef _WIN32
  static constexpr const char* LogHome = "LOCALAPPDATA";
#else
  static constexpr const char* LogHome = "XDG_STATE_HOME";
#endif
  fs::path State() const {
    return root_ / "state";
  }
  fs::path DefaultLog() const {
    return State() / "mbmbridge" / "mbmbridge.log";
  }

  fs::path root_;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(BridgeProcess, ThePluginFollowsTheTreeAndShowsNothingOnceTheChipsGo) {
  MakeBoard();
  BackgroundProcess bridge(BridgeArgs(), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const std::vector<std::vector<std::string>> board = {
      {"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "2", "V"},
      {"MBMSENSORVAL", "1", "F"},  {"MBMSENSORVAL", "1", "C"}, {"MBMSENSORNAME", "3", "T"},
      {"MBMSENSORVAL", "3", "T"}};
  EXPECT_EQ(AskUntil(board, "Package id 0\n45\n-12.10\n1250\n3600\nComposite\n39\n"),
            "Package id 0\n45\n-12.10\n1250\n3600\nComposite\n39\n");

  // A new value; low and high follow what the bridge has seen.
  Set("hwmon/hwmon0/temp1_input", "52400\n");
  const std::vector<std::vector<std::string>> temp1 = {
      {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "1", "T", "L"}, {"MBMSENSORVAL", "1", "T", "H"}};
  EXPECT_EQ(AskUntil(temp1, "52\n45\n52\n"), "52\n45\n52\n");

  // The CPU's chip goes: its slots empty, the drive keeps slot 3.
  Away("hwmon/hwmon0");
  const std::vector<std::vector<std::string>> afterChip = {{"MBMSENSORNAME", "1", "T"},
                                                           {"MBMSENSORVAL", "1", "T"},
                                                           {"MBMSENSORVAL", "3", "T"},
                                                           {"MBMSENSORVAL", "1", "F"}};
  EXPECT_EQ(AskUntil(afterChip, "\n0\n39\n1250\n"), "\n0\n39\n1250\n");

  // No chips and no clocks: no block, the plug-in has nothing to show.
  Away("hwmon/hwmon1");
  Away("hwmon/hwmon3");
  Away("cpu/cpu0");
  EXPECT_EQ(AskUntil(board, "---\n---\n---\n---\n---\n---\n---\n"), "---\n---\n---\n---\n---\n---\n---\n");
  EXPECT_TRUE(BlockAbsent());

  // Back: the same readings in the same slots.
  for (const char* path : {"hwmon/hwmon0", "hwmon/hwmon1", "hwmon/hwmon3", "cpu/cpu0"}) Back(path);
  EXPECT_EQ(AskUntil(board, "Package id 0\n52\n-12.10\n1250\n3600\nComposite\n39\n"),
            "Package id 0\n52\n-12.10\n1250\n3600\nComposite\n39\n");

#ifndef _WIN32
  bridge.Interrupt(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 128 + SIGTERM);
#else
  // --stop answers once the bridge has ended; a stop asked for is no
  // interrupt, so the bridge ends with 0.
  const auto stop = RunProcess(StopBridge);
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, "mbmbridge: stopped the bridge\n");
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(0, exitCode)) << "--stop answered before the bridge had ended";
  EXPECT_EQ(exitCode, 0);
  // Told again, with no bridge left to hear it.
  const auto again = RunProcess(StopBridge);
  EXPECT_EQ(again.exitCode, 7);
  EXPECT_EQ(again.err, "mbmbridge: no bridge runs in this session\n");
#endif
  EXPECT_TRUE(BlockAbsent());
}

TEST_F(BridgeProcess, ASelectionFilePlacesAndNamesTheReadings) {
  MakeBoard();
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(),
                      "# the drive first, the CPU under a short name, nothing else\n"
                      "T 1 SSD nvme Composite\n"
                      "T 2 CPU coretemp \"Package id 0\"\n"
                      "V 10 - * -12V\n"
                      "only\n");
  BackgroundProcess bridge(BridgeArgs({"--select", HostPath(select.string())}), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const std::vector<std::vector<std::string>> chosen = {
      {"MBMSENSORNAME", "1", "T"}, {"MBMSENSORNAME", "2", "T"},  {"MBMSENSORVAL", "2", "T"},
      {"MBMSENSORNAME", "3", "T"}, {"MBMSENSORNAME", "10", "V"}, {"MBMSENSORVAL", "10", "V"},
      {"MBMSENSORNAME", "1", "V"}, {"MBMSENSORNAME", "1", "C"}};
  EXPECT_EQ(AskUntil(chosen, "SSD\nCPU\n45\n\n-12V\n-12.10\n\n\n"), "SSD\nCPU\n45\n\n-12V\n-12.10\n\n\n");
}

TEST_F(BridgeProcess, AMalformedSelectionFileSaysWhereAndPublishesNothing) {
  MakeBoard();
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), "T 1 SSD nvme Composite\nT 11 CPU coretemp temp1\n");
  const auto result = RunProcess(BridgeArgs({"--select", HostPath(select.string())}));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "mbmbridge: " + HostPath(select.string()) + ":2: bad slot 11 (1 to 10)\n");
  EXPECT_TRUE(BlockAbsent());

  const auto missing = RunProcess(BridgeArgs({"--select", HostPath((root_ / "none.txt").string())}));
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

// A misspelt device is a warning at start (the reading may still come), a
// reading of another kind than its slot an error, in the bridge and in --list.
TEST_F(BridgeProcess, ASelectionLineThatMatchesNothingWarnsAndOneOfAnotherKindFails) {
  MakeBoard();
  const fs::path select = root_ / "select.txt";
  const std::string file = HostPath(select.string());
  tooltest::WriteFile(select.string(), "T 1 SSD nvme Composite\nT 3 CPU coretmp \"Package id 0\"\n");
  const std::string warning = file +
                              ":2: no reading \"coretmp\" / \"Package id 0\" now; nearest: coretemp / "
                              "\"Package id 0\"";
  auto result = RunProcess(BridgeArgs({"--select", file, "--cycles", "2"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("mbmbridge: " + warning + "\n"), 0u) << result.err;
  EXPECT_EQ(result.err.find("no reading", result.err.find("no reading") + 1), std::string::npos)
      << result.err;
  result = RunProcess(BridgeArgs({"--list", "--select", file}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("# " + warning + "\n"), std::string::npos) << result.out;

  tooltest::WriteFile(select.string(), "T 1 SSD nvme Composite\nF 1 CPU coretemp \"Package id 0\"\n");
  const std::string wrongKind =
      "mbmbridge: " + file +
      ":2: coretemp / \"Package id 0\" is a temperature, not a fan; end the line with "
      "any-kind to want it\n";
  for (const auto& more : {std::vector<std::string>{"--cycles", "1"}, std::vector<std::string>{"--list"}}) {
    auto args = std::vector<std::string>{"--select", file};
    args.insert(args.end(), more.begin(), more.end());
    result = RunProcess(BridgeArgs(args));
    EXPECT_EQ(result.exitCode, 3) << more[0];
    EXPECT_EQ(result.err, wrongKind) << more[0];
    EXPECT_TRUE(BlockAbsent());
  }
}

// The selection file saved while the bridge runs: applied at the next
// round, a broken one keeping the slots and said once with its line until
// it is mended, a save by rename seen, a removed file keeping the selection.
class SelectionSaved : public BridgeProcess {
 protected:
  void SetUp() override {
    BridgeProcess::SetUp();
    MakeBoard();
    select_ = root_ / "select.txt";
    file_ = HostPath(select_.string());
  }

  // The bridge with the selection file, its stderr in ErrorFile().
  std::unique_ptr<BackgroundProcess> Start() {
    return std::make_unique<BackgroundProcess>(BridgeArgs({"--select", file_}), StopBridge, ErrorFile());
  }

  // Saved in place, as most editors save: the file emptied and written.
  void Save(const std::string& bytes) const { tooltest::WriteFile(select_.string(), bytes); }

  // Waits until the bridge has said `line` on stderr `times` times; whether it has.
  bool SaysAtLast(const std::string& line, std::size_t times = 1) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    while (Count(Said(), line) < times) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Each of `lines` said `times` times on stderr and in the log.
  void ExpectSaid(const std::vector<std::string>& lines, std::size_t times) const {
    const std::string said = Said();
    std::string logged;
    for (const std::string& line : LogLines(DefaultLog())) logged += line + "\n";
    for (const std::string& line : lines) {
      EXPECT_EQ(Count(said, line), times) << line << "\n" << said;
      EXPECT_EQ(Count(logged, line), times) << line << "\n" << logged;
    }
  }

  fs::path select_;
  std::string file_;  // as the bridge is told it, and says it
};

const bridgetest::Macros FirstThreeTemperatures = {{"MBMSENSORNAME", "1", "T"},
                                                   {"MBMSENSORNAME", "2", "T"},
                                                   {"MBMSENSORNAME", "3", "T"},
                                                   {"MBMSENSORVAL", "3", "T"}};

TEST_F(SelectionSaved, ASavedFileMovesReadingsAndABrokenOneKeepsThemUntilMended) {
  Save("T 1 CPU coretemp \"Package id 0\"\nT 2 SSD nvme Composite\nonly\n");
  const auto bridge = Start();
  ASSERT_TRUE(bridge->Started());
  EXPECT_EQ(AskUntil(FirstThreeTemperatures, "CPU\nSSD\n\n0\n"), "CPU\nSSD\n\n0\n");

  // The CPU moves to slot 3 and the drive to slot 1 at the next round.
  Save("T 3 CPU coretemp \"Package id 0\"\nT 1 SSD nvme Composite\nonly\n");
  EXPECT_EQ(AskUntil(FirstThreeTemperatures, "SSD\n\nCPU\n45\n"), "SSD\n\nCPU\n45\n");

  // Broken in its form, then by a line that takes a reading of another
  // kind: neither stops the bridge nor changes a slot.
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
  EXPECT_EQ(Ask(FirstThreeTemperatures), "SSD\n\nCPU\n45\n");

  Save("T 2 CPU coretemp \"Package id 0\"\nonly\n");
  EXPECT_EQ(AskUntil(FirstThreeTemperatures, "\nCPU\n\n0\n"), "\nCPU\n\n0\n");
  const std::string applied = "mbmbridge: selection " + file_ + " applied\n";
  EXPECT_TRUE(SaysAtLast(applied, 2)) << Said();
  StopAndWait(*bridge);
  ExpectSaid({badSlot, wrongKind}, 1);
  ExpectSaid({applied}, 2);
}

TEST_F(SelectionSaved, ASaveByRenameIsSeenAndARemovedFileKeepsTheSelection) {
  Save("T 1 CPU coretemp \"Package id 0\"\nonly\n");
  const auto bridge = Start();
  ASSERT_TRUE(bridge->Started());
  EXPECT_EQ(AskUntil(FirstThreeTemperatures, "CPU\n\n\n0\n"), "CPU\n\n\n0\n");

  // Written beside it and renamed over it, as other editors save.
  const fs::path beside = root_ / "select.txt.new";
  tooltest::WriteFile(beside.string(), "T 3 CPU coretemp \"Package id 0\"\nonly\n");
  bridgetest::MoveEntry(beside, select_);
  EXPECT_EQ(AskUntil(FirstThreeTemperatures, "\n\nCPU\n45\n"), "\n\nCPU\n45\n");

  fs::remove(select_);
  const std::string gone = "mbmbridge: selection " + file_ + " is gone; the last selection stays\n";
  EXPECT_TRUE(SaysAtLast(gone)) << Said();
  EXPECT_EQ(Ask(FirstThreeTemperatures), "\n\nCPU\n45\n");

  // Back, with another selection: read again.
  Save("T 2 CPU coretemp \"Package id 0\"\nT 1 SSD nvme Composite\nonly\n");
  EXPECT_EQ(AskUntil(FirstThreeTemperatures, "SSD\nCPU\n\n0\n"), "SSD\nCPU\n\n0\n");
  StopAndWait(*bridge);
  ExpectSaid({gone}, 1);
  ExpectSaid({"mbmbridge: selection " + file_ + " applied\n"}, 2);
}

// ASCII text as UTF-16, with its byte order mark unless `mark` is false.
std::string Utf16(std::string_view text, bool bigEndian, bool mark = true) {
  std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : text) {
    bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

TEST_F(BridgeProcess, ASelectionFileMustBeASmallRegularFile) {
  MakeBoard();
  const std::string valid = "only\nT 1 SSD nvme Composite\n";
  // Comment lines and blank ones up to `size` bytes, the valid lines last.
  auto padded = [&](std::size_t size) {
    const std::string comment = "# " + std::string(77, '-') + "\n";
    std::string text;
    while (text.size() + comment.size() + valid.size() <= size) text += comment;
    text.append(size - valid.size() - text.size(), '\n');
    return text + valid;
  };
  const fs::path file = root_ / "select.txt";
  struct Case {
    std::string what;
    std::string path;
    std::string content;  // written to `path` when it is the file
    int exitCode;
    std::string err;  // after the path; empty: the selection took effect
  };
  const std::string filePath = HostPath(file.string());
  const Case cases[] = {
      {"a folder", HostPath(root_.string()), "", 3, ": not a regular file\n"},
      {"over 1 MiB", filePath, padded((1u << 20) + 1), 3, ": too large (over 1 MiB)\n"},
      {"1 MiB", filePath, padded(1u << 20), 0, ""},
      {"a byte order mark", filePath, "\xEF\xBB\xBF" + valid, 0, ""},
      {"a byte order mark, CR LF", filePath, "\xEF\xBB\xBFonly\r\nT 1 SSD nvme Composite\r\n", 0, ""},
      // What PowerShell 5's ">" and Notepad's "Unicode" write.
      {"UTF-16 LE", filePath, Utf16(valid, false), 0, ""},
      {"UTF-16 LE, CR LF", filePath, Utf16("only\r\nT 1 SSD nvme Composite\r\n", false), 0, ""},
      {"UTF-16 BE", filePath, Utf16(valid, true), 0, ""},
      {"UTF-16 cut inside a character", filePath, Utf16(valid, false) + "T", 3,
       ": UTF-16 LE cut inside a character: save the file as UTF-8\n"},
      {"UTF-16 with a lone surrogate", filePath,
       Utf16("only\n", false) + std::string("\x00\xD8", 2) + Utf16("\n", false, false), 3,
       ":2: UTF-16 LE with a lone surrogate: save the file as UTF-8\n"},
      {"UTF-16 without a byte order mark", filePath, Utf16(valid, false, false), 3,
       ": holds NUL bytes (UTF-16 without a byte order mark?): save the file as UTF-8\n"},
#ifndef _WIN32
      {"a device that never ends", "/dev/zero", "", 3, ": not a regular file\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.path == filePath) tooltest::WriteFile(file.string(), c.content);
    const auto result = RunProcess(BridgeArgs({"--list", "--select", c.path}));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find("\nT 1  \"SSD\" "), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("\n# T -  \"Package id 0\""), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.err, "mbmbridge: " + c.path + c.err);
      EXPECT_EQ(result.out, "");
    }
  }
  EXPECT_TRUE(BlockAbsent());
}

TEST_F(BridgeProcess, ListShowsWhereEachReadingWouldGo) {
  MakeBoard();
  Set("hwmon/hwmon3/temp1_label", "Composite \"NVMe\" drive\n");
  auto result = RunProcess(BridgeArgs({"--list"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "# KIND SLOT NAME           DEVICE       LABEL            # CURRENT LOW HIGH\n"
            "T 1  \"Package id 0\" \"coretemp\"   \"Package id 0\"   # 45.000 45.000 45.000 C\n"
            "T 2  \"temp2\"        \"coretemp\"   \"temp2\"          # 41.000 41.000 41.000 C\n"
            "V 1  \"in0\"          \"nct6798\"    \"in0\"            # 1.232 1.232 1.232 V\n"
            "V 2  \"-12V\"         \"nct6798\"    \"-12V\"           # -12.096 -12.096 -12.096 V\n"
            "F 1  \"fan2\"         \"nct6798\"    \"fan2\"           # 1250 1250 1250 RPM\n"
            "T 3  \"Compos drive\" \"nvme\"       \"Composite \\\"NVMe\\\" drive\" # 38.850 38.850 38.850 C\n"
            "C 1  \"cpu0\"         \"cpufreq\"    \"cpu0\"           # 3600 3600 3600 MHz\n");
  EXPECT_TRUE(BlockAbsent());

  // With "only", what is left out is shown as a comment; the lines are a
  // selection file the bridge takes back.
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), "only\nF 4 Pump nct6798 fan2\n");
  result = RunProcess(BridgeArgs({"--list", "--select", HostPath(select.string())}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\nF 4  \"Pump\" "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n# T -  \"Package id 0\" "), std::string::npos) << result.out;
  tooltest::WriteFile(select.string(), result.out);
  result = RunProcess(BridgeArgs({"--list", "--select", HostPath(select.string())}));
  EXPECT_EQ(result.exitCode, 0) << result.err;

  fs::remove_all(root_ / "hwmon");
  fs::remove_all(root_ / "cpu");
  result = RunProcess(BridgeArgs({"--list"}));
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_NE(result.err.find("source not there"), std::string::npos) << result.err;
}

// While a bridge runs, --list shows the bridge's own slots, those the
// plug-in answers, even where a new bridge would number the readings afresh
// (a chip has gone); tbphost watch names each slot's source. Once the bridge
// has stopped, its slot map is gone and --list numbers afresh again.
TEST_F(BridgeProcess, ListAndWatchShowTheRunningBridgesSlots) {
  MakeBoard();
  BackgroundProcess bridge(BridgeArgs(), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const bridgetest::Macros composite = {{"MBMSENSORNAME", "3", "T"}, {"MBMSENSORNAME", "1", "T"}};
  ASSERT_EQ(AskUntil(composite, "Composite\nPackage id 0\n"), "Composite\nPackage id 0\n");
  Away("hwmon/hwmon0");
  ASSERT_EQ(AskUntil(composite, "Composite\n\n"), "Composite\n\n");

  const auto listed = RunProcess(BridgeArgs({"--list"}));
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::string marker = "# slots of the running bridge (pid ";
  ASSERT_TRUE(listed.out.starts_with(marker)) << listed.out;
  EXPECT_NE(listed.out.find("): what the plug-in shows now\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\nT 3  \"Composite\"    \"nvme\" "), std::string::npos) << listed.out;

  // Slot for slot: each listed line's name is the plug-in's for its slot, and
  // every slot no line lists is empty.
  std::map<std::string, std::string> names;  // "T 3" -> name
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) continue;
    const auto quote = line.find('"');
    const auto end = line.find('"', quote + 1);
    ASSERT_NE(end, std::string::npos) << line;
    std::istringstream fields(line.substr(0, quote));
    std::string kind;
    std::string slot;
    fields >> kind >> slot;
    names[kind.append(" ").append(slot)] = line.substr(quote + 1, end - quote - 1);
  }
  EXPECT_EQ(names.size(), 5u) << listed.out;
  bridgetest::Macros everySlot;
  std::string expected;
  for (const char* kind : {"T", "V", "F", "C"}) {
    for (int slot = 1; slot <= 10; ++slot) {
      everySlot.push_back({"MBMSENSORNAME", std::to_string(slot), kind});
      const auto found = names.find(std::string(kind) + " " + std::to_string(slot));
      expected += (found == names.end() ? "" : found->second) + "\n";
    }
  }
  EXPECT_EQ(Ask(everySlot), expected);

  const auto watched = RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
  EXPECT_EQ(watched.exitCode, 0) << watched.err;
  EXPECT_NE(watched.out.find("high      source\n"), std::string::npos) << watched.out;
  EXPECT_NE(watched.out.find("  hwmon: nvme / Composite\n"), std::string::npos) << watched.out;
  EXPECT_NE(watched.out.find("  hwmon: nct6798 / -12V\n"), std::string::npos) << watched.out;
  EXPECT_EQ(watched.out.find("coretemp"), std::string::npos) << watched.out;

#ifndef _WIN32
  bridge.Interrupt(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
  EXPECT_FALSE(fs::exists(std::string("/dev/shm/$M$B$M$5$S$D$.slots")));
#else
  EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
#endif
  const auto after = RunProcess(BridgeArgs({"--list"}));
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_TRUE(after.out.starts_with("# KIND SLOT")) << after.out;
  EXPECT_NE(after.out.find("\nT 1  \"Composite\"    \"nvme\" "), std::string::npos) << after.out;
  const auto unwatched = RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
  EXPECT_EQ(unwatched.out.find("source"), std::string::npos) << unwatched.out;
}

// The listing's "(pid N)" with the number left out, for texts to compare.
std::string WithoutPid(const std::string& text) {
  std::string without;
  std::size_t from = 0;
  for (std::size_t at = text.find("(pid "); at != std::string::npos; at = text.find("(pid ", from)) {
    const std::size_t end = text.find(')', at);
    if (end == std::string::npos) break;
    without.append(text, from, at - from).append("(pid N");
    from = end;
  }
  return without.append(text, from, std::string::npos);
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Beside a running bridge whose selection publishes a chip's power through
// any-kind, --list with no options (or with the bridge's own) shows that
// bridge as it is: from its own sources (the fixture tree, not this
// machine's), every slot it fills, the any-kind one too, with the values the
// plug-in answers (the lowest and highest it has seen). A selection file,
// or other sources, is a preview of what they would publish, and says so in
// its first line.
TEST_F(BridgeProcess, ListBesideARunningBridgeShowsItAsItIsOrPreviewsAnotherChoice) {
  MakeBoard();
  Set("hwmon/hwmon4/name", "zenpower\n");
  Set("hwmon/hwmon4/power1_input", "45100000\n");
  Set("hwmon/hwmon4/power1_label", "SVI2_P_Core\n");
  Set("hwmon/hwmon4/curr1_input", "-1250\n");
  const fs::path other = root_ / "other";
  bridgetest::SetFile(other / "hwmon0/name", "k10temp\n");
  bridgetest::SetFile(other / "hwmon0/temp1_input", "61000\n");
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), "V 4 \"CPU W\" zenpower SVI2_P_Core any-kind\n");
  const fs::path preview = root_ / "preview.txt";
  tooltest::WriteFile(preview.string(), "only\nT 5 Disk nvme Composite\n");
  BackgroundProcess bridge(BridgeArgs({"--select", HostPath(select.string())}), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const bridgetest::Macros seen = {
      {"MBMSENSORVAL", "4", "V"}, {"MBMSENSORVAL", "1", "T", "L"}, {"MBMSENSORVAL", "1", "T", "H"}};
  ASSERT_EQ(AskUntil(seen, "45.10\n45\n45\n"), "45.10\n45\n45\n");
  Set("hwmon/hwmon0/temp1_input", "52400\n");
  ASSERT_EQ(AskUntil(seen, "45.10\n45\n52\n"), "45.10\n45\n52\n");
  Set("hwmon/hwmon0/temp1_input", "50000\n");
  ASSERT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "50\n"), "50\n");

  const std::string asItIs = "# slots of the running bridge (pid N): what the plug-in shows now\n";
  const std::string power =
      "\nV 4  \"CPU W\"        \"zenpower\"   \"SVI2_P_Core\"    any-kind W # 45.100 45.100 45.100 W\n";
  const std::string package =
      "\nT 1  \"Package id 0\" \"coretemp\"   \"Package id 0\"   # 50.000 45.000 52.400 C\n";
  const struct {
    std::string what;
    std::vector<std::string> arguments;  // after the program
    std::string first;                   // the listing's first line
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {"no options",
       {"--list"},
       asItIs,
       {power, package, "\nC 1  \"cpu0\" "},
       {"\"SVI2_P_Core\"    any-kind W # 45.100 W, not published"}},
      {"the bridge's own options",
       BridgeArgs({"--list"}),
       asItIs,
       {power, package,
        "\n# V 3  \"curr1\"        \"zenpower\"   \"curr1\"          any-kind A # -1.250 A, not "
        "published: remove the \"# \" to publish it\n"},
       {}},
      {"a selection file",
       {"--select", HostPath(preview.string()), "--list"},
       "# a bridge runs (pid N); this is a preview of what " + HostPath(preview.string()) +
           " would publish over its sources, not what it shows\n",
       {"\nT 5  \"Disk\"         \"nvme\"       \"Composite\" ",
        "\n# T -  \"Package id 0\" \"coretemp\"   \"Package id 0\"   # 50.000 50.000 50.000 C (left out: the "
        "selection says only)\n"},
       {"CPU W"}},
      {"other sources",
       {"--hwmon", HostPath(other.string()), "--list"},
       "# a bridge runs (pid N); this is a preview of what these sources would publish, not what it shows\n",
       {"\nT 1  \"temp1\"        \"k10temp\" "},
       {"coretemp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = c.arguments;
    if (argv.front() != Bridge) argv.insert(argv.begin(), Bridge);
    const auto listed = RunProcess(argv);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const std::string out = WithoutPid(listed.out);
    EXPECT_TRUE(out.starts_with(c.first + "# KIND SLOT")) << out;
    for (const std::string& part : c.holds) EXPECT_TRUE(Holds(out, part)) << part << " in\n" << out;
    for (const std::string& part : c.lacks) EXPECT_FALSE(Holds(out, part)) << part << " in\n" << out;
  }
  // As it is, the listing is a selection file that keeps every slot the
  // bridge fills: given to a new bridge, each listed slot answers the same.
  const auto listed = RunProcess({Bridge, "--list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  StopAndWait(bridge);
  tooltest::WriteFile(select.string(), listed.out);
  BackgroundProcess again(BridgeArgs({"--select", HostPath(select.string())}), StopBridge);
  ASSERT_TRUE(again.Started());
  const bridgetest::Macros names = {{"MBMSENSORNAME", "4", "V"},
                                    {"MBMSENSORNAME", "1", "T"},
                                    {"MBMSENSORNAME", "3", "T"},
                                    {"MBMSENSORNAME", "1", "C"},
                                    {"MBMSENSORNAME", "3", "V"}};
  EXPECT_EQ(AskUntil(names, "CPU W\nPackage id 0\nComposite\ncpu0\n\n"),
            "CPU W\nPackage id 0\nComposite\ncpu0\n\n");
  StopAndWait(again);
}

// Eleven temperatures of one source and one of another: the ten slots of
// the kind are full, and the two left over are said, by the bridge at start
// and by --list beside it, with the same counts of readings per source, and
// by --list once it has stopped; a selection line chooses the eleventh.
TEST_F(BridgeProcess, EveryTemperatureThatFindsNoSlotIsSaidAndEveryCountAgrees) {
  Set("hwmon/hwmon0/name", "coretemp\n");
  for (int i = 1; i <= 11; ++i)
    Set("hwmon/hwmon0/temp" + std::to_string(i) + "_input", std::to_string(30 + i) + "000\n");
  Set("hwmon/hwmon0/fan1_input", "900\n");
  const std::string tree =
      R"({"id":0,"Text":"Sensor","Children":[{"id":1,"Text":"PC","Children":[{"id":2,"Text":"Board",)"
      R"("Children":[{"id":3,"Text":"Temperatures","Children":[{"id":4,"Text":"System","Min":"30.0 °C",)"
      R"("Value":"33.0 °C","Max":"40.0 °C","SensorId":"/lpc/0/temperature/0","Type":"Temperature",)"
      R"("Children":[]}]},{"id":5,"Text":"Fans","Children":[{"id":6,"Text":"Rear","Min":"800 RPM",)"
      R"("Value":"850 RPM","Max":"900 RPM","SensorId":"/lpc/0/fan/0","Type":"Fan","Children":[]}]}]}]}]})";
  testing_support::HttpServer server;
  server.Answer("/data.json", {testing_support::HttpReply::Behaviour::Length, 200, tree, "", ""});
  const std::vector<std::string> sources = {"--source", "hwmon=" + HostPath((root_ / "hwmon").string()),
                                            "--source", "lhm=" + server.Url("/data.json"),
                                            "--every",  "1000"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> argv = {Bridge};
    argv.insert(argv.end(), sources.begin(), sources.end());
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  const std::string counts = "# source hwmon: there, 11 readings\n# source lhm: there, 1 readings\n";
  const std::string unplaced = "2 temperatures found no slot";
  const std::string advice =
      " (ten of each kind): to choose which, save this listing (mbmbridge --list > FILE), "
      "edit it and start the bridge with --select FILE\n";

  BackgroundProcess bridge(with({}), StopBridge, ErrorFile());
  ASSERT_TRUE(bridge.Started());
  ASSERT_EQ(AskUntil({{"MBMSENSORNAME", "10", "T"}, {"MBMSENSORNAME", "2", "F"}}, "temp10\nRear\n"),
            "temp10\nRear\n");
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), "T 10 Eleventh coretemp temp11\n");
  const struct {
    std::string what;
    std::vector<std::string> argv;
    std::string head;  // what the listing starts with, before its heading
    std::string left;  // how the eleventh temperature's line ends
  } beside[] = {
      {"as it is",
       {Bridge, "--list"},
       "# slots of the running bridge (pid N): what the plug-in shows now\n" + counts +
           "# in the running bridge, " + unplaced + advice,
       "\"temp11\"         # 41.000 41.000 41.000 C (the running bridge shows it in no slot)\n"},
      {"a preview that chooses the eleventh", with({"--select", HostPath(select.string()), "--list"}),
       "# a bridge runs (pid N); this is a preview of what " + HostPath(select.string()) +
           " would publish, not what it shows\n" + counts + "# " + unplaced + advice,
       "\"temp10\"         # 40.000 40.000 40.000 C (no slot: the ten T slots are taken)\n"},
  };
  for (const auto& c : beside) {
    SCOPED_TRACE(c.what);
    const auto listed = RunProcess(c.argv);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::string out = WithoutPid(listed.out);
    EXPECT_TRUE(out.starts_with(c.head + "# KIND SLOT")) << out;
    EXPECT_TRUE(Holds(out, c.left)) << out;
    EXPECT_TRUE(Holds(out, "\"System\"         # 33.000 30.000 40.000 C (")) << out;
  }
  StopAndWait(bridge);
  EXPECT_TRUE(Holds(Said(),
                    "mbmbridge: hwmon there with 11 readings, lhm there with 1 readings; block published\n"
                    "mbmbridge: " +
                        unplaced + ": choose which with --list > FILE, edit, --select FILE\n"))
      << Said();

  const auto alone = RunProcess(with({"--list"}));
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_TRUE(alone.out.starts_with(counts + "# " + unplaced + advice + "# KIND SLOT")) << alone.out;
  EXPECT_TRUE(
      Holds(alone.out, "\"temp11\"         # 41.000 41.000 41.000 C (no slot: the ten T slots are taken)\n"))
      << alone.out;
}

// --source hwmon=HWMONDIR[,CPUFREQDIR] is --hwmon and --cpufreq: the same
// listing byte for byte, the same reason when there is nothing, the same
// answers; bad --source values get the usage.
TEST_F(BridgeProcess, TheSourceOptionReadsTheTreeAsTheOlderFlagsDo) {
  MakeBoard();
  const std::string hwmon = HostPath((root_ / "hwmon").string());
  const std::string cpu = HostPath((root_ / "cpu").string());
  const struct {
    std::vector<std::string> older, source;
  } pairs[] = {
      {{"--hwmon", hwmon, "--cpufreq", cpu}, {"--source", "hwmon=" + hwmon + "," + cpu}},
      {{"--hwmon", hwmon}, {"--source=hwmon=" + hwmon}},
      {{"--cpufreq", cpu}, {"--source", "hwmon=," + cpu}},
      {{"--hwmon", HostPath((root_ / "away").string())},
       {"--source", "hwmon=" + HostPath((root_ / "away").string())}},
  };
  for (const auto& pair : pairs) {
    std::vector<std::string> older = {Bridge, "--list"}, source = {Bridge, "--list"};
    older.insert(older.end(), pair.older.begin(), pair.older.end());
    source.insert(source.end(), pair.source.begin(), pair.source.end());
    const auto want = RunProcess(older);
    const auto got = RunProcess(source);
    EXPECT_EQ(got.exitCode, want.exitCode) << pair.source[1];
    EXPECT_EQ(got.out, want.out) << pair.source[1];
    EXPECT_EQ(got.err, want.err) << pair.source[1];
  }

  BackgroundProcess bridge({Bridge, "--source", "hwmon=" + hwmon + "," + cpu, "--every", "50"}, StopBridge);
  ASSERT_TRUE(bridge.Started());
  const std::vector<std::vector<std::string>> board = {
      {"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "2", "V"},
      {"MBMSENSORVAL", "1", "F"},  {"MBMSENSORVAL", "1", "C"}, {"MBMSENSORVAL", "3", "T"}};
  EXPECT_EQ(AskUntil(board, "Package id 0\n45\n-12.10\n1250\n3600\n39\n"),
            "Package id 0\n45\n-12.10\n1250\n3600\n39\n");
  StopAndWait(bridge);
}

// A chip's power and current, which the block has no kind for: --list
// shows them as comments after the tree's readings, and a selection line
// ending with any-kind publishes one in its number.
TEST_F(BridgeProcess, AChipsPowerIsPublishedOnlyWhereAnAnyKindLineChoosesIt) {
  MakeBoard();
  Set("hwmon/hwmon4/name", "zenpower\n");
  Set("hwmon/hwmon4/power1_input", "45100000\n");
  Set("hwmon/hwmon4/power1_label", "SVI2_P_Core\n");
  Set("hwmon/hwmon4/curr1_input", "-1250\n");
  auto result = RunProcess(BridgeArgs({"--list"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with(
      "C 1  \"cpu0\"         \"cpufreq\"    \"cpu0\"           # 3600 3600 3600 MHz\n"
      "# V 3  \"SVI2_P_Core\"  \"zenpower\"   \"SVI2_P_Core\"    any-kind W # 45.100 W, not published: "
      "remove the \"# \" to publish it\n"
      "# V 4  \"curr1\"        \"zenpower\"   \"curr1\"          any-kind A # -1.250 A, not published: "
      "remove the \"# \" to publish it\n"))
      << result.out;

  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), "V 4 \"CPU W\" zenpower SVI2_P_Core any-kind\n");
  BackgroundProcess bridge(BridgeArgs({"--select", HostPath(select.string())}), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const bridgetest::Macros power = {{"MBMSENSORNAME", "4", "V"}, {"MBMSENSORVAL", "4", "V"}};
  EXPECT_EQ(AskUntil(power, "CPU W\n45.10\n"), "CPU W\n45.10\n");
  Set("hwmon/hwmon4/power1_input", "61234000\n");
  EXPECT_EQ(AskUntil(power, "CPU W\n61.23\n"), "CPU W\n61.23\n");
  // Never in a free number: the readings of the tree fill theirs as before.
  EXPECT_EQ(Ask({{"MBMSENSORVAL", "2", "V"}, {"MBMSENSORNAME", "3", "V"}}), "-12.10\n\n");
  StopAndWait(bridge);
}

TEST_F(BridgeProcess, AListingOfTwoChipsOfOneNameIsASelectionFileThatKeepsEveryPlace) {
  MakeBoard();
  Set("hwmon/hwmon4/name", "nvme\n");
  Set("hwmon/hwmon4/temp1_input", "41000\n");
  Set("hwmon/hwmon4/temp1_label", "Composite\n");
  const auto first = RunProcess(BridgeArgs({"--list"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), first.out);
  const auto again = RunProcess(BridgeArgs({"--list", "--select", HostPath(select.string())}));
  EXPECT_EQ(again.exitCode, 0) << again.err << first.out;
  EXPECT_EQ(again.out, first.out);
}

TEST_F(BridgeProcess, CyclesEndCleanlyAndASecondBridgeIsRefused) {
  MakeBoard();
  auto result = RunProcess(BridgeArgs({"--cycles", "3"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(BlockAbsent());

  BackgroundProcess first(BridgeArgs(), StopBridge);
  ASSERT_TRUE(first.Started());
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
  // The second names the first, and how to stop it.
  result = RunProcess(BridgeArgs({"--cycles", "1"}));
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err, "mbmbridge: a bridge runs already (pid " + std::to_string(first.ProcessId()) +
                            "): mbmbridge --stop ends it\n");
  EXPECT_EQ(Ask({{"MBMSENSORVAL", "1", "T"}}), "45\n") << "the refused bridge took the first one's block";
  first.Interrupt(2);
  int exitCode = -1;
  EXPECT_TRUE(first.Wait(DeadlineMs, exitCode));
}

// A mistake on the command line is one line, "mbmbridge: what is wrong
// (see mbmbridge --help)", not the whole help; --help is the help.
TEST_F(BridgeProcess, AUsageMistakeIsOneLineThatSaysWhereTheHelpIs) {
  const std::string hwmon = HostPath((root_ / "hwmon").string());
  const struct {
    std::vector<std::string> arguments;
    std::string wrong;
  } cases[] = {
      {{"--every", "5"}, "--every needs a number of milliseconds from 10 to 3600000"},
      {{"--every", "1s"}, "--every needs a number"},
      {{"--every"}, "--every needs a number"},
      {{"--cycles", "0"}, "--cycles needs a number of cycles, 1 or more"},
      {{"--hwmon"}, "--hwmon needs a folder"},
      {{"--hwmon="}, "--hwmon needs a folder"},
      {{"--select", ""}, "--select needs a file"},
      {{"--bogus"}, "unknown argument \"--bogus\""},
      {{"extra"}, "unknown argument \"extra\""},
      {{"--source"}, "--source needs a NAME[=ARG]"},
      {{"--source", ""}, "--source needs a NAME[=ARG]"},
      {{"--source", "bogus"}, "unknown source \"bogus\""},
      {{"--source", "auto=x"}, "--source auto takes no ARG"},
      {{"--source", "hwmon="}, "--source hwmon=HWMONDIR[,CPUFREQDIR] needs a folder"},
      {{"--source", "hwmon=" + hwmon, "--source", "hwmon=" + hwmon}, "source hwmon is chosen twice"},
      {{"--source", "hwmon=" + hwmon, "--hwmon", hwmon}, "source hwmon is chosen twice"},
#ifdef _WIN32
      {{"--hwinfo", "--hwmon", "x"}, "--hwinfo reads no folders"},
      {{"--source", "hwinfo=x"}, "--source hwinfo takes no ARG"},
#else
      {{"--hwinfo"}, "--hwinfo: HWiNFO's shared memory exists only on Windows"},
      {{"--source", "hwinfo"}, "source hwinfo is not there on this platform"},
#endif
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {Bridge};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = RunProcess(argv);
    SCOPED_TRACE(result.err);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("mbmbridge: " + c.wrong));
    EXPECT_TRUE(result.err.ends_with(" (see mbmbridge --help)\n"));
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
  }
  const auto help = RunProcess({Bridge, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--select FILE"), std::string::npos);
}

// Without folders the hwmon source reads the system's trees: natively /sys,
// under Wine Linux's /sys through Wine's drive, where `auto` (the default
// there) reads them too. The tests' build of the bridge has those trees
// under a folder of the tests'.
TEST_F(BridgeProcess, WithoutFoldersHwmonReadsTheSystemsTrees) {
  const fs::path system = HostPath(BRIDGETEST_SYSTEM_ROOT);
  const std::string rooted = BRIDGETEST_MBMBRIDGE_ROOTED;
  fs::remove_all(system);
  bridgetest::SetFile(system / "sys/class/hwmon/hwmon0/name", "coretemp\n");
  bridgetest::SetFile(system / "sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  bridgetest::SetFile(system / "sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  bridgetest::SetFile(system / "sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n");
#ifdef _WIN32
  constexpr bool UnderWine = true;  // where the default is auto
#else
  constexpr bool UnderWine = false;  // where the default is hwmon alone
#endif
  // auto reads hwmon beside other sources (nvml, on Linux too).
  const struct {
    std::vector<std::string> more;
    bool several;
  } runs[] = {{{"--source", "hwmon"}, false}, {{"--source", "auto"}, true}, {{}, UnderWine}};
  for (const auto& run : runs) {
    std::vector<std::string> argv = {rooted, "--list"};
    argv.insert(argv.end(), run.more.begin(), run.more.end());
    const auto listed = RunProcess(argv);
    SCOPED_TRACE(run.more.empty() ? "the default" : run.more[1]);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::string source = run.several ? "hwmon:" : "";
    if (run.several) {
      EXPECT_NE(listed.out.find("# source hwmon: there, 2 readings\n"), std::string::npos) << listed.out;
    }
    EXPECT_NE(listed.out.find("\nT 1  \"Package id 0\" \"" + source + "coretemp\""), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("\nC 1  \"cpu0\"         \"" + source + "cpufreq\""), std::string::npos)
        << listed.out;
  }
  BackgroundProcess bridge({rooted, "--source", "hwmon", "--every", "50"}, {rooted, "--stop"});
  ASSERT_TRUE(bridge.Started());
  EXPECT_EQ(AskUntil({{"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "1", "C"}},
                     "Package id 0\n45\n3600\n"),
            "Package id 0\n45\n3600\n");
  StopAndWait(bridge);
  fs::remove_all(system);
}

// The lines a bridge says at start and on each change are short: those of
// its sources that are there, and one line naming those that are not; why
// each is not, with what to check, is in the log (and --list). While all
// of them are gone, watch says that the bridge runs and none of its
// sources is there, not that no bridge runs.
TEST_F(BridgeProcess, TheBridgeSaysItsSourcesInShortLinesAndWatchKnowsItWithoutThem) {
  MakeBoard();
  const testing_support::RefusingPort refusing;
  const std::string lhm = "lhm=http://127.0.0.1:" + std::to_string(refusing.port) + "/data.json";
  const fs::path log = root_ / "bridge.log";
  BackgroundProcess bridge({Bridge, "--source", "hwmon=" + HostPath((root_ / "hwmon").string()), "--source",
                            lhm, "--every", "50", "--log", HostPath(log.string())},
                           StopBridge, ErrorFile());
  ASSERT_TRUE(bridge.Started());
  ASSERT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
  const auto said = [&] { return Lines(Said()); };
  for (int i = 0; i < 200 && said().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(said(), (std::vector<std::string>{"mbmbridge: hwmon there with 6 readings; block published",
                                              "mbmbridge: not there: lhm (see mbmbridge --list)"}))
      << Said();
  const std::string logged = FileText(log);
  EXPECT_NE(logged.find("mbmbridge: lhm not there: nothing listens on 127.0.0.1:" +
                        std::to_string(refusing.port) + ": is LibreHardwareMonitor"),
            std::string::npos)
      << logged;

  // Every chip goes: the block goes, and watch knows the bridge that runs.
  for (const char* chip : {"hwmon/hwmon0", "hwmon/hwmon1", "hwmon/hwmon3"}) Away(chip);
  ASSERT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "---\n"), "---\n");
  const auto watched = RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
  EXPECT_EQ(watched.exitCode, 0) << watched.err;
  EXPECT_TRUE(watched.out.starts_with("no sensor block: mbmbridge (pid ")) << watched.out;
  EXPECT_NE(watched.out.find(") runs, but none of its sources is there (mbmbridge --list tells why)\n"),
            std::string::npos)
      << watched.out;
  EXPECT_NE(Said().find("mbmbridge: no source there: hwmon, lhm (see mbmbridge --list); no block\n"),
            std::string::npos)
      << Said();
  for (const std::string& line : said()) EXPECT_LE(line.size(), 100u) << line;
  StopAndWait(bridge);

  // With no bridge, watch says what it said before.
  const auto after = RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
  EXPECT_TRUE(after.out.starts_with("no sensor block: is the monitor or mbmbridge running")) << after.out;
}

#ifdef _WIN32
// `mbmbridge --list > FILE` in PowerShell 5 writes UTF-16 with CR LF: the
// bridge's UTF-8 bytes, each read as a character of the console's code
// page. Read back as the selection, that file chooses what the listing
// lists, names outside ASCII too; so does the listing as Notepad saves it
// in "Unicode" (UTF-16 of the characters themselves).
TEST_F(BridgeProcess, AListingPowerShellOrNotepadWroteIsReadBackAsTheSelection) {
  MakeBoard();
  Set("hwmon/hwmon1/fan2_label",
      "L\xC3\xBC"
      "fter \xC2\xB0\n");  // "Lüfter °" in UTF-8
  const auto listed = RunProcess(BridgeArgs({"--list"}));
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  ASSERT_NE(listed.out.find("\"L\xC3\xBC"
                            "fter \xC2\xB0\""),
            std::string::npos)
      << listed.out;
  std::string lines;  // as PowerShell ends them
  for (const char c : listed.out) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto utf16 = [](UINT codePage, const std::string& bytes) {
    const int size =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    std::string file = "\xFF\xFE";
    for (const wchar_t unit : wide) {
      file += static_cast<char>(unit & 0xFF);
      file += static_cast<char>((unit >> 8) & 0xFF);
    }
    return file;
  };
  UINT console = GetConsoleOutputCP();
  if (console == 0) console = GetOEMCP();
  ASSERT_NE(utf16(console, lines), utf16(CP_UTF8, lines)) << "the console's code page is UTF-8 itself";
  const fs::path select = root_ / "select.txt";
  for (const auto& [what, file] :
       {std::pair{"PowerShell", utf16(console, lines)}, std::pair{"Notepad", utf16(CP_UTF8, lines)}}) {
    SCOPED_TRACE(what);
    tooltest::WriteFile(select.string(), file);
    const auto again = RunProcess(BridgeArgs({"--list", "--select", HostPath(select.string())}));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, listed.out);
  }
}
#endif

// --help names each option once: each in the usage line (or a command line
// of its own) and once where it is told, each source once, and each reason
// auto leaves a source out once.
TEST_F(BridgeProcess, TheHelpTellsEveryOptionOnce) {
  const auto help = RunProcess({Bridge, "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const std::vector<std::string> lines = Lines(help.out);
  std::string usage;  // the usage line and the commands after it
  std::size_t at = 0;
  for (; at < lines.size() && !lines[at].empty(); ++at) usage += lines[at] + "\n";
  ASSERT_TRUE(usage.starts_with("usage: mbmbridge ")) << usage;
  std::map<std::string, int> told;  // option -> lines that begin with it
  for (std::size_t i = at; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.starts_with("  --")) continue;
    const std::string option = line.substr(2, line.find_first_of(" =", 2) - 2);
    if (option != "--source") ++told[option];  // --source NAME and --source auto
  }
  for (const std::string option : {"--every", "--select", "--list", "--replace", "--cycles", "--log",
                                   "--no-log", "--hwmon", "--cpufreq"}) {
    EXPECT_EQ(told[option], 1) << option << " in\n" << help.out;
  }
  for (const auto& [option, count] : told) {
    EXPECT_EQ(count, 1) << option;
    if (option != "--hwmon" && option != "--cpufreq" && option != "--hwinfo") {
      EXPECT_NE(usage.find(option), std::string::npos) << option << " is not in the usage line\n" << usage;
    }
  }
  EXPECT_NE(usage.find("[--source NAME[=ARG]]..."), std::string::npos) << usage;
#ifdef _WIN32
  EXPECT_NE(usage.find("mbmbridge --stop"), std::string::npos) << usage;
#endif
  // The sources' lines: four blanks and the source's option.
  std::map<std::string, int> sources;
  for (const std::string& line : lines) {
    if (line.starts_with("    ") && line.size() > 4 && line[4] != ' ')
      ++sources[line.substr(4, line.find(' ', 4))];
  }
  EXPECT_EQ(sources.count("hwmon[=HWMONDIR[,CPUFREQDIR]]"), 1u) << help.out;
  for (const auto& [source, count] : sources) EXPECT_EQ(count, 1) << source;
  // One reason per source at most: the descriptor's or the plain one.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find("(not read by auto") != std::string::npos) {
      EXPECT_EQ(lines[i + 1].find("(not read by auto"), std::string::npos) << lines[i];
    }
  }
}

#ifdef _WIN32
// One --stop ends every bridge of the session, the one publishing and one
// still waiting for its source, and answers only once they have ended and
// their block is gone, even while a reader keeps the withdrawn block open:
// a bridge started right after it publishes.
TEST_F(BridgeProcess, StopEndsEveryBridgeAndWaitsUntilTheBlockIsGone) {
  MakeBoard();
  BackgroundProcess publishing(BridgeArgs(), StopBridge, ErrorFile());
  BackgroundProcess waiting({Bridge, "--hwmon", HostPath((root_ / "none").string()), "--every", "50"},
                            StopBridge);
  ASSERT_TRUE(publishing.Started());
  ASSERT_TRUE(waiting.Started());
  ASSERT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");

  constexpr auto HeldFor = std::chrono::milliseconds(700);
  tooltest::PipedChild reader({TOOLTEST_BLOCKPROBE, "hold"});
  ASSERT_EQ(reader.ReadLine(), "held");
  std::thread letGo([&] {
    std::this_thread::sleep_for(HeldFor);
    reader.CloseInputAndWait();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto stop = RunProcess(StopBridge);
  const auto took = std::chrono::steady_clock::now() - start;
  letGo.join();
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, "mbmbridge: stopped 2 bridges\n");
  EXPECT_GE(took, HeldFor - std::chrono::milliseconds(100)) << "--stop did not wait for the block";
  EXPECT_TRUE(BlockAbsent());
  for (BackgroundProcess* bridge : {&publishing, &waiting}) {
    int exitCode = -1;
    ASSERT_TRUE(bridge->Wait(0, exitCode)) << "--stop answered before every bridge had ended";
    EXPECT_EQ(exitCode, 0);
  }
  // A headless start says nothing of the end of the session.
  EXPECT_EQ(Said().find("no window"), std::string::npos) << Said();

  BackgroundProcess next(BridgeArgs(), StopBridge);
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
  int exitCode = -1;
  EXPECT_FALSE(next.Wait(0, exitCode)) << "the next bridge ended with " << exitCode;
  EXPECT_EQ(RunProcess(StopBridge).out, "mbmbridge: stopped the bridge\n");
}

// The block's name is held when the source returns, by another publisher's
// block or by a reader that still has the withdrawn one open: the bridge says
// so once, goes on, and publishes as soon as the name is free.
TEST_F(BridgeProcess, ANameHeldWhenTheSourceReturnsIsWaitedOut) {
  MakeBoard();
  tooltest::WriteFile((root_ / "other.txt").string(), "T Other 77 0 100\n");
  struct Holder {
    const char* what;
    std::vector<std::string> argv;
    bool beforeWithdrawal;  // opens the bridge's block rather than making its own
    const char* shows;      // what the plug-in reads meanwhile: the holder's block, or the old one
  };
  const Holder holders[] = {
      {"mbmpublish", {TOOLTEST_MBMPUBLISH, HostPath((root_ / "other.txt").string())}, false, "77\n"},
      {"a reader", {TOOLTEST_BLOCKPROBE, "hold"}, true, "45\n"},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    Set("hwmon/hwmon0/temp1_input", "45000\n");
    BackgroundProcess bridge(BridgeArgs(), StopBridge, ErrorFile());
    ASSERT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
    std::unique_ptr<tooltest::PipedChild> holding;
    auto hold = [&] {
      holding = std::make_unique<tooltest::PipedChild>(holder.argv);
      ASSERT_EQ(holding->ReadLine(), holder.beforeWithdrawal ? "held" : "ready");
    };
    if (holder.beforeWithdrawal) hold();
    // The chip of T 1 goes last: a round between two of these moves still
    // has it, so the block withdrawn at the end still shows its 45.
    for (const char* chip : {"cpu/cpu0", "hwmon/hwmon3", "hwmon/hwmon1", "hwmon/hwmon0"}) Away(chip);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    while (Said().find("no block") == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!holder.beforeWithdrawal) {
      ASSERT_TRUE(BlockAbsent());
      hold();
    }
    Set("away/hwmon0/temp1_input", "52000\n");
    for (const char* chip : {"hwmon/hwmon0", "hwmon/hwmon1", "hwmon/hwmon3", "cpu/cpu0"}) Back(chip);
    // Some rounds with the name held: the bridge goes on and leaves it alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int exitCode = -1;
    ASSERT_FALSE(bridge.Wait(0, exitCode)) << "the bridge ended with " << exitCode << ":\n" << Said();
    EXPECT_EQ(Ask({{"MBMSENSORVAL", "1", "T"}}), holder.shows);
    EXPECT_EQ(holding->CloseInputAndWait(), 0);
    EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "52\n"), "52\n");

    EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
    ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::string said = Said();
    EXPECT_EQ(Count(said,
                    "cannot publish: a sensor block $M$B$M$5$S$D$ exists already (another publisher or "
                    "monitor running?); trying again each round\n"),
              1u)
        << said;
    EXPECT_EQ(Count(said, "block published\n"), 2u) << said;
  }
}
#endif

// The block a publisher leaves when it cannot clean up: a second bridge
// finds its owner gone and takes the name over.
TEST_F(BridgeProcess, ABlockOfAKilledBridgeIsReplacedAndALiveOneNever) {
  MakeBoard();
  BackgroundProcess first(BridgeArgs(), StopBridge);
  ASSERT_TRUE(first.Started());
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");

  // A live block is refused, --replace or not, with the same words.
  const auto plain = RunProcess(BridgeArgs({"--cycles", "1"}));
  const auto replacing = RunProcess(BridgeArgs({"--replace", "--cycles", "1"}));
  EXPECT_EQ(plain.exitCode, 4);
  EXPECT_EQ(replacing.exitCode, 4);
  EXPECT_NE(replacing.err.find("a bridge runs already (pid "), std::string::npos) << replacing.err;
  EXPECT_EQ(replacing.err, plain.err);
  Set("hwmon/hwmon0/temp1_input", "46000\n");
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "46\n"), "46\n") << "the first bridge lost its block";

#ifndef _WIN32
  first.Interrupt(SIGKILL);
  int exitCode = -1;
  ASSERT_TRUE(first.Wait(DeadlineMs, exitCode));
  EXPECT_FALSE(BlockAbsent()) << "a killed bridge cannot remove its block";
  Set("hwmon/hwmon0/temp1_input", "47000\n");
  const auto next = RunProcess(BridgeArgs({"--cycles", "2"}));
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.err.find("mbmbridge: removed the existing block /$M$B$M$5$S$D$\n"), std::string::npos)
      << next.err;
#else
  first.Interrupt(2);
  int exitCode = -1;
  EXPECT_TRUE(first.Wait(DeadlineMs, exitCode));
#endif
}

// Chips that hwmon numbers anew under a running bridge (a driver loaded
// again) keep their readings in their slots: the drive stays T 3.
TEST_F(BridgeProcess, ChipsNumberedAnewKeepTheirSlots) {
  MakeBoard();
#ifndef _WIN32
  // As in sysfs, each chip's device link says which device it is.
  for (const char* device : {"coretemp.0", "nct6775.656", "nvme0"})
    Set(std::string("devices/") + device + "/uevent", "\n");
  fs::create_directory_symlink("../../devices/coretemp.0", root_ / "hwmon/hwmon0/device");
  fs::create_directory_symlink("../../devices/nct6775.656", root_ / "hwmon/hwmon1/device");
  fs::create_directory_symlink("../../devices/nvme0", root_ / "hwmon/hwmon3/device");
#else
  // Wine shows sysfs's device links as the folders they lead to; a chip's
  // device folder moves with it when hwmon numbers it anew.
  for (const char* chip : {"hwmon0", "hwmon1", "hwmon3"})
    fs::create_directory(root_ / "hwmon" / chip / "device");
#endif
  BackgroundProcess bridge(BridgeArgs(), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const std::vector<std::vector<std::string>> temperatures = {
      {"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORNAME", "2", "T"},
      {"MBMSENSORNAME", "3", "T"}, {"MBMSENSORVAL", "3", "T"}, {"MBMSENSORNAME", "4", "T"},
      {"MBMSENSORVAL", "1", "V"}};
  const std::string expected = "Package id 0\n45\ntemp2\nComposite\n39\n\n1.23\n";
  ASSERT_EQ(AskUntil(temperatures, expected), expected);

  // nvme 3 -> 2, coretemp 0 -> 5, nct6798 1 -> 0.
  bridgetest::MoveEntry(root_ / "hwmon/hwmon3", root_ / "hwmon/hwmon2");
  bridgetest::MoveEntry(root_ / "hwmon/hwmon0", root_ / "hwmon/hwmon5");
  bridgetest::MoveEntry(root_ / "hwmon/hwmon1", root_ / "hwmon/hwmon0");
  Set("hwmon/hwmon2/temp1_input", "41000\n");
  const std::string moved = "Package id 0\n45\ntemp2\nComposite\n41\n\n1.23\n";
  EXPECT_EQ(AskUntil(temperatures, moved), moved);
}

// Two drives (two chips named nvme): --list gives them distinct devices, its
// output is a selection file the bridge takes, and the second drive can be
// chosen by its device.
TEST_F(BridgeProcess, TwoChipsOfOneNameCanEachBeChosen) {
  MakeBoard();
  Set("hwmon/hwmon4/name", "nvme\n");
  Set("hwmon/hwmon4/temp1_input", "51000\n");
  Set("hwmon/hwmon4/temp1_label", "Composite\n");
  auto result = RunProcess(BridgeArgs({"--list"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("T 3  \"Composite\"    \"nvme\"       \"Composite\"      # 38.850"),
            std::string::npos)
      << result.out;
  // Their equal labels get names a host can tell apart.
  EXPECT_NE(result.out.find("T 4  \"Composite #2\" \"nvme#2\"     \"Composite\"      # 51.000"),
            std::string::npos)
      << result.out;
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(), result.out);
  result = RunProcess(BridgeArgs({"--list", "--select", HostPath(select.string())}));
  EXPECT_EQ(result.exitCode, 0) << result.err;

  tooltest::WriteFile(select.string(), "T 1 Second \"nvme#2\" Composite\nT 2 First nvme Composite\nonly\n");
  BackgroundProcess bridge(BridgeArgs({"--select", HostPath(select.string())}), StopBridge);
  ASSERT_TRUE(bridge.Started());
  const std::vector<std::vector<std::string>> drives = {{"MBMSENSORNAME", "1", "T"},
                                                        {"MBMSENSORVAL", "1", "T"},
                                                        {"MBMSENSORNAME", "2", "T"},
                                                        {"MBMSENSORVAL", "2", "T"}};
  EXPECT_EQ(AskUntil(drives, "Second\n51\nFirst\n39\n"), "Second\n51\nFirst\n39\n");
}

// A chip whose inputs all fail to read is a source not there: --list says
// why, with what to check, and ends with 6, and the plug-in shows "---", not
// zeros.
TEST_F(BridgeProcess, ChipsWithNoReadableInputsAreNoSource) {
  Set("hwmon/hwmon0/name", "acpi_fan\n");
  Set("hwmon/hwmon0/fan1_target", "0\n");
  auto result = RunProcess({Bridge, "--hwmon", HostPath((root_ / "hwmon").string()), "--list"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.err,
            "mbmbridge: source not there: no readable inputs in " +
                HostPath((root_ / "hwmon" / "hwmon0").string()) +
                ": is the folder the hwmon tree (/sys/class/hwmon), with the sensor chips' drivers "
                "loaded?\n");
  BackgroundProcess bridge({Bridge, "--hwmon", HostPath((root_ / "hwmon").string()), "--every", "50"},
                           StopBridge);
  ASSERT_TRUE(bridge.Started());
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "F"}}, "---\n"), "---\n");
  EXPECT_TRUE(BlockAbsent());
  Set("hwmon/hwmon0/fan1_input", "700\n");
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "F"}}, "700\n"), "700\n");
}

#ifndef _WIN32
// FIFOs in the tree (as a chip's name, an input, a clock, a chip) hold no
// round up: --list ends at once without those readings, and the running
// bridge publishes the others and stops at the first signal.
TEST_F(BridgeProcess, FifosInTheTreeHoldNothingUp) {
  MakeBoard();
  for (const char* path : {"hwmon/hwmon1/name", "hwmon/hwmon1/in0_input", "hwmon/hwmon0/temp2_input",
                           "hwmon/hwmon5", "cpu/cpu1/cpufreq/scaling_cur_freq"}) {
    fs::create_directories((root_ / path).parent_path());
    fs::remove(root_ / path);
    ASSERT_EQ(mkfifo((root_ / path).c_str(), 0600), 0) << path;
  }
  {
    BackgroundProcess list(BridgeArgs({"--list"}));
    ASSERT_TRUE(list.Started());
    int exitCode = -1;
    ASSERT_TRUE(list.Wait(DeadlineMs, exitCode)) << "--list hangs on a FIFO";
    EXPECT_EQ(exitCode, 0);
  }
  const auto result = RunProcess(BridgeArgs({"--list"}));
  EXPECT_EQ(result.out,
            "# KIND SLOT NAME           DEVICE       LABEL            # CURRENT LOW HIGH\n"
            "T 1  \"Package id 0\" \"coretemp\"   \"Package id 0\"   # 45.000 45.000 45.000 C\n"
            "V 1  \"-12V\"         \"hwmon1\"     \"-12V\"           # -12.096 -12.096 -12.096 V\n"
            "F 1  \"fan2\"         \"hwmon1\"     \"fan2\"           # 1250 1250 1250 RPM\n"
            "T 2  \"Composite\"    \"nvme\"       \"Composite\"      # 38.850 38.850 38.850 C\n"
            "C 1  \"cpu0\"         \"cpufreq\"    \"cpu0\"           # 3600 3600 3600 MHz\n");

  BackgroundProcess bridge(BridgeArgs(), StopBridge);
  ASSERT_TRUE(bridge.Started());
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "2", "T"}}, "45\n39\n"), "45\n39\n");
  Set("hwmon/hwmon0/temp1_input", "47000\n");
  EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "47\n"), "47\n");
  bridge.Interrupt(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
  EXPECT_EQ(exitCode, 128 + SIGTERM);
}

TEST_F(BridgeProcess, EveryStopSignalRemovesTheBlock) {
  MakeBoard();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                           SIGPROF, SIGRTMIN + 1}) {
    BackgroundProcess bridge(BridgeArgs(), StopBridge);
    ASSERT_TRUE(bridge.Started());
    EXPECT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
    bridge.Interrupt(signal);
    int exitCode = -1;
    ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
    EXPECT_EQ(exitCode, 128 + signal);
    EXPECT_TRUE(BlockAbsent()) << "signal " << signal;
  }
}

// Every publication, counted from inside a host that asks all the time: the
// block appears filled, never with zeros and empty names first.
TEST_F(BridgeProcess, APublishedBlockIsNeverSeenBeforeItIsFilled) {
  Set("hwmon/hwmon0/name", "coretemp\n");
  Set("hwmon/hwmon0/temp1_input", "45000\n");
  testing_support::LoadedPlugin plugin{BRIDGETEST_PLUGIN};
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  testing_support::TestProvider params{"1", "T"};
  testing_support::TestProvider result;
  // Bridges one after the other over a tree that stays as it is, each
  // publishing the block once, for three rounds.
  std::atomic<bool> done{false};
  std::atomic<int> failedBridges{0};
  std::thread bridges([&] {
    for (int i = 0; i < 40; ++i) {
      if (RunProcess(BridgeArgs({"--every", "10", "--cycles", "3"})).exitCode != 0) ++failedBridges;
    }
    done = true;
  });
  long present = 0, absent = 0, publications = 0;
  std::map<std::string, long> others;
  bool wasPresent = false;
  while (!done) {
    plugin.exports().execMacro("MBMSENSORVAL", 12, &result, &params);
    const std::string answer(result.Result());
    if (answer == "45") {
      ++present;
      if (!wasPresent) ++publications;
    } else if (answer == "---") {
      ++absent;
    } else {
      ++others[answer];
    }
    wasPresent = answer == "45";
  }
  bridges.join();
  EXPECT_EQ(failedBridges, 0);
  std::string seen;
  for (const auto& [answer, count] : others)
    seen += "\"" + answer + "\" " + std::to_string(count) + " times; ";
  EXPECT_TRUE(others.empty()) << seen << present << " right answers over " << publications << " publications";
  // Enough publications seen to mean something; a loaded machine of two
  // cores lets the host miss some of the short-lived ones.
  EXPECT_GE(publications, 10) << present << " present, " << absent << " absent";
}

// A /dev/shm of five pages in a mount namespace of the test's own, full:
// the plug-in reads a block with no memory behind it without a fault, and
// the bridge waits out the want of space, saying so once, and publishes as
// soon as there is room. It says too that --stop cannot reach it: its mark
// found no room either.
TEST_F(BridgeProcess, AFullShmIsWaitedOutAndFaultsNoReader) {
  if (RunProcess({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/true"}).exitCode != 0) {
    GTEST_SKIP() << "no user namespaces here";
  }
  MakeBoard();
  const std::string log = (root_ / "bridge.err").string();
  const auto result = RunProcess(
      {"/usr/bin/env", "TBPHOST=" + std::string(TOOLTEST_TBPHOST), "PLUGIN=" + Plugin, "BRIDGE=" + Bridge,
       "HWMON=" + (root_ / "hwmon").string(), "CPU=" + (root_ / "cpu").string(), "LOG=" + log,
       "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", BRIDGETEST_FULL_SHM});
  EXPECT_EQ(result.out, "sparse block: 0 0\nbridge running\nwith room: 45\nbridge: 143\n") << result.err;
  std::ifstream file(log, std::ios::binary);
  const std::string said{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(said,
            "mbmbridge: --stop cannot reach this bridge: no space in /dev/shm\n"
            "mbmbridge: cannot publish: no space in /dev/shm; trying again each round\n"
            "mbmbridge: source there with 7 readings; block published\n");
}
#endif

// The log: the start with the arguments as given, every line the bridge
// says on stderr in the same words (the source there, gone with the reason,
// back), and the stop with its cause; each line stamped.
TEST_F(BridgeProcess, TheLogHasTheStartWhatTheBridgeSaysAndTheStop) {
  Set("hwmon/hwmon0/name", "coretemp\n");
  Set("hwmon/hwmon0/temp1_input", "45000\n");
  const std::vector<std::string> argv = BridgeArgs();
  BackgroundProcess bridge(argv, StopBridge, ErrorFile());
  ASSERT_TRUE(bridge.Started());
  const std::vector<std::vector<std::string>> temp1 = {{"MBMSENSORVAL", "1", "T"}};
  ASSERT_EQ(AskUntil(temp1, "45\n"), "45\n");
  Away("hwmon/hwmon0");
  ASSERT_EQ(AskUntil(temp1, "---\n"), "---\n");
  // Rounds of a source not there: its reason and what to check are said once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Back("hwmon/hwmon0");
  ASSERT_EQ(AskUntil(temp1, "45\n"), "45\n");
#ifndef _WIN32
  bridge.Interrupt(SIGTERM);
  const std::string cause = "SIGTERM";
#else
  EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
  const std::string cause = "--stop";
#endif
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));

  const std::string there = "mbmbridge: source there with 1 readings; block published";
  // Why the source was not there depends on the moment the round met the
  // chip's folder leaving: gone already ("no hwmon chips in ..."), or still
  // listed with its files gone ("no readable inputs in ..."). Either way the
  // log must hold the very lines said.
  std::vector<std::string> said = Lines(Said());
#ifdef _WIN32
  // Stopped by --stop, the console bridge says so last; the log has it as
  // its stop line.
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "mbmbridge: stopped by mbmbridge --stop");
  said.pop_back();
#endif
  ASSERT_EQ(said.size(), 3u) << Said();
  EXPECT_EQ(said[0], there);
  EXPECT_TRUE(said[1].starts_with("mbmbridge: source not there (no ") &&
              said[1].ends_with(": is the folder the hwmon tree (/sys/class/hwmon), with the sensor chips' "
                                "drivers loaded?); no block"))
      << said[1];
  EXPECT_EQ(said[2], there);
  std::vector<std::string> logged = LogLines(DefaultLog());
#ifdef _WIN32
  // Under Wine every program runs elevated, which the log alone says
  // (tests/bridge/SessionE2eTest.cpp).
  std::erase(logged, "mbmbridge: runs elevated (as administrator); your hosts read its block all the same");
#endif
  ASSERT_EQ(logged.size(), said.size() + 2) << FileText(DefaultLog());
  std::string arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) arguments += " " + argv[i];
  EXPECT_TRUE(logged.front().starts_with("mbmbridge: start: ")) << logged.front();
  EXPECT_TRUE(logged.front().ends_with(arguments)) << logged.front();
  EXPECT_EQ(logged.back(), "mbmbridge: stop: " + cause);
  EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end() - 1), said);
}

// --log FILE writes there, --no-log and the runs that only answer nowhere;
// a bridge that cannot start logs why. A log that cannot be written is said
// once and the bridge runs on.
TEST_F(BridgeProcess, TheLogGoesWhereTheOptionsSay) {
  MakeBoard();
  const fs::path mine = root_ / "mine.log";
  struct Case {
    std::vector<std::string> more;
    fs::path log;  // empty: none at all
    std::string last;
  };
  const std::vector<Case> cases = {
      {{"--cycles", "2"}, DefaultLog(), "mbmbridge: stop: 2 cycles done"},
      {{"--cycles", "1", "--log", HostPath(mine.string())}, mine, "mbmbridge: stop: 1 cycle done"},
      {{"--log", HostPath(mine.string()), "--no-log", "--cycles", "1"}, {}, ""},
      {{"--list"}, {}, ""},
      {{"--help"}, {}, ""},
      {{"--every", "5"}, DefaultLog(), "mbmbridge: stop: error, exit 2"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.more.front());
    fs::remove_all(State());
    fs::remove(mine);
    const auto result = RunProcess(BridgeArgs(each.more));
    EXPECT_EQ(fs::exists(DefaultLog()), each.log == DefaultLog());
    EXPECT_EQ(fs::exists(mine), each.log == mine);
    if (each.log.empty()) {
      EXPECT_FALSE(fs::exists(State()));
      continue;
    }
    const std::vector<std::string> logged = LogLines(each.log);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), each.last) << result.err;
  }

  const std::string folder = HostPath((root_ / "hwmon").string());
  const auto unwritable = RunProcess(BridgeArgs({"--cycles", "3", "--log", folder}));
  EXPECT_EQ(unwritable.exitCode, 0);
  const std::string noLog = "mbmbridge: no log: " + folder + ": cannot open it: ";
  EXPECT_TRUE(unwritable.err.starts_with(noLog)) << unwritable.err;
  EXPECT_EQ(Lines(unwritable.err).size(), 2u) << unwritable.err;
  EXPECT_TRUE(unwritable.err.ends_with("\nmbmbridge: source there with 7 readings; block published\n"))
      << unwritable.err;
}

// Every way a bridge fails to start ends the same: what is wrong is said on
// stderr and logged, then the log's stop line with the exit code, whether
// the mistake is in the options, in an auth file named by them, in the
// selection file's form or in a line checked only against the first
// readings. A password in a URL is in no file the bridge writes and in
// nothing it says, and the log is its owner's alone.
TEST_F(BridgeProcess, EveryFailureToStartIsSaidAndLoggedWithItsStopLine) {
  MakeBoard();
  const std::string late = HostPath((root_ / "late.txt").string());
  tooltest::WriteFile((root_ / "late.txt").string(), "F 1 CPU coretemp \"Package id 0\"\n");
  const std::string missing = HostPath((root_ / "none.txt").string());
  struct Case {
    std::vector<std::string> more;
    int exitCode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--source", "lhm=http://bob:hunter2@127.0.0.1:1/data.json"},
       2,
       "mbmbridge: lhm: credentials do not go in the URL: name a file with auth=FILE (see mbmbridge --help)"},
      {{"--sourc=lhm=http://bob:hunter2@pc"},
       2,
       "mbmbridge: unknown argument \"--sourc=lhm=http://***@pc\" (see mbmbridge --help)"},
      {{"--source", "lhm=,auth=" + missing},
       2,
       "mbmbridge: lhm: cannot read auth file " + missing +
           ": No such file or directory (see mbmbridge --help)"},
      {{"--select", late},
       3,
       "mbmbridge: " + late +
           ":1: coretemp / \"Package id 0\" is a temperature, not a fan; end the line with any-kind to "
           "want it"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.error);
    fs::remove_all(State());
    const auto result = RunProcess(BridgeArgs(each.more));
    EXPECT_EQ(result.exitCode, each.exitCode);
    EXPECT_TRUE(result.err.starts_with(each.error + "\n")) << result.err;
    const std::vector<std::string> logged = LogLines(DefaultLog());
    ASSERT_EQ(logged.size(), 3u) << FileText(DefaultLog());
    EXPECT_TRUE(logged[0].starts_with("mbmbridge: start: ")) << logged[0];
    EXPECT_EQ(logged[1], each.error);
    EXPECT_EQ(logged[2], "mbmbridge: stop: error, exit " + std::to_string(each.exitCode));
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    for (const auto& entry : fs::recursive_directory_iterator(State())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(FileText(entry.path()).find("hunter2"), std::string::npos) << entry.path();
      }
    }
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(stat(DefaultLog().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
  }
  EXPECT_TRUE(LogLines(DefaultLog()).front().ends_with(" --select " + late)) << FileText(DefaultLog());
  fs::remove_all(State());
  EXPECT_EQ(RunProcess(BridgeArgs(cases[0].more)).exitCode, 2);
  EXPECT_NE(LogLines(DefaultLog()).front().find(" --source lhm=http://***@127.0.0.1:1/data.json"),
            std::string::npos)
      << FileText(DefaultLog());
  const auto listed = RunProcess(BridgeArgs({"--list", "--source", "lhm=http://bob:hunter2@127.0.0.1:1/"}));
  EXPECT_EQ(listed.exitCode, 2);
  EXPECT_EQ(listed.err.find("hunter2"), std::string::npos) << listed.err;
  EXPECT_TRUE(BlockAbsent());
}

#ifdef _WIN32
// mbmbridgew has no console: what keeps it from starting goes to the log and
// into one message box that names the log (written to a file here, as no one
// could close a box under Wine); a bridge that runs shows none.
TEST_F(BridgeProcess, AWindowlessBridgeThatCannotStartSaysWhyInOneBox) {
  MakeBoard();
  const fs::path box = root_ / "box.txt";
  SetEnvironment("MBMBRIDGE_MESSAGE_FILE", HostPath(box.string()));
  const fs::path select = root_ / "bad.txt";
  tooltest::WriteFile(select.string(), "T 1 SSD nvme Composite\nT 11 CPU coretemp temp1\n");
  // A reading of another kind, found once the first readings are known.
  const fs::path late = root_ / "late.txt";
  tooltest::WriteFile(late.string(), "F 1 CPU coretemp \"Package id 0\"\n");
  const std::string missing = HostPath((root_ / "none.txt").string());
  const std::string log = HostPath(State().string()) + "\\mbmbridge\\mbmbridge.log";
  auto windowless = [&](std::vector<std::string> more) {
    std::vector<std::string> argv = BridgeArgs(std::move(more));
    argv[0] = BRIDGETEST_MBMBRIDGEW;
    fs::remove(box);
    fs::remove_all(State());
    return RunProcess(argv).exitCode;
  };
  struct Case {
    std::vector<std::string> more;
    int exitCode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--select", HostPath(select.string())},
       3,
       "mbmbridge: " + HostPath(select.string()) + ":2: bad slot 11 (1 to 10)"},
      {{"--bogus"}, 2, "mbmbridge: unknown argument \"--bogus\" (see mbmbridge --help)"},
      {{"--select", HostPath(late.string())},
       3,
       "mbmbridge: " + HostPath(late.string()) +
           ":1: coretemp / \"Package id 0\" is a temperature, not a fan; end the line "
           "with any-kind to want it"},
      {{"--source", "lhm=http://127.0.0.1:1/data.json,auth=" + missing},
       2,
       "mbmbridge: lhm: cannot read auth file " + missing +
           ": No such file or directory (see mbmbridge --help)"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.error);
    EXPECT_EQ(windowless(each.more), each.exitCode);
    const std::vector<std::string> logged = LogLines(DefaultLog());
    ASSERT_EQ(logged.size(), 3u) << FileText(DefaultLog());
    EXPECT_EQ(logged[1], each.error);
    EXPECT_EQ(logged[2], "mbmbridge: stop: error, exit " + std::to_string(each.exitCode));
    EXPECT_EQ(FileText(box), "mbmbridgew did not start:\n\n" + each.error + "\n\nIts log: " + log);
  }

  EXPECT_EQ(windowless({"--cycles", "2"}), 0);
  EXPECT_FALSE(fs::exists(box)) << FileText(box);

  // Another bridge runs already (a start at logon and one by hand): no
  // mistake, so no box; the log says it and the second ends with 0.
  BackgroundProcess first(BridgeArgs(), StopBridge);
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(AskUntil({{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
  EXPECT_EQ(windowless({"--cycles", "1"}), 0);
  EXPECT_FALSE(fs::exists(box)) << FileText(box);
  const std::vector<std::string> logged = LogLines(DefaultLog());
  ASSERT_GE(logged.size(), 3u) << FileText(DefaultLog());
  EXPECT_EQ(logged[logged.size() - 2], "mbmbridge: a bridge runs already (pid " +
                                           std::to_string(first.ProcessId()) + "); this one ends");
  EXPECT_EQ(logged.back(), "mbmbridge: stop: another bridge runs");
  EXPECT_EQ(Ask({{"MBMSENSORVAL", "1", "T"}}), "45\n");
  EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
  SetEnvironment("MBMBRIDGE_MESSAGE_FILE", "");
}
#endif

// A reading of a kind the block has no letter for, chosen with any-kind:
// LibreHardwareMonitor's CPU package power (of the temperature's device and
// label) in a V slot, with a voltage's two decimals, and the CPU load in a C
// slot as a whole number; --list shows the unchosen one as a comment, and
// watch names each one's source.
TEST_F(BridgeProcess, AChosenPowerAndLoadReachThePluginInTheirSlotsFormat) {
  const std::string tree =
      R"({"id":0,"Text":"Sensor","Children":[{"id":1,"Text":"PC","Children":[{"id":2,"Text":"Intel Core i7",)"
      R"("Children":[{"id":3,"Text":"Temperatures","Children":[{"id":4,"Text":"CPU Package","Min":"35.0 °C",)"
      R"("Value":"45.0 °C","Max":"88.0 °C","SensorId":"/intelcpu/0/temperature/0","Type":"Temperature",)"
      R"("Children":[]}]},{"id":5,"Text":"Powers","Children":[{"id":6,"Text":"CPU Package","Min":"10.0 W",)"
      R"("Value":"45.1 W","Max":"90.0 W","SensorId":"/intelcpu/0/power/0","Type":"Power","Children":[]}]},)"
      R"({"id":7,"Text":"Load","Children":[{"id":8,"Text":"CPU Total","Min":"1.0 %","Value":"37.4 %",)"
      R"("Max":"100.0 %","SensorId":"/intelcpu/0/load/0","Type":"Load","Children":[]},{"id":9,)"
      R"("Text":"CPU Core #1","Min":"1.0 %","Value":"20.0 %","Max":"100.0 %","SensorId":"/intelcpu/0/load/1",)"
      R"("Type":"Load","Children":[]}]}]}]}]})";
  testing_support::HttpServer server;
  server.Answer("/data.json", {testing_support::HttpReply::Behaviour::Length, 200, tree, "", ""});
  const fs::path select = root_ / "select.txt";
  tooltest::WriteFile(select.string(),
                      "V 4 \"CPU W\" \"Intel Core i7\" \"CPU Package\" any-kind\n"
                      "C 2 Load * \"CPU Total\" any-kind\n");
  const std::vector<std::string> argv = {
      Bridge,    "--source", "lhm=" + server.Url("/data.json"), "--select", HostPath(select.string()),
      "--every", "1000"};  // the request's budget, 500 ms, holds on a loaded machine of two cores

  std::vector<std::string> list = argv;
  list.emplace_back("--list");
  const auto listed = RunProcess(list);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(
      listed.out,
      "# KIND SLOT NAME           DEVICE       LABEL            # CURRENT LOW HIGH\n"
      "T 1  \"CPU Package\"  \"Intel Core i7\" \"CPU Package\"    # 45.000 35.000 88.000 C\n"
      "V 4  \"CPU W\"        \"Intel Core i7\" \"CPU Package\"    any-kind W # 45.100 45.100 45.100 W\n"
      "C 2  \"Load\"         \"Intel Core i7\" \"CPU Total\"      any-kind % # 37.400 37.400 37.400 %\n"
      "# C 1  \"CPU Core #1\"  \"Intel Core i7\" \"CPU Core #1\"    any-kind % # 20.000 %, not published: "
      "remove the \"# \" to publish it\n");

  BackgroundProcess bridge(argv, StopBridge);
  ASSERT_TRUE(bridge.Started());
  const bridgetest::Macros chosen = {{"MBMSENSORNAME", "4", "V"}, {"MBMSENSORVAL", "4", "V"},
                                     {"MBMSENSORNAME", "2", "C"}, {"MBMSENSORVAL", "2", "C"},
                                     {"MBMSENSORVAL", "1", "T"},  {"MBMSENSORVAL", "1", "C"}};
  EXPECT_EQ(AskUntil(chosen, "CPU W\n45.10\nLoad\n37\n45\n0\n"), "CPU W\n45.10\nLoad\n37\n45\n0\n");
  const auto watched = RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
  EXPECT_EQ(watched.exitCode, 0) << watched.err;
  std::istringstream rows(watched.out);
  std::size_t named = 0;
  for (std::string row; std::getline(rows, row);) {
    if (row.find("CPU W") == std::string::npos && row.find("Load") == std::string::npos) continue;
    ++named;
    EXPECT_NE(row.find("lhm: Intel Core i7 / CPU "), std::string::npos) << row;
    // Each shows its own unit beside its slot's.
    const bool power = row.find("CPU W") != std::string::npos;
    EXPECT_NE(row.find(power ? " V    W     lhm:" : " MHz  %     lhm:"), std::string::npos) << row;
  }
  EXPECT_EQ(named, 2u) << watched.out;
  EXPECT_NE(watched.out.find("  high      unit  source\n"), std::string::npos) << watched.out;
#ifndef _WIN32
  bridge.Interrupt(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
#else
  EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
#endif
}

}  // namespace
