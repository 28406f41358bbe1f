/*
 * Turns source choices into option words and back, and lays a running bridge's slot map over a
 * fresh round of readings. FindRunningBridge reads the map, and ListBeside compares the words kept
 * in it with those of the command line to settle whether the listing shows the bridge as it is or
 * a preview. The resulting RunningBridge then goes to RunningBridgeLine for the heading, to
 * UseRunningSlots for the slots and to RunningUnplaced for the counts. UseRunningSlots rewrites
 * placements made beforehand for the same readings, index by index.
 */
#include "mbmbridge/bridge/URunningSlots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "mbmbridge/bridge/UListing.h"
#include "platform/UOwnedSlotMap.h"
#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace mbmbridge {
namespace {

// SourceWords writes with these prefixes and ChoicesOfWords reads with them, so a changed spelling
// stays the same on both sides.
constexpr std::string_view SourceWord = "--source=";
constexpr std::string_view HwinfoWord = "--hwinfo";
constexpr std::string_view HwmonWord = "--hwmon=";
constexpr std::string_view CpufreqWord = "--cpufreq=";
constexpr std::string_view EveryWord = "--every=";

bool SameReading(const tools::SlotMapEntry& entry, const SourceReading& reading) {
  if (!entry.keyCut) return entry.key == reading.key;
  // A key too long for the map is told by its start and what the reading is
  // (the texts cut as the map cuts them).
  return reading.key.starts_with(entry.key) && entry.source == reading.source &&
         reading.device.starts_with(entry.device) && reading.label.starts_with(entry.label);
}

// The words that choose sources, in an order of their own: two lists of the
// same sources given in another order are the same.
std::vector<std::string> ChoosingWords(std::vector<std::string> words) {
  // The interval chooses no source. Without this, a list of just "--every=1000" would not come out
  // empty, and ListBeside takes empty to mean that no source was named.
  std::erase_if(words, [](const std::string& word) { return word.starts_with(EveryWord); });
  std::sort(words.begin(), words.end());
  return words;
}

// The same, with none given spelt as the sources a command line of none
// opens (OpenSources): `--source auto` on Windows, the hwmon tree elsewhere.
std::vector<std::string> ChosenOrDefault(std::vector<std::string> words) {
  // On Linux an empty list becomes "--source=hwmon", so a bridge started without sources equals a
  // command line that spells that default out.
  if (words.empty())
    words.push_back(std::string(SourceWord) + (ThisPlatform == OnWindows ? "auto" : "hwmon"));
  return words;
}

// The block's records as the plug-in reads them, or none.
bool ReadBlock(std::vector<std::byte>& block) {
  // The copy fills a buffer of the size it is given, so the size is set first. After a false
  // return the bytes mean nothing, and callers pass that result on as `valued`.
  block.resize(sensors::BlockSize);
  return tools::CopyFromNamed(sensors::SensorBlockName, 0, block);
}

double RecordValue(const std::vector<std::byte>& block, std::size_t record, std::size_t field) {
  double value = 0.0;
  // Copied bytewise because a byte buffer holds no double object to point at. The block must have
  // been read at its full size, as the offset is not checked here.
  std::memcpy(&value, block.data() + sensors::RecordOffset(record) + field, sizeof value);
  return value;
}

// The kind, slot and name the map gives a reading, with the values of its
// record in `block` (none read: not a number, which --list shows as "-").
void TakeSlot(Placement& placement, const tools::SlotMapEntry& entry, const std::vector<std::byte>& block,
              bool valued, std::size_t record) {
  // `record` is the entry's index in the map: entry 3 takes its values from record 3 of the block.
  placement.chosen = true;
  placement.kind = static_cast<sensors::SensorKind>(entry.kind);
  placement.slot = entry.slot;
  placement.name = entry.name;
  constexpr double None = std::numeric_limits<double>::quiet_NaN();
  placement.current = valued ? RecordValue(block, record, offsetof(sensors::MbmSensorRecord, current)) : None;
  placement.low = valued ? RecordValue(block, record, offsetof(sensors::MbmSensorRecord, low)) : None;
  placement.high = valued ? RecordValue(block, record, offsetof(sensors::MbmSensorRecord, high)) : None;
}

}  // namespace

