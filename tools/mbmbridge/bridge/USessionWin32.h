// Windows: the ways a bridge with no console hears that it should stop
// (WatchSession of USession.h starts them).
//
// Logoff and shutdown: a program that uses windows (and so user32) no longer
// gets the console's logoff and shutdown events, and a program without a
// console gets no console events at all; both get WM_QUERYENDSESSION and
// WM_ENDSESSION, which go to top-level windows only. So the bridge keeps one
// hidden top-level window on a thread of its own.
//
// A user's request: `mbmbridge --stop` sets a named event of the session
// that every running bridge holds and waits on, the windowless ones included.
#pragma once

#include <string>

namespace mbmbridge {

enum class SessionWatch {
  Watching,   // the window is there
  NoDisplay,  // no window is possible here (no interactive desktop, or Wine without a display)
  Failed,     // a window was possible but could not be made
};

// Starts the thread with the hidden window. When the session ends, the window
// asks the program to stop (tools::RequestStop) and holds the end of the
// session until the program has released its block (tools::FinishExit)
// or a few seconds have passed. The window lives until the process ends.
SessionWatch WatchEndOfSession();

// Starts a thread that waits for `mbmbridge --stop` and then asks the
// program to stop. The event stays held until the process ends: a stopping
// bridge counts as running until it is gone. False when the event cannot be
// made.
bool WatchStopRequest();

}  // namespace mbmbridge
