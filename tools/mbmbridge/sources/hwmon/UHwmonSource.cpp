#include "mbmbridge/sources/hwmon/UHwmonSource.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "UHwmonTree.h"
#include "mbmbridge/base/USourceFill.h"

namespace mbmbridge {

namespace hwmon {

std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.front() < '0' || name.front() > '9') return std::nullopt;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

struct ChannelType {
  const char* prefix;
  Quantity quantity;
  double divisor;              // from the file's unit to the reading's
  std::string_view what = {};  // an other reading's class; none for the block's kinds
  std::string_view unit = {};  // an other reading's unit
  bool averages = false;       // PREFIX N_average stands in for a PREFIX N_input the chip lacks
};

}  // namespace hwmon

namespace {

namespace fs = std::filesystem;
using namespace hwmon;

// ---- Reading attributes.

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

// The file's text without its line end, in `buffer`; nothing when it cannot
// be read or is longer than an attribute.
std::optional<std::string_view> ReadText(const Folder& folder, const char* name, char* buffer, bool listed) {
  const long count = ReadAt(folder, name, buffer, listed);
  if (count < 0 || static_cast<std::size_t>(count) > MaxAttributeBytes) return std::nullopt;
  return TrimLine(std::string_view(buffer, static_cast<std::size_t>(count)));
}

// The same through the file kept for it.
std::optional<std::string_view> ReadKeptText(const Folder& folder, KeptFile& kept, const char* name,
                                             char* buffer) {
  const long count = ReadKept(folder, kept, name, buffer);
  if (count < 0 || static_cast<std::size_t>(count) > MaxAttributeBytes) return std::nullopt;
  return TrimLine(std::string_view(buffer, static_cast<std::size_t>(count)));
}

std::optional<std::int64_t> IntegerOf(const std::optional<std::string_view>& value) {
  if (!value) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> ReadKeptInteger(const Folder& folder, KeptFile& kept, const char* name) {
  char buffer[MaxAttributeBytes + 1];
  return IntegerOf(ReadKeptText(folder, kept, name, buffer));
}

std::optional<std::int64_t> ReadInteger(const Folder& folder, const char* name, bool listed) {
  char buffer[MaxAttributeBytes + 1];
  return IntegerOf(ReadText(folder, name, buffer, listed));
}

// `prefix` + `suffix` in `into` (MaxNameBytes), as a C string.
const char* Joined(char* into, std::string_view prefix, std::string_view suffix) {
  const std::size_t size = std::min(prefix.size(), MaxNameBytes - 1);
  std::memcpy(into, prefix.data(), size);
  const std::size_t more = std::min(suffix.size(), MaxNameBytes - 1 - size);
  std::memcpy(into + size, suffix.data(), more);
  into[size + more] = '\0';
  return into;
}

constexpr ChannelType ChannelTypes[] = {
    {"temp", Quantity::Temperature, 1000.0},
    {"in", Quantity::Voltage, 1000.0},
    {"fan", Quantity::Fan, 1.0},
    // Kinds the block has no letter for, kept as other readings: powers in
    // microwatts (meters such as acpi_power_meter keep only an average),
    // currents in milliamperes.
    {"power", Quantity::Power, 1e6, "power", "W", true},
    {"curr", Quantity::Current, 1000.0, "current", "A"},
};

const Folder& Attributes(const Chip& chip) {
  return chip.inDevice ? chip.device : chip.folder;
}

// A file that holds a channel's value: an input, or an average that may
// stand in for one.
bool IsValueFile(std::string_view name) {
  if (name.ends_with("_input")) return true;
  return name.ends_with("_average") &&
         std::any_of(std::begin(ChannelTypes), std::end(ChannelTypes),
                     [&](const ChannelType& type) { return type.averages && name.starts_with(type.prefix); });
}

bool HasInputs(const std::vector<Entry>& files) {
  return std::any_of(files.begin(), files.end(),
                     [](const Entry& entry) { return entry.file && IsValueFile(entry.name); });
}

// Takes the chip's listing: which channels it has and which of their files.
// `files` and `deviceFiles` are room for the listings.
void ListChip(Chip& chip, std::vector<Entry>& files, std::vector<Entry>& deviceFiles) {
  chip.channels.clear();
  chip.nameFile.Close();
  chip.namePlace = NamePlace::None;
  chip.inDevice = false;
  chip.device.Close();
  if (!ListFolder(chip.folder, files)) files.clear();
  auto hasName = [](const std::vector<Entry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& entry) { return entry.file && entry.name == "name"; });
  };
  const bool nameInChip = hasName(files);
  const bool hasDevice =
      std::any_of(files.begin(), files.end(), [](const Entry& entry) { return entry.name == "device"; });
  // Older kernels keep the attributes in the chip's device folder.
  if (!HasInputs(files) && hasDevice) {
    deviceFiles.clear();
    if (OpenDevice(chip) && ListFolder(chip.device, deviceFiles) && HasInputs(deviceFiles)) {
      chip.inDevice = true;
      std::swap(files, deviceFiles);
    } else {
      chip.device.Close();
    }
  }
  if (nameInChip) {
    chip.namePlace = NamePlace::Chip;
  } else if (chip.inDevice && hasName(files)) {
    chip.namePlace = NamePlace::Device;
  } else if (hasDevice) {
    chip.namePlace = NamePlace::DeviceLink;
  }

  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  auto listed = [&](const std::string& name) {
    const auto it =
        std::lower_bound(files.begin(), files.end(), name,
                         [](const Entry& entry, const std::string& key) { return entry.name < key; });
    return it != files.end() && it->name == name && it->file;
  };
  for (const ChannelType& type : ChannelTypes) {
    const std::size_t first = chip.channels.size();
    for (const Entry& entry : files) {
      std::string_view name = entry.name;
      if (!entry.file) continue;
      const bool average = type.averages && name.ends_with("_average");
      if (average) {
        name.remove_suffix(8);
      } else if (name.ends_with("_input")) {
        name.remove_suffix(6);
      } else {
        continue;
      }
      const auto number = NumberAfter(name, type.prefix);
      if (!number) continue;
      Channel channel;
      channel.type = &type;
      channel.number = *number;
      channel.base = std::string(name);
      // An average only where the chip has no input.
      if (average) {
        if (listed(channel.base + "_input")) continue;
        channel.input = "_average";
      }
      channel.label = listed(channel.base + "_label");
      // An other reading keeps no lowest or highest.
      channel.lowest = type.what.empty() && listed(channel.base + "_lowest");
      channel.highest = type.what.empty() && listed(channel.base + "_highest");
      chip.channels.push_back(std::move(channel));
    }
    std::sort(chip.channels.begin() + static_cast<std::ptrdiff_t>(first), chip.channels.end(),
              [](const Channel& a, const Channel& b) { return a.number < b.number; });
  }
}

