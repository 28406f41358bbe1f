// A source of readings as the bridge opens and reads it: its descriptor
// (what the command line, --help and `auto` know of it and the hint said
// when it is absent), how it opens on this platform, and the opened reader,
// which refills one round in place each cycle.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

// Platforms, as a mask. MBMBRIDGE_THIS_PLATFORM is the build's own, set by
// the build for every target that links the base.
inline constexpr unsigned OnPosix = 1;
inline constexpr unsigned OnWindows = 2;
inline constexpr unsigned ThisPlatform = MBMBRIDGE_THIS_PLATFORM;
// Windows as Wine gives it, on Linux: part of OnWindows wherever a source
// can be chosen; a descriptor's `automatic` names it alone for a source
// that `auto` reads on Windows only under Wine (Linux's own trees, which
// Wine shows through its drive of the Unix root).
inline constexpr unsigned UnderWine = 4;

// Whether this process runs under Wine (ntdll then exports
// wine_get_version); false natively and on Windows itself.
bool RunsUnderWine();

// The platforms this process runs on: ThisPlatform, and UnderWine under
// Wine. A mask of a descriptor's holds here when it shares a bit with it.
inline unsigned PlatformsHere() {
  return ThisPlatform | (RunsUnderWine() ? UnderWine : 0u);
}

// What to check in the monitor, said after the reason of an absent round,
// for each reason code; null: the reason alone.
using SourceHints = std::array<const char*, AbsenceCount>;

constexpr SourceHints HintForEvery(const char* hint) {
  SourceHints hints{};
  for (const char*& each : hints) each = hint;
  return hints;
}

constexpr SourceHints HintFor(std::initializer_list<Absence> codes, const char* hint) {
  SourceHints hints{};
  for (const Absence code : codes) hints[static_cast<std::size_t>(code)] = hint;
  return hints;
}

struct SourceDescriptor {
  const char* name;
  const char* option;  // as the usage shows it: "hwmon[=HWMONDIR[,CPUFREQDIR]]"
  const char* help;    // the usage's text for it, lines after the first indented
  unsigned platforms;  // where it can be chosen
  unsigned automatic;  // where `--source auto` (and so the default on Windows) reads it
  SourceHints hints = {};
  // Its reason is said with its name even when it is the only source
  // ("lhm: no answer within 500 ms"); otherwise only beside others'.
  bool nameAlone = false;
  // A source that may be chosen once per thing its ARG names (a web server:
  // once per machine) says which thing that is: a short text, the same for
  // two ARGs that name the same thing ("desk", "server:8086"), which names
  // that choice's readings ("lhm@desk") when the source is chosen more than
  // once; or the ARG's mistake. Null: the source is chosen once at most.
  tools::Result<std::string> (*instance)(std::string_view arg) = nullptr;
  // Why `auto` leaves it out, for --help's "(not read by auto: ...)"; null:
  // no reason said.
  const char* notAutoBecause = nullptr;

  const char* Hint(Absence code) const { return hints[static_cast<std::size_t>(code)]; }
};

// What an opener gets: the ARG of `--source NAME=ARG` as given, or, from
// the older options --hwmon and --cpufreq, the folders as they stand
// (`folders`, no ARG to split), and the bridge's interval.
struct SourceChoice {
  const SourceDescriptor* row = nullptr;
  bool argGiven = false;
  std::string arg;
  std::vector<std::string> folders;
  long every = 1000;     // milliseconds
  std::string instance;  // what the ARG names, for a row chosen once per ARG (its descriptor's `instance`)
};

// An opened source: what it keeps between rounds (buffers, open folders
// and handles) and its read, which refills `round` in place, reusing its
// readings and their strings.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  virtual void Read(SourceRound& round) = 0;
};

using OpenedSource = tools::Result<std::unique_ptr<SourceReader>>;

// How a source opens on this platform: the reader for a choice, or the
// mistake in its ARG; and what the usage adds to its help here.
struct SourceOpening {
  OpenedSource (*open)(const SourceChoice& choice);
  const char* helpHere = nullptr;
};

// Fails, "--source NAME takes no ARG", when an ARG is given.
inline tools::Status TakesNoArg(const SourceChoice& choice) {
  if (!choice.argGiven) return tools::Done{};
  return tools::Failure::Because(std::string("--source ") + choice.row->name + " takes no ARG");
}

}  // namespace mbmbridge
