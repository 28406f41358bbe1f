// tbphost's command line:
//
//   tbphost [--trace] [-n] PLUGIN COMMAND [ARG...] [+ COMMAND [ARG...]]...
//
// "watch" runs until the user stops it, so it may only be the last command.
// The macro name and parameters of "exec" are decoded with the escapes of
// common/UEscapes.h, so a lone "+" parameter is written \x2B.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/UFailure.h"

namespace tbphost {

enum class CommandKind {
  Info,
  Name,
  Version,
  Macros,
  NeedCom,
  Status,
  NeedConfig,
  Init,
  Final,
  Exec,
  Describe,
  Watch,
};

// The interval of "watch --every", in milliseconds.
inline constexpr long MinWatchEvery = 10;
inline constexpr long MaxWatchEvery = 3600000;

struct Command {
  CommandKind kind = CommandKind::Info;
  std::string macroName;            // exec only, decoded
  std::vector<std::string> params;  // exec only, decoded; item n is params[n]
  long everyMs = 1000;              // watch only
  bool once = false;                // watch only
};

struct HostOptions {
  bool help = false;
  bool trace = false;
  bool newline = false;
  std::string plugin;
  std::vector<Command> commands;
};

extern const char* const HostUsage;

// Parses the arguments after the program name; a failure's message is one
// line about what it cannot take.
tools::Result<HostOptions> ParseHostCommandLine(std::span<const std::string> arguments);

}  // namespace tbphost