RunningSlots ReadRunningSlots(tools::SlotMapContents& contents) {
  switch (tools::ReadOwnedSlotMap(contents)) {
    case tools::OwnedSlotMap::Read:
      return RunningSlots::Read;
    case tools::OwnedSlotMap::Unreadable:
      return RunningSlots::Unreadable;
    case tools::OwnedSlotMap::None:
      break;
  }
  return RunningSlots::None;
}

std::vector<std::string> SourceWords(const SourceChoices& choices) {
  std::vector<std::string> words;
  if (choices.automatic) words.push_back(std::string(SourceWord) + "auto");
  // An argument given but empty still writes its "=", which keeps "--source=NAME=" apart from
  // "--source=NAME".
  for (const SourceChoice& choice : choices.chosen) {
    words.push_back(std::string(SourceWord) + choice.row->name + (choice.argGiven ? "=" + choice.arg : ""));
  }
  if (choices.hwinfoFlag) words.emplace_back(HwinfoWord);
  if (!choices.hwmonRoot.empty()) words.push_back(std::string(HwmonWord) + choices.hwmonRoot);
  if (!choices.cpuRoot.empty()) words.push_back(std::string(CpufreqWord) + choices.cpuRoot);
  // Written even when no source was chosen, so the list is never empty; ChoosingWords takes it out
  // before lists are compared.
  words.push_back(std::string(EveryWord) + std::to_string(choices.every));
  return words;
}

tools::Result<SourceChoices> ChoicesOfWords(const std::vector<std::string>& words) {
  SourceChoices choices;
  for (const std::string& word : words) {
    const std::string_view text = word;
    if (text.starts_with(SourceWord)) {
      if (auto chosen = ChooseSource(choices, text.substr(SourceWord.size())); !chosen)
        return std::move(chosen.failure());
    } else if (text == HwinfoWord) {
      // An empty folder, as in "--hwmon=", matches no branch below and ends as an unknown word.
      choices.hwinfoFlag = true;
    } else if (text.starts_with(HwmonWord) && text.size() > HwmonWord.size()) {
      choices.hwmonRoot = text.substr(HwmonWord.size());
      choices.folderFlag = true;
    } else if (text.starts_with(CpufreqWord) && text.size() > CpufreqWord.size()) {
      choices.cpuRoot = text.substr(CpufreqWord.size());
      choices.folderFlag = true;
    } else if (text.starts_with(EveryWord)) {
      const std::string_view number = text.substr(EveryWord.size());
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), choices.every);
      // The number must fill the whole rest of the word: "500ms" stops at the "m" and fails, as do
      // an empty, a zero, a negative and an overflowing interval.
      if (error != std::errc() || end != number.data() + number.size() || choices.every <= 0)
        return tools::Failure::Because("bad interval \"" + word + "\"");
    } else {
      return tools::Failure::Because("unknown word \"" + word + "\"");
    }
  }
  return choices;
}

RunningBridge FindRunningBridge(const SourceChoices& given, bool selecting) {
  tools::SlotMapContents map;
  const RunningSlots found = ReadRunningSlots(map);
  // With no readable map, `asIs` and `itsSources` stay false, and the caller tells None from
  // Unreadable by `found`.
  if (found != RunningSlots::Read) {
    RunningBridge running;
    running.found = found;
    return running;
  }
  return ListBeside(std::move(map), given, selecting);
}

