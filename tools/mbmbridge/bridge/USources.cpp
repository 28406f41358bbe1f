/*
 * Turns the source options of a command line into open readers and merges what they read into one
 * round. ChooseSource checks each option and adds it to a SourceChoices; OpenSources then settles
 * the defaults and opens readers in the order of SourceTable(), not of the options. ReadSources
 * runs once per round on the resulting vector, and a source that throws loses its own part only. A
 * row is known by its descriptor's address throughout, so choices must point at the table's own
 * descriptors.
 */
#include "mbmbridge/bridge/USources.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "common/UAsciiCase.h"

namespace mbmbridge {
namespace {

using tools::Failure;

// Gives the first choice of the row, or null. The pointer is into `choices.chosen`, so it does not
// outlive a push_back there.
SourceChoice* Chosen(SourceChoices& choices, const SourceDescriptor* row) {
  for (SourceChoice& choice : choices.chosen) {
    if (choice.row == row) return &choice;
  }
  return nullptr;
}

std::string Names(unsigned platform) {
  std::string names;
  for (const SourceEntry& entry : SourceTable()) {
    if ((entry.descriptor->platforms & platform) == 0) continue;
    names += names.empty() ? "" : ", ";
    names += entry.descriptor->name;
  }
  return names;
}

}  // namespace

// Searches the rows of every platform, so that ChooseSource can tell a source that runs elsewhere
// from an unknown name.
const SourceDescriptor* FindSourceRow(std::string_view name) {
  for (const SourceEntry& entry : SourceTable()) {
    if (tools::SameAsciiLetters(entry.descriptor->name, name)) return entry.descriptor;
  }
  return nullptr;
}

// Only a choice that passes every check is added; on failure `choices` is as it was.
tools::Status ChooseSource(SourceChoices& choices, std::string_view value) {
  // The first '=' splits the value, so "x=a=b" has the ARG "a=b". Without one, `equals` is npos
  // and substr takes the whole value as the name.
  const std::size_t equals = value.find('=');
  const std::string_view name = value.substr(0, equals);
  if (tools::SameAsciiLetters(name, "auto")) {
    if (equals != std::string_view::npos) return Failure::Because("--source auto takes no ARG");
    choices.automatic = true;
    return tools::Done{};
  }
  const SourceDescriptor* const row = FindSourceRow(name);
  if (row == nullptr) {
    return Failure::Because("unknown source \"" + std::string(name) + "\" (" + Names(ThisPlatform) +
                            " or auto)");
  }
  if ((row->platforms & ThisPlatform) == 0) {
    return Failure::Because(std::string("source ") + row->name +
                            " is not there on this platform (it runs on " +
                            ((row->platforms & OnWindows) != 0 ? "Windows" : "POSIX") + ")");
  }
  SourceChoice choice;
  choice.row = row;
  // "x=" counts as giving an ARG, an empty one, while plain "x" gives none; `arg` is empty in
  // both.
  choice.argGiven = equals != std::string_view::npos;
  if (choice.argGiven) choice.arg = std::string(value.substr(equals + 1));
  // A row without an `instance` function can be chosen once. One that has it can be chosen several
  // times, as long as each ARG names a different instance.
  if (row->instance == nullptr) {
    if (Chosen(choices, row) != nullptr)
      return Failure::Because(std::string("source ") + row->name + " is chosen twice");
  } else {
    auto instance = row->instance(choice.arg);
    if (!instance) return std::move(instance.failure());
    for (const SourceChoice& other : choices.chosen) {
      if (other.row == row && other.instance == *instance)
        return Failure::Because(std::string("source ") + row->name + " is chosen twice for " + *instance);
    }
    choice.instance = std::move(*instance);
  }
  choices.chosen.push_back(std::move(choice));
  return tools::Done{};
}

// The first failure ends it, and the sources already opened are destroyed with the vector.
tools::Result<std::vector<Source>> OpenSources(const SourceChoices& given) {
  SourceChoices choices = given;
  if (choices.hwinfoFlag && choices.folderFlag) {
    return Failure::Because("--hwinfo reads no folders: give it or --hwmon/--cpufreq");
  }
  // The older options are rows of the table with their ARG split already.
  const std::pair<bool, const char*> older[] = {{choices.hwinfoFlag, "hwinfo"},
                                                {choices.folderFlag, "hwmon"}};
  for (const auto& [flagged, name] : older) {
    if (!flagged) continue;
    const SourceDescriptor* const row = FindSourceRow(name);
    // Stricter than ChooseSource: an older option clashes with any choice of its row, whatever the
    // instance. Such a choice has no `instance` of its own, so it must stay the row's only one.
    if (Chosen(choices, row) != nullptr)
      return Failure::Because(std::string("source ") + name + " is chosen twice");
    SourceChoice choice;
    choice.row = row;
    if (choices.folderFlag && row->name == std::string_view("hwmon")) {
      choice.argGiven = true;
      choice.folders = {choices.hwmonRoot, choices.cpuRoot};
    }
    choices.chosen.push_back(std::move(choice));
  }
  // With nothing chosen, Windows reads the automatic rows and other platforms read hwmon alone.
  if (choices.chosen.empty() && !choices.automatic) {
    if (ThisPlatform == OnWindows) {
      choices.automatic = true;
    } else {
      SourceChoice hwmon;
      hwmon.row = FindSourceRow("hwmon");
      choices.chosen.push_back(std::move(hwmon));
    }
  }
  std::vector<Source> sources;
  for (const SourceEntry& entry : SourceTable()) {
    const SourceDescriptor& row = *entry.descriptor;
    std::vector<SourceChoice> ofRow;
    for (const SourceChoice& chosen : choices.chosen) {
      if (chosen.row == &row) ofRow.push_back(chosen);
    }
    // Under auto, a row that was not chosen gets one default choice, if it is automatic here. A
    // row chosen explicitly keeps its own choices and gets no default one beside them.
    if (ofRow.empty()) {
      if (!choices.automatic || (row.automatic & PlatformsHere()) == 0) continue;
      ofRow.emplace_back();
    }
    if (entry.opening == nullptr)
      return Failure::Because(std::string("source ") + row.name + " cannot be opened here");
    for (SourceChoice& choice : ofRow) {
      choice.row = &row;
      choice.every = choices.every;
      OpenedSource opened = entry.opening->open(choice);
      if (!opened) return std::move(opened.failure());
      Source source;
      source.row = &row;
      // Two choices of a row "x" with instances "a" and "b" become "x@a" and "x@b". The names
      // differ because ChooseSource refuses a repeated instance, and the keys of the merged
      // readings rely on that.
      source.reader = std::move(*opened);
      // Several choices of one row are told apart by what each ARG names.
      if (ofRow.size() > 1) source.name = std::string(row.name) + "@" + choice.instance;
      sources.push_back(std::move(source));
    }
  }
  if (sources.empty()) return Failure::Because("no source to read");
  return sources;
}

namespace {

// A round of a source that threw: absent with `why`, its readings' memory
// given back. A reason that cannot be kept (no memory even for it) is the
// shortest one, which fits a string's own room.
void SetThrown(SourceRound& round, std::string_view why, std::string_view detail = {}) noexcept {
  round.present = false;
  round.absence = Absence::Failed;
  // The swap frees the vector's storage, where clear() would keep it. It comes before the text is
  // built, which may need that memory.
  std::vector<SourceReading>().swap(round.readings);
  try {
    round.why.assign(why);
    round.why += detail;
  } catch (...) {
    round.why.assign("failed");
  }
}

// One read of a source. Whatever it throws (no memory for a copy, a text or
// its readings) ends that source's round only: it is absent, with the
// reason, and the others are read as ever.
void ReadOne(Source& source) noexcept {
  try {
    source.reader->Read(source.round);
  } catch (const std::bad_alloc&) {
    SetThrown(source.round, "out of memory");
  } catch (const std::exception& error) {
    SetThrown(source.round, "failed: ", error.what());
  } catch (...) {
    SetThrown(source.round, "failed");
  }
}

}  // namespace

// Works in two passes: the first reads the sources and counts the readings of those present, the
// second copies them into `merged`. The elements of `merged` are reused from round to round, so a
// field of a reading that is not assigned here would keep an earlier round's value.
void ReadSources(std::vector<Source>& sources, SourceRound& merged) {
  merged.parts.resize(sources.size());
  merged.present = false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& source = sources[i];
    ReadOne(source);
    SourcePart& part = merged.parts[i];
    part.name = source.Name();
    part.present = source.round.present;
    part.readings = part.present ? BlockReadingCount(source.round.readings) : 0;
    if (part.present) {
      part.why.clear();
    } else {
      part.why = source.round.why;
      if (const char* const hint = source.row->Hint(source.round.absence)) {
        part.why += ": ";
        part.why += hint;
      }
    }
    merged.present = merged.present || part.present;
    if (part.present) count += source.round.readings.size();
  }
  // Sized once to the exact count. The second pass skips the same absent parts, so `at` ends at
  // `count`.
  merged.readings.resize(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!merged.parts[i].present) continue;
    const std::string_view name = merged.parts[i].name;
    for (const SourceReading& reading : sources[i].round.readings) {
      SourceReading& into = merged.readings[at++];
      into.quantity = reading.quantity;
      into.label = reading.label;
      into.device = reading.device;
      // The source's name goes in front, as "x@a:key", so that equal keys from two sources remain
      // two readings for the slot table.
      into.key.assign(name);
      into.key += ':';
      into.key += reading.key;
      into.what = reading.what;
      into.unit = reading.unit;
      into.source = name;
      into.current = reading.current;
      into.low = reading.low;
      into.high = reading.high;
    }
  }
  merged.why.clear();
  // `why` is filled only when no source is present; when some are, the reasons stand in the parts
  // alone.
  if (merged.present) return;
  // The one place a reason gets its source's name.
  if (sources.size() == 1) {
    if (sources[0].row->nameAlone) {
      merged.why = merged.parts[0].name;
      merged.why += ": ";
    }
    merged.why += merged.parts[0].why;
    return;
  }
  // Several absent sources are joined as "a: reason; b: reason".
  for (const SourcePart& part : merged.parts) {
    if (part.present) continue;
    if (!merged.why.empty()) merged.why += "; ";
    merged.why += part.name;
    merged.why += ": ";
    merged.why += part.why;
  }
}

