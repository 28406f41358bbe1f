// mbmpublish run as a process: the block it publishes, read back by name by
// blockprobe (as the plug-in reads it), the command it runs, its exit codes,
// and that the block is gone once it ends, however it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/UExitCodes.h"
#include "platform/UPublishedBlock.h"
#include "resource/UUniqueResource.h"
#include "sensors/UTypes.h"
#include "tools/UChildProcess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using tooltest::HostPath;
using tooltest::ProcessResult;
using tooltest::RunProcess;

using tools::ExitBadSensorFile;
using tools::ExitBlockExists;
using tools::ExitCannotRunCommand;
using tools::ExitUsage;

const std::string Publisher = TOOLTEST_MBMPUBLISH;
const std::string Probe = HostPath(TOOLTEST_BLOCKPROBE);
const std::string Example = HostPath(TOOLTEST_EXAMPLE_SENSORS);

ProcessResult Publish(std::vector<std::string> arguments, const std::string& input = {}) {
  arguments.insert(arguments.begin(), Publisher);
  return RunProcess(arguments, input);
}

bool BlockAbsent() {
  return RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  std::string hex;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return hex;
}

class MbmPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlockAbsent()) << "a sensor block exists already: is a monitor or another publisher running?";
    directory_ = tooltest::MakeScratchDirectory(
        std::string("mbmpublish-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    EXPECT_TRUE(BlockAbsent()) << "the block outlived the test";
  }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (std::filesystem::path(directory_) / name).string();
    tooltest::WriteFile(path, text);
    return path;
  }

  std::string directory_;
};

TEST_F(MbmPublish, PublishesTheExampleFileForTheCommand) {
  const auto result = Publish({Example, "--", Probe, "expect", Example});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(BlockAbsent());
}

