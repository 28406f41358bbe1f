#include "USessionWin32.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <string>

#include "mbmbridge/bridge/USession.h"
#include "platform/UObjectSecurity.h"
#include "platform/UPublishedBlock.h"
#include "platform/UStopSignals.h"
#include "resource/UUniqueResource.h"
#include "sensors/UTypes.h"

namespace mbmbridge {
namespace {

// Windows waits about five seconds for a window's WM_ENDSESSION before it
// ends the process anyway.
constexpr int CleanupGraceMs = 4000;

constexpr DWORD WindowWaitMs = 2000;

constexpr char WindowClass[] = "mbmbridgeSession";

// One per session ("Local\"), manual-reset: once set it wakes every bridge
// that holds it, and a bridge that starts while a stop is under way stops
// too. Every bridge holds it until its process ends, so its number of
// handles tells --stop how many bridges there are.
constexpr char StopEventName[] = "Local\\mbmbridge.stop";

constexpr DWORD StopPollMs = 20;

using platform::UniqueHandle;

LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // nothing to save: the session may end
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        tools::RequestStop((lParam & ENDSESSION_LOGOFF) != 0 ? "logoff" : "shutdown");
        tools::AwaitFinish(CleanupGraceMs);
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// Shared by the starting thread and the window's thread, which may outlive
// the other's wait: the last of the two to let go closes the event.
struct WindowStart {
  UniqueHandle ready;
  std::atomic<SessionWatch> outcome{SessionWatch::Failed};
  std::atomic<int> holders{2};
};

void LetGo(WindowStart* start) {
  if (--start->holders == 0) delete start;
}

// A window station that is not the interactive one (a service's, or a
// scheduled task's without a logon) has no session end to hear.
bool InteractiveStation() {
  USEROBJECTFLAGS flags{};
  DWORD size = 0;
  const HWINSTA station = GetProcessWindowStation();
  if (station == nullptr || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &size)) {
    return true;  // cannot tell: expect a window
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

DWORD WINAPI RunWindow(void* parameter) {
  auto* const start = static_cast<WindowStart*>(parameter);
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = OnWindowMessage;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = WindowClass;
  // The first window may start the desktop's own process (Wine starts
  // explorer.exe then), which gets this program's standard handles and would
  // keep a caller's pipes open long after the bridge has ended. The C
  // runtime's streams keep their own handles, so none is lost meanwhile.
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = GetStdHandle(standard[i]);
    SetStdHandle(standard[i], nullptr);
  }
  // Top-level, never shown: message-only windows do not get the session's
  // broadcasts.
  SetLastError(ERROR_SUCCESS);
  const HWND window = RegisterClassA(&windowClass) != 0
                          ? CreateWindowExA(0, WindowClass, "mbmbridge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                            nullptr, instance, nullptr)
                          : nullptr;
  // Windows names the reason of a failed window. Wine without a display
  // (no graphics driver to load) fails it with no error at all: there is no
  // display, so no session to end either.
  const DWORD error = GetLastError();
  for (int i = 0; i < 3; ++i) SetStdHandle(standard[i], saved[i]);
  start->outcome = window != nullptr                                 ? SessionWatch::Watching
                   : error == ERROR_SUCCESS || !InteractiveStation() ? SessionWatch::NoDisplay
                                                                     : SessionWatch::Failed;
  SetEvent(start->ready.get());
  LetGo(start);
  if (window == nullptr) return 1;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

DWORD WINAPI WaitForStopRequest(void* event) {
  if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0)
    tools::RequestStop("--stop");
  return 0;
}

// The handles open on the object, this process's own included; 0 when the
// system does not say.
unsigned long HandleCount(HANDLE object) {
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  ULONG size = 0;
  if (!NT_SUCCESS(NtQueryObject(object, ObjectBasicInformation, &info, sizeof info, &size))) return 0;
  return info.HandleCount;
}

bool BlockThere() {
  const UniqueHandle block(OpenFileMappingA(FILE_MAP_READ, FALSE, sensors::SensorBlockName));
  return block.get() != nullptr;
}

}  // namespace

bool WatchStopRequest() {
  UniqueHandle event(CreateEventA(tools::OwnUserOnly(), TRUE, FALSE, StopEventName));
  if (event.get() == nullptr) return false;
  if (!UniqueHandle(CreateThread(nullptr, 0, WaitForStopRequest, event.get(), 0, nullptr))) return false;
  // Held until the process ends, so the event exists while the bridge runs.
  event.release();
  return true;
}

StopOutcome StopBridges(int timeoutMs) {
  StopOutcome outcome;
  const UniqueHandle event(OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, StopEventName));
  if (event.get() == nullptr) return outcome;
  const unsigned long handles = HandleCount(event.get());
  outcome.bridges = handles > 1 ? static_cast<unsigned>(handles - 1) : 1;
  if (!SetEvent(event.get())) {
    outcome.result = StopOutcome::TimedOut;
    outcome.why = "the stop request could not be sent";
    return outcome;
  }
  // Gone when no bridge holds the event any more. The block may outlive its
  // bridge for a moment in a reader's hands; a block that another publisher
  // (mbmpublish) holds is that one's, not the bridges'.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto bridgesLeft = [&] { return HandleCount(event.get()) > 1; };
  auto blockLeft = [] { return BlockThere() && !tools::BlockHasPublisher(); };
  while (bridgesLeft() || blockLeft()) {
    if (std::chrono::steady_clock::now() >= end) {
      outcome.result = StopOutcome::TimedOut;
      outcome.why = bridgesLeft() ? "a bridge is still running" : "the sensor block is still there";
      // Bridges that start from now on must not stop at once.
      ResetEvent(event.get());
      return outcome;
    }
    Sleep(StopPollMs);
  }
  outcome.result = StopOutcome::Stopped;
  return outcome;
}

SessionWatch WatchEndOfSession() {
  auto* const start = new WindowStart;
  start->ready.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!start->ready || !UniqueHandle(CreateThread(nullptr, 0, RunWindow, start, 0, nullptr))) {
    delete start;
    return SessionWatch::Failed;
  }
  // A desktop that is slow to come up must not hold up the bridge: a window
  // made later still serves, it is only not reported.
  const bool answered = WaitForSingleObject(start->ready.get(), WindowWaitMs) == WAIT_OBJECT_0;
  const SessionWatch outcome = answered ? start->outcome.load() : SessionWatch::Failed;
  LetGo(start);
  return outcome;
}

struct SessionHold::Held {};
SessionHold::SessionHold() = default;
SessionHold::SessionHold(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SessionHold::~SessionHold() = default;
SessionHold::SessionHold(SessionHold&& other) noexcept = default;

SessionHold WatchSession(void (*say)(const std::string& line), void (*note)(const std::string& line)) {
  // Its objects are its user's whatever its rights (tools::OwnUserOnly), so
  // an elevated bridge serves the user's ordinary hosts; said, as it is
  // seldom meant.
  if (tools::RunsElevated()) note("runs elevated (as administrator); your hosts read its block all the same");
  if (WatchEndOfSession() == SessionWatch::Failed) {
    say("no window for the end of the session: logoff and shutdown end it uncleanly");
  }
  if (!WatchStopRequest()) say("cannot wait for --stop requests");
  return SessionHold{};
}

}  // namespace mbmbridge
