// The bridge's sources as one table: each row names a source, the option
// that chooses it, a line of help, the platforms it runs on, and the
// function that opens it. A running bridge reads every source it opened,
// each round, and merges their readings into one round for the slots.
//
// Choosing: `--source NAME[=ARG]`, given once per source, or `--source auto`
// for every source of this platform's automatic set; the older `--hwinfo`,
// `--hwmon DIR` and `--cpufreq DIR` choose the rows hwinfo and hwmon.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/USourceReading.h"

namespace mbmbridge {

// Platforms, as a mask.
inline constexpr unsigned OnPosix = 1;
inline constexpr unsigned OnWindows = 2;
#ifdef _WIN32
inline constexpr unsigned ThisPlatform = OnWindows;
#else
inline constexpr unsigned ThisPlatform = OnPosix;
#endif

struct SourceRow;

// One opened source: its row, what it keeps between rounds (buffers, open
// folders and handles; freed with the source) and its latest round, refilled
// in place.
struct Source {
  const SourceRow* row = nullptr;
  std::unique_ptr<void, void (*)(void*)> state{nullptr, nullptr};
  void (*read)(void* state, SourceRound& round) = nullptr;
  SourceRound round;
};

// What a row's `open` gets: the ARG of `--source NAME=ARG` as given, or,
// from the older options --hwmon and --cpufreq, the folders as they stand
// (`folders`, no ARG to split), and the bridge's interval.
struct SourceChoice {
  const SourceRow* row = nullptr;
  bool argGiven = false;
  std::string arg;
  std::vector<std::string> folders;
  long every = 1000;  // milliseconds
};

struct SourceRow {
  const char* name;
  const char* option;  // as the usage shows it: "hwmon[=HWMONDIR[,CPUFREQDIR]]"
  const char* help;    // the usage's text for it, lines after the first indented
  unsigned platforms;  // where it can be chosen
  unsigned automatic;  // where `--source auto` (and so the default on Windows) reads it
  // Sets up `source` for the choice; false with `error` for an ARG it
  // cannot take.
  bool (*open)(const SourceChoice& choice, Source& source, std::string& error);
  // What to check in the monitor when the source is not there, said after
  // its reason: "is Core Temp running?". None: the reason alone.
  const char* hint = nullptr;
  // The reasons the hint fits, as they begin after the source's "NAME: ";
  // none: every reason. (A server that refused the credentials is running.)
  std::vector<std::string_view> hintFits = {};
};

// The table, in the order the readings of several sources are merged.
const std::vector<SourceRow>& SourceTable();
const SourceRow* FindSourceRow(std::string_view name);

// Binds a state and its read function into `source`.
template <typename State, void (*Read)(State&, SourceRound&)>
void BindSource(Source& source, std::unique_ptr<State> state) {
  source.state = {state.release(), [](void* held) { delete static_cast<State*>(held); }};
  source.read = [](void* held, SourceRound& round) { Read(*static_cast<State*>(held), round); };
}

// The sources a command line chooses.
struct SourceChoices {
  bool automatic = false;            // --source auto
  std::vector<SourceChoice> chosen;  // --source NAME[=ARG], in the order given
  bool hwinfoFlag = false;           // --hwinfo
  bool folderFlag = false;           // --hwmon or --cpufreq
  std::string hwmonRoot, cpuRoot;    // their folders ("": not given)
  long every = 1000;                 // --every, for the sources that fit their requests to it
};

// Takes the value of one `--source`. False with `error` for an unknown name,
// one not on this platform or one chosen already.
bool ChooseSource(SourceChoices& choices, std::string_view value, std::string& error);

// Opens the chosen sources in table order. With none chosen: on Windows
// `auto`, elsewhere the hwmon tree at /sys. False with `error` for choices
// that cannot stand together or an ARG a source refuses.
bool OpenSources(const SourceChoices& choices, std::vector<Source>& sources, std::string& error);

// Reads every source once and merges their readings into `merged`, in
// table order, each key prefixed "NAME:" and each reading's `source` its
// row's name; a part's count is of its readings of the block's quantities. Present when any source is;
// `parts` says each one's state, an absent one's reason followed by its row's hint
// ("no shared memory: is Core Temp running?"). With one source `why` is its
// own, with several "NAME: why; NAME: why".
void ReadSources(std::vector<Source>& sources, SourceRound& merged);

// A part's reason without the "NAME: " some sources start their reasons
// with, for texts that name the source already.
std::string_view PartWhy(const SourcePart& part);

// The usage's lines for the table's rows.
std::string SourceUsage();

}  // namespace mbmbridge
