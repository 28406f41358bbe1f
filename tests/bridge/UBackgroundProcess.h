// A tool started in the background for an end-to-end test, and stopped the
// way a user or the system stops it.
#pragma once

#include <string>
#include <vector>

#include "resource/UUniqueResource.h"

namespace bridgetest {

// The process, its standard input and outputs on the null device, or its
// standard error into `errorFile` when one is given. Ending the guard stops
// a process that is still running as Interrupt does, and kills it if it has
// not ended ten seconds later.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, std::vector<std::string> stopCommand = {},
                             const std::string& errorFile = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool Started() const;
  // POSIX: sends `signal`. Windows: runs `stopCommand` (the tool's own way to
  // be told to stop; a console event does not reach it under Wine).
  void Interrupt(int signal);
  // Ends it at once, with no chance to clean up (SIGKILL, TerminateProcess).
  void Kill();
  // Waits up to `milliseconds` for the end. True when it ended; then
  // `exitCode` is its exit code, or 128 + N when POSIX signal N ended it.
  bool Wait(int milliseconds, int& exitCode);

 private:
#ifdef _WIN32
  platform::UniqueHandle process_;
#else
  int pid_ = -1;
#endif
  std::vector<std::string> stopCommand_;
  bool ended_ = false;
};

}  // namespace bridgetest
