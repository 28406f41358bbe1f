// "watch": the 40 sensor slots as the plug-in answers them, one table per
// round. Every value comes from TBP_ExecMacro through the host's providers,
// as "exec" evaluates it, so the table shows what a host would show.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/USlotMap.h"

namespace tbphost {

// The sensor kinds in table order, and the slots of each.
inline constexpr std::array<char, 4> WatchKinds = {'T', 'V', 'F', 'C'};
inline constexpr int SlotsPerKind = 10;
inline constexpr std::size_t WatchSlotCount = WatchKinds.size() * SlotsPerKind;

// The plug-in's four answers for one slot, bytes unchanged.
struct SlotAnswers {
  std::string name;
  std::string current;
  std::string low;
  std::string high;
};

// One round: slot n of kind WatchKinds[k] at k * SlotsPerKind + n - 1.
using WatchRound = std::array<SlotAnswers, WatchSlotCount>;

// Evaluates one macro with its parameters and returns the result text.
using MacroCall = std::function<std::string(const std::string& name, const std::vector<std::string>& params)>;

// Asks for every slot: MBMSENSORNAME, then MBMSENSORVAL with the selectors
// C (current), L and H.
WatchRound ReadWatchRound(const MacroCall& call);

// Which reading of a live source fills a slot ("lhm: Nuvoton NCT6798D /
// CPU Core": source, device, label), keyed by kind letter and slot number,
// from the slot map of the running bridge (common/USlotMap.h); empty with no
// bridge, and with a map that is not the block's publisher's own
// (platform/UOwnedSlotMap.h). A non-empty map adds a "source" column; a
// reading an any-kind line put in another kind's slot adds a "unit" column
// with its own unit (W, %, A) beside the slot's.
struct SlotSource {
  std::string text;
  std::string unit;  // empty: the slot's kind's own

  bool operator==(const SlotSource&) const = default;
};
using SlotSources = std::map<std::pair<char, int>, SlotSource>;
SlotSources SlotSourcesOf(const tools::SlotMapContents& contents);
SlotSources WatchSlotSources();

// The line shown instead of the table when the plug-in finds no block.
extern const char* const NoBlockLine;

// What the slot shows: nothing for a slot the monitor leaves empty (no name,
// every value zero), else the four answers.
bool IsEmptySlot(const SlotAnswers& slot);
// No block: every answer of the round is "---".
bool RoundHasNoBlock(const WatchRound& round);

// The table, every line ending in LF and none in a blank; NoBlockLine and LF
// when the round found no block.
std::string FormatWatchTable(const WatchRound& round, const SlotSources& sources);

// A window's size in characters; 0 where it is not known (a pipe, a file,
// a terminal that does not say).
struct WindowSize {
  int columns = 0;
  int rows = 0;
};

// A frame of the live view: the title line, then the table fitted to a
// window of `window`: slots the monitor leaves empty folded into one line,
// kinds side by side where the width allows, and, where the rows are still
// too many, a last line that says how many more there are. Every line is
// shorter than the width (a terminal wraps a line that fills it) and the
// frame leaves the window's last row free for the cursor. With a size not
// known, the title and the whole table. `noBlock` is said in place of the
// table when the plug-in finds no block.
std::string FormatWatchFrame(const std::string& title, const WatchRound& round, const SlotSources& sources,
                             WindowSize window, std::string_view noBlock = NoBlockLine);

struct WatchSettings {
  long everyMs = 1000;
  bool once = false;
  std::string plugin;  // for the live view's title line
};

// --once: writes one table to `out`, returns 0. Otherwise shows a table
// every interval until q (returns 0) or a stop signal (returns the signal's
// number; on Windows Ctrl-C, Ctrl-Break or closing the console gives 2).
// Throws what `call` throws, and HostFailure when `out` cannot be written.
int RunWatch(const WatchSettings& settings, const MacroCall& call, std::FILE* out);

}  // namespace tbphost
