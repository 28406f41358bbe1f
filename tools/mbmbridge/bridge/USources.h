// The bridge's sources as one table: each row is a source's descriptor (its
// name, the option that chooses it, a line of help, the platforms it runs
// on, its hints) and how it opens here. A running bridge reads every source
// it opened, each round, and merges their readings into one round for the
// slots.
//
// Choosing: `--source NAME[=ARG]`, given once per source (NAME in any
// case), or `--source auto` for every source of this platform's automatic
// set; the older `--hwinfo`, `--hwmon DIR` and `--cpufreq DIR` choose the
// rows hwinfo and hwmon. A source whose descriptor has an `instance` may be
// given once per thing its ARG names (lhm: once per machine); chosen more
// than once, each choice is a source of its own, named ROW@INSTANCE
// ("lhm@desk", "lhm@server") in its readings' keys, devices and reasons.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

// One opened source: its descriptor, its name, its reader (what it keeps
// between rounds is freed with it) and its latest round, refilled in place.
// The merged round's views of the name (its part's, its readings' source)
// are set again each round.
struct Source {
  const SourceDescriptor* row = nullptr;
  std::unique_ptr<SourceReader> reader;
  SourceRound round;
  std::string name;  // "ROW@INSTANCE" for a row chosen more than once; empty: the row's name

  std::string_view Name() const {
    return name.empty() ? std::string_view(row->name) : std::string_view(name);
  }
};

// A row of the table: a source's descriptor and how it opens here (null:
// it does not run on this platform).
struct SourceEntry {
  const SourceDescriptor* descriptor;
  const SourceOpening* opening;
};

// The table, in the order the readings of several sources are merged: one
// row for each source of the build's list (USourceList.cpp, made from
// sources/CMakeLists.txt).
const std::vector<SourceEntry>& SourceTable();
// The row of `name`, in any case ("LHM", "HWiNFO"); null: none.
const SourceDescriptor* FindSourceRow(std::string_view name);

// The sources a command line chooses.
struct SourceChoices {
  bool automatic = false;            // --source auto
  std::vector<SourceChoice> chosen;  // --source NAME[=ARG], in the order given
  bool hwinfoFlag = false;           // --hwinfo
  bool folderFlag = false;           // --hwmon or --cpufreq
  std::string hwmonRoot, cpuRoot;    // their folders ("": not given)
  long every = 1000;                 // --every, for the sources that fit their requests to it
};

// Takes the value of one `--source`. Fails for an unknown name, one not on
// this platform, one chosen already (for a row chosen once per ARG: one
// whose ARG names what another choice's names) or an ARG whose instance
// cannot be told.
tools::Status ChooseSource(SourceChoices& choices, std::string_view value);

// Opens the chosen sources in table order (the choices of one row in the
// order given). With none chosen: on Windows
// `auto`, elsewhere the hwmon tree at /sys. Fails for choices that cannot
// stand together or an ARG a source refuses.
tools::Result<std::vector<Source>> OpenSources(const SourceChoices& choices);

// Reads every source once and merges their readings into `merged`, in table
// order, each key prefixed "NAME:" and each reading's `source` its source's
// name (Source::Name); a part's count is of its readings of the block's quantities. Present
// when any source is; `parts`
// says each one's state, an absent one's reason followed by its row's hint
// for the reason's code ("no shared memory: is Core Temp running?"). With one source `why` is its
// own (after "NAME: " for a source whose descriptor says nameAlone), with
// several "NAME: why; NAME: why"; a part's `why` never names its source.
void ReadSources(std::vector<Source>& sources, SourceRound& merged);

// The usage's lines for the table's rows.
std::string SourceUsage();

}  // namespace mbmbridge
