// What the bridge's log takes from the OS, a file for each
// (UBridgeLogPosix.cpp, UBridgeLogWin32.cpp, beside DefaultLogPath): the
// local time of its stamps and the message box of a bridge that cannot
// start. Seen by the log's own files only.
#pragma once

#include <ctime>
#include <string>

namespace mbmbridge {

// The variable's value, empty when it is not set.
std::string FromEnvironment(const char* name);

// `time` in the local time zone.
std::tm LocalTime(std::time_t time);

// Shows `text` to the user in a message box and returns once it is closed;
// nothing where the bridge has no boxes to show (POSIX).
void ShowToUser(const std::string& text);

}  // namespace mbmbridge
