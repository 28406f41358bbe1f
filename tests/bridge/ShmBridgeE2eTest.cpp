// The whole way under Windows (Wine) for the shared memory of AIDA64, Core
// Temp and MSI Afterburner: shmpublish makes a monitor's mapping, mbmbridge
// keeps the sensor block filled from it, and tbphost evaluates the plug-in's
// macros as a host does. Each source alone: the answers follow the monitor,
// turn to "---" when its mapping goes and come back with it. All the monitors
// auto reads at once, HWiNFO's too: one that goes empties only its own slots,
// and its readings take them again when it comes back, while the bridge and
// the other monitors go on.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "UHwinfoBoard.h"
#include "UPluginAnswers.h"
#include "UShmBoards.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "resource/UUniqueResource.h"
#include "tools/UChildProcess.h"

namespace {

namespace fs = std::filesystem;
using bridgetest::Macros;
using tooltest::BackgroundProcess;
using tooltest::PipedChild;

const std::string ShmPublisher = SHM_PUBLISH;
const std::string HwinfoPublisher = HWINFO_PUBLISH;
const std::string Bridge = SHM_BRIDGE;
const std::string Plugin = tooltest::HostPath(SHM_PLUGIN);

// The bridge's interval: a change shows within it plus the start of a
// tbphost process. The deadline of AskUntil only bounds a failing test.
constexpr const char* Every = "50";

const Macros FirstTemperature = {{"MBMSENSORVAL", "1", "T"}};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string AwaitAnswers(const Macros& macros, const std::string& expected) {
  return bridgetest::AskUntil(Plugin, macros, expected);
}

#define EXPECT_ANSWERS(macros, expected) EXPECT_EQ(AwaitAnswers(macros, expected), expected)
#define ASSERT_ANSWERS(macros, expected) ASSERT_EQ(AwaitAnswers(macros, expected), expected)

void Do(PipedChild& publisher, const std::string& command) {
  ASSERT_EQ(publisher.Ask(command), "ok") << command;
}

// A publisher process with `board` described and published.
std::unique_ptr<PipedChild> Publish(const std::string& program, const std::vector<std::string>& board) {
  auto publisher = std::make_unique<PipedChild>(std::vector<std::string>{program});
  for (const std::string& command : board) Do(*publisher, command);
  Do(*publisher, "publish");
  return publisher;
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// No block and no monitor's mapping before a test, a log in a folder of its
// own, and a bridge that runs until the test stops it.
class ShmBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {mbmbridge::HwinfoMappingName, mbmbridge::Aida64MappingName, mbmbridge::CoreTempMappingName,
          mbmbridge::CoreTempOlderMappingName, mbmbridge::AfterburnerMappingName}) {
      const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, name));
      ASSERT_FALSE(mapping) << name << " exists already: is a monitor or another publisher running?";
    }
    ASSERT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "a sensor block exists already";
    scratch_ = tooltest::MakeScratchDirectory(
        std::string("shm-bridge-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (bridge_) StopBridge();
    fs::remove_all(scratch_);
  }

  void StartBridge(std::vector<std::string> sources) {
    std::vector<std::string> argv = {Bridge};
    argv.insert(argv.end(), sources.begin(), sources.end());
    argv.insert(argv.end(), {"--every", Every, "--log", LogPath().string()});
    bridge_ = std::make_unique<BackgroundProcess>(argv, std::vector<std::string>{Bridge, "--stop"});
    ASSERT_TRUE(bridge_->Started());
  }

  // Stops the bridge, which must have run all along, and returns its log.
  std::string StopBridge() {
    int exitCode = -1;
    EXPECT_FALSE(bridge_->Wait(0, exitCode)) << "the bridge ended during the test, exit code " << exitCode;
    EXPECT_EQ(tooltest::RunProcess({Bridge, "--stop"}).exitCode, 0);
    EXPECT_TRUE(bridge_->Wait(bridgetest::AnswerDeadlineMs, exitCode)) << "the bridge did not stop";
    EXPECT_EQ(exitCode, 0);
    bridge_.reset();
    EXPECT_EQ(bridgetest::Ask(Plugin, FirstTemperature), "---\n") << "the block outlived the bridge";
    return FileText(LogPath());
  }

  fs::path LogPath() const { return scratch_ / "bridge.log"; }

  // Waits until the bridge's log holds `part`; false at the deadline.
  bool AwaitLog(const std::string& part) const {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(bridgetest::AnswerDeadlineMs);
    do {
      if (Contains(FileText(LogPath()), part)) return true;
      Sleep(20);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  fs::path scratch_;
  std::unique_ptr<BackgroundProcess> bridge_;
};

// ---- Each source alone.

struct Monitor {
  const char* source;  // --source NAME
  const std::vector<std::string>* board;
  Macros macros;          // a temperature's name and value, and another kind's
  std::string shown;      // their answers for the board
  std::string change;     // a publisher command that changes the temperature
  std::string changed;    // the answers after it
  unsigned readings = 0;  // of the block's kinds, in the board
};

const Monitor Monitors[] = {
    {"aida64",
     &bridgetest::Aida64Board,
     {{"MBMSENSORNAME", "1", "T"},
      {"MBMSENSORVAL", "1", "T"},
      {"MBMSENSORNAME", "1", "V"},
      {"MBMSENSORVAL", "1", "V"}},
     "CPU\n45\nCPU Core\n1.23\n",
     "value 2 51.4",
     "CPU\n51\nCPU Core\n1.23\n",
     4},
    {"coretemp",
     &bridgetest::CoreTempBoard,
     {{"MBMSENSORNAME", "1", "T"},
      {"MBMSENSORVAL", "1", "T"},
      {"MBMSENSORNAME", "1", "C"},
      {"MBMSENSORVAL", "1", "C"}},
     "CPU0 Core0\n40\nCPU Clock\n4600\n",
     "value 0 47.2",
     "CPU0 Core0\n47\nCPU Clock\n4600\n",
     7},
    {"afterburner",
     &bridgetest::AfterburnerBoard,
     {{"MBMSENSORNAME", "1", "T"},
      {"MBMSENSORVAL", "1", "T"},
      {"MBMSENSORNAME", "1", "V"},
      {"MBMSENSORVAL", "1", "V"}},
     "GPU temp\n61\nCore voltage\n1.05\n",
     "value 0 66",
     "GPU temp\n66\nCore voltage\n1.05\n",
     4},
};

void PrintTo(const Monitor& monitor, std::ostream* out) {
  *out << monitor.source;
}

class ShmBridgeAlone : public ShmBridge, public ::testing::WithParamInterface<Monitor> {};

// A bridge started before the monitor publishes once it is there; the
// plug-in follows the monitor; its mapping gone (the monitor's sharing
// switched off, then its process ended) gives "---" at the bridge's next
// round, and the readings come back with it.
TEST_P(ShmBridgeAlone, TheMacrosFollowTheMonitorAndGiveDashesWhileItIsGone) {
  const Monitor& m = GetParam();
  const std::string dashes = [&] {
    std::string text;
    for (std::size_t i = 0; i < m.macros.size(); ++i) text += "---\n";
    return text;
  }();
  StartBridge({"--source", m.source});
  ASSERT_TRUE(AwaitLog("source not there (no shared memory")) << FileText(LogPath());
  EXPECT_EQ(bridgetest::Ask(Plugin, m.macros), dashes);
  std::unique_ptr<PipedChild> publisher = Publish(ShmPublisher, *m.board);
  ASSERT_ANSWERS(m.macros, m.shown);
  Do(*publisher, m.change);
  EXPECT_ANSWERS(m.macros, m.changed);

  Do(*publisher, "close");
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_ANSWERS(m.macros, dashes);
  const auto gone =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  Do(*publisher, "publish");
  EXPECT_ANSWERS(m.macros, m.changed);

  EXPECT_EQ(publisher->CloseInputAndWait(), 0);
  EXPECT_ANSWERS(m.macros, dashes);
  publisher = Publish(ShmPublisher, *m.board);
  EXPECT_ANSWERS(m.macros, m.shown);

  const std::string log = StopBridge();
  for (const std::string& part :
       {"source there with " + std::to_string(m.readings) + " readings; block published",
        std::string("source not there (no shared memory")}) {
    EXPECT_TRUE(Contains(log, part)) << part << " in\n" << log;
  }
  std::printf("%s: \"---\" %lld ms after the mapping went (interval %s ms)\n", m.source,
              static_cast<long long>(gone.count()), Every);
  RecordProperty("dashesAfterMs", static_cast<int>(gone.count()));
}

std::string SourceOf(const ::testing::TestParamInfo<Monitor>& each) {
  return each.param.source;
}

INSTANTIATE_TEST_SUITE_P(Sources, ShmBridgeAlone, ::testing::ValuesIn(Monitors), SourceOf);

// ---- Another program's large mapping.

// A mapping of AIDA64's name of 560 MB (more than a 32-bit bridge could
// copy whole) beside Core Temp: the bridge reads AIDA64's text from it and
// goes on; when the text has no end within its bound AIDA64 is absent with
// the reason, its slot empties and Core Temp's readings go on changing;
// the bridge stops cleanly when told.
TEST_F(ShmBridge, ALargeMappingOfAMonitorsNameLeavesTheBridgeAndTheOtherSourcesRunning) {
  std::unique_ptr<PipedChild> aida64 = std::make_unique<PipedChild>(std::vector<std::string>{ShmPublisher});
  for (const std::string& command : bridgetest::Aida64Board) Do(*aida64, command);
  Do(*aida64, "size 587202560");
  Do(*aida64, "publish");
  std::unique_ptr<PipedChild> coreTemp = Publish(ShmPublisher, bridgetest::CoreTempBoard);
  StartBridge({"--source", "aida64", "--source", "coretemp"});

  const Macros macros = {{"MBMSENSORNAME", "1", "T"},
                         {"MBMSENSORVAL", "1", "T"},
                         {"MBMSENSORNAME", "2", "T"},
                         {"MBMSENSORVAL", "2", "T"}};
  ASSERT_ANSWERS(macros, "CPU\n45\nCPU0 Core0\n40\n");
  Do(*aida64, "value 2 51.4");
  EXPECT_ANSWERS(macros, "CPU\n51\nCPU0 Core0\n40\n");
  Do(*coreTemp, "value 0 47.2");
  EXPECT_ANSWERS(macros, "CPU\n51\nCPU0 Core0\n47\n");

  Do(*aida64, "text x 1100000");
  EXPECT_ANSWERS(macros, "\n0\nCPU0 Core0\n47\n");
  Do(*coreTemp, "value 0 50");
  EXPECT_ANSWERS(macros, "\n0\nCPU0 Core0\n50\n");
  EXPECT_TRUE(AwaitLog("aida64 not there: bad text: no end within its first 1048576 bytes"))
      << FileText(LogPath());

  Do(*aida64, "reset");
  for (std::size_t i = 1; i < bridgetest::Aida64Board.size(); ++i) Do(*aida64, bridgetest::Aida64Board[i]);
  Do(*aida64, "size 587202560");
  EXPECT_ANSWERS(macros, "CPU\n45\nCPU0 Core0\n50\n");

  const std::string log = StopBridge();
  EXPECT_TRUE(Contains(log, "aida64 there with 4 readings, coretemp there with 7 readings; block published"))
      << log;
  EXPECT_TRUE(Contains(log, "mbmbridge: stop: ")) << log;
  EXPECT_FALSE(Contains(log, "out of memory")) << log;
  EXPECT_EQ(aida64->CloseInputAndWait(), 0);
  EXPECT_EQ(coreTemp->CloseInputAndWait(), 0);
}

// ---- All at once.

// One slot of the block as the bridge fills it from the four boards: the
// sources' readings in the table's order (hwinfo, aida64, coretemp,
// afterburner), each source's in its own order, per kind.
struct Filled {
  char kind;
  int slot;
  const char* source;
  const char* name;
  const char* value;
};

const Filled Board[] = {
    {'T', 1, "hwinfo", "CPU Package", "45"},
    {'T', 2, "hwinfo", "GFX core", "60"},
    {'T', 3, "aida64", "CPU", "45"},
    {'T', 4, "coretemp", "CPU0 Core0", "40"},
    {'T', 5, "coretemp", "CPU0 Core1", "40"},
    {'T', 6, "coretemp", "CPU0 Core2", "58"},
    {'T', 7, "coretemp", "CPU0 Core3", "40"},
    {'T', 8, "afterburner", "GPU temp", "61"},
    {'V', 1, "hwinfo", "CPU Vcore", "1.23"},
    {'V', 2, "hwinfo", "-12V", "-12.10"},
    {'V', 3, "aida64", "CPU Core", "1.23"},
    {'V', 4, "coretemp", "CPU VID", "1.18"},
    {'V', 5, "afterburner", "Core voltage", "1.05"},
    {'F', 1, "hwinfo", "CPU Fan", "1250"},
    {'F', 2, "aida64", "CPU", "1250"},
    {'F', 3, "afterburner", "Fan tach", "1400"},
    {'C', 1, "hwinfo", "Core 0 Clock", "4200"},
    {'C', 2, "aida64", "CPU Clock", "3600"},
    {'C', 3, "coretemp", "CPU Clock", "4600"},
    {'C', 4, "coretemp", "FSB Clock", "100"},
    {'C', 5, "afterburner", "Core clock", "1980"},
};

constexpr char Kinds[] = {'T', 'V', 'F', 'C'};

const Filled* FilledAt(char kind, int slot) {
  for (const Filled& filled : Board) {
    if (filled.kind == kind && filled.slot == slot) return &filled;
  }
  return nullptr;
}

// Every slot's name and value.
Macros EverySlot() {
  Macros macros;
  for (const char kind : Kinds) {
    for (int slot = 1; slot <= 10; ++slot) {
      for (const char* macro : {"MBMSENSORNAME", "MBMSENSORVAL"}) {
        macros.push_back({macro, std::to_string(slot), std::string(1, kind)});
      }
    }
  }
  return macros;
}

// Their answers with the source `gone` (none: "") not there: its slots and
// those the boards leave free are empty (a voltage's zero has two decimals).
std::string EverySlotWithout(const std::string& gone) {
  std::string answers;
  for (const char kind : Kinds) {
    for (int slot = 1; slot <= 10; ++slot) {
      const Filled* const filled = FilledAt(kind, slot);
      answers += filled == nullptr || filled->source == gone
                     ? std::string(kind == 'V' ? "\n0.00\n" : "\n0\n")
                     : std::string(filled->name) + "\n" + filled->value + "\n";
    }
  }
  return answers;
}

// tbphost watch --once: every filled slot's line ends in its source's column,
// and every other slot's line is its kind and number alone.
void ExpectWatchedSources() {
  const tooltest::ProcessResult watched = tooltest::RunProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--once"});
  ASSERT_EQ(watched.exitCode, 0) << watched.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = watched.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(watched.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 41u) << watched.out;
  EXPECT_TRUE(lines[0].ends_with("  source")) << lines[0];
  for (std::size_t k = 0; k < std::size(Kinds); ++k) {
    for (int slot = 1; slot <= 10; ++slot) {
      const std::string& line = lines[1 + k * 10 + static_cast<std::size_t>(slot - 1)];
      char start[16];
      std::snprintf(start, sizeof start, "%-4c  %4d", Kinds[k], slot);
      EXPECT_TRUE(line.starts_with(start)) << line;
      const Filled* const filled = FilledAt(Kinds[k], slot);
      if (filled == nullptr) {
        EXPECT_EQ(line, start);
      } else {
        EXPECT_TRUE(Contains(line, std::string("  ") + filled->source + ": ")) << filled->source << " in\n"
                                                                               << line;
      }
    }
  }
}

struct Publisher {
  const char* source;
  const std::string* program;
  const std::vector<std::string>* board;
  const char* readings;  // its count in --list's and the log's lines
};

const Publisher Publishers[] = {
    {"hwinfo", &HwinfoPublisher, &bridgetest::HwinfoBoard, "6"},
    {"aida64", &ShmPublisher, &bridgetest::Aida64Board, "4"},
    {"coretemp", &ShmPublisher, &bridgetest::CoreTempBoard, "7"},
    {"afterburner", &ShmPublisher, &bridgetest::AfterburnerBoard, "4"},
};

// The default bridge of Windows reads every monitor auto reads: --list shows
// each reading with its source (the web server's default address has no
// listener: the wineserver, which makes the programs' sockets, has a network
// namespace of its own), the block holds them in the table's order, and each
// monitor that ends empties only its own slots, which its readings take
// again when it comes back.
TEST_F(ShmBridge, AllMonitorsAtOnceEachKeepsItsSlotsWhileAnotherGoesAndComesBack) {
  std::vector<std::unique_ptr<PipedChild>> publishers;
  for (const Publisher& p : Publishers) publishers.push_back(Publish(*p.program, *p.board));

  const tooltest::ProcessResult list = tooltest::RunProcess({Bridge, "--list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Each source's line (a source may say more after its count).
  for (const Publisher& p : Publishers) {
    const std::string line = std::string("# source ") + p.source + ": there, " + p.readings + " readings";
    EXPECT_TRUE(Contains(list.out, line)) << line << " in\n" << list.out;
  }
  EXPECT_TRUE(Contains(list.out, "\n# source lhm: not there: nothing listens on ")) << list.out;
  for (const Filled& filled : Board) {
    std::string name(1, '"');
    name.append(filled.name).push_back('"');
    char line[80];
    std::snprintf(line, sizeof line, "\n%c %-2d %-14s \"%s:", filled.kind, filled.slot, name.c_str(),
                  filled.source);
    EXPECT_TRUE(Contains(list.out, line)) << line << " in\n" << list.out;
  }

  // Readings of kinds the block has no letter for, as comments a user can
  // take into a selection file.
  for (const char* other :
       {"\"hwinfo:CPU [#0]: Intel Core i7-9700K\" \"CPU Package Power\" any-kind W # 25.000 W, not published",
        "\"aida64:pwr\" \"CPU Package\"", "any-kind W # 85.520 W, not published",
        "\"coretemp:Intel Core i7-9700K\" \"CPU #0 Core 2 Load\" any-kind % # 80.000 %, not published",
        "\"afterburner:GPU1\" \"GPU usage\"", "any-kind % # 97.000 %, not published"}) {
    EXPECT_TRUE(Contains(list.out, other)) << other << " in\n" << list.out;
  }
  // The listing of every monitor at once, read back as the selection, lists
  // the same: each line chooses the reading it lists.
  const fs::path select = scratch_ / "select.txt";
  tooltest::WriteFile(select.string(), list.out);
  const tooltest::ProcessResult again =
      tooltest::RunProcess({Bridge, "--list", "--select", tooltest::HostPath(select.string())});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, list.out);

  StartBridge({});
  const Macros everySlot = EverySlot();
  const std::string all = EverySlotWithout("");
  ASSERT_ANSWERS(everySlot, all);
  ExpectWatchedSources();

  for (std::size_t i = 0; i < std::size(Publishers); ++i) {
    const Publisher& p = Publishers[i];
    SCOPED_TRACE(p.source);
    EXPECT_EQ(publishers[i]->CloseInputAndWait(), 0);
    EXPECT_ANSWERS(everySlot, EverySlotWithout(p.source));
    publishers[i] = Publish(*p.program, *p.board);
    EXPECT_ANSWERS(everySlot, all);
  }
  ExpectWatchedSources();
  // Every other publisher still answers: the bridge held none of them up.
  for (const auto& publisher : publishers) Do(*publisher, "publish");

  const std::string log = StopBridge();
  EXPECT_TRUE(Contains(log, "mbmbridge: lhm not there: nothing listens on ")) << log;
  EXPECT_TRUE(Contains(log, "; block published")) << log;
  for (const Publisher& p : Publishers) {
    for (const std::string& part : {std::string(p.source) + " there with " + p.readings + " readings",
                                    std::string(p.source) + " not there: no shared memory"}) {
      EXPECT_TRUE(Contains(log, part)) << part << " in\n" << log;
    }
  }
}

}  // namespace
