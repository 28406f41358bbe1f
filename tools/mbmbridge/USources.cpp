#include "mbmbridge/USources.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <string_view>

#include "mbmbridge/UAfterburnerSource.h"
#include "mbmbridge/UAida64Source.h"
#include "mbmbridge/UCoreTempSource.h"
#include "mbmbridge/UHwinfoRegistrySource.h"
#include "mbmbridge/UHwinfoSource.h"
#include "mbmbridge/UHwmonSource.h"
#include "mbmbridge/ULhmSource.h"

namespace mbmbridge {
namespace {

// ---- hwinfo: HWiNFO's shared memory (Windows). Its state is the buffer the
// mapping is copied into, sized once.
#ifdef _WIN32
struct HwinfoSourceState {
  std::vector<std::byte> copy;
};

void ReadHwinfoSource(HwinfoSourceState& state, SourceRound& round) {
  ReadHwinfo(state.copy, round);
}

bool OpenHwinfo(const SourceChoice& choice, Source& source, std::string& error) {
  if (choice.argGiven) {
    error = "--source hwinfo takes no ARG";
    return false;
  }
  BindSource<HwinfoSourceState, ReadHwinfoSource>(source, std::make_unique<HwinfoSourceState>());
  return true;
}
#else
constexpr auto OpenHwinfo = nullptr;
#endif

std::vector<std::string> SplitParts(std::string_view arg) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t comma = arg.find(',', at);
    parts.emplace_back(arg.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return parts;
    at = comma + 1;
  }
}

// ---- hwmon: the hwmon tree and the CPU clocks. ARG is HWMONDIR[,CPUFREQDIR];
// an empty part leaves that folder out, as giving only one of --hwmon and
// --cpufreq does.
struct HwmonSourceState {
  std::filesystem::path hwmonRoot;
  std::filesystem::path cpuRoot;
  HwmonState hwmon;  // the open folders and listings
};

void ReadHwmonSource(HwmonSourceState& state, SourceRound& round) {
  round = ReadHwmon(state.hwmonRoot, state.cpuRoot, state.hwmon);
}

bool OpenHwmon(const SourceChoice& choice, Source& source, std::string& error) {
  auto state = std::make_unique<HwmonSourceState>();
  if (!choice.argGiven) {
    if (ThisPlatform != OnPosix) {
      error = "--source hwmon needs its folders here: hwmon=HWMONDIR[,CPUFREQDIR]";
      return false;
    }
    state->hwmonRoot = "/sys/class/hwmon";
    state->cpuRoot = "/sys/devices/system/cpu";
  } else {
    const std::vector<std::string> parts = choice.folders.empty() ? SplitParts(choice.arg) : choice.folders;
    if (parts.size() > 2 || (parts[0].empty() && (parts.size() == 1 || parts[1].empty()))) {
      error = "--source hwmon=HWMONDIR[,CPUFREQDIR] needs a folder";
      return false;
    }
    state->hwmonRoot = std::filesystem::path(parts[0]);
    if (parts.size() == 2) state->cpuRoot = std::filesystem::path(parts[1]);
  }
  BindSource<HwmonSourceState, ReadHwmonSource>(source, std::move(state));
  return true;
}

// ---- The sources of one entry `ReadX(settings, state, round)`: their
// settings from ARG by their own parser, their state kept with them.
template <typename Settings, typename State>
struct Entry {
  Settings settings;
  State state;
};

template <typename Settings, typename State, void (*Read)(const Settings&, State&, SourceRound&)>
void ReadEntry(Entry<Settings, State>& entry, SourceRound& round) {
  Read(entry.settings, entry.state, round);
}

template <typename Settings, typename State, bool (*Parse)(std::string_view, Settings&, std::string&),
          void (*Read)(const Settings&, State&, SourceRound&)>
bool OpenEntry(const SourceChoice& choice, Source& source, std::string& error,
               void (*adjust)(Settings&, long)) {
  auto entry = std::make_unique<Entry<Settings, State>>();
  if (!Parse(choice.arg, entry->settings, error)) return false;
  if (adjust != nullptr) adjust(entry->settings, choice.every);
  BindSource<Entry<Settings, State>, ReadEntry<Settings, State, Read>>(source, std::move(entry));
  return true;
}

// ---- lhm: LibreHardwareMonitor's (or Open Hardware Monitor's) web server;
// ARG [URL][,auth=FILE]. Its requests keep within the bridge's interval. An
// auth file that cannot be read now is a mistake in the options, said
// before the bridge runs; once it runs, one that cannot be read leaves the
// source absent for the round.
bool OpenLhm(const SourceChoice& choice, Source& source, std::string& error) {
  using LhmEntry = Entry<LhmSettings, LhmState>;
  auto entry = std::make_unique<LhmEntry>();
  if (!ParseLhmSettings(choice.arg, entry->settings, error)) return false;
  entry->settings.interval = std::chrono::milliseconds(choice.every);
  if (!RefreshLhmAuthorization(entry->settings, entry->state, error)) return false;
  BindSource<LhmEntry, ReadEntry<LhmSettings, LhmState, ReadLhm>>(source, std::move(entry));
  return true;
}

// ---- hwinfo-registry: HWiNFO's gadget values (Windows); no ARG.
#ifdef _WIN32
bool OpenHwinfoRegistry(const SourceChoice& choice, Source& source, std::string& error) {
  return OpenEntry<HwinfoRegistrySettings, HwinfoRegistryState, ParseHwinfoRegistrySettings,
                   ReadHwinfoRegistry>(choice, source, error, nullptr);
}
#else
constexpr auto OpenHwinfoRegistry = nullptr;
#endif

// ---- The shared memory of AIDA64, Core Temp and MSI Afterburner
// (Windows): no ARG; the state is the buffer of the mapping's copy.
#ifdef _WIN32
template <typename State, void (*Read)(State&, SourceRound&)>
bool OpenMapping(const SourceChoice& choice, Source& source, std::string& error) {
  if (choice.argGiven) {
    error = std::string("--source ") + choice.row->name + " takes no ARG";
    return false;
  }
  BindSource<State, Read>(source, std::make_unique<State>());
  return true;
}
constexpr auto OpenAida64 = OpenMapping<Aida64State, ReadAida64>;
constexpr auto OpenCoreTemp = OpenMapping<CoreTempState, ReadCoreTemp>;
constexpr auto OpenAfterburner = OpenMapping<AfterburnerState, ReadAfterburner>;
#else
constexpr auto OpenAida64 = nullptr;
constexpr auto OpenCoreTemp = nullptr;
constexpr auto OpenAfterburner = nullptr;
#endif

// HWiNFO's gadget values repeat readings of its shared memory: `auto` leaves
// them out, they are for a HWiNFO without "Shared Memory Support".
const std::vector<SourceRow> Table = {
    {"hwinfo", "hwinfo", "HWiNFO's sensor shared memory (switch on its\n\"Shared Memory Support\")",
     OnWindows, OnWindows, OpenHwinfo,
     "is HWiNFO's sensors window open, with \"Shared Memory Support\" ticked in its settings? (the free "
     "HWiNFO turns it off after 12 hours)"},
    {"hwmon", "hwmon[=HWMONDIR[,CPUFREQDIR]]",
     "hwmon chips under HWMONDIR and CPU clocks under\nCPUFREQDIR, as --hwmon and --cpufreq give them"
#ifndef _WIN32
     "\n(without ARG: /sys/class/hwmon and /sys/devices/system/cpu)"
#endif
     ,
     OnPosix | OnWindows, OnPosix, OpenHwmon,
     "is the folder the hwmon tree (/sys/class/hwmon), with the sensor chips' drivers loaded?"},
    {"lhm",
     "lhm[=[URL][,auth=FILE]]",
     "LibreHardwareMonitor's or Open Hardware Monitor's web\nserver (default "
     "http://localhost:8085/data.json;\n"
     "FILE holds user:password)",
     OnPosix | OnWindows,
     OnWindows,
     OpenLhm,
     "is LibreHardwareMonitor (or Open Hardware Monitor) running, with Options > Remote Web Server > Run on, "
     "at this port?",
     {"nothing listens on", "cannot connect to", "no connection to", "cannot find the address of",
      "no answer within", "the connection closed"}},
    {"hwinfo-registry", "hwinfo-registry",
     "HWiNFO's values ticked for \"Report value in Gadget\"\n(not read by auto: they repeat its shared "
     "memory)",
     OnWindows, 0, OpenHwinfoRegistry,
     "is HWiNFO running, with \"Enable reporting to Gadget\" on and \"Report value in Gadget\" ticked for "
     "each reading (sensor settings, tab HWiNFO Gadget)?"},
    {"aida64", "aida64", "AIDA64's shared memory (switch on its \"Enable shared\nmemory\")", OnWindows,
     OnWindows, OpenAida64,
     "is AIDA64 running, with \"Enable shared memory\" ticked (Preferences > Hardware Monitoring > External "
     "Applications)?"},
    {"coretemp", "coretemp", "Core Temp's shared memory", OnWindows, OnWindows, OpenCoreTemp,
     "is Core Temp running?"},
    {"afterburner", "afterburner", "MSI Afterburner's hardware monitoring shared memory", OnWindows,
     OnWindows, OpenAfterburner, "is MSI Afterburner running, with its hardware monitoring on?"},
};

SourceChoice* Chosen(SourceChoices& choices, const SourceRow* row) {
  for (SourceChoice& choice : choices.chosen) {
    if (choice.row == row) return &choice;
  }
  return nullptr;
}

std::string Names(unsigned platform) {
  std::string names;
  for (const SourceRow& row : Table) {
    if ((row.platforms & platform) == 0) continue;
    names += names.empty() ? "" : ", ";
    names += row.name;
  }
  return names;
}

}  // namespace

