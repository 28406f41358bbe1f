// mbmbridge: keeps the sensor block filled from the live sources its
// command line chooses (the table of bridge/USources.h), and withdraws it
// while none of them is there. A round's failure is only its sources'
// absence; the program ends with a code of common/UExitCodes.h.
// mbmbridgew.exe is the same program without a console, for starting at
// logon on Windows.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "UProgramSystem.h"
#include "common/UBinaryStdio.h"
#include "common/UExitCodes.h"
#include "common/UFailure.h"
#include "common/UOptionsOutcome.h"
#include "mbmbridge/bridge/UBridge.h"
#include "mbmbridge/bridge/UBridgeLog.h"
#include "mbmbridge/bridge/UListCommand.h"
#include "mbmbridge/bridge/UListing.h"
#include "mbmbridge/bridge/URunningSlots.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USelectionWatch.h"
#include "mbmbridge/bridge/USession.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/bridge/USources.h"
#include "mbmbridge/bridge/UStartup.h"
#include "mbmbridge/sources/hwmon/UHwmonSource.h"
#include "platform/UStopSignals.h"

namespace {

using namespace mbmbridge;
// The bridge's exit codes, from the tools' table: ExitUsage (2),
// ExitBadSelection (3), ExitBlockExists (4), ExitBlockFailed (5),
// ExitNoSource (6), ExitNoBridge (7), ExitStillRunning (8).
using tools::ExitNoSource;
using tools::ExitOk;
using tools::ExitUsage;

constexpr long MinEvery = 10;
constexpr long MaxEvery = 3600000;

// The usage line's options, in its order, one each; the line is wrapped
// to the console's width. The commands of their own follow it (--stop
// where there is one, --help).
// clang-format off
constexpr const char* UsageLineOptions[] = {
    "[--source NAME[=ARG]]...",
    "[--every MS]",
    "[--select FILE]",
    "[--list]",
    "[--replace]",
    "[--cycles N]",
    "[--log FILE | --no-log]",
};
// clang-format on

std::string UsageLine() {
  constexpr std::size_t Width = 80;
  const std::string start = "usage: mbmbridge";
  std::string text = start;
  std::size_t lineStart = 0;
  for (const char* option : UsageLineOptions) {
    if (text.size() - lineStart + 1 + std::strlen(option) > Width) {
      text += "\n";
      lineStart = text.size();
      text.append(start.size(), ' ');
    }
    text += ' ';
    text += option;
  }
  text += "\n";
  text += "       mbmbridge --startup [on [OPTIONS] | off]\n";
  text += "       mbmbridge --stop\n";
  text += "       mbmbridge --help\n";
  return text;
}

// The usage, around the lines each OS has of its own (ThisSystemUsage) and
// the sources' table.
constexpr const char* UsageHead =
    "\n"
    "Keeps the shared sensor block \"$M$B$M$5$S$D$\" filled from live sources,\n"
    "rewriting it every MS milliseconds, and withdraws it while none of them is\n"
    "there, so the plug-in shows \"---\" rather than old values. Stops on Ctrl-C,\n"
    "SIGTERM, SIGHUP, a console close, logoff or shutdown, and removes the block.\n"
    "\n";

constexpr const char* UsageSources =
    "  --source NAME[=ARG]\n"
    "                  read the source NAME; given again, another one as well\n"
    "  --source auto   every source of this system, those there each round:\n";

constexpr const char* UsageOptions =
    "  --hwmon DIR     hwmon chips under DIR (natively /sys/class/hwmon; under\n"
    "                  Wine Z:\\sys\\class\\hwmon)\n"
    "  --cpufreq DIR   CPU clocks under DIR (natively /sys/devices/system/cpu)\n"
    "                  Giving either one reads only the folders given.\n"
    "\n"
    "  --every MS      interval, 10 to 3600000 milliseconds (default 1000)\n"
    "  --select FILE   which reading goes to which slot (see below)\n"
    "  --list          print what the sources offer and where it would go, then exit\n"
    "  --replace       remove a stale block left by a killed publisher first (POSIX)\n"
    "  --cycles N      stop after N cycles (for tests)\n";

constexpr const char* UsageNoLog = "  --no-log        keep no log\n";

constexpr const char* UsageSelection =
    "\n"
    "Each kind (T, V, F, C) has ten slots. A reading keeps its slot while the\n"
    "bridge runs; one that goes leaves its slot empty. The selection FILE has one\n"
    "line per chosen reading:  KIND SLOT NAME DEVICE LABEL\n"
    "  T 1 CPU coretemp \"Package id 0\"\n"
    "  V 2 \"-12V\" nct6798 in7\n"
    "  F 1 - nct6798 fan2            (\"-\": the label cut to 12 bytes)\n"
    "  V 3 Pump nct6798 fan1 any-kind  (any-kind: a reading of another kind)\n"
    "  C 2 Load \"NVIDIA GeForce RTX 3060\" \"GPU Core\" any-kind %\n"
    "                                  (which one: T, V, F, C, or a unit or class)\n"
    "DEVICE and LABEL as --list prints them (DEVICE * for any). With several\n"
    "sources DEVICE is SOURCE:DEVICE (SOURCE:* for any of one source); a DEVICE\n"
    "with no SOURCE: is that device of any source. Readings no line\n"
    "chooses fill the free slots in source order, unless a line says: only\n"
    "A line whose reading is not there is said at start with the nearest ones;\n"
    "one that takes a reading of another kind without any-kind is an error.\n"
    "FILE is read again when saved; one with a mistake keeps the last good one.\n"
    "Powers, loads and the like have no kind of their own: --list shows them as\n"
    "comments, and only an any-kind line publishes one.\n"
    "\n"
    "Exit codes: 0 done, 2 usage, 3 bad selection file, 4 block exists already,\n"
    "5 block cannot be made, 6 (--list) no source there, 7 (--stop) no bridge\n"
    "runs";

std::string Usage() {
  const SystemUsage& own = ThisSystemUsage;
  return UsageLine() + UsageHead + own.defaultSource + UsageSources + SourceUsage() + own.hwinfo +
         UsageOptions + own.log + UsageNoLog + own.stop + UsageSelection + own.exits;
}

struct Options {
  SourceChoices choices;
  std::vector<Source> sources;
  long every = 1000;
  std::string selectFile;
  bool list = false;
  bool replace = false;
  bool stop = false;
  StartupAsk startup = StartupAsk::None;
  int startupWords = 0;           // --startup and its word
  unsigned long long cycles = 0;  // 0: until stopped
  std::string logFile;            // empty: the default log
  bool noLog = false;
};

template <typename Number>
bool ParseNumber(std::string_view text, Number low, Number high, Number& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// A usage error: Run says it, with where to read the usage. It may echo an
// argument, so a password in a URL is replaced first.
tools::Failure UsageError(const std::string& message) {
  return tools::Failure::WithCode(ExitUsage, RedactCredentialsInText(message));
}

using Parsed = tools::OptionsParsed;

tools::Result<Parsed> ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Options with a value take it as the next argument or after '='.
    auto value = [&](std::string_view name, std::string_view& into) {
      if (argument == name) {
        if (i + 1 == argc) return false;
        into = argv[++i];
        return true;
      }
      into = argument.substr(name.size() + 1);
      return true;
    };
    auto is = [&](std::string_view name) {
      return argument == name ||
             (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=');
    };
    std::string_view text;
    if (argument == "--help" || argument == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return Parsed::Done;
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--replace") {
      options.replace = true;
    } else if (argument == "--stop") {
      options.stop = true;
    } else if (is("--startup")) {
      const int at = i;
      auto asked = ReadStartupOption(argc, argv, i);
      if (!asked) return UsageError(asked.failure().message);
      options.startup = *asked;
      options.startupWords = i - at + 1;
    } else if (argument == "--hwinfo") {
      if (HwinfoRefused != nullptr) return UsageError(HwinfoRefused);
      options.choices.hwinfoFlag = true;
    } else if (is("--hwmon") || is("--cpufreq")) {
      const bool hwmon = argument.starts_with("--hwmon");
      if (!value(hwmon ? "--hwmon" : "--cpufreq", text) || text.empty()) {
        return UsageError(std::string(hwmon ? "--hwmon" : "--cpufreq") + " needs a folder");
      }
      (hwmon ? options.choices.hwmonRoot : options.choices.cpuRoot) = std::string(text);
      options.choices.folderFlag = true;
    } else if (is("--source")) {
      if (!value("--source", text) || text.empty()) return UsageError("--source needs a NAME[=ARG]");
      if (auto chosen = ChooseSource(options.choices, text); !chosen)
        return UsageError(chosen.failure().message);
    } else if (is("--every")) {
      if (!value("--every", text) || !ParseNumber(text, MinEvery, MaxEvery, options.every)) {
        return UsageError("--every needs a number of milliseconds from 10 to 3600000");
      }
    } else if (is("--select")) {
      if (!value("--select", text) || text.empty()) return UsageError("--select needs a file");
      options.selectFile = std::string(text);
    } else if (is("--log")) {
      if (!value("--log", text) || text.empty()) return UsageError("--log needs a file");
      options.logFile = std::string(text);
      options.noLog = false;
    } else if (argument == "--no-log") {
      options.noLog = true;
    } else if (is("--cycles")) {
      if (!value("--cycles", text) || !ParseNumber(text, 1ULL, ~0ULL, options.cycles)) {
        return UsageError("--cycles needs a number of cycles, 1 or more");
      }
    } else {
      return UsageError("unknown argument \"" + std::string(argument) + "\"");
    }
  }
  if (options.startup != StartupAsk::None && (options.list || options.stop)) {
    return UsageError("--startup goes with a bridge's options, not with --list or --stop");
  }
  if ((options.startup == StartupAsk::Off || options.startup == StartupAsk::State) &&
      argc > 1 + options.startupWords) {
    return UsageError(std::string(options.startup == StartupAsk::Off ? "--startup off" : "--startup") +
                      " takes no other options");
  }
  options.choices.every = options.every;
  auto opened = OpenSources(options.choices);
  if (!opened) return UsageError(opened.failure().message);
  options.sources = std::move(*opened);
  return Parsed::Run;
}

// What the sources offer and where each reading would go, as a selection
// file; with several sources, which are there and why the others are not.
// While a bridge of this session runs, that bridge as it is, or a preview
// (bridge/UListCommand.h).
int List(Options& options, const Selection& selection) {
  const RunningBridge running = ListBesideBridge(options.choices, options.sources, selection);
  SourceRound round;
  ReadSources(options.sources, round);
  const bool several = round.parts.size() > 1;
  if (!round.present) {
    std::fprintf(stderr, "mbmbridge: %s: %s\n", several ? "no source there" : "source not there",
                 round.why.c_str());
    return ExitNoSource;
  }
  const auto checked = CheckSelectionFile(selection, round);
  if (!checked) {
    std::fprintf(stderr, "mbmbridge: %s\n", checked.failure().Text().c_str());
    return checked.failure().exitCode;
  }
  SlotTable table;
  auto placements = PlaceReadings(table, selection, round.readings);
  const std::string text = ListingBeside(running, selection, round, placements, *checked);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return ExitOk;
}

// The log of this run (empty path: none) and the last line said, for the
// message box of a bridge that could not start.
BridgeLog gLog;
std::string gLastSaid;

// A line on stderr, and the same words in the log.
void SayText(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  Log(gLog, text);
  gLastSaid = text;
}

// Each line of `lines`, on stderr and in the log.
void Say(const std::string& lines) {
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    SayText("mbmbridge: " + lines.substr(at, end - at));
    at = end + 1;
  }
}

