#include "UBackgroundProcess.h"

#include <chrono>
#include <thread>

#include "UChildProcess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace bridgetest {

#ifdef _WIN32

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     std::vector<std::string> stopCommand, const std::string& errorFile)
    : stopCommand_(std::move(stopCommand)) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const platform::UniqueFileHandle null(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                    OPEN_EXISTING, 0, nullptr));
  const platform::UniqueFileHandle error(
      errorFile.empty() ? INVALID_HANDLE_VALUE
                        : CreateFileA(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, CREATE_ALWAYS, 0, nullptr));
  if (errorFile.empty() || error) {
    process_.reset(
        tooltest::StartProcess(argv, null.get(), null.get(), errorFile.empty() ? null.get() : error.get()));
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (!process_) return;
  int exitCode = 0;
  if (!ended_) Interrupt(0);
  if (!ended_ && !Wait(10000, exitCode)) {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), 10000);
  }
}

bool BackgroundProcess::Started() const {
  return static_cast<bool>(process_);
}

void BackgroundProcess::Interrupt(int /*signal*/) {
  if (!ended_ && !stopCommand_.empty()) tooltest::RunProcess(stopCommand_);
}

void BackgroundProcess::Kill() {
  if (process_ && !ended_) TerminateProcess(process_.get(), 1);
}

bool BackgroundProcess::Wait(int milliseconds, int& exitCode) {
  if (!process_) return false;
  if (WaitForSingleObject(process_.get(), static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  exitCode = static_cast<int>(code);
  ended_ = true;
  return true;
}

#else

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     std::vector<std::string> stopCommand, const std::string& errorFile)
    : stopCommand_(std::move(stopCommand)) {
  const platform::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  const platform::UniqueFd error(
      errorFile.empty() ? -1 : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (errorFile.empty() || error) {
    pid_ = tooltest::StartProcess(argv, null.get(), null.get(), errorFile.empty() ? null.get() : error.get());
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0 || ended_) return;
  // Stopped as a user would, so that it removes its block; killed if it hangs.
  int exitCode = 0;
  kill(pid_, SIGTERM);
  if (Wait(10000, exitCode)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool BackgroundProcess::Started() const {
  return pid_ > 0;
}

void BackgroundProcess::Interrupt(int signal) {
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

void BackgroundProcess::Kill() {
  Interrupt(SIGKILL);
}

bool BackgroundProcess::Wait(int milliseconds, int& exitCode) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#endif

}  // namespace bridgetest
