#include <windows.h>

#include "mbmbridge/UEndSession.h"
#include "mbmpublish/UPublisher.h"

namespace mbmbridge {
namespace {

// Windows waits about five seconds for a window's WM_ENDSESSION before it
// ends the process anyway.
constexpr int CleanupGraceMs = 4000;

constexpr char WindowClass[] = "mbmbridgeSession";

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
  // Top-level, never shown: message-only windows do not get the session's
  // broadcasts.
  const HWND window = RegisterClassA(&windowClass) != 0
                          ? CreateWindowExA(0, WindowClass, "mbmbridge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                            nullptr, instance, nullptr)
                          : nullptr;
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

}  // namespace

bool WatchEndOfSession() {
  static WindowStart start;
  start.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (start.ready == nullptr) return false;
  const HANDLE thread = CreateThread(nullptr, 0, RunWindow, &start, 0, nullptr);
  if (thread == nullptr) {
    CloseHandle(start.ready);
    return false;
  }
  WaitForSingleObject(start.ready, INFINITE);
  CloseHandle(start.ready);
  CloseHandle(thread);
  return start.made;
}

}  // namespace mbmbridge
