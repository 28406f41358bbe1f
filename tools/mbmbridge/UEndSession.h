// Windows: hearing of logoff and shutdown. A program that uses windows (and
// so user32) no longer gets the console's logoff and shutdown events, and a
// program without a console gets no console events at all; both get
// WM_QUERYENDSESSION and WM_ENDSESSION, which go to top-level windows only.
// So the bridge keeps one hidden top-level window on a thread of its own.
#pragma once

namespace mbmbridge {

// Starts the thread with the hidden window. When the session ends, the window
// asks the program to stop (mbmpublish::RequestStop) and holds the end of the
// session until the program has released its block (mbmpublish::FinishExit)
// or a few seconds have passed. Returns false when the window cannot be made.
// The window lives until the process ends. POSIX has
// signals for this: true at once.
#ifdef _WIN32
bool WatchEndOfSession();
#else
inline bool WatchEndOfSession() {
  return true;
}
#endif

}  // namespace mbmbridge
