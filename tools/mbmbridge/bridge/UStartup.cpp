/*
 * Handles the command-line side of starting at logon and leaves the entry itself to each system's
 * WriteStartupEntry, ReadStartupEntry and RemoveStartupEntries. EntryOptions skips the startup
 * option by reading it through ReadStartupOption, the function the option parser uses, so both
 * agree on whether the next argument belongs to it. StartupCommand then writes, removes or shows
 * the entry and prints the outcome; a failure goes to stderr and its own exit code is returned.
 */
#include "mbmbridge/bridge/UStartup.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/UExitCodes.h"

namespace mbmbridge {
namespace {

// The options whose value is a path a later start must find from another folder.
constexpr std::array<std::string_view, 4> PathOptions = {"--select", "--log", "--hwmon", "--cpufreq"};

bool IsStartupOption(std::string_view argument) {
  return argument == "--startup" || argument.starts_with("--startup=");
}

// argv without the program's name and the --startup option (with its word),
// the path options' values made full.
std::vector<std::string> EntryOptions(int argc, char** argv) {
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (IsStartupOption(argument)) {
      // A copy of the index goes in and is taken back only on success. With `--startup on --every
      // 500` the copy moves from 1 to 2, so the loop goes on at 3 and `on` stays out of the entry.
      int at = i;
      if (ReadStartupOption(argc, argv, at)) i = at;
      continue;
    }
    options.emplace_back(argument);
    for (const std::string_view name : PathOptions) {
      if (argument == name && i + 1 < argc) {
        options.push_back(FullPath(argv[++i]));
      } else if (argument.size() > name.size() + 1 && argument.starts_with(name) &&
                 argument[name.size()] == '=') {
        // "--log=a.txt" given in /home/u becomes "--log=/home/u/a.txt"; an empty value, as in
        // "--log=", fails the size test above and stays as written.
        options.back() = std::string(name) + "=" + FullPath(std::string(argument.substr(name.size() + 1)));
      }
    }
  }
  return options;
}

void SayEntry(const StartupEntry& entry) {
  std::printf("mbmbridge: starts at logon: %s\n  from %s\n", entry.command.c_str(), entry.where.c_str());
}

}  // namespace

tools::Result<StartupAsk> ReadStartupOption(int argc, char** argv, int& at) {
  const std::string_view argument = argv[at];
  std::string_view word;
  if (argument == "--startup") {
    // The state, unless a word follows (an option does not).
    if (at + 1 == argc || std::string_view(argv[at + 1]).starts_with('-')) return StartupAsk::State;
    word = argv[++at];
  } else {
    // `--startup=` leaves an empty word, which is refused below rather than taken as asking for
    // the state.
    word = argument.substr(std::string_view("--startup=").size());
  }
  if (word == "on") return StartupAsk::On;
  if (word == "off") return StartupAsk::Off;
  return tools::Failure::WithCode(tools::ExitUsage,
                                  "--startup takes on or off, or nothing to show the state");
}

int StartupCommand(StartupAsk ask, int argc, char** argv) {
  switch (ask) {
    case StartupAsk::On: {
      const auto written = WriteStartupEntry(EntryOptions(argc, argv));
      if (!written) {
        std::fprintf(stderr, "mbmbridge: --startup on: %s\n", written.failure().message.c_str());
        return written.failure().exitCode;
      }
      SayEntry(*written);
      return tools::ExitOk;
    }
    case StartupAsk::Off: {
      const auto removed = RemoveStartupEntries();
      if (!removed) {
        std::fprintf(stderr, "mbmbridge: --startup off: %s\n", removed.failure().message.c_str());
        return removed.failure().exitCode;
      }
      // Nothing to remove still ends with ExitOk, so `--startup off` can be repeated.
      if (removed->empty()) std::puts("mbmbridge: does not start at logon");
      for (const std::string& where : *removed)
        std::printf("mbmbridge: no longer starts at logon: removed %s\n", where.c_str());
      return tools::ExitOk;
    }
    case StartupAsk::State:
    case StartupAsk::None:
      break;
  }
  if (const auto entry = ReadStartupEntry()) {
    SayEntry(*entry);
  } else {
    std::puts("mbmbridge: does not start at logon");
  }
  return tools::ExitOk;
}

}  // namespace mbmbridge
