// A long-running child process for the bridge's end-to-end tests: lines go
// to its standard input and come back from its standard output while it
// runs; its standard error is the test's. Ended when the guard goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resource/UUniqueResource.h"

namespace bridgetest {

class PipedChild {
 public:
  // Starts argv[0] (a path, not searched) with the other arguments; throws
  // when it cannot be started.
  explicit PipedChild(const std::vector<std::string>& argv);
  // Closes its input and gives it a few seconds to end, then kills it.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // Writes `line` and a LF.
  void Send(std::string_view line);
  // The next line of its output without the LF; throws at end of output.
  std::string ReadLine();
  // Sends `line` and returns the line it answers.
  std::string Ask(std::string_view line);
  // True when output is waiting to be read (a line may still be partial).
  bool OutputWaiting();
  // Closes its input and waits for it to end; its exit code.
  int CloseInputAndWait();

 private:
  std::string pending_;
#ifdef _WIN32
  platform::UniqueHandle process_;
  platform::UniqueHandle input_;
  platform::UniqueHandle output_;
#else
  int pid_ = -1;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
#endif
  bool ended_ = false;
};

}  // namespace bridgetest
