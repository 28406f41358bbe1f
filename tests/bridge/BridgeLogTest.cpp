// The bridge log's append: the cap, the one old file, the folder it makes,
// the files readable by their owner only, and several writer processes
// across a rotation; the arguments as the start line writes them, with no
// password of a URL.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "mbmbridge/bridge/UBridgeLog.h"

namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32
unsigned Mode(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}
#endif

TEST(BridgeLog, AnAppendThatWouldPassTheCapBeginsANewFileAndKeepsOneOld) {
  const fs::path root = tooltest::MakeScratchDirectory("bridge-log-cap");
  const std::string log = (root / "state" / "mbmbridge" / "b.log").string();
  struct Step {
    std::string line;
    std::string file, old;  // after the append
  };
  const std::string d24(24, 'd');
  const std::vector<Step> steps = {
      {"aaaaaaaaa", "aaaaaaaaa\n", ""},             // the folders are made
      {"bbbbbbbbb", "aaaaaaaaa\nbbbbbbbbb\n", ""},  // exactly the cap of 20
      {"c", "c\n", "aaaaaaaaa\nbbbbbbbbb\n"},       // one byte more: renamed
      {d24, d24 + "\n", "c\n"},                     // the old file replaced
      {"e", "e\n", d24 + "\n"},                     // a line over the cap stands alone
  };
  for (const Step& step : steps) {
    const tools::Status appended = mbmbridge::AppendLogLine(log, step.line, 20);
    ASSERT_TRUE(appended) << appended.failure().message;
    EXPECT_EQ(Content(log), step.file) << step.line;
    EXPECT_EQ(Content(log + ".1"), step.old) << step.line;
#ifndef _WIN32
    // The log, each new file after a rotation, and the lock beside them.
    EXPECT_EQ(Mode(log), 0600u) << step.line;
    EXPECT_EQ(Mode(log + ".lock"), 0600u) << step.line;
#endif
  }
  // The log, the old one and the lock the writers share.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(log).parent_path()), fs::directory_iterator()), 3);

  const tools::Status folder = mbmbridge::AppendLogLine(root.string(), "x", 20);
  ASSERT_FALSE(folder) << "a folder is no log";
  EXPECT_FALSE(folder.failure().message.empty());
  EXPECT_TRUE(folder.failure().error) << "the system's error of the open";
  fs::remove_all(root);
}

TEST(BridgeLog, ArgumentsAreWrittenAsGivenAndQuotedOnlyWhereNeeded) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"mbmbridgew", "--every", "50"}, "mbmbridgew --every 50"},
      {{"mbmbridge", "--select", "C:\\My Files\\a.txt"}, "mbmbridge --select \"C:\\\\My Files\\\\a.txt\""},
      {{"mbmbridge", "--select", ""}, "mbmbridge --select \"\""},
      {{"mbmbridge", "say\"it", "C:\\x"}, "mbmbridge \"say\\\"it\" C:\\x"},
      {{"mbmbridge", "--source", "lhm=http://127.0.0.1:8085,auth=pw.txt"},
       "mbmbridge --source lhm=http://127.0.0.1:8085,auth=pw.txt"},
      // A password in a URL never reaches the log; the rest of the line stays.
      {{"mbmbridgew", "--source", "lhm=http://bob:hunter2@pc:8085/data.json", "--every", "500"},
       "mbmbridgew --source lhm=http://***@pc:8085/data.json --every 500"},
      {{"mbmbridge", "--source=lhm=http://bob:hunter 2@pc,auth=a.txt"},
       "mbmbridge --source=lhm=http://***@pc,auth=a.txt"},  // no blank left to quote
  };
  for (const auto& [arguments, text] : cases) EXPECT_EQ(mbmbridge::ArgumentsText(arguments), text);
}