// The chip's name this round: its `name`, else its device's, else the
// folder's.
void ReadChipName(Chip& chip) {
  char buffer[MaxAttributeBytes + 1];
  std::optional<std::string_view> name;
  if (chip.namePlace == NamePlace::Chip) {
    name = ReadKeptText(chip.folder, chip.nameFile, "name", buffer);
  } else if (chip.namePlace == NamePlace::Device) {
    name = ReadKeptText(chip.device, chip.nameFile, "name", buffer);
  } else if (chip.namePlace == NamePlace::DeviceLink) {
    name = ReadText(chip.folder, "device/name", buffer, false);
  }
  fill::SetText(chip.name, name && !name->empty() ? *name : std::string_view(chip.entry));
}

// The number a chip is shown with among the chips of its name (1: the name
// alone, N: NAME#N). A chip gets it the first time it is seen and keeps it
// while the source runs, and no other chip gets it after it, so that NAME#2
// goes on naming the same chip whichever others of its name go or come.
struct ChipNumber {
  std::string keyBase;  // the chip's, as its readings' keys begin
  std::string name;
  unsigned number = 0;
  bool present = false;  // among this round's chips
};

// Chips remembered at most; past it, those that are gone are forgotten (a
// tree that keeps making new chips cannot grow the list without end).
constexpr std::size_t MaxChipNumbers = 256;

