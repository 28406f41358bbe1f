// tbphost watch run as a process against the plug-in: the table over the
// block mbmpublish publishes from examples/sensors.txt, the line when there
// is no block, the live view on a pipe and (natively) on a terminal, and how
// it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/UPlatform.h"
#include "resource/UUniqueResource.h"
#include "tbphost/UPluginLibrary.h"
#include "tbphost/UWatch.h"
#include "tools/UChildProcess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace {

using tooltest::HostPath;
using tooltest::RunProcess;

const std::string Host = HostPath(TOOLTEST_TBPHOST);
const std::string Plugin = HostPath(TOOLTEST_PLUGIN);
const std::string Example = HostPath(TOOLTEST_EXAMPLE_SENSORS);
const std::string NoBlock = std::string(tbphost::NoBlockLine) + "\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// examples/sensors.txt as the plug-in answers it; voltages take the
// separator of this process's locale, which tbphost's (under Wine: the
// prefix's) is too.
std::string ExampleTable() {
  std::string table =
      "kind  slot  name           current           low          high\n"
      "T        1  CPU                 44 C          31 C          58 C\n"
      "T        2  System              36 C          30 C          40 C\n"
      "T        3  Chipset             48 C          41 C          52 C\n"
      "T        4  Core 0              42 C          30 C          57 C\n"
      "T        5  Core 1              43 C          30 C          58 C\n"
      "T        6  Core 2              41 C          29 C          55 C\n"
      "T        7  Core 3              44 C          31 C          58 C\n"
      "T        8\nT        9\nT       10\n"
      "V        1  VCore             1.30 V        1.29 V        1.34 V\n"
      "V        2  +3.3V             3.31 V        3.30 V        3.34 V\n"
      "V        3  +5V               5.03 V        4.97 V        5.08 V\n"
      "V        4  +12V             12.10 V       11.97 V       12.22 V\n"
      "V        5  -12V            -11.90 V      -12.16 V      -11.78 V\n"
      "V        6  -5V              -5.05 V       -5.12 V       -4.97 V\n"
      "V        7  +5V Standby       5.00 V        4.97 V        5.03 V\n"
      "V        8  VBat              3.14 V        3.12 V        3.15 V\n"
      "V        9\nV       10\n"
      "F        1  CPU Fan           2385 RPM      2280 RPM      2460 RPM\n"
      "F        2  Case Fan          1096 RPM      1054 RPM      1125 RPM\n"
      "F        3  PSU Fan           1875 RPM      1840 RPM      1918 RPM\n"
      "F        4\nF        5\nF        6\nF        7\nF        8\nF        9\nF       10\n"
      "C        1  CPU               2400 MHz      1200 MHz      2401 MHz\n"
      "C        2  FSB                200 MHz       200 MHz       200 MHz\n"
      "C        3  PCI                 33 MHz        33 MHz        33 MHz\n"
      "C        4\nC        5\nC        6\nC        7\nC        8\nC        9\nC       10\n";
  // The values of the V rows, not the names ("+3.3V"), after the name column.
  const char separator = platform::ReadDecimalSeparator();
  for (std::size_t line = 0; line < table.size(); line = table.find('\n', line) + 1) {
    if (table[line] != 'V') continue;
    for (std::size_t i = line + 24; table[i] != '\n'; ++i) {
      if (table[i] == '.') table[i] = separator;
    }
  }
  return table;
}

std::string Title(const std::string& every, int round) {
  return "tbphost watch " + Plugin + ": every " + every + " ms, round " + std::to_string(round) +
         " (q or Ctrl-C ends)\n";
}

