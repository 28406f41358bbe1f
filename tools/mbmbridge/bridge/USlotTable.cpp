#include "mbmbridge/bridge/USlotTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "mbmbridge/bridge/UShortName.h"

namespace mbmbridge {
namespace {

constexpr sensors::SensorKind Kinds[] = {sensors::SensorKind::Temperature, sensors::SensorKind::Voltage,
                                         sensors::SensorKind::Fan, sensors::SensorKind::Clock};

Slot& SlotOf(SlotTable& table, sensors::SensorKind kind, std::size_t slot) {
  return table.slots[sensors::KindIndex(kind)][slot - 1];
}

bool ReservedBySelection(const Selection& selection, sensors::SensorKind kind, std::size_t slot) {
  for (const SelectionLine& line : selection.lines) {
    if (line.kind == kind && line.slot == slot) return true;
  }
  return false;
}

// A slot for a reading no selection line places: a never-used one first,
// else the lowest whose reading is gone. 0 when every slot is taken.
std::size_t FreeSlot(const SlotTable& table, const Selection& selection, sensors::SensorKind kind) {
  const auto& slots = table.slots[sensors::KindIndex(kind)];
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (ReservedBySelection(selection, kind, i + 1) || slots[i].filled) continue;
      if (pass == 0 ? slots[i].key.empty() : true) return i + 1;
    }
  }
  return 0;
}

// Counts the current value into the extremes seen since the reading
// appeared; a reading that missed the previous round starts afresh. A value
// that is not finite (an overflow in a conversion, a source's NaN) is no
// value: it counts for nothing, yet the reading was there.
// True the first time in the round.
bool Track(Tracked& tracked, std::size_t round, double current) {
  if (tracked.round == round) return false;  // its key repeated within the round
  if (tracked.round + 1 != round) {
    tracked.seen = false;
    tracked.sourceLow.reset();
    tracked.sourceHigh.reset();
  }
  tracked.round = round;
  if (!std::isfinite(current)) return true;
  if (!tracked.seen) {
    tracked.seen = true;
    tracked.seenLow = tracked.seenHigh = current;
  } else {
    // Both finite: the smaller and the larger, the current one when equal,
    // as fmin and fmax give them, without a call per reading.
    tracked.seenLow = tracked.seenLow < current ? tracked.seenLow : current;
    tracked.seenHigh = tracked.seenHigh > current ? tracked.seenHigh : current;
  }
  return true;
}

// What the table remembers of a reading, made when it is new.
Tracked& TrackedOf(SlotTable& table, const SourceReading& reading) {
  const auto found = table.readings.find(ReadingIdView{reading.quantity, reading.key});
  if (found != table.readings.end()) return found->second;
  Tracked& made = table.readings.emplace(ReadingId{reading.quantity, reading.key}, Tracked{}).first->second;
  made.since = table.known++;
  return made;
}

// A line that can choose none of the readings its device and label name
// (none of its kind, say): they go the way of readings no line chooses, and
// the line's refusal is said once.
void Refuse(SlotTable& table, const Selection& selection, const tools::Failure& mistake) {
  if (std::find(table.refusedLines.begin(), table.refusedLines.end(), mistake.line) !=
      table.refusedLines.end()) {
    return;
  }
  table.refusedLines.push_back(mistake.line);
  if (!selection.warn) return;
  tools::Failure refusal = tools::Failure::AtLine(mistake.line, "refused: " + mistake.message);
  refusal.file = selection.file;
  selection.warn(refusal.Text());
}

ReadingIdView IdOf(const SourceReading& reading) {
  return ReadingIdView{reading.quantity, reading.key};
}

// The readings that take part, in order: those of the block's quantities,
// and of the others those an any-kind line chooses, placed after them. The
// others are not chosen and show their current value.
void OrderReadings(const std::vector<SourceReading>& readings, const SelectionChoice& choice,
                   std::vector<Placement>& placements, std::vector<std::size_t>& order) {
  order.reserve(readings.size());
  for (const bool block : {true, false}) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
      if (IsBlockQuantity(readings[i].quantity) != block) continue;
      if (!block && (choice.lines[i] == nullptr || !choice.lines[i]->anyKind)) {
        placements[i].chosen = false;
        placements[i].current = placements[i].low = placements[i].high = readings[i].current;
        continue;
      }
      order.push_back(i);
    }
  }
}