// Gives every chip its key and its device. The key is the chip's name and
// identity: where its device link leads (natively), its device folder's file
// id (under Windows), or, for a chip with no device, its folder's name
// (hwmonN), which hwmon keeps while the chip lives. None depends on which
// other chips are there, so a reading keeps its key, and with it its slot
// and its extremes, when another chip goes or comes. Chips seen for the
// first time are numbered among those of their name after every number
// given so far, in the order of their device paths, then (no path to order
// by) of their hwmon numbers: on a first round, the first of a name is shown
// under the plain name, the others as NAME#2, NAME#3, ...
void NameChips(std::vector<Chip>& chips, std::vector<ChipNumber>& numbers) {
  for (ChipNumber& known : numbers) known.present = false;
  std::vector<Chip*> fresh;
  for (Chip& chip : chips) {
    chip.keyBase = chip.name;
    chip.keyBase += chip.identity.empty() ? '#' : '@';
    chip.keyBase += chip.identity.empty() ? chip.entry : chip.identity;
    chip.keyBase += '/';
    const auto known = std::find_if(numbers.begin(), numbers.end(),
                                    [&](const ChipNumber& number) { return number.keyBase == chip.keyBase; });
    if (known == numbers.end()) {
      fresh.push_back(&chip);
    } else {
      known->present = true;
    }
  }
  if (!fresh.empty() && numbers.size() + fresh.size() > MaxChipNumbers) {
    std::erase_if(numbers, [](const ChipNumber& number) { return !number.present; });
  }
  std::sort(fresh.begin(), fresh.end(), [](const Chip* a, const Chip* b) {
    if (a->byPath != b->byPath) return a->byPath;
    if (a->byPath && a->identity != b->identity) return a->identity < b->identity;
    return a->number < b->number;
  });
  for (const Chip* chip : fresh) {
    unsigned last = 0;
    for (const ChipNumber& number : numbers) {
      if (number.name == chip->name) last = std::max(last, number.number);
    }
    numbers.push_back({chip->keyBase, chip->name, last + 1, true});
  }
  for (Chip& chip : chips) {
    const auto known = std::find_if(numbers.begin(), numbers.end(),
                                    [&](const ChipNumber& number) { return number.keyBase == chip.keyBase; });
    chip.shown = chip.name;
    if (known->number > 1) {
      char number[16];
      const auto [end, ec] = std::to_chars(number, number + sizeof number, known->number);
      chip.shown += '#';
      chip.shown.append(number, end);
    }
  }
}

// The chip's readings, each with its `_label` (else the channel's name) as
// its label, the chip's device, and the chip's key base and the channel's
// name as its key (made in `key`, room kept from round to round).
void ReadChannels(Chip& chip, fill::RoundFiller& filler, std::string& key) {
  const Folder& folder = Attributes(chip);
  char name[MaxNameBytes];
  for (Channel& channel : chip.channels) {
    errno = 0;
    const auto input = ReadKeptInteger(folder, channel.inputFile, Joined(name, channel.base, channel.input));
    if (!input) {
      // A file the listing had is gone: the listing is out of date.
      if (errno == ENOENT) chip.relist = true;
      continue;
    }
    char buffer[MaxAttributeBytes + 1];
    std::string_view label = channel.base;
    if (channel.label) {
      const auto text = ReadKeptText(folder, channel.labelFile, Joined(name, channel.base, "_label"), buffer);
      if (text && !text->empty()) label = *text;
    }
    key = chip.keyBase;
    key += channel.base;
    const ChannelType& type = *channel.type;
    const double divisor = type.divisor;
    SourceReading& reading = filler.Next(type.quantity, label, chip.shown, key,
                                         static_cast<double>(*input) / divisor, type.what, type.unit);
    if (channel.lowest) {
      if (const auto lowest =
              ReadKeptInteger(folder, channel.lowestFile, Joined(name, channel.base, "_lowest")))
        reading.low = static_cast<double>(*lowest) / divisor;
    }
    if (channel.highest) {
      if (const auto highest =
              ReadKeptInteger(folder, channel.highestFile, Joined(name, channel.base, "_highest")))
        reading.high = static_cast<double>(*highest) / divisor;
    }
  }
}

