#include "tools/UChildProcess.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/UCommandLine.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace tooltest {

std::string HostPath(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    return windows;
  }
#endif
  return path;
}

std::string MakeScratchDirectory(const std::string& name) {
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  // The process id keeps runs of the same test in other build trees apart.
  const auto directory =
      std::filesystem::temp_directory_path() / ("voq-tools-" + name + "-" + std::to_string(process));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

#ifdef _WIN32

namespace {

DWORD gLastStartError = 0;  // of the latest start that failed

void ReadAll(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count != 0) into.append(buffer, count);
}

}  // namespace

ProcessRef StartProcess(const std::vector<std::string>& argv, StreamRef in, StreamRef out, StreamRef err) {
  std::vector<std::string> arguments = argv;
  arguments[0] = HostPath(arguments[0]);
  std::string line = tools::BuildWindowsCommandLine(arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Under Wine on a loaded machine a start now and then fails for a moment
  // (the new process's set-up with the wineserver); a program that cannot
  // be started fails every time. So a failed start is tried twice more
  // before it counts, and what Windows said is kept for the message.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      const platform::UniqueHandle thread(process.hThread);
      return process.hProcess;
    }
    gLastStartError = GetLastError();
    Sleep(100);
  }
  return nullptr;
}

Pipe MakePipe(ChildEnd childEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  Pipe pipe{OwnedStream(readEnd), OwnedStream(writeEnd)};
  SetHandleInformation(childEnd == ChildEnd::Read ? writeEnd : readEnd, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
  Pipe in = MakePipe(ChildEnd::Read);
  Pipe out = MakePipe(ChildEnd::Write);
  Pipe err = MakePipe(ChildEnd::Write);
  const platform::UniqueHandle process(StartProcess(argv, in.read.get(), out.write.get(), err.write.get()));
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (!process) {
    throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(gLastStartError) + ")");
  }

  ProcessResult result;
  std::thread outReader([&] { ReadAll(out.read.get(), result.out); });
  std::thread errReader([&] { ReadAll(err.read.get(), result.err); });
  DWORD written = 0;
  if (!input.empty()) {
    ::WriteFile(in.write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  in.write.reset();
  outReader.join();
  errReader.join();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exitCode = static_cast<int>(code);
  return result;
}

#else

ProcessRef StartProcess(const std::vector<std::string>& argv, StreamRef in, StreamRef out, StreamRef err) {
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(arguments[0], arguments.data());
    std::perror(arguments[0]);
    _exit(126);
  }
  return child;
}

Pipe MakePipe(ChildEnd /*childEnd*/) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {OwnedStream(ends[0]), OwnedStream(ends[1])};
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
  Pipe in = MakePipe(ChildEnd::Read);
  Pipe out = MakePipe(ChildEnd::Write);
  Pipe err = MakePipe(ChildEnd::Write);
  const pid_t child = StartProcess(argv, in.read.get(), out.write.get(), err.write.get());
  if (child < 0) throw std::runtime_error("fork failed");
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // The child may never read its input; a write to a closed pipe must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  ProcessResult result;
  std::size_t sent = 0;
  if (input.empty()) in.write.reset();
  while (out.read || err.read) {
    pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    OwnedStream* const readers[2] = {&out.read, &err.read};
    std::string* const sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (!*readers[i] || fds[i].revents == 0) continue;
      const ssize_t count = read(readers[i]->get(), buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        readers[i]->reset();
      }
    }
    if (in.write && fds[2].revents != 0) {
      const ssize_t count = write(in.write.get(), input.data() + sent, input.size() - sent);
      if (count > 0) sent += static_cast<std::size_t>(count);
      if (count < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
      if (sent == input.size()) in.write.reset();
    }
  }
  // Its input is closed before the wait: a child that reads to the end must see the end.
  in.write.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

#endif

}  // namespace tooltest
