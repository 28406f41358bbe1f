#include "tbphost/UHostCommands.h"

#include <charconv>

#include "common/UEscapes.h"
#include "common/UExitCodes.h"

namespace tbphost {
namespace {

struct CommandName {
  std::string_view name;
  CommandKind kind;
};

constexpr CommandName CommandNames[] = {
    {"info", CommandKind::Info},
    {"name", CommandKind::Name},
    {"version", CommandKind::Version},
    {"macros", CommandKind::Macros},
    {"needcom", CommandKind::NeedCom},
    {"status", CommandKind::Status},
    {"needconfig", CommandKind::NeedConfig},
    {"init", CommandKind::Init},
    {"final", CommandKind::Final},
    {"exec", CommandKind::Exec},
    {"describe", CommandKind::Describe},
    {"watch", CommandKind::Watch},
};

bool ParseWatch(std::span<const std::string> words, Command& command, std::string& error) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--once") {
      command.once = true;
      continue;
    }
    std::string_view number;
    if (word == "--every" && i + 1 < words.size()) {
      number = words[++i];
    } else if (word.starts_with("--every=")) {
      number = word.substr(8);
    } else if (word != "--every") {
      error = "\"watch\" takes --every MS and --once (got \"" + words[i] + "\")";
      return false;
    }
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), command.everyMs);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
        command.everyMs < MinWatchEvery || command.everyMs > MaxWatchEvery) {
      error = "\"watch\": --every needs a number of milliseconds from 10 to 3600000";
      return false;
    }
  }
  return true;
}

bool ParseCommand(std::span<const std::string> words, Command& command, std::string& error) {
  const std::string& word = words.front();
  const CommandName* found = nullptr;
  for (const CommandName& entry : CommandNames) {
    if (entry.name == word) found = &entry;
  }
  if (found == nullptr) {
    error = "unknown command \"" + word + "\"";
    return false;
  }
  command.kind = found->kind;
  if (command.kind == CommandKind::Watch) return ParseWatch(words, command, error);
  if (command.kind != CommandKind::Exec) {
    if (words.size() > 1) {
      error = "\"" + word + "\" takes no arguments (got \"" + words[1] + "\")";
      return false;
    }
    return true;
  }
  if (words.size() < 2) {
    error = "\"exec\" needs a macro name";
    return false;
  }
  auto name = tools::DecodeEscapes(words[1]);
  if (!name) {
    error = "macro name \"" + words[1] + "\": " + name.failure().message;
    return false;
  }
  command.macroName = std::move(*name);
  for (std::size_t i = 2; i < words.size(); ++i) {
    auto param = tools::DecodeEscapes(words[i]);
    if (!param) {
      error = "parameter " + std::to_string(i - 2) + " \"" + words[i] + "\": " + param.failure().message;
      return false;
    }
    command.params.push_back(std::move(*param));
  }
  return true;
}

}  // namespace

const char* const HostUsage =
    "usage: tbphost [--trace] [-n] PLUGIN COMMAND [ARG...] [+ COMMAND [ARG...]]...\n"
    "\n"
    "Loads the macro plug-in PLUGIN and calls its exports, one command after another.\n"
    "  info                          TBP_GetInfo's bytes, unchanged, and a LF\n"
    "  name, version, macros         the text export's bytes, unchanged\n"
    "  needcom, status, needconfig   the integer export's answer in decimal\n"
    "  init, final                   TBP_Initialize / TBP_Finalize, no output\n"
    "  exec NAME [P0 [P1 ...]]       TBP_ExecMacro; the result text's bytes, unchanged\n"
    "  describe                      every descriptive answer, labelled\n"
    "  watch [--every MS] [--once]   the 40 sensor slots (T, V, F, C 1 to 10) as the\n"
    "                                plug-in answers them, in a table redrawn every MS\n"
    "                                milliseconds (10 to 3600000, default 1000) until q\n"
    "                                or Ctrl-C; --once: one table. Only as the last command.\n"
    "\n"
    "  --trace   write every call into the host's providers to stderr\n"
    "  -n        write a LF after each command's output (info has its own)\n"
    "\n"
    "NAME and the parameters take the escapes \\xHH, \\0, \\\\ and \\\".\n";

tools::Result<HostOptions> ParseHostCommandLine(std::span<const std::string> arguments) {
  HostOptions options;
  auto failed = [](std::string message) {
    return tools::Failure::WithCode(tools::ExitUsage, std::move(message));
  };
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    if (argument == "--trace") {
      options.trace = true;
    } else if (argument == "-n") {
      options.newline = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return failed("unknown option \"" + argument + "\"");
    } else {
      break;
    }
  }
  if (i == arguments.size()) {
    return failed("no plug-in given");
  }
  options.plugin = arguments[i++];
  if (i == arguments.size()) {
    return failed("no command given");
  }
  while (i <= arguments.size()) {
    std::size_t end = i;
    while (end < arguments.size() && arguments[end] != "+") ++end;
    if (end == i) {
      return failed(i == arguments.size() ? "no command after the last \"+\"" : "empty command before \"+\"");
    }
    Command command;
    if (std::string error; !ParseCommand(arguments.subspan(i, end - i), command, error)) return failed(error);
    if (command.kind == CommandKind::Watch && end != arguments.size()) {
      return failed("\"watch\" must be the last command");
    }
    options.commands.push_back(std::move(command));
    i = end + 1;
  }
  return options;
}

}  // namespace tbphost
