// The stop service a live view takes for as long as it lives: what it takes,
// what it leaves alone, what it puts back, and how a wait sees a stop or
// input.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "platform/UStopSignals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

TEST(ScopedStops, AStopBeforeTheScopeDoesNotCount) {
  tools::RequestStop("an earlier view's");
  ASSERT_TRUE(tools::StopRequested());
  const tools::ScopedStops stops;
  EXPECT_FALSE(tools::StopRequested());
  EXPECT_EQ(tools::StopSignal(), 0);
  EXPECT_EQ(tools::WaitForStopOrInput(tools::NoInput, 0), tools::Woken::Timeout);
}

TEST(ScopedStops, ARequestWakesAWaitAtOnce) {
  const tools::ScopedStops stops;
  tools::RequestStop();
  const auto start = Clock::now();
  EXPECT_EQ(tools::WaitForStopOrInput(tools::NoInput, 10000), tools::Woken::Stop);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(tools::StopSignal(), 0);  // not a signal's
}

#ifdef _WIN32

TEST(ScopedStops, AWaitSeesInputThatIsThere) {
  const tools::ScopedStops stops;
  const HANDLE input = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(tools::WaitForStopOrInput(input, 1000), tools::Woken::Input);
  ResetEvent(input);
  EXPECT_EQ(tools::WaitForStopOrInput(input, 20), tools::Woken::Timeout);
  CloseHandle(input);
}

#else

void (*HandlerOf(int signal))(int) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

TEST(ScopedStops, TakesTheStopSignalsAndPutsBackWhatWasThere) {
  std::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
  {
    const tools::ScopedStops stops;
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGPIPE), SIG_IGN);
    std::raise(SIGHUP);  // ignored: no stop
    EXPECT_FALSE(tools::StopRequested());
    std::raise(SIGTERM);
    EXPECT_EQ(tools::StopSignal(), SIGTERM);
    EXPECT_EQ(tools::WaitForStopOrInput(tools::NoInput, 10000), tools::Woken::Stop);
  }
  EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
  EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
  EXPECT_EQ(HandlerOf(SIGPIPE), SIG_DFL);
  EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
  std::signal(SIGHUP, SIG_DFL);
}

TEST(ScopedStops, AWaitSeesInputThatIsThere) {
  const tools::ScopedStops stops;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  EXPECT_EQ(tools::WaitForStopOrInput(ends[0], 20), tools::Woken::Timeout);
  ASSERT_EQ(write(ends[1], "q", 1), 1);
  EXPECT_EQ(tools::WaitForStopOrInput(ends[0], 1000), tools::Woken::Input);
  // Input and a stop at once: the input is said, the stop stays for the next look.
  tools::RequestStop();
  EXPECT_EQ(tools::WaitForStopOrInput(ends[0], 1000), tools::Woken::Input);
  EXPECT_TRUE(tools::StopRequested());
  close(ends[0]);
  close(ends[1]);
}

#endif

}  // namespace