// Whether the round's readings are those of the last at their places, with
// the words a selection line chooses them by, under the same selection:
// then they are placed as they were.
bool SameLine(const SelectionLine& a, const SelectionLine& b) {
  return std::tie(a.kind, a.slot, a.name, a.device, a.label, a.line, a.anyKind, a.quantity,
                  a.labelBeforeComment) == std::tie(b.kind, b.slot, b.name, b.device, b.label, b.line,
                                                    b.anyKind, b.quantity, b.labelBeforeComment);
}

// The selection of the latest round, its lines where they were.
bool SameSelection(const RoundPlaces& latest, const Selection& selection) {
  return latest.placed && latest.lines == selection.lines.data() && latest.only == selection.only &&
         std::equal(selection.lines.begin(), selection.lines.end(), latest.linesSeen.begin(),
                    latest.linesSeen.end(), SameLine);
}

// Equal texts, compared a word at a time (the last word overlapping the one
// before it): most of a round's texts are short and equal to the last
// round's.
std::uint64_t WordAt(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

std::uint32_t HalfAt(const char* at) {
  std::uint32_t half = 0;
  std::memcpy(&half, at, sizeof half);
  return half;
}

inline bool SameText(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (WordAt(x + at) != WordAt(y + at)) return false;
    }
    return WordAt(x + size - 8) == WordAt(y + size - 8);
  }
  if (size >= 4) return HalfAt(x) == HalfAt(y) && HalfAt(x + size - 4) == HalfAt(y + size - 4);
  for (std::size_t at = 0; at < size; ++at) {
    if (x[at] != y[at]) return false;
  }
  return true;
}

bool SameReadings(const RoundPlaces& latest, const Selection& selection,
                  const std::vector<SourceReading>& readings) {
  if (!SameSelection(latest, selection) || latest.places.size() != readings.size()) return false;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const RoundPlaces::Place& place = latest.places[i];
    const SourceReading& reading = readings[i];
    if (place.quantity != reading.quantity || !SameText(place.key, reading.key) ||
        !SameText(place.label, reading.label) || !SameText(place.device, reading.device) ||
        !SameText(place.source, reading.source) || !SameText(place.what, reading.what) ||
        !SameText(place.unit, reading.unit)) {
      return false;
    }
  }
  return true;
}

// What the table remembers of each reading that takes part, null for one it
// does not know: that of the reading at the same place last round where the
// key there is the reading's, else looked up by the key. No entry goes while
// a round is placed, so what is found stays valid through it.
void KnownReadings(SlotTable& table, const std::vector<SourceReading>& readings,
                   const std::vector<std::size_t>& order, std::vector<Tracked*>& known) {
  known.assign(readings.size(), nullptr);
  const std::vector<RoundPlaces::Place>& places = table.latest.places;
  for (const std::size_t i : order) {
    const SourceReading& reading = readings[i];
    if (i < places.size() && places[i].tracked != nullptr && places[i].quantity == reading.quantity &&
        places[i].key == reading.key) {
      known[i] = places[i].tracked;
      continue;
    }
    const auto found = table.readings.find(IdOf(reading));
    if (found != table.readings.end()) known[i] = &found->second;
  }
}

// Remembers the round's readings by their places for the next round, with
// the lines that chose them and the names they got. A place points at its
// key's entry or at none, also when this stops half way (no memory for a
// key).
void KeepPlaces(SlotTable& table, const std::vector<SourceReading>& readings, const SelectionChoice& choice,
                const std::vector<Tracked*>& known, std::vector<std::string>& names) {
  std::vector<RoundPlaces::Place>& places = table.latest.places;
  if (places.size() > readings.size()) places.resize(readings.size());
  places.reserve(readings.size());
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (i == places.size()) places.emplace_back();
    RoundPlaces::Place& place = places[i];
    const SourceReading& reading = readings[i];
    place.tracked = nullptr;
    place.quantity = reading.quantity;
    place.key = reading.key;
    place.label = reading.label;
    place.device = reading.device;
    place.source = reading.source;
    place.what = reading.what;
    place.unit = reading.unit;
    place.line = choice.lines[i];
    std::swap(place.name, names[i]);
    place.tracked = known[i];
  }
}

// Readings that hold a slot keep it. A reading repeated within the round
// (a source fault) is placed once.
void KeepSlots(SlotTable& table, const std::vector<std::size_t>& order, const std::vector<Tracked*>& known,
               std::vector<unsigned char>& inRound) {
  for (const std::size_t i : order) {
    const Tracked* tracked = known[i];
    if (tracked == nullptr || tracked->slot == 0) continue;
    Slot& slot = SlotOf(table, tracked->kind, tracked->slot);
    if (slot.filled) continue;
    slot.filled = true;
    inRound[i] = true;
  }
}

