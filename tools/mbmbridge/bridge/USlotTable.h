// Where each reading of a live source goes in the block, round after round.
//
// The block holds ten records per kind at fixed places: kind k (1 to 4),
// slot s (1 to 10) is record (k - 1) * 10 + s - 1, and records 40 to 99 stay
// zero. Every one of those 40 records always carries its kind, so an empty
// slot (empty name, zero values) still counts for the plug-in, which numbers
// a kind's slots by the order of its records: slot 7 stays slot 7 whatever
// happens to slot 3.
//
// A reading keeps its kind and slot for as long as the bridge runs (it is
// known by its quantity and key, which tell apart the readings of several
// quantities that one device and label stand for). A reading of the block's
// quantities goes to its kind's slots; one of another quantity only to the
// slot of the any-kind line that chooses it. One that disappears leaves its slot empty and
// gets it back when it returns, unless a new reading needed the slot
// meanwhile: new readings take never-used slots first, then the lowest slot
// whose reading is gone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/UBlockWriter.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelection.h"
#include "sensors/UTypes.h"

namespace mbmbridge {

// Record index of a kind's slot (1 to 10) in the block.
constexpr std::size_t RecordIndex(sensors::SensorKind kind, std::size_t slot) {
  return sensors::KindIndex(kind) * sensors::SlotsPerKind + slot - 1;
}

struct Slot {
  std::string key;                            // the reading that holds the slot; empty: never used
  Quantity quantity = Quantity::Temperature;  // and its quantity
  bool filled = false;                        // that reading is in the latest round
  std::string name;                           // 0 to 12 bytes
  double current = 0.0;
  double low = 0.0;
  double high = 0.0;
};

// What the bridge remembers of one reading.
struct Tracked {
  sensors::SensorKind kind = sensors::SensorKind::Temperature;
  std::size_t slot = 0;             // 0: holds no slot
  std::optional<std::string> name;  // the selection's name for it
  std::size_t round = 0;            // the latest round it was in
  std::uint64_t since = 0;          // when the table first knew it: earlier readings keep their names
  bool seen = false;                // seenLow/seenHigh hold a value
  double seenLow = 0.0;             // lowest and highest current value since
  double seenHigh = 0.0;            // the reading last appeared
  // The source's own low and high last given since the reading appeared: a
  // round in which the source fails to give them (a file that could not be
  // read) keeps these rather than falling back to the extremes seen.
  std::optional<double> sourceLow;
  std::optional<double> sourceHigh;
};

// A reading as the table knows it: its quantity and key.
struct ReadingId {
  Quantity quantity = Quantity::Temperature;
  std::string key;
};

struct ReadingIdView {
  Quantity quantity = Quantity::Temperature;
  std::string_view key;
};

// Hashed and compared alike for both, so that a round's readings are
// looked up without making a key.
struct ReadingIdHash {
  using is_transparent = void;
  std::size_t operator()(const ReadingIdView& id) const {
    return std::hash<std::string_view>()(id.key) ^ static_cast<std::size_t>(id.quantity);
  }
  std::size_t operator()(const ReadingId& id) const { return (*this)(ReadingIdView{id.quantity, id.key}); }
};

struct ReadingIdEqual {
  using is_transparent = void;
  static ReadingIdView View(const ReadingId& id) { return {id.quantity, id.key}; }
  static ReadingIdView View(const ReadingIdView& id) { return id; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return View(a).quantity == View(b).quantity && View(a).key == View(b).key;
  }
};

// Where one reading of a round went, with the values written for it.
struct Placement {
  // False only for a reading of a quantity the block has no kind for that
  // no any-kind line chooses: it takes no part in the slots.
  bool chosen = true;
  sensors::SensorKind kind = sensors::SensorKind::Temperature;
  std::size_t slot = 0;  // 0: not published (no free slot, or "only")
  std::string name;      // the 12 bytes at most it gets in the block
  double current = 0.0;
  double low = 0.0;
  double high = 0.0;
};

// Each reading of the latest round by its place in the round: its quantity,
// key and what a selection line chooses it by, the line that chose it, the
// name it got, and what the table remembers of it. A source gives its
// readings in the same order round after round, so a reading whose key is
// the one at its place last round is found without hashing it. A round whose
// readings are all those of the last, at their places, with the same words,
// under the same selection, is placed as the last one was: the same lines,
// names and slots, its values alone written. The entries point into their
// own table's map: a copied or moved table starts without them.
class RoundPlaces {
 public:
  struct Place {
    Quantity quantity = Quantity::Temperature;
    std::string key;
    std::string label;
    std::string device;
    std::string_view source;
    std::string what;
    std::string unit;
    const SelectionLine* line = nullptr;
    std::string name;            // ReadingNames' for it
    Tracked* tracked = nullptr;  // null: the reading at this place takes no part in the slots
  };