// With several sources the bridge's lines only name those not there; the
// log keeps why each one is not, and what to check, once each time it goes.
void LogWhyNotThere(const SourceRound& round, std::vector<bool>& said) {
  if (round.parts.size() < 2) return;
  said.resize(round.parts.size());
  for (std::size_t i = 0; i < round.parts.size(); ++i) {
    const SourcePart& part = round.parts[i];
    if (!part.present && !said[i])
      Log(gLog, "mbmbridge: " + std::string(part.name) + " not there: " + part.why);
    said[i] = !part.present;
  }
}

// What each present source says of itself (a reading it cannot give), once
// each time it changes; `said` holds what was said last, a text per source.
void SayNotes(const std::vector<Source>& sources, std::vector<std::string>& said) {
  said.resize(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SourceRound& round = sources[i].round;
    if (!round.present || round.note == said[i]) continue;
    said[i] = round.note;
    if (!said[i].empty()) Say(std::string(sources[i].Name()) + ": " + said[i]);
  }
}

// A line for the log alone.
void Note(const std::string& line) {
  Log(gLog, "mbmbridge: " + line);
}

// The bridge's rounds until it stops. A selection file is looked at before
// each round; one that changed and loads cleanly is the selection from that
// round on, its readings placed afresh.
int Bridge(Options& options, SelectionWatch& watch, Selection& selection) {
  tools::InstallStopHandlers();
  const SessionHold session = WatchSession(Say, Note);
  BridgeState state;
  SourceRound round;            // refilled each cycle, its strings reused
  std::vector<bool> whyLogged;  // for each source, its absence is in the log
  state.replaceStale = options.replace;
  state.sourceWords = SourceWords(options.choices);
  const auto interval = std::chrono::milliseconds(options.every);
  auto next = std::chrono::steady_clock::now();
  unsigned long long cycle = 0;
  std::vector<std::string> notesSaid;
  std::string selectionNews;
  while (!tools::StopRequested()) {
    if (!watch.Path().empty()) {
      if (watch.Poll(selection, round, selectionNews)) StartSlotsAfresh(state.table);
      Say(selectionNews);
    }
    std::string news;
    // No cycle ends the bridge by an exception (out of memory for another
    // program's mapping, say): BridgeCycle makes it a source's absence.
    if (const tools::Status published = BridgeCycle(state, options.sources, selection, round, news);
        !published) {
#ifdef MBMBRIDGE_NO_CONSOLE
      // A second start at logon, or by hand beside it, is no mistake.
      if (const std::uint32_t running = PublishingBridge();
          running != 0 && published.failure().exitCode == tools::ExitBlockExists) {
        Log(gLog, "mbmbridge: " + BridgeRunsAlready(running) + "; this one ends");
        Log(gLog, "mbmbridge: stop: another bridge runs");
        return ExitOk;
      }
#endif
      Say(published.failure().message);
      return published.failure().exitCode;
    }
    Say(news);
    LogWhyNotThere(round, whyLogged);
    SayNotes(options.sources, notesSaid);
    if (options.cycles != 0 && ++cycle == options.cycles) break;
    // Cycles keep to the interval's grid; one that overran starts the next at once.
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    tools::WaitForStopFor(static_cast<int>(wait.count()));
  }
  const bool cyclesDone = options.cycles != 0 && cycle == options.cycles;
  if (!cyclesDone && tools::StopCause() == "--stop") {
    std::fputs("mbmbridge: stopped by mbmbridge --stop\n", stderr);
  }
  Log(gLog, "mbmbridge: stop: " + (cyclesDone
                                       ? std::to_string(cycle) + (cycle == 1 ? " cycle done" : " cycles done")
                                       : tools::StopCause()));
  return ExitOk;
}

