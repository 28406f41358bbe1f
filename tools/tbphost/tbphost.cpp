// tbphost: a small host for macro plug-ins. It loads a plug-in, calls its
// exports as the commands on its command line ask, and checks that the
// plug-in keeps the calling contract of the host's data providers.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/UBinaryStdio.h"
#include "resource/UUniqueResource.h"
#include "tbphost/UBinaryFormat.h"
#include "tbphost/UHostCommands.h"
#include "tbphost/UHostProvider.h"
#include "tbphost/ULiveConsole.h"
#include "tbphost/UPluginLibrary.h"
#include "tbphost/UWatch.h"

namespace {

using namespace tbphost;

// Bytes after a text buffer that the plug-in must leave alone.
constexpr std::size_t GuardBytes = 16;
constexpr unsigned char GuardByte = 0xA5;
constexpr std::int32_t MaxTextLength = 1 << 24;

void WriteOut(std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void CheckFileIsLoadable(const std::string& path) {
  long fileSize = -1;
  std::vector<std::uint8_t> head(HeadBytes);
  {
    const platform::UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      const int code = errno;
      throw HostFailure{ExitCannotLoad, {"cannot open " + path + ": " + std::strerror(code)}};
    }
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    std::fseek(file.get(), 0, SEEK_END);
    fileSize = std::ftell(file.get());
  }
  const BinaryInfo info = ClassifyBinary(head);
  const std::string problem = LoadProblem(info, ThisHost(), path);
  if (!problem.empty()) throw HostFailure{ExitWrongFormat, {problem}};
  if (fileSize >= 0 && info.neededSize > static_cast<std::uint64_t>(fileSize)) {
    throw HostFailure{ExitCannotLoad,
                      {"cannot load " + path + ": the file is truncated (" + std::to_string(fileSize) +
                       " of " + std::to_string(info.neededSize) + " bytes)"}};
  }
}

// A text export asked first for its length (null buffer), then to fill a
// buffer of exactly that length, which must come back full with nothing
// written past it.
std::string FetchText(const PluginLibrary& plugin, Export e) {
  const char* const name = ExportName(e);
  const std::int32_t length = plugin.CallText(e, nullptr, 0);
  if (length < 0 || length > MaxTextLength) {
    throw HostFailure{
        ExitContractBroken,
        {std::string(name) + " answered the length " + std::to_string(length) + " for a null buffer"}};
  }
  const auto size = static_cast<std::size_t>(length);
  std::vector<char> buffer(size + GuardBytes, static_cast<char>(GuardByte));
  const std::int32_t copied = plugin.CallText(e, buffer.data(), length);
  std::vector<std::string> problems;
  if (copied != length) {
    problems.push_back(std::string(name) + " copied " + std::to_string(copied) + " bytes into a buffer of " +
                       std::to_string(length) + ", its full length");
  }
  for (std::size_t i = size; i < buffer.size(); ++i) {
    if (static_cast<unsigned char>(buffer[i]) != GuardByte) {
      problems.push_back(std::string(name) + " wrote past the end of its " + std::to_string(length) +
                         "-byte buffer (byte " + std::to_string(i) + ")");
      break;
    }
  }
  if (!problems.empty()) throw HostFailure{ExitContractBroken, problems};
  return std::string(buffer.data(), size);
}

// A text for a human: CR LF ends a line, other control bytes become \xHH.
std::vector<std::string> ReadableLines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.emplace_back();
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      lines.back() += escape;
    } else {
      lines.back().push_back(static_cast<char>(byte));
    }
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

void Describe(const PluginLibrary& plugin) {
  struct TextEntry {
    const char* label;
    Export e;
    bool multiline;
  };
  const TextEntry texts[] = {{"Name", Export::GetName, false},
                             {"Version", Export::GetVersion, false},
                             {"Info", Export::GetInfo, true},
                             {"Macros", Export::GetMacroList, true}};
  for (const TextEntry& entry : texts) {
    const std::string text = FetchText(plugin, entry.e);
    const std::vector<std::string> lines = ReadableLines(text);
    std::printf("%-11s (%s, %zu bytes):", entry.label, ExportName(entry.e), text.size());
    if (!entry.multiline) {
      std::printf(" %s\n", lines.front().c_str());
      continue;
    }
    std::printf("\n");
    for (const std::string& line : lines) std::printf("    %s\n", line.c_str());
  }
  const std::pair<const char*, Export> integers[] = {
      {"NeedCOM", Export::NeedCom}, {"Status", Export::GetStatus}, {"NeedConfig", Export::NeedConfig}};
  for (const auto& [label, e] : integers) {
    std::printf("%-11s (%s): %d\n", label, ExportName(e), static_cast<int>(plugin.CallInteger(e)));
  }
}

