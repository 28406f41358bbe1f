#include "tools/UChildProcess.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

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

namespace {

// The signal the end of a ChildProcess's owner sends (unused on Windows,
// where the stop command stands for it).
#ifdef _WIN32
constexpr int Stop = 0;
#else
constexpr int Stop = SIGTERM;
#endif

}  // namespace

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

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Setup setup)
    : stopCommand_(std::move(setup.stopCommand)), stopAtEnd_(setup.stopAtEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const platform::UniqueFileHandle null(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                    OPEN_EXISTING, 0, nullptr));
  platform::UniqueFileHandle errorFile;
  HANDLE error = null.get();
  if (!setup.errorFile.empty()) {
    errorFile.reset(CreateFileA(setup.errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, 0, nullptr));
    if (!errorFile) return;
    error = errorFile.get();
  } else if (setup.piped) {
    error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE)
      SetHandleInformation(error, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  if (setup.piped) {
    Pipe in = MakePipe(ChildEnd::Read);
    Pipe out = MakePipe(ChildEnd::Write);
    process_.reset(StartProcess(argv, in.read.get(), out.write.get(), error));
    input_ = std::move(in.write);
    output_ = std::move(out.read);
  } else {
    process_.reset(StartProcess(argv, null.get(), null.get(), error));
  }
}

bool ChildProcess::Started() const {
  return static_cast<bool>(process_);
}

unsigned long ChildProcess::ProcessId() const {
  return process_ ? GetProcessId(process_.get()) : 0;
}

void ChildProcess::Interrupt(int /*signal*/) {
  if (Started() && !ended_ && !stopCommand_.empty()) RunProcess(stopCommand_);
}

void ChildProcess::Kill() {
  if (Started() && !ended_) TerminateProcess(process_.get(), 1);
}

bool ChildProcess::Wait(int milliseconds, int& exitCode) {
  if (!Started()) return false;
  if (!ended_) {
    const DWORD limit = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    if (WaitForSingleObject(process_.get(), limit) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    exitCode_ = static_cast<int>(code);
    ended_ = true;
  }
  exitCode = exitCode_;
  return true;
}

void ChildProcess::Send(std::string_view line) {
  const std::string bytes = std::string(line) + '\n';
  DWORD written = 0;
  if (!input_ ||
      !::WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write to the child");
  }
}

bool ChildProcess::OutputWaiting() {
  DWORD available = 0;
  return !pending_.empty() ||
         (output_ && PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr) &&
          available != 0);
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

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Setup setup)
    : stopCommand_(std::move(setup.stopCommand)), stopAtEnd_(setup.stopAtEnd) {
  const platform::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  platform::UniqueFd errorFile;
  int error = setup.piped ? -1 : null.get();
  if (!setup.errorFile.empty()) {
    errorFile.reset(open(setup.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!errorFile) return;
    error = errorFile.get();
  }
  if (setup.piped) {
    Pipe in = MakePipe(ChildEnd::Read);
    Pipe out = MakePipe(ChildEnd::Write);
    pid_ = StartProcess(argv, in.read.get(), out.write.get(), error);
    // A child that ends early must not end the test through a write.
    std::signal(SIGPIPE, SIG_IGN);
    input_ = std::move(in.write);
    output_ = std::move(out.read);
  } else {
    pid_ = StartProcess(argv, null.get(), null.get(), error);
  }
}

bool ChildProcess::Started() const {
  return pid_ > 0;
}

unsigned long ChildProcess::ProcessId() const {
  return pid_ > 0 ? static_cast<unsigned long>(pid_) : 0;
}

void ChildProcess::Interrupt(int signal) {
  if (Started() && !ended_) kill(pid_, signal);
}

void ChildProcess::Kill() {
  Interrupt(SIGKILL);
}

bool ChildProcess::Wait(int milliseconds, int& exitCode) {
  if (!Started()) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!ended_) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, milliseconds < 0 ? 0 : WNOHANG);
    if (got == pid_) {
      ended_ = true;
      exitCode_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      break;
    }
    if (got < 0 && errno != EINTR) return false;
    if (milliseconds >= 0 && std::chrono::steady_clock::now() >= end) return false;
    if (milliseconds >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exitCode = exitCode_;
  return true;
}

void ChildProcess::Send(std::string_view line) {
  const std::string bytes = std::string(line) + '\n';
  std::size_t sent = 0;
  while (input_ && sent < bytes.size()) {
    const ssize_t count = write(input_.get(), bytes.data() + sent, bytes.size() - sent);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    sent += static_cast<std::size_t>(count);
  }
  if (sent != bytes.size()) throw std::runtime_error("cannot write to the child");
}

bool ChildProcess::OutputWaiting() {
  pollfd fd{output_.get(), POLLIN, 0};
  return !pending_.empty() || (output_ && poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0);
}

#endif

// ---- ChildProcess: what both sides share

std::string ChildProcess::Ask(std::string_view line) {
  Send(line);
  return ReadLine();
}

std::string ChildProcess::ReadLine() {
  while (true) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
#ifdef _WIN32
    DWORD count = 0;
    if (!output_ || !ReadFile(output_.get(), buffer, sizeof buffer, &count, nullptr) || count == 0) {
      throw std::runtime_error("the child's output ended");
    }
#else
    const ssize_t count = output_ ? read(output_.get(), buffer, sizeof buffer) : 0;
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("the child's output ended");
#endif
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

int ChildProcess::CloseInputAndWait() {
  input_.reset();
  int exitCode = -1;
  Wait(-1, exitCode);
  return exitCode;
}

ChildProcess::~ChildProcess() {
  if (!Started()) return;
  input_.reset();
  // A destructor must not throw: what Wait or Interrupt may throw (no memory
  // for a text) leaves the child to be ended by Kill alone.
  try {
    int exitCode = 0;
    if (!ended_ && stopAtEnd_) Interrupt(Stop);
    if (!ended_ && !Wait(10000, exitCode)) {
      Kill();
      Wait(-1, exitCode);
    }
  } catch (...) {
    Kill();
  }
}

PipedChild::PipedChild(const std::vector<std::string>& argv) : ChildProcess(argv, {true, {}, {}, false}) {
  if (!Started()) throw std::runtime_error("cannot start " + argv[0]);
}

}  // namespace tooltest