TEST(TbpHostWatch, ShowsWhatThePluginAnswers) {
  struct Case {
    const char* what;
    bool publish;
    std::vector<std::string> arguments;  // after tbphost
    std::string input;
    int exitCode;
    std::string out;
    std::string errPart;  // empty: no error output
  };
  const std::string usage = "watch [--every MS] [--once]";
  const std::string table = ExampleTable();
  // -n: a LF after init's empty output and after the table.
  std::string chained = "\n";
  chained.append(table).push_back('\n');
  const Case cases[] = {
      {"the example board", true, {Plugin, "watch", "--once"}, "", 0, table, ""},
      {"no block", false, {Plugin, "watch", "--once"}, "", 0, NoBlock, ""},
      {"after another command, -n", true, {"-n", Plugin, "init", "+", "watch", "--once"}, "", 0, chained, ""},
      // Not a terminal: frames written one after the other, no escapes;
      // the q waiting on the input ends it after the first, even when a
      // round takes longer than the interval (under Wine, 10 ms).
      {"live, q", true, {Plugin, "watch", "--every", "10"}, "q", 0, Title("10", 1) + table, ""},
      {"live, no block, q", false, {Plugin, "watch"}, "xq", 0, Title("1000", 1) + NoBlock, ""},
      {"interval 0", false, {Plugin, "watch", "--every", "0"}, "", tbphost::ExitUsage, "", usage},
      {"interval not a number", false, {Plugin, "watch", "--every=1s"}, "", tbphost::ExitUsage, "", usage},
      {"not last", false, {Plugin, "watch", "--once", "+", "info"}, "", tbphost::ExitUsage, "", usage},
      // The answers go through the host's checks, as exec's do: the fixture's
      // MBMSENSORVAL stores its result twice.
      {"contract broken",
       false,
       {HostPath(TOOLTEST_FIXTURE), "watch", "--once"},
       "",
       tbphost::ExitContractBroken,
       "",
       "tbphost: result.StoreData(123257) was called 2 times, not once\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Host};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    if (c.publish) argv.insert(argv.begin(), {TOOLTEST_MBMPUBLISH, Example, "--"});
    const auto result = RunProcess(argv, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.what;
    if (c.errPart.empty()) {
      EXPECT_EQ(result.err, "") << c.what;
    } else {
      EXPECT_TRUE(Contains(result.err, c.errPart)) << c.what << ": " << result.err;
    }
  }
}

#ifndef _WIN32

constexpr auto Deadline = std::chrono::seconds(20);

// Reads `fd` into `got` until it holds `wanted` (true) or the deadline or
// the end comes (false).
bool ReadUntil(int fd, const std::string& wanted, std::string& got) {
  const auto end = std::chrono::steady_clock::now() + Deadline;
  while (!Contains(got, wanted)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char bytes[4096];
    const ssize_t count = read(fd, bytes, sizeof bytes);
    if (count <= 0) return false;
    got.append(bytes, static_cast<std::size_t>(count));
  }
  return true;
}

int Wait(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return status;
}

TEST(TbpHostWatch, RedrawsOnATerminalAndPutsItBack) {
  const platform::UniqueFd masterEnd(posix_openpt(O_RDWR | O_NOCTTY));
  const int master = masterEnd.get();
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const platform::UniqueFd terminalEnd(open(ptsname(master), O_RDWR | O_NOCTTY));
  const int terminal = terminalEnd.get();
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  setenv("TERM", "xterm", 1);
  const pid_t child =
      tooltest::StartProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--every", "20"}, terminal, terminal, -1);
  ASSERT_GT(child, 0);
  std::string out;
  EXPECT_TRUE(ReadUntil(master, "round 2", out)) << out;
  termios during{};
  tcgetattr(terminal, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO)) << "not in raw mode";
  EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C would not signal";
  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_TRUE(ReadUntil(master, "\x1b[?25h", out)) << out;
  const int status = Wait(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The first frame clears the screen; the next go back to the top and
  // clear what each line and the frame leave. The terminal ends lines CR LF.
  auto line = [](std::string text) { return text.replace(text.size() - 1, 1, "\x1b[K\r\n"); };
  const std::string firstFrame = "\x1b[?25l\x1b[H\x1b[2J" + line(Title("20", 1)) + line(NoBlock) + "\x1b[J";
  EXPECT_EQ(out.substr(0, firstFrame.size()), firstFrame);
  const std::string secondFrame = "\x1b[H" + line(Title("20", 2)) + line(NoBlock) + "\x1b[J";
  EXPECT_EQ(out.substr(firstFrame.size(), secondFrame.size()), secondFrame);

  termios after{};
  tcgetattr(terminal, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(TbpHostWatch, AStopSignalEndsItByThatSignal) {
  // The first two frames, as they come down a pipe.
  const std::string twoFrames = Title("20", 1) + NoBlock + "\n" + Title("20", 2) + NoBlock;
  for (const int signal : {SIGINT, SIGTERM}) {
    platform::UniquePipe out;
    ASSERT_TRUE(platform::OpenPipe(out, O_CLOEXEC));
    platform::UniqueFd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const pid_t child = tooltest::StartProcess({TOOLTEST_TBPHOST, Plugin, "watch", "--every", "20"},
                                               nothing.get(), out.write.get(), -1);
    out.write.reset();
    nothing.reset();
    ASSERT_GT(child, 0);
    std::string got;
    // The input's end stops only the reading of keys: it goes on.
    EXPECT_TRUE(ReadUntil(out.read.get(), Title("20", 3), got)) << got;
    kill(child, signal);
    ReadUntil(out.read.get(), "never comes", got);
    out.read.reset();
    const int status = Wait(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
    EXPECT_EQ(got.substr(0, twoFrames.size()), twoFrames);
    EXPECT_FALSE(Contains(got, "\x1b")) << got;
  }
}

#endif

}  // namespace