// A listed hwmonN passed over this round, said in `why` when no chip gives
// a reading.
struct Complaint {
  std::string entry;
  ChipOpening opening;
};

// Why the chips gave no reading this round, put into words only when the
// whole round is absent.
enum class ChipsAbsence { RootUnreadable, NoChips, Complaints, NoInputs };

}  // namespace

struct HwmonCache {
  fs::path hwmonRoot;
  fs::path cpuRoot;
  Folder hwmon;
  Folder cpu;
  Stamp hwmonStamp;
  Stamp cpuStamp;
  std::vector<Chip> chips;          // by hwmon number
  std::vector<ChipNumber> numbers;  // every chip seen, with the number it is shown with
  // This round's, kept for their room.
  std::vector<Chip> nextChips;
  std::vector<Entry> entries;
  std::vector<Entry> deviceEntries;
  std::vector<Numbered> numbered;
  std::vector<Complaint> complaints;
  std::string key;
  std::error_code rootError;  // why the hwmon root cannot be read
};

HwmonState::HwmonState() = default;
HwmonState::~HwmonState() = default;
HwmonState::HwmonState(HwmonState&&) noexcept = default;
HwmonState& HwmonState::operator=(HwmonState&&) noexcept = default;

namespace {

// The entries of the folder named PREFIX + N, sorted by N.
bool NumberedEntries(const Folder& folder, std::string_view prefix, HwmonCache& cache) {
  cache.numbered.clear();
  const bool ok = ListNumbered(folder, prefix, cache.numbered, cache.entries);
  std::sort(cache.numbered.begin(), cache.numbered.end());
  return ok;
}

// The chips of this round, kept from the last where the folder is the same.
void FindChips(HwmonCache& cache) {
  std::vector<Chip>& next = cache.nextChips;
  next.clear();
  cache.complaints.clear();
  auto old = cache.chips.begin();
  for (const auto& [number, entry, inode] : cache.numbered) {
    while (old != cache.chips.end() && old->number < number) ++old;
    if (old != cache.chips.end() && old->number == number && KeepChip(*old, inode)) {
      next.emplace_back(std::move(*old));
      continue;
    }
    Chip& chip = next.emplace_back();
    chip.number = number;
    chip.entry = entry;
    chip.entryInode = inode;
    const ChipOpening opening = OpenChip(cache.hwmon, cache.hwmonRoot, chip);
    if (opening.passed != PassedOver::No) {
      if (opening.passed != PassedOver::Gone) cache.complaints.push_back({entry, opening});
      next.pop_back();
      continue;
    }
    chip.relist = true;
  }
  std::swap(cache.chips, next);
  next.clear();
}

// The chips' readings into the round: false when they give none, with why.
bool ReadChips(HwmonCache& cache, fill::RoundFiller& filler, ChipsAbsence& why) {
  const auto fail = [&](ChipsAbsence absence) {
    why = absence;
    cache.chips.clear();
    return false;
  };
  if (!KeepRoot(cache.hwmon, cache.hwmonStamp, cache.hwmonRoot, cache.rootError)) {
    return fail(ChipsAbsence::RootUnreadable);
  }
  if (!NumberedEntries(cache.hwmon, "hwmon", cache)) {
    cache.rootError = std::error_code(errno, std::generic_category());
    return fail(ChipsAbsence::RootUnreadable);
  }
  if (cache.numbered.empty()) return fail(ChipsAbsence::NoChips);
  FindChips(cache);
  for (Chip& chip : cache.chips) {
    if (chip.relist) {
      ListChip(chip, cache.entries, cache.deviceEntries);
      // A listing of a folder that just changed, or of a chip with no inputs
      // yet (a driver of the older layout adds its files after the chip), is
      // taken again next round.
      chip.relist = chip.channels.empty() || !ListingSettled(chip);
    }
    ReadChipName(chip);
  }
  NameChips(cache.chips, cache.numbers);
  const std::size_t before = filler.readings;
  for (Chip& chip : cache.chips) ReadChannels(chip, filler, cache.key);
  if (filler.readings != before) return true;
  why = cache.complaints.empty() ? ChipsAbsence::NoInputs : ChipsAbsence::Complaints;
  return false;
}

// What ReadChips found wrong, in words.
std::string ChipsWhy(const HwmonCache& cache, ChipsAbsence absence) {
  const fs::path& root = cache.hwmonRoot;
  switch (absence) {
    case ChipsAbsence::RootUnreadable:
      return "cannot read " + root.string() + ": " + cache.rootError.message();
    case ChipsAbsence::NoChips:
      return "no hwmon chips in " + root.string();
    case ChipsAbsence::Complaints:
      break;
    case ChipsAbsence::NoInputs:
      if (cache.chips.size() == 1)
        return "no readable inputs in " + (root / cache.chips.front().entry).string();
      return "no readable inputs in the " + std::to_string(cache.chips.size()) + " chips in " + root.string();
  }
  // The first few of the entries passed over.
  constexpr std::size_t Shown = 3;
  std::string text;
  for (std::size_t i = 0; i < cache.complaints.size() && i < Shown; ++i) {
    const Complaint& complaint = cache.complaints[i];
    if (i != 0) text += "; ";
    text += (root / complaint.entry).string();
    switch (complaint.opening.passed) {
      case PassedOver::NotFolder:
        text += " is not a folder";
        break;
      case PassedOver::Dangling:
        text += " is a link to nowhere";
        break;
      default:
        text += " cannot be read: " + std::generic_category().message(complaint.opening.error);
        break;
    }
  }
  if (cache.complaints.size() > Shown)
    text += "; and " + std::to_string(cache.complaints.size() - Shown) + " more";
  return text;
}

// The CPUs' clocks into the round: false when there is none.
bool ReadClocks(HwmonCache& cache, fill::RoundFiller& filler) {
  bool any = false;
  std::error_code ignored;
  const bool open = KeepRoot(cache.cpu, cache.cpuStamp, cache.cpuRoot, ignored);
  if (open && NumberedEntries(cache.cpu, "cpu", cache)) {
    char name[MaxNameBytes];
    for (const auto& [number, entry, inode] : cache.numbered) {
      const auto khz = ReadInteger(cache.cpu, Joined(name, entry, "/cpufreq/scaling_cur_freq"), false);
      if (!khz) continue;
      any = true;
      filler.Next(Quantity::Clock, entry, "cpufreq", entry, static_cast<double>(*khz) / 1000.0);
    }
  }
  return any;
}

}  // namespace

void ReadHwmon(const fs::path& hwmonRoot, const fs::path& cpuRoot, HwmonState& state, SourceRound& round) {
  if (!state.cache || state.cache->hwmonRoot != hwmonRoot || state.cache->cpuRoot != cpuRoot) {
    state.cache = std::make_unique<HwmonCache>();
    state.cache->hwmonRoot = hwmonRoot;
    state.cache->cpuRoot = cpuRoot;
  }
  HwmonCache& cache = *state.cache;
  fill::RoundFiller filler(round);
  ChipsAbsence chipsWhy = ChipsAbsence::NoInputs;
  const bool chips = !hwmonRoot.empty() && ReadChips(cache, filler, chipsWhy);
  const bool clocks = !cpuRoot.empty() && ReadClocks(cache, filler);
  filler.Finish();
  if (chips || clocks) return;
  std::string why = hwmonRoot.empty() ? std::string() : ChipsWhy(cache, chipsWhy);
  if (!cpuRoot.empty()) why += (why.empty() ? "" : "; ") + ("no cpufreq clocks in " + cpuRoot.string());
  if (why.empty()) why = "no hwmon or cpufreq folder given";
  fill::SetAbsent(round, Absence::NotThere, why);
}

}  // namespace mbmbridge