// One TBP_ExecMacro through fresh providers, checked against the calling
// contract; returns the result text.
std::string EvaluateMacro(const PluginLibrary& plugin, const std::string& macroName,
                          const std::vector<std::string>& items, bool trace) {
  std::FILE* const traceStream = trace ? stderr : nullptr;
  HostProvider result(ProviderRole::Result, {}, traceStream);
  HostProvider params(ProviderRole::Parameters, items, traceStream);
  const std::int32_t answer =
      plugin.CallExecMacro(macroName.c_str(), static_cast<std::int32_t>(macroName.size()), &result, &params);

  std::vector<std::string> problems;
  if (answer != tbp::MacroResultId) {
    problems.push_back("TBP_ExecMacro returned " + std::to_string(answer) + ", not " +
                       std::to_string(tbp::MacroResultId));
  }
  if (result.ResultStores() != 1) {
    problems.push_back("result.StoreData(" + std::to_string(tbp::MacroResultId) + ") was called " +
                       std::to_string(result.ResultStores()) + " times, not once");
  }
  for (const HostProvider* provider : {&params, &result}) {
    for (std::string& problem : provider->Problems()) problems.push_back(std::move(problem));
  }
  if (!problems.empty()) throw HostFailure{ExitContractBroken, problems};
  return result.ResultText();
}

int Watch(const PluginLibrary& plugin, const Command& command, const HostOptions& options) {
  const WatchSettings settings{command.everyMs, command.once, options.plugin};
  return RunWatch(
      settings,
      [&](const std::string& name, const std::vector<std::string>& items) {
        return EvaluateMacro(plugin, name, items, options.trace);
      },
      stdout);
}

// Returns the signal that stopped a watch, else 0.
int RunCommand(const PluginLibrary& plugin, const Command& command, const HostOptions& options) {
  switch (command.kind) {
    case CommandKind::Info: {
      // Lines for a reader: the last one ends too, with a LF as -n would
      // end it (and -n adds none after it).
      const std::string info = FetchText(plugin, Export::GetInfo);
      WriteOut(info);
      if (!info.ends_with('\n')) std::fputc('\n', stdout);
      break;
    }
    case CommandKind::Name:
      WriteOut(FetchText(plugin, Export::GetName));
      break;
    case CommandKind::Version:
      WriteOut(FetchText(plugin, Export::GetVersion));
      break;
    case CommandKind::Macros:
      WriteOut(FetchText(plugin, Export::GetMacroList));
      break;
    case CommandKind::NeedCom:
      std::printf("%d", static_cast<int>(plugin.CallInteger(Export::NeedCom)));
      break;
    case CommandKind::Status:
      std::printf("%d", static_cast<int>(plugin.CallInteger(Export::GetStatus)));
      break;
    case CommandKind::NeedConfig:
      std::printf("%d", static_cast<int>(plugin.CallInteger(Export::NeedConfig)));
      break;
    case CommandKind::Init:
      plugin.CallVoid(Export::Initialize);
      break;
    case CommandKind::Final:
      plugin.CallVoid(Export::Finalize);
      break;
    case CommandKind::Exec:
      WriteOut(EvaluateMacro(plugin, command.macroName, command.params, options.trace));
      break;
    case CommandKind::Describe:
      Describe(plugin);
      break;
    case CommandKind::Watch:
      return Watch(plugin, command, options);
  }
  return 0;
}

int Run(const HostOptions& options) {
  CheckFileIsLoadable(options.plugin);
  PluginLibrary plugin;
  plugin.Load(options.plugin);
  int stopSignal = 0;
  for (const Command& command : options.commands) {
    stopSignal = RunCommand(plugin, command, options);
    if (options.newline && command.kind != CommandKind::Info) std::fputc('\n', stdout);
    // Output so far is complete even if a later command fails.
    std::fflush(stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw HostFailure{ExitOutputFailed, {"cannot write to standard output"}};
  }
  // A watch stopped by a signal ends tbphost by that signal, so that a
  // script around it stops too.
  return stopSignal != 0 ? EndBySignal(stopSignal) : ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryStdio();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = ParseHostCommandLine(arguments);
  if (!parsed) {
    std::fprintf(stderr, "tbphost: %s\n%s", parsed.failure().message.c_str(), HostUsage);
    return parsed.failure().exitCode;
  }
  const HostOptions& options = *parsed;
  if (options.help) {
    std::fputs(HostUsage, stdout);
    return ExitOk;
  }
  try {
    return Run(options);
  } catch (const HostFailure& failure) {
    std::fflush(stdout);
    for (const std::string& message : failure.messages)
      std::fprintf(stderr, "tbphost: %s\n", message.c_str());
    return failure.exitCode;
  }
}
