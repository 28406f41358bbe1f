#include "mbmbridge/bridge/UListing.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "mbmbridge/bridge/USources.h"

namespace mbmbridge {
namespace {

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A value as "%.3f" prints it, however long (1e300 has 301 digits); "-" for
// one that is not finite, which no slot shows.
std::string Fixed3(double value) {
  if (!std::isfinite(value)) return "-";
  char text[400];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// A fan's or a clock's value: a whole number, or as many decimals (up to
// three) as it has.
std::string Whole(double value) {
  std::string text = Fixed3(value);
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

// The unit of a reading of the block's quantities, as the plug-in's kind
// implies it (ASCII, as tbphost's watch writes it).
const char* KindUnit(Quantity quantity) {
  switch (quantity) {
    case Quantity::Temperature:
      return "C";
    case Quantity::Voltage:
      return "V";
    case Quantity::Fan:
      return "RPM";
    default:
      return "MHz";
  }
}

// A listed reading's current, low and high as its quantity is written,
// with its unit unless `unit` is false.
std::string Values(Quantity quantity, const Placement& placement, bool unit = true) {
  const bool whole = quantity == Quantity::Fan || quantity == Quantity::Clock;
  auto value = [&](double number) { return whole ? Whole(number) : Fixed3(number); };
  return value(placement.current) + ' ' + value(placement.low) + ' ' + value(placement.high) +
         (unit ? std::string(" ") + KindUnit(quantity) : std::string());
}

// Why a reading is in no slot, after its values.
std::string NoSlotText(NoSlot reason, sensors::SensorKind kind) {
  switch (reason) {
    case NoSlot::Full:
      return std::string(" (no slot: the ten ") + sensors::KindLetter(kind) + " slots are taken)";
    case NoSlot::Taken:
      return " (its slot holds another reading)";
    case NoSlot::LeftOut:
      return " (left out: the selection says only)";
    case NoSlot::NotShown:
      return " (the running bridge shows it in no slot)";
    case NoSlot::None:
      break;
  }
  return {};
}

}  // namespace

std::string ListingWarnings(const std::vector<tools::Failure>& warnings) {
  std::string text;
  for (const tools::Failure& warning : warnings) text += "# " + warning.Text() + "\n";
  return text;
}

std::string ListingSources(const SourceRound& round, const std::vector<Placement>& placements) {
  if (round.parts.size() < 2) return {};
  std::string text;
  for (const SourcePart& part : round.parts) {
    text += "# source ";
    text += part.name;
    text += part.present
                ? ": there, " + std::to_string(PublishedCount(round.readings, placements, part.name)) +
                      " readings\n"
                : ": not there: " + part.why + "\n";
  }
  return text;
}

namespace {

// A listed reading's line in the selection file's shape, up to its values.
std::string ReadingFields(char kind, const std::string& slot, const std::string& name,
                          const std::string& device, const std::string& label) {
  std::string text(1, kind);
  text += ' ' + Padded(slot, 2) + ' ' + Padded(QuotedField(name), 14) + ' ' +
          Padded(QuotedField(device), 12) + ' ' + Padded(QuotedField(label), 16);
  return text;
}

// The kind an other reading is best shown as: a voltage's two decimals for
// a power, a current or a multiplier, else whole numbers (a clock's).
sensors::SensorKind SuggestedKind(const SourceReading& other) {
  return other.unit == "W" || other.unit == "A" || other.unit == "x" ? sensors::SensorKind::Voltage
                                                                     : sensors::SensorKind::Clock;
}

// Why a listed reading is a comment that no selection line can choose.
constexpr const char* Unchoosable =
    " (the device, label and kind of an earlier reading: no selection line can choose it)";

// What stands after an other reading's value: its unit, else its class.
std::string OtherUnit(const SourceReading& other) {
  return other.unit.empty() ? "(" + other.what + ")" : other.unit;
}

}  // namespace

std::string ListingShownOnly(const Placement& shown, const std::string& device, const std::string& label) {
  return "# " +
         ReadingFields(sensors::KindLetter(shown.kind), std::to_string(shown.slot), shown.name, device,
                       label) +
         " # " + Values(QuantityOf(shown.kind), shown, false) +
         " (the running bridge shows it; this read of its source did not give it)\n";
}

std::string ListingText(const std::vector<SourceReading>& readings, const std::vector<Placement>& placements,
                        bool sourced, const std::vector<NoSlot>& reasons) {
  auto reasonOf = [&](std::size_t i) { return i < reasons.size() ? reasons[i] : NoSlot::None; };
  std::string text = "# KIND SLOT NAME           DEVICE       LABEL            # CURRENT LOW HIGH\n";
  auto deviceOf = [&](const auto& reading) {
    return sourced ? std::string(reading.source) + ":" + reading.device : reading.device;
  };
  // The slots no listed reading takes, per kind, handed out in turn to the
  // other readings' suggested lines.
  std::array<std::array<bool, sensors::SlotsPerKind>, sensors::KindCount> taken{};
  for (const Placement& placement : placements) {
    if (placement.chosen && placement.slot != 0)
      taken[sensors::KindIndex(placement.kind)][placement.slot - 1] = true;
  }
  auto isOther = [&](std::size_t i) { return !IsBlockQuantity(readings[i].quantity); };
  std::vector<bool> othersListed(readings.size(), false);
  // The readings of other quantities of `source`, after that source's
  // readings of the block's: one an any-kind line chose as a line of its
  // own, the others as comments that turn into such a line when their "# "
  // goes.
  auto listOthers = [&](std::string_view source) {
    for (std::size_t o = 0; o < readings.size(); ++o) {
      if (!isOther(o) || othersListed[o] || readings[o].source != source) continue;
      othersListed[o] = true;
      const SourceReading& other = readings[o];
      // The word after any-kind that chooses it among the readings of its
      // device and label; none for one that only repeats an earlier one.
      const std::string word = AnyKindWord(readings, o);
      const std::string anyKind = word.empty() ? " any-kind" : " any-kind " + word;
      if (o < placements.size() && placements[o].chosen) {
        const Placement& placement = placements[o];
        const std::string slot = placement.slot == 0 ? "-" : std::to_string(placement.slot);
        text += placement.slot == 0 || word.empty() ? "# " : "";
        text += ReadingFields(sensors::KindLetter(placement.kind), slot, placement.name, deviceOf(other),
                              other.label) +
                anyKind + " # " + Fixed3(placement.current) + ' ' + Fixed3(placement.low) + ' ' +
                Fixed3(placement.high) + ' ' + OtherUnit(other);
        if (word.empty()) {
          text += Unchoosable;
        } else if (placement.slot == 0) {
          const NoSlot reason = reasonOf(o);
          text += NoSlotText(reason == NoSlot::None ? NoSlot::Taken : reason, placement.kind);
        }
        text += '\n';
        continue;
      }
      const sensors::SensorKind kind = SuggestedKind(other);
      auto& kindTaken = taken[sensors::KindIndex(kind)];
      std::string slot = "-";
      for (std::size_t n = 0; n < kindTaken.size(); ++n) {
        if (kindTaken[n]) continue;
        kindTaken[n] = true;
        slot = std::to_string(n + 1);
        break;
      }
      text += "# " +
              ReadingFields(sensors::KindLetter(kind), slot, BlockName(other.label), deviceOf(other),
                            other.label) +
              anyKind + " # " + Fixed3(other.current) + ' ' + OtherUnit(other) +
              (word.empty()  ? std::string(Unchoosable) + "\n"
               : slot == "-" ? ", not published: give it a slot and remove the \"# \" to publish it\n"
                             : ", not published: remove the \"# \" to publish it\n");
    }
  };
  std::size_t last = readings.size();  // the latest reading listed, of the block's kinds
  for (std::size_t i = 0; i < placements.size() && i < readings.size(); ++i) {
    const Placement& placement = placements[i];
    const SourceReading& reading = readings[i];
    if (isOther(i)) continue;
    if (last != readings.size() && readings[last].source != reading.source) listOthers(readings[last].source);
    last = i;
    // A source is not meant to give one device, label and kind twice; if it
    // does, only the first can stand as a line.
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) {
      repeated = placements[j].slot != 0 && readings[j].quantity == reading.quantity &&
                 readings[j].device == reading.device && readings[j].label == reading.label &&
                 readings[j].source == reading.source;
    }
    const bool commented = placement.slot == 0 || repeated;
    const std::string slot = placement.slot == 0 ? "-" : std::to_string(placement.slot);
    text += commented ? "# " : "";
    // In a slot of another kind, the line that put it there: any-kind and
    // its own kind's letter, which tells it from the device and label's
    // readings of other kinds.
    const sensors::SensorKind ownKind = *BlockKind(reading.quantity);
    text += ReadingFields(sensors::KindLetter(placement.kind), slot, placement.name, deviceOf(reading),
                          reading.label) +
            (placement.kind == ownKind ? "" : std::string(" any-kind ") + sensors::KindLetter(ownKind)) +
            " # " + Values(reading.quantity, placement);
    if (repeated) text += Unchoosable;
    if (!std::isfinite(reading.current)) text += " (no finite value this round)";
    text += NoSlotText(reasonOf(i), placement.kind);
    text += '\n';
  }
  if (last != readings.size()) listOthers(readings[last].source);
  for (std::size_t o = 0; o < readings.size(); ++o) {
    if (isOther(o)) listOthers(readings[o].source);
  }
  return text;
}

}  // namespace mbmbridge