  RoundPlaces() = default;
  RoundPlaces(const RoundPlaces&) {}
  RoundPlaces(RoundPlaces&& other) noexcept { other.Forget(); }
  RoundPlaces& operator=(const RoundPlaces& other) {
    if (this != &other) Forget();
    return *this;
  }
  RoundPlaces& operator=(RoundPlaces&& other) noexcept {
    Forget();
    other.Forget();
    return *this;
  }
  void Forget() {
    places.clear();
    placedInto = nullptr;
    placed = false;
  }
  ~RoundPlaces() = default;

  std::vector<Place> places;
  // Room a round is placed in, kept for the next.
  std::vector<Tracked*> known;
  std::vector<unsigned char> inRound;  // bools, read every round
  std::vector<std::size_t> order;
  std::vector<std::uint64_t> since;
  std::vector<std::string> names;
  // The latest round's lines, the selection they are of, and the
  // placements it was placed into.
  SelectionChoice choice;
  const SelectionLine* lines = nullptr;  // where the lines of `choice` are
  std::vector<SelectionLine> linesSeen;  // and what they said
  bool only = false;
  bool placed = false;  // a round has been placed since the table began or forgot its places
  const std::vector<Placement>* placedInto = nullptr;
};

struct SlotTable {
  std::array<std::array<Slot, sensors::SlotsPerKind>, sensors::KindCount> slots{};
  std::unordered_map<ReadingId, Tracked, ReadingIdHash, ReadingIdEqual> readings;
  RoundPlaces latest;       // the latest round's readings by place
  std::size_t round = 0;    // rounds so far, those of an absent source included
  std::uint64_t known = 0;  // entries made so far (each one's `since`)
  // Per kind (KindIndex of the slot it sought), the latest round's readings
  // that found no slot: a full kind, or a line's slot that another holds.
  std::array<std::size_t, sensors::KindCount> unplaced{};
  // The latest round changed a slot's reading, name or whether it is
  // filled, or a reading's label, line or place: what the slot map says of
  // the slots may differ from the round before.
  bool slotsChanged = true;
  // Selection lines that could choose none of the readings they name (said once).
  std::vector<std::size_t> refusedLines;
};

// The name a reading of no block quantity gets in the block from its label
// (UShortName.h); PlaceReadings names the readings of a round itself.
std::string BlockName(const std::string& label);

// Places the readings of one round of a present source: readings seen before
// keep their slots, new ones get the selection's slot or a free one. Low and
// high are the source's own where it has them, else the extremes seen since
// the reading appeared; a value that is not finite never counts in them. A
// reading whose current value is not finite (an overflow in converting a
// huge value, a source's NaN) holds its slot and keeps its extremes, but the
// slot is empty for the round and the placement's slot is 0. Each reading's
// line is the one ChooseReadings gives it; a line that can choose none of
// the readings its device and label name places none of them (said once per
// line through selection.warn). A reading of a quantity the block has no
// kind for takes the slot of the any-kind line that chooses it, or none;
// the readings of the block's quantities are placed first. Returns one
// placement per reading, in source order.
std::vector<Placement> PlaceReadings(SlotTable& table, const Selection& selection,
                                     const std::vector<SourceReading>& readings);

// The same into `placements`, whose room is kept from round to round.
void PlaceReadings(SlotTable& table, const Selection& selection, const std::vector<SourceReading>& readings,
                   std::vector<Placement>& placements);

// The source is gone: every slot empties but keeps its reading, and the
// extremes seen start afresh when the readings return.
void ForgetRound(SlotTable& table);

// Forgets where every reading goes, as a table would know it that started
// with another selection, while each reading keeps the extremes seen: the
// next round places them all anew (a selection file saved while running).
void StartSlotsAfresh(SlotTable& table);

// The block's 40 kind records in record order, for tools::BuildBlockImage.
std::vector<tools::SensorLine> BlockRecords(const SlotTable& table);

// Writes those 40 records into an image of the block's size laid out as
// tools::BuildBlockImage lays them out, every byte of their kind, name and
// values; the header, the records after them and the bytes between a
// record's fields are left as they are (zero in an image that began zero).
// A round rewrites a kept image this way, with no allocation.
void WriteBlockRecords(const SlotTable& table, std::span<std::byte, sensors::BlockSize> image);

}  // namespace mbmbridge