// What counts as a password: the user information of a URL, however odd its
// characters, and USER:PASSWORD@ without a scheme; never a path or an '@'
// of a URL's path only.
TEST(BridgeLog, CredentialsAreReplacedAndTheRestKept) {
  const std::vector<std::pair<std::string, std::string>> arguments = {
      {"http://bob:hunter2@host", "http://***@host"},
      {"lhm=http://bob@host:8085/data.json", "lhm=http://***@host:8085/data.json"},
      {"lhm=http://bob:a,b/c@d@host/x", "lhm=http://***@host/x"},  // to the last '@'
      {"lhm=HTTPS://bob:pw@[::1]:8085", "lhm=HTTPS://***@[::1]:8085"},
      {"lhm=bob:hunter2@host", "lhm=***@host"},
      {"lhm=host,bob:pw@x", "lhm=host,***@x"},
      {"bob:pw@host", "***@host"},
      {"http://host/a", "http://host/a"},
      {"http://@host", "http://@host"},
      {"C:\\Users\\me@work\\select.txt", "C:\\Users\\me@work\\select.txt"},
      {"me@work", "me@work"},
      {"", ""},
  };
  for (const auto& [argument, redacted] : arguments) {
    EXPECT_EQ(mbmbridge::RedactCredentials(argument), redacted) << argument;
  }
  // In a message, each word: an argument echoed in quotes, in its words.
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"unknown argument \"http://bob:pw@host\"", "unknown argument \"http://***@host\""},
      {"unknown source \"lmh=http://bob:pw@h\" (hwmon, lhm or auto)",
       "unknown source \"lmh=http://***@h\" (hwmon, lhm or auto)"},
      {"lhm: unknown setting 'x=bob:pw@h' (known: auth=FILE)",
       "lhm: unknown setting 'x=***@h' (known: auth=FILE)"},
      {"--every needs a number", "--every needs a number"},
  };
  for (const auto& [message, redacted] : messages) {
    EXPECT_EQ(mbmbridge::RedactCredentialsInText(message), redacted) << message;
  }
}

// Writer processes that start their appends within microseconds of each
// other, each trial on a log exactly at its cap, so that each of them finds
// it full at once. One rotation's design keeps the old file whole: after
// the trial the old lines are all in .log.1, exactly as they were (the older
// .log.1 is what a rotation drops), and every new line is in .log once, each
// writer's in its order. Without the lock a second writer removed the
// first's new .log.1 and renamed the short new file over it.
TEST(BridgeLog, WritersRotatingAtOnceKeepTheOldFileWhole) {
#ifdef _WIN32
  constexpr int Trials = 30, StartInMs = 3000, SlotMs = 60;
#else
  constexpr int Trials = 100, StartInMs = 500, SlotMs = 10;
#endif
  constexpr int Writers = 3, Lines = 10;
  constexpr std::uintmax_t Cap = 4096;
  const fs::path root = tooltest::MakeScratchDirectory("bridge-log-writers");
  // 128 lines of 32 bytes: the cap exactly.
  std::string old;
  for (int i = 0; old.size() < Cap; ++i) {
    std::string line = "old line " + std::to_string(i) + " ";
    line.resize(31, '.');
    old += line + "\n";
  }
  ASSERT_EQ(old.size(), Cap);
  for (int trial = 0; trial < Trials; ++trial) {
    const fs::path folder = root / std::to_string(trial);
    fs::create_directories(folder);
    tooltest::WriteFile((folder / "b.log").string(), old);
    tooltest::WriteFile((folder / "b.log.1").string(), "older\n");
  }

  using namespace std::chrono;
  const auto start = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + StartInMs;
  std::vector<std::unique_ptr<tooltest::BackgroundProcess>> writers;
  for (int w = 0; w < Writers; ++w) {
    writers.push_back(std::make_unique<tooltest::BackgroundProcess>(
        std::vector<std::string>{BRIDGETEST_LOGWRITER, tooltest::HostPath(root.string()),
                                 std::to_string(Trials), std::to_string(Lines), std::to_string(Cap),
                                 "w" + std::to_string(w), std::to_string(start), std::to_string(SlotMs)}));
    ASSERT_TRUE(writers.back()->Started());
  }
  for (auto& writer : writers) {
    int exitCode = -1;
    ASSERT_TRUE(writer->Wait(StartInMs + Trials * SlotMs + 60000, exitCode));
    EXPECT_EQ(exitCode, 0);
  }

  int lost = 0;
  for (int trial = 0; trial < Trials; ++trial) {
    const fs::path folder = root / std::to_string(trial);
    SCOPED_TRACE("trial " + std::to_string(trial));
    if (Content(folder / "b.log.1") != old) ++lost;
    std::vector<std::string> expected, got;
    for (int w = 0; w < Writers; ++w) {
      for (int i = 0; i < Lines; ++i) {
        std::string line = "w";  // built by appends: GCC 12 at -O3 warns of "w" + std::string
        line += std::to_string(w) + ' ' + std::to_string(trial) + ' ' + std::to_string(i);
        expected.push_back(line);
      }
    }
    std::vector<std::vector<int>> order(Writers);
    const std::string text = Content(folder / "b.log");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << text;
      // "YYYY-MM-DD HH:MM:SS " is Log's; AppendLogLine writes the line alone.
      const std::string line = text.substr(at, end - at);
      got.push_back(line);
      if (line.size() > 1 && line[0] == 'w')
        order[line[1] - '0'].push_back(std::stoi(line.substr(line.rfind(' '))));
      at = end + 1;
    }
    for (const std::vector<int>& each : order) EXPECT_TRUE(std::is_sorted(each.begin(), each.end()));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(lost, 0) << lost << " of " << Trials << " trials lost the old file";
  fs::remove_all(root);
}

}  // namespace
