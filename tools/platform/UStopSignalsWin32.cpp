#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "common/UExitCodes.h"
#include "common/USystemMessage.h"
#include "platform/UCommandLine.h"
#include "platform/UStopSignals.h"
#include "resource/UUniqueResource.h"

namespace tools {
namespace {

std::atomic<bool> gStopRequested{false};
// A console's Ctrl-C, Ctrl-Break or close, which end the program with the
// status of an interrupt; logoff, shutdown and RequestStop do not.
std::atomic<bool> gInterrupted{false};
platform::UniqueHandle gStopEvent;
std::atomic<const char*> gStopCause{nullptr};  // the first stop's
platform::UniqueHandle gFinishedEvent;

// The console events taken, one bit each (1 << CTRL_C_EVENT, ...); the
// handler leaves the others to the next handler, the system's in the end.
constexpr unsigned Bit(DWORD event) {
  return 1u << event;
}
constexpr unsigned EveryStop = Bit(CTRL_C_EVENT) | Bit(CTRL_BREAK_EVENT) | Bit(CTRL_CLOSE_EVENT) |
                               Bit(CTRL_LOGOFF_EVENT) | Bit(CTRL_SHUTDOWN_EVENT);
constexpr unsigned ViewStops = Bit(CTRL_C_EVENT) | Bit(CTRL_BREAK_EVENT) | Bit(CTRL_CLOSE_EVENT);
std::atomic<unsigned> gTaken{0};

// What a ScopedStops puts back.
unsigned gViewPreviousTaken = 0;
bool gViewRegistered = false;
bool gViewMadeEvent = false;

// Windows ends the process as soon as the handler of a console close, logoff
// or shutdown returns, and at the latest after about five seconds.
constexpr DWORD CleanupGraceMs = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event >= 32 || (gTaken.load() & Bit(event)) == 0) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gInterrupted = true;
      RequestStop(event == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break");
      // Handled: the publisher stops through its own cleanup (a running
      // command gets the same event from the console and decides for itself).
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (event == CTRL_CLOSE_EVENT) gInterrupted = true;
      RequestStop(event == CTRL_CLOSE_EVENT    ? "console close"
                  : event == CTRL_LOGOFF_EVENT ? "logoff"
                                               : "shutdown");
      AwaitFinish(CleanupGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

DWORD WINAPI ReadStdinToEnd(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  DWORD count = 0;
  while (input != nullptr && input != INVALID_HANDLE_VALUE &&
         ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count != 0) {
  }
  SetEvent(gStopEvent.get());
  return 0;
}

void MakeInheritable(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

HANDLE NewEvent() {
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

}  // namespace

void InstallStopHandlers() {
  if (!gStopEvent) gStopEvent.reset(NewEvent());
  if (!gFinishedEvent) gFinishedEvent.reset(NewEvent());
  gTaken = EveryStop;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ScopedStops::ScopedStops() {
  gViewMadeEvent = !gStopEvent;
  if (gViewMadeEvent) {
    gStopEvent.reset(NewEvent());
  } else {
    ResetEvent(gStopEvent.get());
  }
  gStopRequested = false;
  gInterrupted = false;
  gStopCause = nullptr;
  gViewPreviousTaken = gTaken.exchange(ViewStops);
  gViewRegistered = gStopEvent && SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ScopedStops::~ScopedStops() {
  if (gViewRegistered) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  gViewRegistered = false;
  gTaken = gViewPreviousTaken;
  if (gViewMadeEvent) gStopEvent.reset();
  gViewMadeEvent = false;
}

bool StopRequested() {
  return gStopRequested;
}

int StopSignal() {
  return gStopRequested && gInterrupted ? SIGINT : 0;
}

void RequestStop(const char* cause) {
  const char* expected = nullptr;
  gStopCause.compare_exchange_strong(expected, cause);
  gStopRequested = true;
  if (gStopEvent) SetEvent(gStopEvent.get());
}

std::string StopCause() {
  const char* const cause = gStopCause.load();
  return gStopRequested && cause != nullptr ? cause : "";
}

bool WaitForStopFor(int milliseconds) {
  if (!gStopRequested && milliseconds > 0) {
    if (gStopEvent) {
      WaitForSingleObject(gStopEvent.get(), static_cast<DWORD>(milliseconds));
    } else {
      Sleep(static_cast<DWORD>(milliseconds));
    }
  }
  return gStopRequested;
}

Woken WaitForStopOrInput(void* input, int milliseconds) {
  const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
  HANDLE handles[2];
  DWORD count = 0;
  if (gStopEvent) handles[count++] = gStopEvent.get();
  const DWORD inputAt = count;
  if (input != nullptr) handles[count++] = input;
  if (count == 0) {
    Sleep(wait);
    return Woken::Timeout;
  }
  const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, wait);
  if (woken == WAIT_TIMEOUT) return Woken::Timeout;
  if (woken >= WAIT_OBJECT_0 + count) return Woken::Failed;
  return woken - WAIT_OBJECT_0 == inputAt && input != nullptr ? Woken::Input : Woken::Stop;
}

void AwaitFinish(int milliseconds) {
  if (gFinishedEvent) WaitForSingleObject(gFinishedEvent.get(), static_cast<DWORD>(milliseconds));
}

std::thread StartBackgroundThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

int RunCommand(const std::vector<std::string>& command, PublishedBlock& /*block*/) {
  std::string line = BuildWindowsCommandLine(command);
  MakeInheritable(STD_INPUT_HANDLE);
  MakeInheritable(STD_OUTPUT_HANDLE);
  MakeInheritable(STD_ERROR_HANDLE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::fflush(nullptr);
  // Created suspended: a Ctrl-C reaches the processes of the console that
  // exist when it comes, so one that came before the command existed was
  // the publisher's alone. Then the command is not let run at all.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "mbmpublish: cannot run \"%s\": %s\n", command[0].c_str(),
                 SystemMessage(GetLastError()).c_str());
    return ExitCannotRunCommand;
  }
  const platform::UniqueHandle processHandle(process.hProcess);
  const platform::UniqueHandle threadHandle(process.hThread);
  if (gStopRequested) {
    TerminateProcess(process.hProcess, STATUS_CONTROL_C_EXIT);
  } else {
    ResumeThread(process.hThread);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = ExitCannotRunCommand;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}

void WaitForStop() {
  // The reader may still be blocked in ReadFile when this returns; the
  // process end takes it.
  const platform::UniqueHandle reader(CreateThread(nullptr, 0, ReadStdinToEnd, nullptr, 0, nullptr));
  if (!reader) return;
  WaitForSingleObject(gStopEvent.get(), INFINITE);
}

int FinishExit(int exitCode) {
  std::fflush(nullptr);
  if (gFinishedEvent) SetEvent(gFinishedEvent.get());
  return gInterrupted ? 128 + 2 : exitCode;
}

}  // namespace tools
