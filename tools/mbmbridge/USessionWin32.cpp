#include <windows.h>

#include "mbmbridge/USession.h"
#include "mbmpublish/UPublisher.h"

namespace mbmbridge {
namespace {

// Windows waits about five seconds for a window's WM_ENDSESSION before it
// ends the process anyway.
constexpr int CleanupGraceMs = 4000;

constexpr DWORD WindowWaitMs = 2000;

constexpr char WindowClass[] = "mbmbridgeSession";

// One per session ("Local\"), auto-reset: a request wakes one bridge.
constexpr char StopEventName[] = "Local\\mbmbridge.stop";

LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // nothing to save: the session may end
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        mbmpublish::RequestStop();
        mbmpublish::AwaitFinish(CleanupGraceMs);
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

struct WindowStart {
  HANDLE ready = nullptr;
  bool made = false;
};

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
  const HWND window = RegisterClassA(&windowClass) != 0
                          ? CreateWindowExA(0, WindowClass, "mbmbridge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                            nullptr, instance, nullptr)
                          : nullptr;
  for (int i = 0; i < 3; ++i) SetStdHandle(standard[i], saved[i]);
  start->made = window != nullptr;
  SetEvent(start->ready);
  if (window == nullptr) return 1;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

DWORD WINAPI WaitForStopRequest(void* event) {
  if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) mbmpublish::RequestStop();
  return 0;
}

}  // namespace

bool WatchStopRequest() {
  // Held until the process ends, so the event exists while the bridge runs.
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, StopEventName);
  if (event == nullptr) return false;
  const HANDLE thread = CreateThread(nullptr, 0, WaitForStopRequest, event, 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

bool SendStopRequest() {
  const HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, StopEventName);
  if (event == nullptr) return false;
  const bool sent = SetEvent(event) != FALSE;
  CloseHandle(event);
  return sent;
}

bool WatchEndOfSession() {
  static WindowStart start;
  start.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (start.ready == nullptr) return false;
  const HANDLE thread = CreateThread(nullptr, 0, RunWindow, &start, 0, nullptr);
  if (thread == nullptr) {
    CloseHandle(start.ready);
    return false;
  }
  // A desktop that is slow to come up must not hold up the bridge: a window
  // made later still serves, it is only not reported.
  const bool answered = WaitForSingleObject(start.ready, WindowWaitMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return answered && start.made;
}

}  // namespace mbmbridge