// Places a reading that holds no slot: the selection's slot when it is not
// taken this round, else a free one of its own kind unless the selection
// says "only"; a reading of another quantity only ever its line's slot.
// True when it has a slot now. `known` is what the table remembers of the
// reading, made when it is null. `full` tells the kinds with no free slot
// left in this round: slots only fill while new readings are placed.
bool PlaceNew(SlotTable& table, const Selection& selection, const SelectionLine* line,
              const SourceReading& reading, Tracked*& known, std::array<bool, sensors::KindCount>& full) {
  const auto ownKind = BlockKind(reading.quantity);
  sensors::SensorKind kind = ownKind ? *ownKind : line->kind;
  std::size_t slotNumber = 0;
  std::optional<std::string> name;
  if (line != nullptr && !SlotOf(table, line->kind, line->slot).filled) {
    kind = line->kind;
    slotNumber = line->slot;
    name = line->name;
  } else if (!selection.only && ownKind && !full[sensors::KindIndex(kind)]) {
    slotNumber = FreeSlot(table, selection, kind);
    full[sensors::KindIndex(kind)] = slotNumber == 0;
  }
  if (known == nullptr) known = &TrackedOf(table, reading);
  Tracked& tracked = *known;
  tracked.kind = kind;
  tracked.slot = slotNumber;
  tracked.name = name;
  if (slotNumber == 0) return false;
  Slot& slot = SlotOf(table, kind, slotNumber);
  if (!slot.key.empty() && (slot.key != reading.key || slot.quantity != reading.quantity)) {
    const auto previous = table.readings.find(ReadingIdView{slot.quantity, slot.key});
    if (previous != table.readings.end()) previous->second.slot = 0;
  }
  slot.key = reading.key;
  slot.quantity = reading.quantity;
  slot.filled = true;
  return true;
}

void PlaceNewReadings(SlotTable& table, const Selection& selection, const SelectionChoice& choice,
                      const std::vector<SourceReading>& readings, const std::vector<std::size_t>& order,
                      std::vector<Tracked*>& known, std::vector<unsigned char>& inRound) {
  std::array<bool, sensors::KindCount> full{};
  for (const std::size_t i : order) {
    if (inRound[i]) continue;
    if (known[i] == nullptr) {
      // New when the round began, but it may have come earlier in it.
      if (const auto found = table.readings.find(IdOf(readings[i])); found != table.readings.end())
        known[i] = &found->second;
    }
    if (known[i] != nullptr && known[i]->slot != 0) continue;  // it came earlier in this round
    if (PlaceNew(table, selection, choice.lines[i], readings[i], known[i], full)) {
      inRound[i] = true;
      table.slotsChanged = true;
    }
  }
}

// A source's extreme that is not finite is not kept; the one kept before
// widens to the current value, so that it stays an extreme of it.
void KeepSourceExtremes(Tracked& tracked, const SourceReading& reading, bool valued) {
  if (reading.low && std::isfinite(*reading.low)) {
    tracked.sourceLow = reading.low;
  } else if (reading.low && tracked.sourceLow && valued) {
    tracked.sourceLow = std::fmin(*tracked.sourceLow, reading.current);
  }
  if (reading.high && std::isfinite(*reading.high)) {
    tracked.sourceHigh = reading.high;
  } else if (reading.high && tracked.sourceHigh && valued) {
    tracked.sourceHigh = std::fmax(*tracked.sourceHigh, reading.current);
  }
}

// Tracks a reading of the round and says where it goes and what it shows,
// into its placement and the slot it fills. True when the reading's entry
// was tracked for the first time in the round.
// `name` null: the placement has its name from the last round.
bool Fill(SlotTable& table, const SourceReading& reading, const std::string* name, Tracked*& known,
          bool inRound, Placement& placement) {
  if (known == nullptr) known = &TrackedOf(table, reading);
  Tracked& tracked = *known;
  const bool first = Track(tracked, table.round, reading.current);
  // A reading with no finite value this round holds its slot, which the
  // block shows empty, and keeps its extremes for its next value.
  const bool valued = std::isfinite(reading.current);
  if (inRound && !valued) SlotOf(table, tracked.kind, tracked.slot).filled = false;
  placement.kind = tracked.kind;
  placement.slot = inRound && valued ? tracked.slot : 0;
  if (name != nullptr) placement.name = tracked.name ? *tracked.name : *name;
  placement.current = reading.current;
  KeepSourceExtremes(tracked, reading, valued);
  placement.low = tracked.sourceLow ? *tracked.sourceLow : tracked.seen ? tracked.seenLow : reading.current;
  placement.high = tracked.sourceHigh ? *tracked.sourceHigh
                   : tracked.seen     ? tracked.seenHigh
                                      : reading.current;
  if (placement.slot == 0) return first;
  Slot& slot = SlotOf(table, placement.kind, placement.slot);
  if (slot.name != placement.name) {
    slot.name = placement.name;
    table.slotsChanged = true;
  }
  slot.current = placement.current;
  slot.low = placement.low;
  slot.high = placement.high;
  return first;
}

}  // namespace