RunningBridge ListBeside(tools::SlotMapContents map, const SourceChoices& given, bool selecting) {
  RunningBridge running;
  running.found = RunningSlots::Read;
  // `map` is moved from here on, so the lines below must use `running.map`.
  running.map = std::move(map);
  // The command line's own choices, without the defaults it would fall back on.
  const std::vector<std::string> own = ChoosingWords(SourceWords(given));
  // Words cut short in the map cannot reopen all of the bridge's sources, so they are not offered
  // for reading.
  running.itsSources = own.empty() && !running.map.wordsCut;
  // A selection file rules this out. Otherwise naming no source is enough, even with cut words;
  // named sources must equal the bridge's, in any order and with defaults filled in on both sides.
  running.asIs = !selecting &&
                 (own.empty() || ChosenOrDefault(own) == ChosenOrDefault(ChoosingWords(running.map.words)));
  return running;
}

std::string RunningBridgeLine(const RunningBridge& running, const std::string& selectFile) {
  if (running.found != RunningSlots::Read) return {};
  const std::string pid = std::to_string(running.map.pid);
  if (running.asIs) {
    return "# slots of the running bridge (pid " + pid +
           "): " + (running.map.published ? "what the plug-in shows now" : "none, its block is withdrawn") +
           "\n";
  }
  return "# a bridge runs (pid " + pid + "); this is a preview of what " +
         (selectFile.empty() ? std::string("these sources") : selectFile) + " would publish" +
         (running.itsSources ? " over its sources" : "") + ", not what it shows\n";
}

std::string UseRunningSlots(const RunningBridge& running, const std::vector<SourceReading>& readings,
                            std::vector<Placement>& placements, std::vector<NoSlot>& reasons, bool sourced) {
  const tools::SlotMapContents& map = running.map;
  std::vector<std::byte> block;
  const bool valued = ReadBlock(block);
  reasons.assign(readings.size(), NoSlot::None);
  // Marks entries already given to a reading. Of two readings that match one entry, the earlier
  // takes it and the later goes on to another match or stays without a slot.
  std::vector<bool> matched(map.entries.size(), false);
  for (std::size_t i = 0; i < placements.size() && i < readings.size(); ++i) {
    Placement& placement = placements[i];
    const SourceReading& reading = readings[i];
    // Drops the slot this round's own placing gave; 0 means none, which the test after the search
    // relies on.
    placement.slot = 0;
    for (std::size_t e = 0; e < map.entries.size(); ++e) {
      const tools::SlotMapEntry& entry = map.entries[e];
      if (matched[e] || !entry.filled || entry.key.empty() || !SameReading(entry, reading)) continue;
      matched[e] = true;
      // Without the block, this round's values stand.
      const Placement read = placement;
      TakeSlot(placement, entry, block, valued, e);
      if (!valued) {
        placement.current = read.current;
        placement.low = read.low;
        placement.high = read.high;
      }
      break;
    }
    // A reading of a quantity the block has no kind for, or without a finite value, keeps the
    // reason None.
    if (placement.slot == 0 && IsBlockQuantity(reading.quantity) && std::isfinite(reading.current))
      reasons[i] = NoSlot::NotShown;
  }
  std::string unread;
  // Runs after every reading has had its turn, so what is left unmatched is in no reading of this
  // round. With no block read, these lines have no values to fall back on.
  for (std::size_t e = 0; e < map.entries.size(); ++e) {
    const tools::SlotMapEntry& entry = map.entries[e];
    if (matched[e] || !entry.filled || entry.key.empty()) continue;
    Placement shown;
    TakeSlot(shown, entry, block, valued, e);
    unread +=
        ListingShownOnly(shown, sourced ? entry.source + ":" + entry.device : entry.device, entry.label);
  }
  return unread;
}

UnplacedCounts RunningUnplaced(const RunningBridge& running) {
  UnplacedCounts counts{};
  // Copied index by index, so both sides must number the kinds alike.
  for (std::size_t k = 0; k < counts.size(); ++k) counts[k] = running.map.unplaced[k];
  return counts;
}

}  // namespace mbmbridge
