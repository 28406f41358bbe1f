// The bridge's log: mbmbridgew has no console, so what the bridge says on
// standard error also goes, with a local time stamp, to a file that a user
// can read afterwards, and only that user (POSIX: the mode 0600). The file
// is kept to a cap: an append that would pass it first renames the file to
// FILE.1 (replacing an older one) and begins a new one. Several bridges may
// write one log: each append takes the lock of FILE.lock first, so one
// rotation is made by one of them and the others append to its new file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/UFailure.h"

namespace mbmbridge {

constexpr std::uintmax_t LogCapBytes = std::uintmax_t{1} << 20;

// Where the log goes unless --log or --no-log says otherwise: Windows
// %LOCALAPPDATA%\mbmbridge\mbmbridge.log, elsewhere
// $XDG_STATE_HOME/mbmbridge/mbmbridge.log (~/.local/state without it).
// Empty when neither variable nor a home is set.
std::string DefaultLogPath();

// "2026-12-24 13:05:01 ", the local time now.
std::string LogStamp();

// Appends `line` and a newline to `path`, making its folder when it is not
// there, under the lock of `path`.lock; renames the file to `path`.1 first
// when the append would take it past `capBytes` (a file that is empty stays;
// one that cannot be renamed, or whose lock cannot be had within half a
// second, grows on rather than lose lines). Fails, with the system's error,
// when the file cannot be written.
tools::Status AppendLogLine(const std::string& path, std::string_view line, std::uintmax_t capBytes);

// `argument` with the user information of a URL in it replaced by "***", so
// that no password given on a command line is logged or shown:
// "lhm=http://bob:hunter2@host" is "lhm=http://***@host" (everything from the
// "://" up to the last '@'). Without a "://", a "USER:PASSWORD@" after the
// start, a '=' or a ',' is replaced the same way ("lhm=***@host").
std::string RedactCredentials(std::string_view argument);

// RedactCredentials for each word of a message that may echo an argument,
// a word ending at a blank or a quote: `unknown argument "http://***@host"`.
std::string RedactCredentialsInText(std::string_view text);

// The arguments as given, each through RedactCredentials, one space between
// them; one that is empty or holds a space, a tab or a quote is quoted, with
// \" and \\ inside.
std::string ArgumentsText(const std::vector<std::string>& arguments);

struct BridgeLog {
  std::string path;  // empty: no log
  bool failureSaid = false;
};

// Appends stamp + `line` to the log; the first failure is said on stderr,
// the rest are not.
void Log(BridgeLog& log, std::string_view line);

// mbmbridgew cannot start: tells the user `text` in one message box. With
// MBMBRIDGE_MESSAGE_FILE set in the environment the text is written to that
// file instead of shown: the test seam for a box no one could click away
// (headless Wine).
void TellUser(const std::string& text);

}  // namespace mbmbridge
