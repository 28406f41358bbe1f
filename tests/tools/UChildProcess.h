// Running the tools as real child processes from the tests: arguments passed
// exactly, standard input fed, both outputs collected as bytes.
#pragma once

#include <string>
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

}  // namespace tooltest
