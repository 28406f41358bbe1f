// tbphost's command line:
//
//   tbphost [--trace] [-n] PLUGIN COMMAND [ARG...] [+ COMMAND [ARG...]]...
//
// The macro name and parameters of "exec" are decoded with the escapes of
// common/UEscapes.h, so a lone "+" parameter is written \x2B.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
};

struct Command {
  CommandKind kind = CommandKind::Info;
  std::string macroName;            // exec only, decoded
  std::vector<std::string> params;  // exec only, decoded; item n is params[n]
};

struct HostOptions {
  bool help = false;
  bool trace = false;
  bool newline = false;
  std::string plugin;
  std::vector<Command> commands;
};

extern const char* const HostUsage;

// Parses the arguments after the program name. Returns false and sets
// `error` (one line) for anything it cannot take.
bool ParseHostCommandLine(std::span<const std::string> arguments, HostOptions& options, std::string& error);

}  // namespace tbphost
