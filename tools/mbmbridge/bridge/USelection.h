// The selection file: which reading of the source goes to which kind and
// slot of the block, under which name.
//
// One line per chosen reading, fields separated by blanks or tabs:
//
//   KIND SLOT NAME DEVICE LABEL
//
// KIND is T, V, F or C (lower case too); SLOT is 1 to 10; NAME is what the
// block shows, at most 12 bytes, or a bare "-" for the reading's label cut
// to 12 bytes. DEVICE and LABEL are the source's device and label exactly as
// `mbmbridge --list` prints them; DEVICE "*" stands for any device, for the
// readings of that label that no line names with their own device. A
// bridge reading several sources lists each device as SOURCE:DEVICE; such a
// DEVICE chooses that device of that source only, SOURCE:* any device of
// it, and a DEVICE with no source's prefix that device of any source. Fields
// are bare words or double-quoted strings with the escapes of
// common/UEscapes.h, as in mbmpublish's sensor files. A line holding only the
// word `only` publishes the chosen readings and no others; without it the
// readings no line chooses fill the free slots of their kind in source order.
// '#' where a field would begin starts a comment (inside a bare word it is
// part of the word: nvme#2); blank lines, CR LF line ends and a UTF-8 byte
// order mark at the start are allowed.
//
// One device and label may stand for readings of several quantities
// (LibreHardwareMonitor's "GPU Core" is a voltage, a temperature, a clock
// and a load). A line chooses by its KIND the reading of that kind, and no
// reading of another kind. With the word `any-kind` after LABEL it may take
// a reading of another kind, or of a quantity the block has no kind for (a
// power in W, a load in %), into its slot; a word after any-kind says which:
//
//   V 3 Pump nct6798 fan1 any-kind
//   V 4 "CPU W" "lhm:Intel Core i7-9700K" "CPU Package" any-kind W
//   C 2 Load "lhm:NVIDIA GeForce RTX 3060" "GPU Core" any-kind %
//
// The word is a kind letter (T, V, F, C: the reading of that kind), else an
// other reading's unit as --list shows it ("W", "%", "A", "x") or its class
// ("Load", "Power"; any case). any-kind with no word takes the one reading
// of its device and label that no line naming a quantity chooses; of
// several, the one the block has no kind for when there is exactly one such
// and none of the line's own kind. A line that this leaves with a choice,
// or with nothing it can take, is the file's mistake, which names the word
// that chooses each reading. --list writes each line so that it chooses
// exactly the reading it lists.
//
// The bridge checks the file against the readings of its first round (and
// --list against the round it lists): a line whose device and label name
// readings none of which it can choose (none of its kind, none its word
// names, several any-kind alone cannot choose among) is an error at its
// line; a line that matches no reading now is a warning naming the nearest
// readings, since the reading may still come. Such a mistake that appears
// later leaves the readings to the free slots of their own kind, with a
// warning once per line.
//
// A source's other readings, of kinds the block has no letter for, are
// published only where an any-kind line chooses one, as a reading of the
// line's kind, and never in a free slot.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USourceReading.h"
#include "sensors/UTypes.h"

namespace mbmbridge {

struct SelectionLine {
  sensors::SensorKind kind = sensors::SensorKind::Temperature;
  std::size_t slot = 1;             // 1 to 10
  std::optional<std::string> name;  // nullopt: the reading's label cut to 12 bytes
  std::string device;               // "*": any device
  std::string label;
  std::size_t line = 0;  // where it stands in the file, 1-based
  bool anyKind = false;  // "any-kind": a reading of another kind may take the slot
  std::string quantity;  // the word after any-kind ("W", "%", "Load", "T"); empty: none
  // An unquoted LABEL right before a comment: "Core #0" written bare is the
  // label "Core", the rest a comment.
  bool labelBeforeComment = false;
};

struct Selection {
  std::vector<SelectionLine> lines;
  bool only = false;
  std::string file;  // the file's name, for warnings said while the bridge runs
  // Where those warnings go ("FILE:LINE: message"); none: they are dropped.
  std::function<void(const std::string&)> warn;
};

// A selection file's bytes as the text ParseSelection reads. UTF-8, with
// or without its byte order mark, stays as it is. UTF-16 with its byte
// order mark, little- or big-endian (what PowerShell 5's ">" and Notepad's
// "Unicode" write), becomes UTF-8, line for line; on Windows a file that is
// what PowerShell made of UTF-8 output (each byte a character of the
// console's code page: `mbmbridge --list > FILE`) gets those bytes back.
// Fails for UTF-16 that is cut or holds a lone surrogate (at its line), and
// for a file with NUL bytes but no byte order mark (UTF-16 without one),
// saying to save it as UTF-8. The text is at most one and a half times the
// bytes' size.
tools::Result<std::string> SelectionFileText(std::string bytes);

// Parses a whole selection file's text. A failure names the first faulty
// line and what is wrong with it (its file left for the caller to set).
tools::Result<Selection> ParseSelection(std::string_view text);

// The line of `selection` that names a reading with this label and device
// of the source named `source`, whatever its kind: the first naming
// SOURCE:DEVICE, else the first naming the device, else the first with
// SOURCE:*, else the first with DEVICE "*", else nullptr.
const SelectionLine* FindSelection(const Selection& selection, std::string_view label,
                                   std::string_view device, std::string_view source = {});

// Which line chooses each reading of a round.
struct SelectionChoice {
  // One per reading; nullptr: no line.
  std::vector<const SelectionLine*> lines;
  // In file order, each line whose device and label name readings of the
  // round none of which it can choose, with what is wrong.
  std::vector<tools::Failure> mistakes;
};

// For each reading, the line of its label whose DEVICE names it most
// closely (DeviceCloseness) among those that choose its quantity: first the
// lines that name it (by KIND, or by the word after any-kind), then, for the
// readings none of those chooses, the any-kind lines with no word. With
// `sourced` (a bridge of several sources) mistakes name readings
// SOURCE:DEVICE.
SelectionChoice ChooseReadings(const Selection& selection, const std::vector<SourceReading>& readings,
                               bool sourced = false);

// How closely a line's DEVICE names a reading's device of `source`: 4 its
// source and device, 3 its device, 2 its source (SOURCE:*), 1 any ("*"); 0
// not it.
int DeviceCloseness(std::string_view named, std::string_view device, std::string_view source);

// The selection file against the readings of one round. A failure is the
// first of ChooseReadings' mistakes (its file and exit code left for the
// caller to set); else one warning per line that matches no reading,
// naming at most three nearest readings (those a few edits away: a third of
// the line's DEVICE and LABEL). With `sourced` (a bridge of several sources)
// readings are named SOURCE:DEVICE.
tools::Result<std::vector<tools::Failure>> CheckSelection(const Selection& selection,
                                                          const std::vector<SourceReading>& readings,
                                                          bool sourced = false);

// The word after any-kind, as a selection field ("W", "%", "Load"), that
// chooses readings[index], of a quantity the block has no kind for, among
// the readings of such quantities of its source, device and label; empty
// when none tells it from another of them (an earlier one of the same unit
// and class, say).
std::string AnyKindWord(const std::vector<SourceReading>& readings, std::size_t index);

// A text in the selection file's quoting: always quoted, with \" \\ and \xHH
// for the bytes a line cannot hold.
std::string QuotedField(std::string_view text);

// The edit distance of two words (insertions, deletions, changes and swaps
// of two neighbours, one each): how far a misspelt name is from the right one.
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace mbmbridge
