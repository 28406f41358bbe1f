/*
 * Counts the readings of a round that got a slot and explains why the others got none, then words
 * the result for the log and the listing. One shared walk over readings and placements feeds both
 * the per-reading reasons and the per-kind counts, so the two agree. The phrase built from those
 * counts is in turn shared by the log news and the listing's comment line. Readings and placements
 * are matched by index, so both must come from the same round.
 */
#include "mbmbridge/bridge/USlotCounts.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace mbmbridge {

std::size_t PublishedCount(const std::vector<SourceReading>& readings,
                           const std::vector<Placement>& placements, std::string_view name) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < placements.size() && i < readings.size(); ++i) {
    if (placements[i].slot != 0 && (name.empty() || readings[i].source == name)) ++count;
  }
  return count;
}

namespace {

// Calls each(i, reason) for every reading of the round in no slot that
// seeks one. The line that chose each reading is worked out only when such
// a reading needs it: the bridge counts every round, and most rounds place
// every reading.
template <typename Each>
void EachWithNoSlot(const Selection& selection, const std::vector<SourceReading>& readings,
                    const std::vector<Placement>& placements, Each each) {
  std::optional<SelectionChoice> choice;
  for (std::size_t i = 0; i < placements.size() && i < readings.size(); ++i) {
    const Placement& placement = placements[i];
    const SourceReading& reading = readings[i];
    // Slot 0 alone does not mean a reading lost out: one without a finite value is also placed at
    // 0 while it still holds its slot in the table.
    if (placement.slot != 0 || !placement.chosen || !std::isfinite(reading.current)) continue;
    bool repeat = false;
    // Compares with every earlier reading, placed or not, so a key repeated in the round is
    // reported at most once.
    for (std::size_t j = 0; j < i && !repeat; ++j) {
      repeat = readings[j].quantity == reading.quantity && readings[j].key == reading.key;
    }
    if (repeat) continue;
    if (selection.lines.empty()) {
      each(i, NoSlot::Full);
      continue;
    }
    if (!choice) choice = ChooseReadings(selection, readings);
    const SelectionLine* const line = i < choice->lines.size() ? choice->lines[i] : nullptr;
    // A line that chose the reading outranks "only": the reading was wanted, but its slot went to
    // another.
    each(i, line != nullptr ? NoSlot::Taken : selection.only ? NoSlot::LeftOut : NoSlot::Full);
  }
}

}  // namespace

std::vector<NoSlot> NoSlotReasons(const Selection& selection, const std::vector<SourceReading>& readings,
                                  const std::vector<Placement>& placements) {
  std::vector<NoSlot> reasons(readings.size(), NoSlot::None);
  EachWithNoSlot(selection, readings, placements, [&](std::size_t i, NoSlot reason) { reasons[i] = reason; });
  return reasons;
}

UnplacedCounts CountUnplaced(const Selection& selection, const std::vector<SourceReading>& readings,
                             const std::vector<Placement>& placements) {
  UnplacedCounts counts{};
  EachWithNoSlot(selection, readings, placements, [&](std::size_t i, NoSlot reason) {
    if (reason == NoSlot::Full || reason == NoSlot::Taken) ++counts[sensors::KindIndex(placements[i].kind)];
  });
  return counts;
}

namespace {

// Indexed by KindIndex, so the order must follow it.
constexpr const char* KindNouns[sensors::KindCount] = {"temperature", "voltage", "fan", "clock"};

bool Any(const UnplacedCounts& counts) {
  return std::any_of(counts.begin(), counts.end(), [](std::size_t count) { return count != 0; });
}

}  // namespace

std::string UnplacedPhrase(const UnplacedCounts& counts) {
  std::vector<std::string> parts;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    parts.push_back(std::to_string(counts[k]) + " " + KindNouns[k] + (counts[k] == 1 ? "" : "s"));
  }
  std::string phrase;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Three parts give "1 temperature, 2 fans and 12 clocks".
    phrase += i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ";
    phrase += parts[i];
  }
  return phrase.empty() ? phrase : phrase + " found no slot";
}

void AddUnplacedNews(std::string& news, UnplacedCounts& said, const UnplacedCounts& now) {
  const bool always = !news.empty();
  bool more = false;
  for (std::size_t k = 0; k < now.size(); ++k) {
    more = more || now[k] > said[k];
    // Must follow the comparison above, which needs the old value. With news the count is reset,
    // even downwards; without it the highest stays. After 3 clocks were said, a quiet round with 2
    // keeps 3, so a return to 3 adds nothing, but 4 does.
    said[k] = always ? now[k] : std::max(said[k], now[k]);
  }
  if (!(always || more) || !Any(now)) return;
  news += news.empty() ? "" : "\n";
  news += UnplacedPhrase(now) + ": choose which with --list > FILE, edit, --select FILE";
}

std::string ListingUnplaced(const UnplacedCounts& counts, bool running) {
  if (!Any(counts)) return {};
  return std::string("# ") + (running ? "in the running bridge, " : "") + UnplacedPhrase(counts) +
         " (ten of each kind): to choose which, save this listing (mbmbridge --list > FILE), edit it and "
         "start the bridge with --select FILE\n";
}

}  // namespace mbmbridge