const std::vector<SourceRow>& SourceTable() {
  return Table;
}

const SourceRow* FindSourceRow(std::string_view name) {
  for (const SourceRow& row : Table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool ChooseSource(SourceChoices& choices, std::string_view value, std::string& error) {
  const std::size_t equals = value.find('=');
  const std::string_view name = value.substr(0, equals);
  if (name == "auto") {
    if (equals != std::string_view::npos) {
      error = "--source auto takes no ARG";
      return false;
    }
    choices.automatic = true;
    return true;
  }
  const SourceRow* const row = FindSourceRow(name);
  if (row == nullptr) {
    error = "unknown source \"" + std::string(name) + "\" (" + Names(ThisPlatform) + " or auto)";
    return false;
  }
  if ((row->platforms & ThisPlatform) == 0) {
    error = std::string("source ") + row->name + " is not there on this platform (it runs on " +
            ((row->platforms & OnWindows) != 0 ? "Windows" : "POSIX") + ")";
    return false;
  }
  if (Chosen(choices, row) != nullptr) {
    error = std::string("source ") + row->name + " is chosen twice";
    return false;
  }
  SourceChoice choice;
  choice.row = row;
  choice.argGiven = equals != std::string_view::npos;
  if (choice.argGiven) choice.arg = std::string(value.substr(equals + 1));
  choices.chosen.push_back(std::move(choice));
  return true;
}

bool OpenSources(const SourceChoices& given, std::vector<Source>& sources, std::string& error) {
  sources.clear();
  SourceChoices choices = given;
  if (choices.hwinfoFlag && choices.folderFlag) {
    error = "--hwinfo reads no folders: give it or --hwmon/--cpufreq";
    return false;
  }
  // The older options are rows of the table with their ARG split already.
  const std::pair<bool, const char*> older[] = {{choices.hwinfoFlag, "hwinfo"},
                                                {choices.folderFlag, "hwmon"}};
  for (const auto& [flagged, name] : older) {
    if (!flagged) continue;
    const SourceRow* const row = FindSourceRow(name);
    if (Chosen(choices, row) != nullptr) {
      error = std::string("source ") + name + " is chosen twice";
      return false;
    }
    SourceChoice choice;
    choice.row = row;
    if (choices.folderFlag && row->name == std::string_view("hwmon")) {
      choice.argGiven = true;
      choice.folders = {choices.hwmonRoot, choices.cpuRoot};
    }
    choices.chosen.push_back(std::move(choice));
  }
  if (choices.chosen.empty() && !choices.automatic) {
    if (ThisPlatform == OnWindows) {
      choices.automatic = true;
    } else {
      choices.chosen.push_back({FindSourceRow("hwmon"), false, {}, {}, 1000});
    }
  }
  for (const SourceRow& row : Table) {
    const SourceChoice* const chosen = Chosen(choices, &row);
    if (chosen == nullptr && (!choices.automatic || (row.automatic & ThisPlatform) == 0)) continue;
    SourceChoice choice;
    if (chosen != nullptr) choice = *chosen;
    choice.row = &row;
    choice.every = choices.every;
    Source source;
    source.row = &row;
    if (row.open == nullptr || !row.open(choice, source, error)) {
      if (row.open == nullptr) error = std::string("source ") + row.name + " cannot be opened here";
      sources.clear();
      return false;
    }
    sources.push_back(std::move(source));
  }
  if (sources.empty()) {
    error = "no source to read";
    return false;
  }
  return true;
}

namespace {

// Whether the row's hint is said after `why`, a reason without "NAME: ".
bool HintFits(const SourceRow& row, std::string_view why) {
  if (row.hint == nullptr) return false;
  if (row.hintFits.empty()) return true;
  return std::any_of(row.hintFits.begin(), row.hintFits.end(),
                     [why](std::string_view start) { return why.starts_with(start); });
}

// A round of a source that threw: absent with `why`, its readings' memory
// given back. A reason that cannot be kept (no memory even for it) is the
// shortest one, which fits a string's own room.
void SetThrown(SourceRound& round, std::string_view why, std::string_view detail = {}) noexcept {
  round.present = false;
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
    source.read(source.state.get(), source.round);
  } catch (const std::bad_alloc&) {
    SetThrown(source.round, "out of memory");
  } catch (const std::exception& error) {
    SetThrown(source.round, "failed: ", error.what());
  } catch (...) {
    SetThrown(source.round, "failed");
  }
}

}  // namespace

void ReadSources(std::vector<Source>& sources, SourceRound& merged) {
  merged.parts.resize(sources.size());
  merged.present = false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& source = sources[i];
    ReadOne(source);
    SourcePart& part = merged.parts[i];
    part.name = source.row->name;
    part.present = source.round.present;
    part.readings = part.present ? BlockReadingCount(source.round.readings) : 0;
    if (part.present) {
      part.why.clear();
    } else {
      part.why = source.round.why;
      if (HintFits(*source.row, PartWhy(part))) {
        part.why += ": ";
        part.why += source.row->hint;
      }
    }
    merged.present = merged.present || part.present;
    if (part.present) count += source.round.readings.size();
  }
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
  if (merged.present) return;
  if (sources.size() == 1) {
    merged.why = merged.parts[0].why;
    return;
  }
  for (const SourcePart& part : merged.parts) {
    if (part.present) continue;
    if (!merged.why.empty()) merged.why += "; ";
    merged.why += part.name;
    merged.why += ": ";
    merged.why += PartWhy(part);
  }
}

std::string_view PartWhy(const SourcePart& part) {
  std::string_view why = part.why;
  if (why.size() > part.name.size() + 1 && why.starts_with(part.name) && why[part.name.size()] == ':') {
    why.remove_prefix(part.name.size() + 1);
    if (why.starts_with(' ')) why.remove_prefix(1);
  }
  return why;
}

std::string SourceUsage() {
  constexpr std::size_t Column = 18;
  std::string text;
  for (const SourceRow& row : Table) {
    if ((row.platforms & ThisPlatform) == 0) continue;
    std::string line = std::string("    ") + row.option;
    if (line.size() + 2 > Column) {
      text += line + "\n";
      line.clear();
    }
    line.resize(Column, ' ');
    std::string help = row.help;
    if ((row.automatic & ThisPlatform) == 0) help += "\n(not read by auto)";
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