TEST_F(MbmPublish, BlockHoldsTheRecordsAtTheirOffsets) {
  const std::string file = Write("layout.txt",
                                 "# layout check\n"
                                 "T CPU 45.5 20 60\n"
                                 "7 Odd 1 2 3\n"
                                 "\n"
                                 "V \"ABCDEFGHIJKL\" -12 -12.5 -11.5\r\n"
                                 "F \"\\x00Hidden\" 0 0 0\n");
  const auto result = Publish({file, "--", Probe, "dump"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string records =
      "0 1 435055000000000000000000 4046C00000000000 4034000000000000 404E000000000000\n"
      "1 7 4F6464000000000000000000 3FF0000000000000 4000000000000000 4008000000000000\n"
      "2 2 4142434445464748494A4B4C C028000000000000 C029000000000000 C027000000000000\n"
      "3 3 0048696464656E0000000000 0000000000000000 0000000000000000 0000000000000000\n";
#ifdef _WIN32
  // A view's size is whole pages; only the records can be compared.
  const auto firstLineEnd = result.out.find('\n');
  EXPECT_EQ(result.out.substr(firstLineEnd + 1), records);
#else
  EXPECT_EQ(result.out, "size 8088\n" + records);
#endif
}

TEST_F(MbmPublish, SizeOptionMakesShortAndLongBlocks) {
  auto result = Publish({"--size", "100", Example, "--", Probe, "dump"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
#ifndef _WIN32
  EXPECT_EQ(result.out, "size 100\n");
#endif
  result = Publish({"--size=9000", Example, "--", Probe, "expect", Example});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(MbmPublish, ExitsWithTheCommandsExitCode) {
  for (const int code : {0, 1, 7, 42}) {
    const auto result = Publish({Example, "--", Probe, "exit", std::to_string(code)});
    EXPECT_EQ(result.exitCode, code) << result.err;
    EXPECT_TRUE(BlockAbsent());
  }
}

TEST_F(MbmPublish, CommandArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {
      "plain",   "two words", "",          "say \"hi\"",       "back\\slash",
      "trail\\", "a\\\"b",    "tab\there", "\\\\srv\\share\\", "*?$HOME"};
  std::vector<std::string> command = {Example, "--", Probe, "argv"};
  for (const std::string& argument : arguments) {
    command.push_back(Hex(argument));
    command.push_back(argument);
  }
  const auto result = Publish(command);
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(MbmPublish, WithoutACommandHoldsUntilInputEnds) {
  for (const std::string input : {"", "anything\nat all\n"}) {
    const auto result = Publish({Example}, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "ready\n");
    EXPECT_TRUE(BlockAbsent());
  }
}

TEST_F(MbmPublish, RewriteAlternatesTheValuesOnly) {
  const auto result = Publish({"--rewrite", Example, "--", Probe, "rewriting", Example, "300"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(MbmPublish, ASecondPublisherIsRefused) {
  const auto result = Publish({Example, "--", HostPath(Publisher), Example, "--", Probe, "exit", "0"});
  EXPECT_EQ(result.exitCode, ExitBlockExists);
  EXPECT_TRUE(Contains(result.err, "mbmpublish: a sensor block")) << result.err;
  EXPECT_TRUE(Contains(result.err, "exists already")) << result.err;
}

TEST_F(MbmPublish, AMalformedFileCreatesNoBlockAndRunsNothing) {
  const std::string file = Write("bad.txt", "T CPU 1 2 3\n\nX BAD 1 2 3\n");
  const auto result = Publish({file, "--", Probe, "exit", "9"});
  EXPECT_EQ(result.exitCode, ExitBadSensorFile);
  EXPECT_EQ(result.err, "mbmpublish: " + file + ":3: unknown kind \"X\" (T, V, F, C or a code 0 to 255)\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(MbmPublish, AnUnreadableFileIsReported) {
  const std::string missing = (std::filesystem::path(directory_) / "none.txt").string();
  const auto result = Publish({missing, "--", Probe, "exit", "9"});
  EXPECT_EQ(result.exitCode, ExitBadSensorFile);
  EXPECT_TRUE(Contains(result.err, "mbmpublish: cannot read " + missing)) << result.err;
  // A folder opens but cannot be read: said the same way, not a crash.
  const auto folder = Publish({directory_, "--", Probe, "exit", "9"});
  EXPECT_EQ(folder.exitCode, ExitBadSensorFile);
  EXPECT_TRUE(Contains(folder.err, "mbmpublish: cannot read " + directory_)) << folder.err;
}

TEST_F(MbmPublish, ACommandThatCannotRunIsReported) {
  const auto result = Publish({Example, "--", HostPath(directory_ + "/no-such-program")});
  EXPECT_EQ(result.exitCode, ExitCannotRunCommand);
  EXPECT_TRUE(Contains(result.err, "mbmpublish: cannot run")) << result.err;
}

TEST_F(MbmPublish, BadCommandLinesGetTheUsage) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"--size"},
                                                       {"--size", "0", Example},
                                                       {"--size", "12x", Example},
                                                       {"--bogus", Example},
                                                       {Example, "extra"},
                                                       {Example, "--"}};
  for (const auto& arguments : cases) {
    const auto result = Publish(arguments);
    EXPECT_EQ(result.exitCode, ExitUsage);
    EXPECT_TRUE(Contains(result.err, "usage: mbmpublish")) << result.err;
  }
}

#ifndef _WIN32

const std::string ObjectPath = std::string("/dev/shm/") + sensors::SensorBlockName;

bool ObjectExists() {
  struct stat status {};
  return stat(ObjectPath.c_str(), &status) == 0;
}

// mbmpublish started in the background, its standard input and output piped.
struct Background {
  pid_t pid = -1;
  platform::UniqueFd input;
  platform::UniqueFd output;
};

Background Start(const std::vector<std::string>& arguments) {
  tooltest::Pipe in = tooltest::MakePipe(tooltest::ChildEnd::Read);
  tooltest::Pipe out = tooltest::MakePipe(tooltest::ChildEnd::Write);
  std::vector<std::string> argv{Publisher};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = tooltest::StartProcess(argv, in.read.get(), out.write.get(), -1);
  return {pid, std::move(in.write), std::move(out.read)};
}

std::string ReadFor(int fd, std::chrono::milliseconds timeout, std::size_t bytes) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (text.size() < bytes && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    text.push_back(c);
  }
  return text;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(MbmPublish, ObjectIsReadableByOthersAndGoneAfterAStopSignal) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const Background publisher = Start({Example});
    ASSERT_GT(publisher.pid, 0);
    EXPECT_EQ(ReadFor(publisher.output.get(), std::chrono::seconds(10), 6), "ready\n");
    struct stat status {};
    ASSERT_EQ(stat(ObjectPath.c_str(), &status), 0) << "no object while holding";
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(status.st_size, 8088);

    kill(publisher.pid, signal);
    const int exit = WaitStatus(publisher.pid);
    EXPECT_TRUE(WIFSIGNALED(exit) && WTERMSIG(exit) == signal) << "signal " << signal << ", status " << exit;
    EXPECT_FALSE(ObjectExists()) << "signal " << signal;
  }
}

TEST_F(MbmPublish, ASignalWhileTheCommandRunsStopsBothAndRemovesTheObject) {
  const Background publisher = Start({Example, "--", Probe, "sleep", "30000"});
  ASSERT_GT(publisher.pid, 0);
  const auto start = std::chrono::steady_clock::now();
  while (!ObjectExists() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ObjectExists());
  kill(publisher.pid, SIGTERM);
  const int exit = WaitStatus(publisher.pid);
  EXPECT_TRUE(WIFSIGNALED(exit) && WTERMSIG(exit) == SIGTERM) << exit;
  // The command was stopped too: nobody waited for its 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(ObjectExists());
}

TEST_F(MbmPublish, ReplaceRemovesAStaleObject) {
  const std::string name = std::string("/") + sensors::SensorBlockName;
  {
    const platform::UniqueFd stale(shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600));
    ASSERT_GE(stale.get(), 0);
  }

  auto result = Publish({Example, "--", Probe, "exit", "0"});
  EXPECT_EQ(result.exitCode, ExitBlockExists);
  EXPECT_TRUE(Contains(result.err, "--replace")) << result.err;
  EXPECT_TRUE(ObjectExists()) << "a refused publisher must leave the existing object alone";

  result = Publish({"--replace", Example, "--", Probe, "expect", Example});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "removed the existing block")) << result.err;
  EXPECT_FALSE(ObjectExists());
}

// A publisher that could not clean up leaves its block; the next one finds
// its owner gone and takes the name over without being asked to.
TEST_F(MbmPublish, ABlockOfAKilledPublisherIsReplaced) {
  Background killed = Start({Example});
  ASSERT_GT(killed.pid, 0);
  EXPECT_EQ(ReadFor(killed.output.get(), std::chrono::seconds(10), 6), "ready\n");
  kill(killed.pid, SIGKILL);
  WaitStatus(killed.pid);
  killed.input.reset();
  killed.output.reset();
  ASSERT_TRUE(ObjectExists());

  const auto result = Publish({Example, "--", Probe, "expect", Example});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "mbmpublish: removed the existing block /$M$B$M$5$S$D$\n");
  EXPECT_FALSE(ObjectExists());
}

// A name that is no longer the publisher's own object is left alone when it
// stops.
TEST_F(MbmPublish, APublisherRemovesOnlyItsOwnObject) {
  Background publisher = Start({Example});
  ASSERT_GT(publisher.pid, 0);
  EXPECT_EQ(ReadFor(publisher.output.get(), std::chrono::seconds(10), 6), "ready\n");
  const std::string moved = ObjectPath + ".moved";
  ASSERT_EQ(rename(ObjectPath.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(platform::UniqueFd(open(ObjectPath.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644)));

  publisher.input.reset();
  const int exit = WaitStatus(publisher.pid);
  publisher.output.reset();
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit;
  EXPECT_TRUE(ObjectExists()) << "the publisher removed another's object";
  unlink(moved.c_str());
  unlink(ObjectPath.c_str());
}

TEST_F(MbmPublish, ACommandKilledBySignalGivesTheShellsCode) {
  const std::string file = Write("one.txt", "T CPU 1 2 3\n");
  const auto result = Publish({file, "--", "/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
}

#endif

}  // namespace
