#include "mbmbridge/bridge/UBridge.h"

#include <algorithm>
#include <exception>
#include <new>

#include "common/UBlockWriter.h"
#include "common/UExitCodes.h"
#include "mbmbridge/bridge/USession.h"
#include "sensors/UTypes.h"

namespace mbmbridge {

namespace {

// How many readings of the round (of the source `name` only, when given)
// are in a slot: what the block shows of it.
std::size_t Published(const std::vector<SourceReading>& readings, const std::vector<Placement>& placements,
                      std::string_view name = {}) {
  return PublishedCount(readings, placements, name);
}

// The sources of a round that are not there: "lhm, aida64".
std::string AbsentNames(const SourceRound& round) {
  std::string names;
  for (const SourcePart& part : round.parts) {
    if (part.present) continue;
    if (!names.empty()) names += ", ";
    names += part.name;
  }
  return names;
}

// "hwinfo there with 12 readings; block published", each count the
// readings the block shows, and a line naming the sources not there: why,
// and what to check in each, is long, and --list and the log say it.
std::string PartsNews(const SourceRound& round, const std::vector<Placement>& placements, bool created) {
  std::string news;
  for (const SourcePart& part : round.parts) {
    if (!part.present) continue;
    if (!news.empty()) news += ", ";
    news += part.name;
    news += " there with " + std::to_string(Published(round.readings, placements, part.name)) + " readings";
  }
  if (created) news += "; block published";
  if (const std::string absent = AbsentNames(round); !absent.empty())
    news += "\nnot there: " + absent + " (see mbmbridge --list)";
  return news;
}

// A reading's own unit where it stands in a slot of another kind (an
// any-kind line's): a temperature in a fan's slot is in C, a power in W.
std::string OwnUnit(const SourceReading& reading, sensors::SensorKind kind) {
  if (const auto own = BlockKind(reading.quantity)) {
    if (*own == kind) return {};
    static constexpr const char* Units[] = {"C", "V", "RPM", "MHz"};
    return Units[sensors::KindIndex(*own)];
  }
  if (!reading.unit.empty()) return reading.unit;
  switch (reading.quantity) {
    case Quantity::Power:
      return "W";
    case Quantity::Current:
      return "A";
    case Quantity::Load:
      return "%";
    default:
      return "?";
  }
}

// Sets `field` to `value`, telling `changed` when it was not that already.
template <typename T, typename V>
void Keep(T& field, const V& value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

// Brings the map's contents up to the table after a round: each slot's
// reading, with the source, device, label and unit of this round's reading
// or, for one that is gone, those the map held for it. The slots' part is
// gone through only when the round changed the slots or the readings at
// their places (SlotTable::slotsChanged), or whether the block is there
// changed; a round like the last one leaves it as it is. True when the
// contents changed.
bool UpdateSlotMap(BridgeState& state, const std::vector<SourceReading>& readings,
                   const std::vector<Placement>& placements, bool published) {
  tools::SlotMapContents& contents = state.slotsWritten;
  bool changed = false;
  Keep(contents.pid, state.self.pid, changed);
  Keep(contents.started, state.self.started, changed);
  const bool publishedChanged = contents.published != published;
  Keep(contents.published, published, changed);
  if (contents.words != state.sourceWords) {
    contents.words = state.sourceWords;
    changed = true;
  }
  for (std::size_t k = 0; k < sensors::KindCount && published; ++k)
    Keep(contents.unplaced[k], static_cast<std::uint16_t>(std::min<std::size_t>(state.unplaced[k], 0xFFFF)),
         changed);
  if (!publishedChanged && !state.table.slotsChanged && state.slotMap) return changed;
  for (std::size_t k = 0; k < sensors::KindCount; ++k) {
    for (std::size_t n = 1; n <= sensors::SlotsPerKind; ++n) {
      tools::SlotMapEntry& entry = contents.entries[k * sensors::SlotsPerKind + n - 1];
      Keep(entry.kind, static_cast<std::uint8_t>(k + 1), changed);
      Keep(entry.slot, static_cast<std::uint8_t>(n), changed);
      const Slot& slot = state.table.slots[k][n - 1];
      const bool held = published && !slot.key.empty();
      if (!held || entry.key != slot.key) {
        Keep(entry.keyCut, false, changed);
        Keep(entry.source, std::string_view(), changed);
        Keep(entry.device, std::string_view(), changed);
        Keep(entry.label, std::string_view(), changed);
        Keep(entry.unit, std::string_view(), changed);
      }
      if (!held) {
        Keep(entry.filled, false, changed);
        Keep(entry.name, std::string_view(), changed);
        Keep(entry.key, std::string_view(), changed);
        continue;
      }
      Keep(entry.key, slot.key, changed);
      Keep(entry.filled, slot.filled, changed);
      Keep(entry.name, slot.name, changed);
    }
  }
  for (std::size_t i = 0; i < placements.size() && i < readings.size() && published; ++i) {
    const Placement& placement = placements[i];
    if (placement.slot == 0) continue;
    tools::SlotMapEntry& entry = contents.entries[RecordIndex(placement.kind, placement.slot)];
    Keep(entry.source, readings[i].source, changed);
    Keep(entry.device, readings[i].device, changed);
    Keep(entry.label, readings[i].label, changed);
    Keep(entry.unit, OwnUnit(readings[i], placement.kind), changed);
  }
  return changed;
}

// Brings the slot map up to the table after a round, making it the first
// time; a map that cannot be made is said once and tried again each round.
void KeepMapOf(BridgeState& state, const std::vector<SourceReading>& readings,
               const std::vector<Placement>& placements, bool published, std::string& news) {
  const bool changed = UpdateSlotMap(state, readings, placements, published);
  const tools::SlotMapContents& contents = state.slotsWritten;
  if (!state.slotMap) {
    std::vector<std::byte> image(tools::SlotMapSize);
    tools::EncodeSlotMap(contents,
                         std::span<std::byte, tools::SlotMapSize>(image.data(), tools::SlotMapSize));
    auto map = std::make_unique<tools::PublishedBlock>();
    if (tools::Status made = map->Create(tools::SlotMapName, tools::SlotMapSize, image, false); !made) {
      if (!state.slotMapFailing) {
        state.slotMapFailing = true;
        if (!news.empty()) news += "; ";
        // The views take no map the bridge has not made (the block's stamp
        // says which), so what the other program's holds is never shown.
        news += made.failure().exitCode == tools::ExitBlockExists
                    ? std::string("no slot map: another program holds its name ") + tools::SlotMapName
                    : "no slot map (" + made.failure().message + ")";
        news += ": --list and watch cannot show this bridge's slots";
      }
      return;
    }
    state.slotMapFailing = false;
    state.slotMap = std::move(map);
  } else if (changed) {
    tools::WriteSlotMap(state.slotMap->Bytes(), contents);
  }
  // Only now may readers take the map for the block's.
  if (state.block) tools::MarkSlotMapMade(state.block->Bytes());
}

// The block's image with the bridge's stamp after it.
std::vector<std::byte> StampedImage(const BridgeState& state, std::vector<std::byte> image) {
  image.resize(tools::PublisherStampOffset + tools::PublisherStampSize);
  tools::PublisherStamp stamp;
  stamp.pid = state.self.pid;
  stamp.started = state.self.started;
  tools::EncodePublisherStamp(
      stamp, std::span<std::byte, tools::PublisherStampSize>(image.data() + tools::PublisherStampOffset,
                                                             tools::PublisherStampSize));
  return image;
}

}  // namespace

tools::Status PublishRound(BridgeState& state, const Selection& selection, const SourceRound& round,
                           std::string& news) {
  news.clear();
  const bool wasPresent = state.sourceWasPresent;
  const bool first = state.firstCycle;
  state.firstCycle = false;
  state.sourceWasPresent = round.present;
  const bool several = round.parts.size() > 1;
  bool partsChanged = false;
  if (several) {
    partsChanged = state.partsPresent.size() != round.parts.size();
    state.partsPresent.resize(round.parts.size());
    for (std::size_t i = 0; i < round.parts.size(); ++i) {
      partsChanged = partsChanged || state.partsPresent[i] != round.parts[i].present;
      state.partsPresent[i] = round.parts[i].present;
    }
  }
  if (!round.present) {
    ForgetRound(state.table);
    state.block.reset();
    state.publishFailing = false;
    if (wasPresent || first) {
      news = several ? "no source there: " + AbsentNames(round) + " (see mbmbridge --list); no block"
                     : "source not there (" + round.why + "); no block";
    }
    // The map is made even before a first block: it tells watch that a
    // bridge runs while none of its sources is there.
    KeepMapOf(state, {}, {}, false, news);
    return tools::Done{};
  }

  std::vector<Placement>& placements = state.placements;
  PlaceReadings(state.table, selection, round.readings, placements);
  state.unplaced = state.table.unplaced;
  WriteBlockRecords(state.table,
                    std::span<std::byte, sensors::BlockSize>(state.image.data(), sensors::BlockSize));
  const std::vector<std::byte>& image = state.image;
  const bool retrying = state.publishFailing;
  bool created = false;
  if (!state.block) {
    auto block = std::make_unique<tools::PublishedBlock>();
    const std::vector<std::byte> stamped = StampedImage(state, image);
    if (tools::Status made = block->Create(stamped.size(), stamped, state.replaceStale); !made) {
      const std::string& reason = made.failure().message;
      // Only the first creation may end the bridge: then a block of the name
      // means another publisher runs. Once the bridge has published, a name
      // still held (a reader keeps the old object a moment, or someone else
      // took it meanwhile) or a full /dev/shm is waited out round by round;
      // so is a full /dev/shm at the start.
      if (!state.published && !block->NoSpace()) {
        if (made.failure().exitCode == tools::ExitBlockExists)
          made.failure().message = NameTakenMessage(made.failure().message);
        return made;
      }
      if (!state.publishFailing) {
        state.publishFailing = true;
        news = (reason.starts_with("cannot ") ? reason : "cannot publish: " + reason) +
               "; trying again each round";
      }
      return tools::Done{};
    }
    state.replaceStale = false;
    state.published = true;
    state.publishFailing = false;
    state.block = std::move(block);
    created = true;
  } else {
    // Past the kind records the block stays as it was made (zero, then the
    // stamp): only the header and those records are brought up to the image.
    constexpr std::size_t KindRecordsEnd = sensors::RecordOffset(sensors::KindCount * sensors::SlotsPerKind);
    tools::UpdateBlock(state.block->Bytes(), std::span<const std::byte>(image).first(KindRecordsEnd));
  }
  if (several) {
    if (created || partsChanged) news = PartsNews(round, placements, created);
  } else if (!wasPresent || retrying) {
    news = "source there with " + std::to_string(Published(round.readings, placements)) +
           " readings; block published";
  }
  AddUnplacedNews(news, state.unplacedSaid, state.unplaced);
  KeepMapOf(state, round.readings, placements, true, news);
  return tools::Done{};
}

tools::Status BridgeCycle(BridgeState& state, std::vector<Source>& sources, const Selection& selection,
                          SourceRound& round, std::string& news) {
  bool noMemory = false;
  try {
    ReadSources(sources, round);
    tools::Status published = PublishRound(state, selection, round, news);
    if (published && state.cycleFailing) {
      state.cycleFailing = false;
      news = "a cycle succeeded again" + (news.empty() ? std::string() : "; " + news);
    }
    return published;
  } catch (const std::bad_alloc&) {
    noMemory = true;
  } catch (...) {
  }
  // The block goes, and the slots empty as for a round with no source: the
  // next cycle that succeeds publishes afresh and says so.
  state.block.reset();
  ForgetRound(state.table);
  state.sourceWasPresent = false;
  state.partsPresent.clear();
  std::vector<SourceReading>().swap(round.readings);
  try {
    news.clear();
    if (state.slotMap) KeepMapOf(state, {}, {}, false, news);
    if (!state.cycleFailing) {
      news = std::string(noMemory ? "a cycle ran out of memory" : "a cycle failed") +
             ": block withdrawn until a cycle succeeds" + (news.empty() ? std::string() : "; " + news);
    }
  } catch (...) {
    news.clear();
  }
  state.cycleFailing = true;
  return tools::Done{};
}

}  // namespace mbmbridge
