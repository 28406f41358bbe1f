// `mbmbridge --startup on [OPTIONS]`, `--startup off` and `--startup`: a
// bridge with OPTIONS started at logon, made, removed and shown in one
// command. Windows: a value of the user's Run key that starts mbmbridgew
// (beside this program); POSIX: a systemd user unit where systemd runs, else
// an XDG autostart entry, that starts this program. The options are written
// as given, each quoted for what reads them (no shell ever sees them), with
// the paths of --select, --log, --hwmon and --cpufreq made full, since the
// bridge at logon starts in another folder. UStartup.cpp has what both
// share, UStartupWin32.cpp and UStartupPosix.cpp each OS's entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/UFailure.h"

namespace mbmbridge {

enum class StartupAsk { None, On, Off, State };

// Reads the --startup option at argv[at]: "--startup=on|off", or "--startup"
// with "on" or "off" as the next argument (taken too, `at` moved onto it),
// or "--startup" alone (the state). A usage failure for another word.
tools::Result<StartupAsk> ReadStartupOption(int argc, char** argv, int& at);

// Runs what `ask` asks with the command line `argv` (whose --startup option
// and its word are left out of the entry) and says what is there now; the
// exit code.
int StartupCommand(StartupAsk ask, int argc, char** argv);

// ---- Each OS's side.

// An entry that starts a bridge at logon: the command as it stands there, and
// where it is (a file, a registry value).
struct StartupEntry {
  std::string command;
  std::string where;
};

// Makes (or replaces) the entry for a bridge with `options`. A failure's exit
// code is ExitUsage for options the entry cannot hold, else
// ExitStartupFailed.
tools::Result<StartupEntry> WriteStartupEntry(const std::vector<std::string>& options);

// The entry there now, if any.
std::optional<StartupEntry> ReadStartupEntry();

// Removes every entry this program makes; where each was.
tools::Result<std::vector<std::string>> RemoveStartupEntries();

// `path` made full against the current folder where it is relative.
std::string FullPath(const std::string& path);

}  // namespace mbmbridge