std::string BlockName(const std::string& label) {
  return ShortName(label);
}

std::vector<Placement> PlaceReadings(SlotTable& table, const Selection& selection,
                                     const std::vector<SourceReading>& readings) {
  std::vector<Placement> placements;
  PlaceReadings(table, selection, readings, placements);
  return placements;
}

void PlaceReadings(SlotTable& table, const Selection& selection, const std::vector<SourceReading>& readings,
                   std::vector<Placement>& placements) {
  RoundPlaces& latest = table.latest;
  const bool sameReadings = SameReadings(latest, selection, readings);
  // Placed into the placements of the last round: only the values change.
  const bool asLast =
      sameReadings && latest.placedInto == &placements && placements.size() == readings.size();
  // Which slots the round before filled, to tell whether this one changes them.
  std::array<std::array<bool, sensors::SlotsPerKind>, sensors::KindCount> filledBefore{};
  for (std::size_t k = 0; k < sensors::KindCount; ++k) {
    for (std::size_t n = 0; n < sensors::SlotsPerKind; ++n) {
      filledBefore[k][n] = table.slots[k][n].filled;
      table.slots[k][n].filled = false;
    }
  }
  ++table.round;
  table.slotsChanged = false;
  table.unplaced = {};
  latest.placedInto = nullptr;  // until this round is placed
  std::vector<unsigned char>& inRound = latest.inRound;
  std::vector<std::size_t>& order = latest.order;
  std::vector<Tracked*>& known = latest.known;
  SelectionChoice& choice = latest.choice;
  // A reading counts as having found no slot when it seeks one: it is
  // valued, its key's first in the round, and its kind is full or its
  // line's slot held by another ("only" leaves out those no line chooses).
  std::size_t tracked = 0;  // entries of the round's readings
  auto fill = [&](std::size_t i, const std::string* name) {
    if (!Fill(table, readings[i], name, known[i], inRound[i] != 0, placements[i])) return;
    ++tracked;
    if (placements[i].slot == 0 && std::isfinite(readings[i].current) &&
        (selection.lines.empty() || choice.lines[i] != nullptr || !selection.only)) {
      ++table.unplaced[sensors::KindIndex(placements[i].kind)];
    }
  };
  if (asLast) {
    // Each reading where it was, with its name: a reading that takes no
    // part shows its value, one that held its slot holds it again. In
    // source order, which keeps the order of each key's readings.
    for (std::size_t i = 0; i < readings.size(); ++i) {
      Placement& placement = placements[i];
      if (!placement.chosen) {
        placement.current = placement.low = placement.high = readings[i].current;
        continue;
      }
      if (inRound[i] != 0) SlotOf(table, known[i]->kind, known[i]->slot).filled = true;
      fill(i, nullptr);
    }
  } else {
    inRound.assign(readings.size(), false);
    placements.resize(readings.size());
    for (Placement& placement : placements) {
      placement.chosen = true;
      placement.kind = sensors::SensorKind::Temperature;
      placement.slot = 0;
      placement.name.clear();
      placement.current = placement.low = placement.high = 0.0;
    }
    if (sameReadings) {
      // The lines chose these readings last round.
    } else if (selection.lines.empty()) {
      choice.lines.assign(readings.size(), nullptr);
      choice.mistakes.clear();
    } else {
      choice = ChooseReadings(selection, readings);
    }
    order.clear();
    OrderReadings(readings, choice, placements, order);
    KnownReadings(table, readings, order, known);
    KeepSlots(table, order, known, inRound);
    for (const tools::Failure& mistake : choice.mistakes) Refuse(table, selection, mistake);
    PlaceNewReadings(table, selection, choice, readings, order, known, inRound);
  }
  // Names are made afresh only when the readings or their lines changed;
  // readings the table knew longer keep theirs.
  std::vector<std::string>& names = latest.names;
  if (!sameReadings) {
    std::vector<std::uint64_t>& since = latest.since;
    since.assign(readings.size(), ~std::uint64_t{0});
    for (const std::size_t i : order) {
      if (known[i] != nullptr) since[i] = known[i]->since;
    }
    names = ReadingNames(readings, choice, since);
    table.slotsChanged = true;
  }
  if (!asLast) {
    for (const std::size_t i : order) fill(i, sameReadings ? &latest.places[i].name : &names[i]);
  }
  // Every place points at an entry of this round now, which stays.
  if (!sameReadings) KeepPlaces(table, readings, choice, known, names);
  for (std::size_t k = 0; k < sensors::KindCount; ++k) {
    for (std::size_t n = 0; n < sensors::SlotsPerKind; ++n)
      table.slotsChanged = table.slotsChanged || filledBefore[k][n] != table.slots[k][n].filled;
  }
  if (!sameReadings) {
    latest.lines = selection.lines.data();
    latest.linesSeen = selection.lines;
    latest.only = selection.only;
  }
  latest.placed = true;
  latest.placedInto = &placements;
  // Readings that are gone and hold no slot are forgotten; when every entry
  // is one of the round's, none is gone.
  if (table.readings.size() != tracked) {
    std::erase_if(table.readings, [&](const auto& entry) {
      return entry.second.round != table.round && entry.second.slot == 0;
    });
  }
}

