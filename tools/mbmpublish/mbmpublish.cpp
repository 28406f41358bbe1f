// mbmpublish: publishes a sensor block under the monitor's name, filled from a
// text file, and holds it while a command runs or until it is told to stop.
//
//   mbmpublish [--rewrite] [--replace] [--size BYTES] SENSORFILE [-- COMMAND [ARG...]]

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/UBinaryStdio.h"
#include "common/UBlockWriter.h"
#include "common/UExitCodes.h"
#include "common/UFailure.h"
#include "common/UOptionsOutcome.h"
#include "common/UReadFile.h"
#include "mbmpublish/USensorFile.h"
#include "platform/UPublishedBlock.h"
#include "platform/UStopSignals.h"
#include "sensors/UTypes.h"

namespace {

using namespace mbmpublish;
using namespace tools;

constexpr std::size_t MaxBlockSize = 16u << 20;

constexpr const char* Usage =
    "usage: mbmpublish [--rewrite] [--replace] [--size BYTES] SENSORFILE [-- COMMAND [ARG...]]\n"
    "\n"
    "Publishes the sensor records of SENSORFILE in the shared block \"$M$B$M$5$S$D$\".\n"
    "With a COMMAND: runs it, then removes the block and exits with its exit code.\n"
    "Without one: prints \"ready\" once the block is filled and holds it until\n"
    "standard input reaches end of file or a signal (Ctrl-C) comes.\n"
    "\n"
    "  --rewrite      keep rewriting every record's values (file values, then +1)\n"
    "  --replace      remove a stale block left by a killed publisher first (POSIX)\n"
    "  --size BYTES   size of the block (default 8088), for tests of short blocks\n"
    "\n"
    "SENSORFILE holds one sensor per line: KIND NAME CURRENT LOW HIGH\n"
    "(KIND: T, V, F, C or a code 0-255; NAME: a word or \"quoted\", at most 12 bytes).\n";

struct Options {
  bool rewrite = false;
  bool replace = false;
  std::size_t size = sensors::BlockSize;
  std::string sensorFile;
  std::vector<std::string> command;
};

bool ParseSize(std::string_view text, std::size_t& size) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  return ec == std::errc() && end == text.data() + text.size() && size >= 1 && size <= MaxBlockSize;
}

// A usage error: main says it, with the usage after it.
tools::Failure UsageError(std::string message) {
  return tools::Failure::WithCode(ExitUsage, std::move(message));
}

using Parsed = tools::OptionsParsed;

tools::Result<Parsed> ParseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(Usage, stdout);
      return Parsed::Done;
    }
    if (argument == "--rewrite") {
      options.rewrite = true;
    } else if (argument == "--replace") {
      options.replace = true;
    } else if (argument == "--size" || argument.starts_with("--size=")) {
      std::string_view value;
      if (argument == "--size") {
        if (i + 1 == argc) {
          return UsageError("--size needs a number of bytes");
        }
        value = argv[++i];
      } else {
        value = argument.substr(7);
      }
      if (!ParseSize(value, options.size)) {
        return UsageError("bad block size \"" + std::string(value) + "\" (1 to " +
                          std::to_string(MaxBlockSize) + " bytes)");
      }
    } else if (argument.starts_with("-") && argument != "-") {
      return UsageError("unknown option \"" + std::string(argument) + "\"");
    } else {
      break;
    }
  }
  if (i == argc) {
    return UsageError("no sensor file given");
  }
  options.sensorFile = argv[i++];
  if (i < argc) {
    if (std::string_view(argv[i]) != "--") {
      return UsageError("unexpected \"" + std::string(argv[i]) +
                        "\" after the sensor file (a command follows \"--\")");
    }
    ++i;
    if (i == argc) {
      return UsageError("no command after \"--\"");
    }
    options.command.assign(argv + i, argv + argc);
  }
  return Parsed::Run;
}

// The three values of every record, alternating between the file's values and
// those plus one, each double written with one plain store, until `stop`.
// Kinds and names stay as they are.
void RewriteValues(std::span<std::byte> block, const std::vector<SensorLine>& records,
                   const std::atomic<bool>& stop) {
  struct Slot {
    volatile double* address;
    double value;
  };
  std::vector<Slot> slots;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t base = sensors::RecordOffset(i);
    const std::size_t offsets[] = {offsetof(sensors::MbmSensorRecord, current),
                                   offsetof(sensors::MbmSensorRecord, low),
                                   offsetof(sensors::MbmSensorRecord, high)};
    const double values[] = {records[i].current, records[i].low, records[i].high};
    for (std::size_t f = 0; f < 3; ++f) {
      if (base + offsets[f] + sizeof(double) > block.size()) continue;
      slots.push_back({reinterpret_cast<volatile double*>(block.data() + base + offsets[f]), values[f]});
    }
  }
  double delta = 0.0;
  while (!stop.load(std::memory_order_relaxed)) {
    delta = delta == 0.0 ? 1.0 : 0.0;
    for (const Slot& slot : slots) *slot.address = slot.value + delta;
  }
  for (const Slot& slot : slots) *slot.address = slot.value;
}

int Publish(const Options& options) {
  const auto text = tools::ReadWholeFile(options.sensorFile);
  if (!text) {
    std::fprintf(stderr, "mbmpublish: cannot read %s: %s\n", options.sensorFile.c_str(),
                 text.failure().message.c_str());
    return ExitBadSensorFile;
  }
  auto parsed = ParseSensorText(*text);
  if (!parsed) {
    Failure& failure = parsed.failure();
    failure.file = options.sensorFile;
    std::fprintf(stderr, "mbmpublish: %s\n", failure.Text().c_str());
    return ExitBadSensorFile;
  }
  const std::vector<SensorLine>& records = *parsed;

  InstallStopHandlers();
  PublishedBlock block;
  if (const Status created = block.Create(options.size, BuildBlockImage(records), options.replace);
      !created) {
    std::fprintf(stderr, "mbmpublish: %s\n", created.failure().message.c_str());
    return created.failure().exitCode;
  }

  std::atomic<bool> stopRewriting{false};
  std::thread rewriter;
  if (options.rewrite) {
    rewriter = StartBackgroundThread([&] { RewriteValues(block.Bytes(), records, stopRewriting); });
  }

  int exitCode = ExitOk;
  if (!options.command.empty()) {
    exitCode = RunCommand(options.command, block);
  } else if (!StopRequested()) {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    WaitForStop();
  }

  stopRewriting = true;
  if (rewriter.joinable()) rewriter.join();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryStdio();
  Options options;
  if (const auto code = tools::ExitAfterOptions(ParseOptions(argc, argv, options), "mbmpublish", Usage))
    return *code;
  // The block is released inside Publish; only then may a signal end the process.
  const int exitCode = Publish(options);
  return FinishExit(exitCode);
}
