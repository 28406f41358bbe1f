// Windows: the ways a bridge with no console hears that it should stop.
//
// Logoff and shutdown: a program that uses windows (and so user32) no longer
// gets the console's logoff and shutdown events, and a program without a
// console gets no console events at all; both get WM_QUERYENDSESSION and
// WM_ENDSESSION, which go to top-level windows only. So the bridge keeps one
// hidden top-level window on a thread of its own.
//
// A user's request: `mbmbridge --stop` sets a named event of the session
// that a running bridge waits on, the windowless one included.
//
// POSIX has signals for all of this: the functions are not built there.
#pragma once

#ifdef _WIN32

namespace mbmbridge {

// Starts the thread with the hidden window. When the session ends, the window
// asks the program to stop (mbmpublish::RequestStop) and holds the end of the
// session until the program has released its block (mbmpublish::FinishExit)
// or a few seconds have passed. Returns false when the window cannot be made
// (Wine without a display). The window lives until the process ends.
bool WatchEndOfSession();

// Starts a thread that waits for `mbmbridge --stop` and then asks the
// program to stop. Returns false when the event cannot be made.
bool WatchStopRequest();

// Tells a running bridge of this session to stop. False when none runs.
bool SendStopRequest();

}  // namespace mbmbridge

#endif
