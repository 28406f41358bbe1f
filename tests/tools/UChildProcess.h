// Running the tools as real child processes from the tests: arguments passed
// exactly, standard input fed, both outputs collected as bytes.
#pragma once

#include <string>
#include <vector>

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
// Starts argv[0] (a path, not searched) with the other arguments and the
// given standard handles, which must be inheritable. Returns the process
// handle, or nullptr when it cannot be started.
void* StartProcess(const std::vector<std::string>& argv, void* in, void* out, void* err);
#endif

// A path the platform's file functions open: under Windows an absolute POSIX
// path of the build tree becomes the same file on Wine's drive Z:.
std::string HostPath(const std::string& path);

// A fresh empty directory for one test's files; the caller removes it.
std::string MakeScratchDirectory(const std::string& name);

void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace tooltest