// Where the error of a bridge that cannot start has been said already.
enum class Said {
  Nowhere,
  OnStderr,    // a usage error
  Everywhere,  // on stderr and in the log (a failed first publication)
};

// Every bridge that ends before it runs, or whose first publication fails,
// ends here: `error` on stderr and in the log, where it has not been said
// yet, the log's stop line, and for mbmbridgew, which has no console, one
// message box. Returns the exit code to end with.
int CannotStart(int exitCode, const std::string& error, Said said) {
  switch (said) {
    case Said::Nowhere:
      SayText(error);
      break;
    case Said::OnStderr:
      Log(gLog, error);
      break;
    case Said::Everywhere:
      break;
  }
  Log(gLog, "mbmbridge: stop: error, exit " + std::to_string(exitCode));
#ifdef MBMBRIDGE_NO_CONSOLE
  std::string text = "mbmbridgew did not start:\n\n" + error + "\n\n";
  if (gLog.path.empty()) {
    text += "It keeps no log (--no-log, or no LOCALAPPDATA folder).";
  } else {
    text += "Its log: " + gLog.path + (gLog.failureSaid ? " (which cannot be written)" : "");
  }
  TellUser(text);
#else
  static_cast<void>(error);
#endif
  return exitCode;
}

int Run(int argc, char** argv) {
#ifdef MBMBRIDGE_TEST_SYSTEM_ROOT
  // The tests' build: the system's trees are the tests' own, under this folder.
  SetSystemTreeRoot(MBMBRIDGE_TEST_SYSTEM_ROOT);
#endif
  Options options;
  const auto parsed = ParseOptions(argc, argv, options);
  // --help, --list, --stop and --startup keep no log; a bridge, or one that cannot start, does.
  const bool logs = (!parsed || *parsed == Parsed::Run) && !options.list && !options.stop && !options.noLog &&
                    options.startup == StartupAsk::None;
  if (logs) gLog.path = options.logFile.empty() ? DefaultLogPath() : options.logFile;
  Log(gLog, "mbmbridge: start: " + ArgumentsText({argv, argv + argc}));
  if (!parsed) {
    // One line, and where the options are told: the whole usage would
    // bury what is wrong.
    const std::string error = "mbmbridge: " + parsed.failure().message + " (see mbmbridge --help)";
    std::fprintf(stderr, "%s\n", error.c_str());
    return CannotStart(parsed.failure().exitCode, error, Said::OnStderr);
  }
  if (*parsed == Parsed::Done) return ExitOk;
  SelectionWatch watch(options.selectFile);
  auto loaded = watch.Load();
  if (!loaded) {
    return CannotStart(loaded.failure().exitCode, "mbmbridge: " + loaded.failure().Text(), Said::Nowhere);
  }
  Selection& selection = *loaded;
  if (options.list) return List(options, selection);
  if (options.stop) return StopCommand();
  if (options.startup != StartupAsk::None) return StartupCommand(options.startup, argc, argv);
  // The selection's mistakes are said once, against a first round.
  selection.warn = Say;
  if (!selection.file.empty()) {
    SourceRound first;
    ReadSources(options.sources, first);
    const auto checked = CheckSelectionFile(selection, first);
    if (!checked) {
      return CannotStart(checked.failure().exitCode, "mbmbridge: " + checked.failure().Text(), Said::Nowhere);
    }
    for (const tools::Failure& warning : *checked) Say(warning.Text());
  }
  // The block is released inside Bridge; only then may a signal end the process.
  const int exitCode = Bridge(options, watch, selection);
  if (exitCode != ExitOk) CannotStart(exitCode, gLastSaid, Said::Everywhere);
  return tools::FinishExit(exitCode);
}

}  // namespace

// A round's failures are its sources' absence (ReadSources and the cycle catch
// them); what is left is a failure outside a round, in --list or in the check
// against the first round, which would otherwise end the process through the
// runtime's abort with an exit code that means something else.
int main(int argc, char** argv) {
  tools::UseBinaryStdio();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return CannotStart(tools::ExitFailed, "mbmbridge: out of memory", Said::Nowhere);
  } catch (const std::exception& error) {
    return CannotStart(tools::ExitFailed, std::string("mbmbridge: failed: ") + error.what(), Said::Nowhere);
  }
}