void ForgetRound(SlotTable& table) {
  table.latest.Forget();
  table.slotsChanged = true;
  table.unplaced = {};
  for (auto& kindSlots : table.slots) {
    for (Slot& slot : kindSlots) slot.filled = false;
  }
  ++table.round;
  std::erase_if(table.readings, [](const auto& entry) { return entry.second.slot == 0; });
}

void StartSlotsAfresh(SlotTable& table) {
  table.latest.Forget();
  table.slotsChanged = true;
  table.unplaced = {};
  table.slots = {};
  table.refusedLines.clear();
  // Each reading keeps its extremes and when it was first known (the order
  // of its name among equal labels), and nothing of where it goes.
  for (auto& entry : table.readings) {
    Tracked& tracked = entry.second;
    tracked.kind = sensors::SensorKind::Temperature;
    tracked.slot = 0;
    tracked.name.reset();
  }
}

std::vector<tools::SensorLine> BlockRecords(const SlotTable& table) {
  std::vector<tools::SensorLine> records(sensors::KindCount * sensors::SlotsPerKind);
  for (const sensors::SensorKind kind : Kinds) {
    for (std::size_t slot = 1; slot <= sensors::SlotsPerKind; ++slot) {
      tools::SensorLine& record = records[RecordIndex(kind, slot)];
      record.kind = static_cast<std::uint8_t>(kind);
      const Slot& held = table.slots[sensors::KindIndex(kind)][slot - 1];
      if (!held.filled) continue;
      record.name = held.name;
      record.current = held.current;
      record.low = held.low;
      record.high = held.high;
    }
  }
  return records;
}

void WriteBlockRecords(const SlotTable& table, std::span<std::byte, sensors::BlockSize> image) {
  constexpr double Zero = 0.0;
  for (const sensors::SensorKind kind : Kinds) {
    for (std::size_t slot = 1; slot <= sensors::SlotsPerKind; ++slot) {
      std::byte* const base = image.data() + sensors::RecordOffset(RecordIndex(kind, slot));
      const Slot& held = table.slots[sensors::KindIndex(kind)][slot - 1];
      base[offsetof(sensors::MbmSensorRecord, kind)] = static_cast<std::byte>(kind);
      // Fixed sizes throughout: plain stores, no call into the C library.
      char name[sensors::NameFieldSize] = {};
      if (held.filled)
        std::copy_n(held.name.data(), std::min(held.name.size(), sensors::NameFieldSize), name);
      std::memcpy(base + offsetof(sensors::MbmSensorRecord, name), name, sizeof name);
      std::memcpy(base + offsetof(sensors::MbmSensorRecord, current), held.filled ? &held.current : &Zero,
                  sizeof(double));
      std::memcpy(base + offsetof(sensors::MbmSensorRecord, low), held.filled ? &held.low : &Zero,
                  sizeof(double));
      std::memcpy(base + offsetof(sensors::MbmSensorRecord, high), held.filled ? &held.high : &Zero,
                  sizeof(double));
    }
  }
}

}  // namespace mbmbridge
