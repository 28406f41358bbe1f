#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "common/UExitCodes.h"
#include "platform/UStopSignals.h"
#include "resource/UUniqueResource.h"

namespace tools {
namespace {

volatile sig_atomic_t gStopSignal = 0;
// Set by RequestStop, which a thread of the program's may call: an atomic
// (lock-free, so a handler may touch it too) rather than a signal's flag.
std::atomic<int> gStopAsked{0};
std::atomic<const char*> gStopCause{nullptr};  // RequestStop's
// Written by the handlers and RequestStop, read by the waits; opened by the
// first of InstallStopHandlers and ScopedStops.
platform::UniquePipe gWake;

// Every signal whose default action ends the process stops it cleanly, so
// the block goes with it: all but the faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS), which end it at once, and SIGPIPE,
// which is ignored.
const sigset_t& StopSignals() {
  static const sigset_t set = [] {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                             SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT}) {
      sigaddset(&signals, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
    return signals;
  }();
  return set;
}

void WakeWaiters() {
  if (const int fd = gWake.write.get(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
  }
}

void DrainWake() {
  char drained[64];
  while (read(gWake.read.get(), drained, sizeof drained) > 0) {
  }
}

bool OpenWake() {
  return !gWake.read && platform::OpenPipe(gWake, O_CLOEXEC | O_NONBLOCK);
}

// What a ScopedStops takes, and what it puts back.
constexpr int ViewStops[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gViewPrevious[std::size(ViewStops)];
bool gViewHandling[std::size(ViewStops)] = {};
struct sigaction gViewPreviousPipe;
bool gViewOpenedWake = false;

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  gStopSignal = signal;
  WakeWaiters();
  errno = savedErrno;
}

}  // namespace

void InstallStopHandlers() {
  OpenWake();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_mask = StopSignals();
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns with EINTR
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&StopSignals(), signal) == 1) sigaction(signal, &action, nullptr);
  }
  // A reader that went away must not kill the publisher before it cleans up.
  std::signal(SIGPIPE, SIG_IGN);
}

ScopedStops::ScopedStops() {
  gViewOpenedWake = OpenWake();
  if (!gViewOpenedWake) DrainWake();  // an earlier stop's wake-up
  gStopSignal = 0;
  gStopAsked = 0;
  gStopCause = nullptr;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : ViewStops) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns with EINTR
  for (std::size_t i = 0; i < std::size(ViewStops); ++i) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    gViewHandling[i] = sigaction(ViewStops[i], nullptr, &gViewPrevious[i]) == 0 &&
                       gViewPrevious[i].sa_handler != SIG_IGN &&
                       sigaction(ViewStops[i], &action, nullptr) == 0;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gViewPreviousPipe);
}

ScopedStops::~ScopedStops() {
  sigaction(SIGPIPE, &gViewPreviousPipe, nullptr);
  for (std::size_t i = 0; i < std::size(ViewStops); ++i) {
    if (gViewHandling[i]) sigaction(ViewStops[i], &gViewPrevious[i], nullptr);
    gViewHandling[i] = false;
  }
  if (gViewOpenedWake) gWake = {};
  gViewOpenedWake = false;
}

bool StopRequested() {
  return gStopSignal != 0 || gStopAsked != 0;
}

int StopSignal() {
  return gStopSignal;
}

void RequestStop(const char* cause) {
  const char* expected = nullptr;
  gStopCause.compare_exchange_strong(expected, cause);
  gStopAsked = 1;
  WakeWaiters();
}

std::string StopCause() {
  if (const int signal = gStopSignal; signal != 0) {
    const char* const name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
  }
  const char* const cause = gStopCause.load();
  return gStopAsked != 0 && cause != nullptr ? cause : "";
}

bool WaitForStopFor(int milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + milliseconds;
  while (!StopRequested()) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    if (left <= 0) break;
    pollfd wake = {gWake.read.get(), POLLIN, 0};
    if (poll(&wake, 1, static_cast<int>(left)) > 0) DrainWake();
  }
  return StopRequested();
}

Woken WaitForStopOrInput(int input, int milliseconds) {
  pollfd fds[2] = {{gWake.read.get(), POLLIN, 0}, {input, POLLIN, 0}};
  const int ready = poll(fds, 2, milliseconds);
  if (ready < 0) return errno == EINTR ? Woken::Timeout : Woken::Failed;
  if (fds[0].revents != 0) DrainWake();
  if (fds[1].revents != 0) return Woken::Input;
  return fds[0].revents != 0 ? Woken::Stop : Woken::Timeout;
}

void AwaitFinish(int /*milliseconds*/) {}

std::thread StartBackgroundThread(std::function<void()> body) {
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &StopSignals(), &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

int RunCommand(const std::vector<std::string>& command, PublishedBlock& block) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The stop signals stay blocked from before fork() until the command has
  // ended, and are taken here with sigtimedwait(), never by a handler. One
  // that came before the child has reset its handlers would otherwise run
  // the inherited handler there (which passes nothing on) and be lost; and a
  // handler in the parent can be late or missed under runtimes that defer
  // handlers to their own time (ThreadSanitizer).
  const sigset_t& stopSignals = StopSignals();
  sigset_t previousMask;
  std::fflush(nullptr);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
  const pid_t child = fork();
  if (child < 0) {
    const int code = errno;
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::fprintf(stderr, "mbmpublish: cannot start \"%s\": %s\n", command[0].c_str(), std::strerror(code));
    return ExitCannotRunCommand;
  }
  if (child == 0) {
    // The command gets the usual signal dispositions and mask back; a stop
    // signal pending by now ends the child here.
    std::signal(SIGPIPE, SIG_DFL);
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&stopSignals, signal) == 1) std::signal(signal, SIG_DFL);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    execvp(argv[0], argv.data());
    const int code = errno;
    std::fprintf(stderr, "mbmpublish: cannot run \"%s\": %s\n", argv[0], std::strerror(code));
    _exit(ExitCannotRunCommand);
  }
  // A signal that came before the fork found no command to pass it on to.
  if (gStopSignal != 0) kill(child, gStopSignal);

  int status = 0;
  int result = ExitCannotRunCommand;
  bool stopping = false;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status)) result = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      std::fprintf(stderr, "mbmpublish: waiting for \"%s\" failed: %s\n", argv[0], std::strerror(errno));
      break;
    }
    if (gStopSignal != 0 && !stopping) {
      // Stopping: the block's name goes now, even if the command takes a while.
      stopping = true;
      block.Unlink();
    }
    const timespec interval = {0, 20L * 1000 * 1000};
    const int signal = sigtimedwait(&stopSignals, nullptr, &interval);
    if (signal > 0) {
      gStopSignal = signal;
      kill(child, signal);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return result;
}

void WaitForStop() {
  char buffer[4096];
  while (gStopSignal == 0) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gWake.read.get(), POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLNVAL) return;  // no standard input at all
    if (fds[0].revents != 0) {
      const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
      if (count == 0) return;
      if (count < 0 && errno != EINTR && errno != EAGAIN) return;
    }
  }
}

int FinishExit(int exitCode) {
  const int signal = gStopSignal;
  if (signal == 0) return exitCode;
  std::fflush(nullptr);
  // The stop was clean: a signal whose default also dumps core (SIGQUIT,
  // SIGXCPU) leaves none.
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  return 128 + signal;
}

}  // namespace tools
