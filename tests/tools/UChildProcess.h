// Running the tools as real child processes from the tests: arguments passed
// exactly, standard input fed, both outputs collected as bytes; or a child
// kept running beside the test (ChildProcess), ended when its owner goes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resource/UUniqueResource.h"

namespace tooltest {

struct ProcessResult {
  int exitCode = -1;  // -1 when a signal ended the process
  int signal = 0;     // POSIX: the signal that ended it
  std::string out;
  std::string err;
};

// Runs argv[0] (a path, not searched) with the other arguments. `input` is
// written to its standard input, which is then closed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {});

#ifdef _WIN32
using ProcessRef = void*;  // the process handle; nullptr: not started
using StreamRef = void*;   // an inheritable handle
#else
using ProcessRef = int;  // the process id; -1: not started
using StreamRef = int;   // a descriptor; -1: the test's own
#endif

#ifdef _WIN32
using OwnedStream = platform::UniqueHandle;
#else
using OwnedStream = platform::UniqueFd;
#endif

// The two ends of a pipe, each closed with its owner.
struct Pipe {
  OwnedStream read;
  OwnedStream write;
};
// Which end of a pipe a child gets as one of its standard streams.
enum class ChildEnd { Read, Write };

// A new pipe. On Windows only the child's end is inheritable; on POSIX both
// are close-on-exec (StartProcess gives the child its copies). Throws when the
// pipe cannot be made.
Pipe MakePipe(ChildEnd childEnd);

// Starts argv[0] (a path, not searched) with the other arguments and the
// given standard streams.
ProcessRef StartProcess(const std::vector<std::string>& argv, StreamRef in, StreamRef out, StreamRef err);

// A path the platform's file functions open: under Windows an absolute POSIX
// path of the build tree becomes the same file on Wine's drive Z:.
std::string HostPath(const std::string& path);

// A fresh empty directory for one test's files; the caller removes it.
std::string MakeScratchDirectory(const std::string& name);

void WriteFile(const std::string& path, const std::string& bytes);

// A child process that runs beside the test, with its standard streams set
// up as `Setup` says. When the owner goes, a child still running has its
// input closed, is asked to stop as Interrupt asks (when `stopAtEnd`), and
// is killed if it has not ended ten seconds later.
class ChildProcess {
 public:
  struct Setup {
    // Its standard input and output are pipes to the test (Send, ReadLine);
    // otherwise the null device.
    bool piped = false;
    // Its standard error goes into this file; when empty, to the test's own
    // standard error for a piped child, to the null device otherwise.
    std::string errorFile;
    // Windows: the command Interrupt runs (the tool's own way to be told to
    // stop; a console event does not reach it under Wine).
    std::vector<std::string> stopCommand;
    // Whether its owner's end interrupts it before waiting for it; a piped
    // child is told to end by the end of its input.
    bool stopAtEnd = true;
  };

  // Starts argv[0] (a path, not searched) with the other arguments; Started
  // says whether it runs.
  ChildProcess(const std::vector<std::string>& argv, Setup setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // Its process id, as the child's own system calls give it.
  unsigned long ProcessId() const;
  // POSIX: sends `signal`. Windows: runs the stop command.
  void Interrupt(int signal);
  // Ends it at once, with no chance to clean up (SIGKILL, TerminateProcess).
  void Kill();
  // Waits up to `milliseconds` (negative: for ever) for the end. True when
  // it ended; then `exitCode` is its exit code, or 128 + N when POSIX signal
  // N ended it.
  bool Wait(int milliseconds, int& exitCode);

  // A piped child's lines: writes `line` and a LF (throws when it cannot);
  // the next line of its output without the LF (throws at its end); both.
  void Send(std::string_view line);
  std::string ReadLine();
  std::string Ask(std::string_view line);
  // True when output is waiting to be read (a line may still be partial).
  bool OutputWaiting();
  // Closes its input and waits for it to end; its exit code as Wait gives it.
  int CloseInputAndWait();

 private:
#ifdef _WIN32
  platform::UniqueHandle process_;
#else
  int pid_ = -1;
#endif
  OwnedStream input_;
  OwnedStream output_;
  std::string pending_;
  std::vector<std::string> stopCommand_;
  bool stopAtEnd_;
  bool ended_ = false;
  int exitCode_ = -1;
};

// A tool run in the background, stopped as a user or the system stops it
// (SIGTERM; on Windows `stopCommand`); its input and output on the null
// device, its standard error into `errorFile` when one is given.
class BackgroundProcess : public ChildProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, std::vector<std::string> stopCommand = {},
                             const std::string& errorFile = {})
      : ChildProcess(argv, {false, errorFile, std::move(stopCommand), true}) {}
};

// A long-running child the test talks to in lines over its standard input
// and output; its standard error is the test's. Throws when it cannot be
// started; ended by the end of its input.
class PipedChild : public ChildProcess {
 public:
  explicit PipedChild(const std::vector<std::string>& argv);
};

}  // namespace tooltest