std::string SourceUsage() {
  constexpr std::size_t Column = 18;
  std::string text;
  for (const SourceEntry& entry : SourceTable()) {
    const SourceDescriptor& row = *entry.descriptor;
    if ((row.platforms & ThisPlatform) == 0) continue;
    std::string line = std::string("    ") + row.option;
    // Help starts at column 18 with at least two spaces before it. After the four-space indent, an
    // option of 12 characters still fits (16 + 2 = 18); one of 13 gets a line to itself.
    if (line.size() + 2 > Column) {
      text += line + "\n";
      line.clear();
    }
    line.resize(Column, ' ');
    std::string help = row.help;
    if (entry.opening != nullptr && entry.opening->helpHere != nullptr) help += entry.opening->helpHere;
    if ((row.automatic & PlatformsHere()) == 0) {
      help += "\n(not read by auto";
      help += row.notAutoBecause != nullptr ? std::string(": ") + row.notAutoBecause + ")" : ")";
    }
    // Splits the help at its newlines. The first piece follows the option, and `line` is then
    // blanked to 18 spaces to indent the rest, the note on auto included.
    for (std::string_view rest = help;;) {
      const std::size_t end = rest.find('\n');
      text += line;
      text += rest.substr(0, end);
      text += '\n';
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      line.assign(Column, ' ');
    }
  }
  return text;
}

}  // namespace mbmbridge
