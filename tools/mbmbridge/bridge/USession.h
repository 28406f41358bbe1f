// How a running bridge hears that it should stop, beside the signals and
// console events of the stop service, and what a user does to stop one: on
// Windows a bridge may have no console (mbmbridgew), so it watches the end
// of the session and the session's --stop requests (USessionWin32.cpp);
// POSIX's signals do all of this (USessionPosix.cpp).
#pragma once

#include <string>

namespace mbmbridge {

// Starts the watches of this OS; `say` is told, a line each, what cannot be
// watched.
void WatchSession(void (*say)(const std::string& line));

// What a bridge that finds the block's name taken adds to its message: how
// to stop another bridge that may hold it.
extern const char* const StopAnotherBridge;

}  // namespace mbmbridge
