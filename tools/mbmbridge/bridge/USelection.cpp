#include "mbmbridge/bridge/USelection.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <tuple>
#include <type_traits>

#include "UConsoleCodePage.h"
#include "common/UAsciiCase.h"
#include "common/ULineFields.h"
#include "mbmbridge/base/USourceText.h"

namespace mbmbridge {
namespace {

using tools::Failure;
using tools::LineField;

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

constexpr const char* LineShape = " (a line is KIND SLOT NAME DEVICE LABEL, or \"only\")";

constexpr std::string_view AnyKindWord = "any-kind";

// What a user who wrote an unquoted name with a '#' in it is told.
constexpr const char* CommentHint =
    "a '#' where a field begins starts a comment; quote a field that holds one (\"CPU #1\")";

// A word that stands where a line's words stand: "unknown word 'onyl' (did
// you mean 'only'?)" when it is near `meant`, else nullopt.
std::optional<std::string> NearWord(std::string_view word, std::string_view meant) {
  if (EditDistance(word, meant) > 2) return std::nullopt;
  return "unknown word '" + std::string(word) + "' (did you mean '" + std::string(meant) + "'?)";
}

// A text as a selection field would be written: bare where a bare word says
// it, else quoted.
std::string FieldText(std::string_view text) {
  bool bare = !text.empty() && text[0] != '#' && text != "-" && text != "*";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    bare = bare && byte > 0x20 && byte != 0x7f && c != '"' && c != '\\';
  }
  return bare ? std::string(text) : QuotedField(text);
}

// A reading as --list names it: DEVICE / LABEL.
template <typename Reading>
std::string ReadingName(const Reading& reading, bool sourced) {
  const std::string device =
      sourced ? std::string(reading.source) + ":" + std::string(reading.device) : std::string(reading.device);
  return FieldText(device) + " / " + FieldText(reading.label);
}

const char* KindNoun(sensors::SensorKind kind) {
  switch (kind) {
    case sensors::SensorKind::Temperature:
      return "a temperature";
    case sensors::SensorKind::Voltage:
      return "a voltage";
    case sensors::SensorKind::Fan:
      return "a fan";
    case sensors::SensorKind::Clock:
      return "a clock";
  }
  return "a reading";
}

// How far a reading is from what a line names: the edit distances of
// device and label added.
template <typename Reading>
std::size_t Distance(const SelectionLine& line, const Reading& reading) {
  std::size_t device = 0;
  const std::string_view named = line.device;
  if (named == "*") {
    device = 0;
  } else if (named.size() > 2 && named.ends_with(":*")) {
    device = EditDistance(named.substr(0, named.size() - 2), reading.source);
  } else {
    device = EditDistance(named, reading.device);
    if (!reading.source.empty()) {
      device = std::min(device, EditDistance(named, std::string(reading.source) + ":" + reading.device));
    }
  }
  return device + EditDistance(line.label, reading.label);
}

// What a line says of the quantity it chooses: its kind letter for a line
// without any-kind (the same as "any-kind T" for a T line), else the word
// after any-kind, "" for none.
std::string Selector(const SelectionLine& line) {
  return line.anyKind ? line.quantity : std::string(1, sensors::KindLetter(line.kind));
}

std::optional<std::size_t> ParseSlot(std::string_view text) {
  std::size_t slot = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), slot);
  if (ec != std::errc() || end != text.data() + text.size() || slot < 1 || slot > sensors::SlotsPerKind) {
    return std::nullopt;
  }
  return slot;
}

// One parsed line: its choice, or none for a blank, comment or "only" line
// (which sets `only`); a failure for a malformed line.
using ParsedLine = tools::Result<std::optional<SelectionLine>>;

ParsedLine ParseLine(std::string_view line, bool& only) {
  using Chosen = std::optional<SelectionLine>;
  if (auto clean = tools::CleanLine(line); !clean) return std::move(clean.failure());
  static constexpr const char* FieldNames[] = {"KIND", "SLOT", "NAME", "DEVICE", "LABEL"};
  LineField fields[5];
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    auto field = tools::NextLineField(line, pos);
    if (!field) return std::move(field.failure());
    if (!*field) {
      if (i == 0) return Chosen();  // blank or comment
      if (i == 1 && !fields[0].quoted && fields[0].raw == "only") {
        only = true;
        return Chosen();
      }
      if (i == 1 && !fields[0].quoted && !tools::ParseKindField(fields[0].raw)) {
        const auto near = NearWord(fields[0].raw, "only");
        return Failure::Because(near ? *near
                                     : "unknown word '" + std::string(fields[0].raw) + "'" + LineShape);
      }
      if (pos < line.size() && line[pos] == '#') {
        return Failure::Because(std::string("missing ") + FieldNames[i] + ": " + CommentHint);
      }
      return Failure::Because(std::string("missing ") + FieldNames[i] + LineShape);
    }
    if (i == 1 && !fields[0].quoted && fields[0].raw == "only") {
      return Failure::Because("\"only\" stands alone on its line");
    }
    fields[i] = **field;
  }
  bool anyKind = false;
  auto extra = tools::NextLineField(line, pos);
  if (!extra) return std::move(extra.failure());
  const bool labelBeforeComment = !*extra && !fields[4].quoted && pos < line.size() && line[pos] == '#';
  if (*extra) {
    const LineField& word = **extra;
    if (!word.quoted && word.raw == AnyKindWord) {
      anyKind = true;
    } else if (const auto near = word.quoted ? std::nullopt : NearWord(word.raw, AnyKindWord)) {
      return Failure::Because(*near);
    } else {
      return Failure::Because("unexpected text after LABEL: \"" + std::string(word.raw) +
                              "\" (quote a label with blanks)");
    }
  }
  std::string quantity;
  if (anyKind) {
    auto word = tools::NextLineField(line, pos);
    if (!word) return std::move(word.failure());
    if (*word) {
      auto text = tools::DecodeField(**word);
      if (!text) return Failure::Because("the word after any-kind: " + text.failure().message);
      if (text->empty()) {
        return Failure::Because(
            "an empty word after any-kind (a kind letter, a unit or a class, as --list writes it)");
      }
      quantity = std::move(*text);
      auto after = tools::NextLineField(line, pos);
      if (!after) return std::move(after.failure());
      if (*after) {
        return Failure::Because("unexpected text after any-kind " + std::string((*word)->raw) + ": \"" +
                                std::string((*after)->raw) + "\"");
      }
    }
  }

  SelectionLine choice;
  choice.labelBeforeComment = labelBeforeComment;
  choice.anyKind = anyKind;
  choice.quantity = std::move(quantity);
  const auto kind = fields[0].quoted ? std::nullopt : tools::ParseKindField(fields[0].raw);
  if (!kind) {
    return Failure::Because("unknown kind " + std::string(fields[0].raw) + " (T, V, F or C)" + LineShape);
  }
  choice.kind = *kind;
  const auto slot = fields[1].quoted ? std::nullopt : ParseSlot(fields[1].raw);
  if (!slot) return Failure::Because("bad slot " + std::string(fields[1].raw) + " (1 to 10)");
  choice.slot = *slot;
  std::string texts[3];
  for (std::size_t i = 2; i < 5; ++i) {
    auto text = tools::DecodeField(fields[i]);
    if (!text) return Failure::Because(std::string(FieldNames[i]) + ": " + text.failure().message);
    texts[i - 2] = std::move(*text);
  }
  if (!fields[2].quoted && texts[0] == "-") {
    choice.name.reset();
  } else if (texts[0].size() > sensors::NameFieldSize) {
    return Failure::Because("NAME is " + std::to_string(texts[0].size()) + " bytes long; at most " +
                            std::to_string(sensors::NameFieldSize) +
                            " fit (\"-\" takes the label cut to 12)");
  } else {
    choice.name = std::move(texts[0]);
  }
  choice.device = std::move(texts[1]);
  choice.label = std::move(texts[2]);
  return Chosen(std::move(choice));
}

}  // namespace

namespace {

// UTF-16 code units as UTF-8. Fails, at its line, for a lone surrogate.
tools::Result<std::string> Utf16ToUtf8(std::u16string_view units) {
  std::string text;
  text.reserve(units.size() + units.size() / 2);
  std::size_t line = 1;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDFFF) {
      if (code > 0xDBFF || i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return Failure::AtLine(line, "with a lone surrogate: save the file as UTF-8");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00u);
    }
    if (code == '\n') ++line;
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (code >> 18)));
      text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

// Well-formed UTF-8 with at least one byte outside ASCII.
bool IsUtf8BeyondAscii(std::string_view text) {
  bool beyond = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    beyond = beyond || length > 1;
    at += length;
  }
  return beyond;
}

}  // namespace

tools::Result<std::string> SelectionFileText(std::string bytes) {
  const bool little = bytes.starts_with("\xFF\xFE");
  if (!little && !bytes.starts_with("\xFE\xFF")) {
    if (bytes.find('\0') != std::string::npos) {
      return Failure::Because("holds NUL bytes (UTF-16 without a byte order mark?): save the file as UTF-8");
    }
    return bytes;
  }
  const char* const encoding = little ? "UTF-16 LE" : "UTF-16 BE";
  if (bytes.size() % 2 != 0) {
    return Failure::Because(std::string(encoding) + " cut inside a character: save the file as UTF-8");
  }
  // The units after the byte order mark.
  std::u16string units(bytes.size() / 2 - 1, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i + 2]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 3]);
    units[i] = static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
  }
  std::string().swap(bytes);
  if (auto output = ConsoleCodePageBytes(units); output && IsUtf8BeyondAscii(*output)) return *output;
  auto text = Utf16ToUtf8(units);
  if (!text) text.failure().message.insert(0, std::string(encoding) + " ");
  return text;
}

tools::Result<Selection> ParseSelection(std::string_view text) {
  Selection selection;
  // Editors on Windows may start a UTF-8 file with a byte order mark.
  if (text.starts_with(Utf8Bom)) text.remove_prefix(Utf8Bom.size());
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::string_view line = tools::TakeLine(text);

    ParsedLine parsed = ParseLine(line, selection.only);
    if (!parsed) return Failure::AtLine(lineNumber, std::move(parsed.failure().message));
    std::optional<SelectionLine>& chosen = *parsed;
    if (!chosen) continue;
    chosen->line = lineNumber;
    for (const SelectionLine& earlier : selection.lines) {
      if (earlier.kind == chosen->kind && earlier.slot == chosen->slot) {
        return Failure::AtLine(lineNumber, std::string("slot ") + sensors::KindLetter(chosen->kind) + " " +
                                               std::to_string(chosen->slot) + " is chosen already on line " +
                                               std::to_string(earlier.line));
      }
      // Lines may name one device and label for readings of several
      // quantities (a temperature, a clock, a load), each line another.
      if (earlier.device == chosen->device && earlier.label == chosen->label &&
          Selector(earlier) == Selector(*chosen)) {
        return Failure::AtLine(lineNumber,
                               "this reading is chosen already on line " + std::to_string(earlier.line));
      }
    }
    selection.lines.push_back(std::move(*chosen));
  }
  return selection;
}

int DeviceCloseness(std::string_view named, std::string_view device, std::string_view source) {
  // SOURCE: in any case, as on the command line. The source of one machine
  // of several ("lhm@desk") is also named by its row alone ("lhm:"), as the
  // file of a bridge of one such source names it: that device (or any) on
  // any of them, no closer than a device named without a source.
  const std::string_view row = source.substr(0, source.find('@'));
  for (const std::string_view prefix : {source, row}) {
    if (prefix.empty() || named.size() <= prefix.size() || named[prefix.size()] != ':' ||
        !tools::StartsWithAsciiLetters(named, prefix)) {
      continue;
    }
    const std::string_view rest = named.substr(prefix.size() + 1);
    const bool whole = prefix.size() == source.size();
    if (rest == device) return whole ? 4 : 3;
    if (rest == "*") return 2;
  }
  if (named == device) return 3;
  return named == "*" ? 1 : 0;
}

const SelectionLine* FindSelection(const Selection& selection, std::string_view label,
                                   std::string_view device, std::string_view source) {
  const SelectionLine* best = nullptr;
  int bestCloseness = 0;
  for (const SelectionLine& line : selection.lines) {
    if (line.label != label) continue;
    const int lineCloseness = DeviceCloseness(line.device, device, source);
    if (lineCloseness > bestCloseness) {
      best = &line;
      bestCloseness = lineCloseness;
    }
  }
  return best;
}

namespace {

// A reading of a round as the lines see it: where it is and what it
// measures.
struct Item {
  std::string_view source, device, label;
  bool other = false;                                           // of a quantity the block has no kind for
  sensors::SensorKind kind = sensors::SensorKind::Temperature;  // when !other
  std::string_view unit, what;                                  // when other
};

Item ItemOf(const SourceReading& reading) {
  const auto kind = BlockKind(reading.quantity);
  return {
      reading.source, reading.device, reading.label, !kind, kind.value_or(sensors::SensorKind::Temperature),
      reading.unit,   reading.what};
}

// The indices of the readings of the block's quantities in order, then
// those of the others: the order in which the lines see them, so that a
// choice among them names the block's kinds first.
std::vector<std::size_t> BlockFirst(const std::vector<SourceReading>& readings) {
  std::vector<std::size_t> order;
  order.reserve(readings.size());
  for (const bool block : {true, false}) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
      if (IsBlockQuantity(readings[i].quantity) == block) order.push_back(i);
    }
  }
  return order;
}

bool SameLettersAnyCase(std::string_view a, std::string_view b) {
  return tools::SameAsciiLetters(a, b);
}

bool SameQuantity(const Item& a, const Item& b) {
  if (a.other != b.other) return false;
  return a.other ? a.unit == b.unit && SameLettersAnyCase(a.what, b.what) : a.kind == b.kind;
}

// The kind a word after any-kind names: T, V, F or C, upper case.
std::optional<sensors::SensorKind> KindOfWord(std::string_view word) {
  if (word.size() != 1) return std::nullopt;
  return sensors::KindFromLetter(word[0]);
}

// A kind letter chooses the reading of that kind; any other word an other
// reading of that unit, or of that class in any case.
bool WordChooses(std::string_view word, const Item& item) {
  if (const auto kind = KindOfWord(word)) return !item.other && item.kind == *kind;
  return item.other && (word == item.unit || (!item.what.empty() && SameLettersAnyCase(word, item.what)));
}

// The item indices of a round grouped by their source, device and label.
struct Places {
  std::vector<std::size_t> order;
  std::vector<std::size_t> starts;   // place p is order[starts[p], starts[p + 1])
  std::vector<std::size_t> placeOf;  // per item

  std::span<const std::size_t> Place(std::size_t p) const {
    return std::span<const std::size_t>(order).subspan(starts[p], starts[p + 1] - starts[p]);
  }
  std::size_t Count() const { return starts.size() - 1; }
};

Places GroupPlaces(const std::vector<Item>& items) {
  Places places;
  places.order.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) places.order[i] = i;
  auto key = [&](std::size_t i) { return std::tie(items[i].source, items[i].device, items[i].label); };
  std::stable_sort(places.order.begin(), places.order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  places.placeOf.resize(items.size());
  for (std::size_t n = 0; n < places.order.size(); ++n) {
    if (n == 0 || key(places.order[n]) != key(places.order[n - 1])) places.starts.push_back(n);
    places.placeOf[places.order[n]] = places.starts.size() - 1;
  }
  places.starts.push_back(places.order.size());
  return places;
}

// One item of each quantity among those of `place` that `keep` keeps, in
// source order.
template <typename Keep>
std::vector<std::size_t> Quantities(const std::vector<Item>& items, std::span<const std::size_t> place,
                                    Keep keep) {
  std::vector<std::size_t> quantities;
  for (const std::size_t i : place) {
    if (!keep(i)) continue;
    const bool known = std::any_of(quantities.begin(), quantities.end(),
                                   [&](std::size_t q) { return SameQuantity(items[q], items[i]); });
    if (!known) quantities.push_back(i);
  }
  std::sort(quantities.begin(), quantities.end());
  return quantities;
}

// The word after any-kind that chooses the quantity of items[chosen] alone
// among `place`: its kind letter, else its unit, else its class; empty when
// none does.
std::string WordFor(const std::vector<Item>& items, std::span<const std::size_t> place, std::size_t chosen) {
  const Item& item = items[chosen];
  auto alone = [&](std::string_view word) {
    if (word.empty() || !WordChooses(word, item)) return false;
    return std::none_of(place.begin(), place.end(), [&](std::size_t i) {
      return WordChooses(word, items[i]) && !SameQuantity(items[i], item);
    });
  };
  if (!item.other) return std::string(1, sensors::KindLetter(item.kind));
  if (alone(item.unit)) return std::string(item.unit);
  if (alone(item.what)) return std::string(item.what);
  return {};
}

std::string Noun(const Item& item) {
  if (!item.other) return KindNoun(item.kind);
  return item.unit.empty() ? "a reading of the class \"" + std::string(item.what) + "\""
                           : "a reading in " + std::string(item.unit);
}

// "any-kind V (a voltage), any-kind C (a clock) or any-kind % (a reading in %)".
std::string ChoiceList(const std::vector<Item>& items, std::span<const std::size_t> place,
                       const std::vector<std::size_t>& quantities) {
  std::string text;
  for (std::size_t n = 0; n < quantities.size(); ++n) {
    const Item& item = items[quantities[n]];
    std::string word = WordFor(items, place, quantities[n]);
    if (word.empty()) word = item.unit.empty() ? item.what : item.unit;
    if (n > 0) text += n + 1 == quantities.size() ? " or " : ", ";
    text += "any-kind " + FieldText(word) + " (" + Noun(item) + ")";
  }
  return text;
}

// What a line makes of the readings of one place.
enum class Outcome {
  Chooses,       // the quantity of `chosen`
  NothingLeft,   // any-kind alone, and other lines choose every reading there
  NoKind,        // no reading of the line's kind
  NoWord,        // none the word after any-kind names
  SeveralWords,  // the word names several quantities
  Several,       // any-kind alone among several quantities
};

// `named`: per item, the line that names its quantity (by KIND or word),
// whose readings any-kind alone leaves alone. `quantities` gets the ones
// that concern the outcome: all of the place's, those the word names, or
// those any-kind alone chooses among.
Outcome Decide(const SelectionLine& line, const std::vector<Item>& items, std::span<const std::size_t> place,
               const std::vector<const SelectionLine*>& named, std::vector<std::size_t>& quantities,
               std::size_t& chosen) {
  auto all = [](std::size_t) { return true; };
  if (!line.anyKind || !line.quantity.empty()) {
    quantities = Quantities(items, place, [&](std::size_t i) {
      return line.anyKind ? WordChooses(line.quantity, items[i])
                          : !items[i].other && items[i].kind == line.kind;
    });
    if (quantities.size() == 1) {
      chosen = quantities[0];
      return Outcome::Chooses;
    }
    if (!quantities.empty()) return Outcome::SeveralWords;
    quantities = Quantities(items, place, all);
    return line.anyKind ? Outcome::NoWord : Outcome::NoKind;
  }
  quantities = Quantities(items, place, [&](std::size_t i) { return named[i] == nullptr; });
  if (quantities.empty()) return Outcome::NothingLeft;
  if (quantities.size() == 1) {
    chosen = quantities[0];
    return Outcome::Chooses;
  }
  // Of several, the one the block has no kind for, where there is one such
  // and none of the line's own kind.
  const bool ownKind = std::any_of(quantities.begin(), quantities.end(), [&](std::size_t i) {
    return !items[i].other && items[i].kind == line.kind;
  });
  const auto others =
      std::count_if(quantities.begin(), quantities.end(), [&](std::size_t i) { return items[i].other; });
  if (!ownKind && others == 1) {
    chosen =
        *std::find_if(quantities.begin(), quantities.end(), [&](std::size_t i) { return items[i].other; });
    return Outcome::Chooses;
  }
  return Outcome::Several;
}

std::string MistakeText(Outcome outcome, const SelectionLine& line, const std::vector<Item>& items,
                        std::span<const std::size_t> place, const std::vector<std::size_t>& quantities,
                        bool sourced) {
  const std::string name = ReadingName(items[place[0]], sourced);
  const std::string choices = ChoiceList(items, place, quantities);
  switch (outcome) {
    case Outcome::NoKind:
      if (quantities.size() == 1) {
        return name + " is " + Noun(items[quantities[0]]) + ", not " + KindNoun(line.kind) +
               "; end the line with any-kind to want it";
      }
      return name + " has no " + std::string(KindNoun(line.kind)).substr(2) +
             "; choose one of its readings with " + choices;
    case Outcome::NoWord:
      return name + " has no reading any-kind " + FieldText(line.quantity) + " chooses; choose one with " +
             choices;
    case Outcome::SeveralWords:
      return "any-kind " + FieldText(line.quantity) + " chooses several readings of " + name +
             "; choose one with " + choices;
    case Outcome::Several:
      return name + " has several readings any-kind alone cannot choose among; choose one with " + choices;
    case Outcome::Chooses:
    case Outcome::NothingLeft:
      break;
  }
  return {};
}

// The lines in file order, sorted by their labels, for the lines of a label.
std::vector<const SelectionLine*> LinesByLabel(const Selection& selection) {
  std::vector<const SelectionLine*> lines;
  for (const SelectionLine& line : selection.lines) lines.push_back(&line);
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SelectionLine* a, const SelectionLine* b) { return a->label < b->label; });
  return lines;
}

std::span<const SelectionLine* const> LinesOf(const std::vector<const SelectionLine*>& byLabel,
                                              std::string_view label) {
  const auto [first, last] =
      std::equal_range(byLabel.begin(), byLabel.end(), label, [](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::string_view>) {
          return a < std::string_view(b->label);
        } else {
          return std::string_view(a->label) < b;
        }
      });
  return {first, last};
}

}  // namespace

SelectionChoice ChooseReadings(const Selection& selection, const std::vector<SourceReading>& readings,
                               bool sourced) {
  SelectionChoice choice;
  choice.lines.assign(readings.size(), nullptr);
  if (selection.lines.empty()) return choice;

  // The items: the readings of the block's quantities, then the others.
  const std::vector<std::size_t> order = BlockFirst(readings);
  std::vector<Item> items;
  items.reserve(readings.size());
  for (const std::size_t i : order) items.push_back(ItemOf(readings[i]));
  const Places places = GroupPlaces(items);
  const std::vector<const SelectionLine*> byLabel = LinesByLabel(selection);

  // First the lines that name the quantity, then any-kind alone for the
  // readings none of those chooses; the closest line of each pass.
  std::vector<const SelectionLine*> chosen(items.size(), nullptr);
  std::vector<std::size_t> quantities;
  for (const bool alone : {false, true}) {
    const std::vector<const SelectionLine*> named = chosen;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (chosen[i] != nullptr) continue;
      const Item& item = items[i];
      int bestCloseness = 0;
      for (const SelectionLine* line : LinesOf(byLabel, item.label)) {
        if ((line->anyKind && line->quantity.empty()) != alone) continue;
        const int closeness = DeviceCloseness(line->device, item.device, item.source);
        if (closeness <= bestCloseness) continue;
        std::size_t pick = 0;
        const Outcome outcome =
            Decide(*line, items, places.Place(places.placeOf[i]), named, quantities, pick);
        if (outcome != Outcome::Chooses || !SameQuantity(items[pick], item)) continue;
        chosen[i] = line;
        bestCloseness = closeness;
      }
    }
  }

  // A line that chooses nothing where its device and label name readings.
  std::vector<bool> chooses(selection.lines.size(), false);
  for (const SelectionLine* line : chosen) {
    if (line != nullptr) chooses[static_cast<std::size_t>(line - selection.lines.data())] = true;
  }
  const std::vector<const SelectionLine*> named = [&] {
    std::vector<const SelectionLine*> lines = chosen;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (lines[i] != nullptr && lines[i]->anyKind && lines[i]->quantity.empty()) lines[i] = nullptr;
    }
    return lines;
  }();
  for (std::size_t n = 0; n < selection.lines.size(); ++n) {
    if (chooses[n]) continue;
    const SelectionLine& line = selection.lines[n];
    std::optional<std::string> mistake;
    bool fine = false;
    for (std::size_t p = 0; p < places.Count() && !fine; ++p) {
      const std::span<const std::size_t> place = places.Place(p);
      const Item& item = items[place[0]];
      if (item.label != line.label || DeviceCloseness(line.device, item.device, item.source) == 0) continue;
      std::size_t pick = 0;
      const Outcome outcome = Decide(line, items, place, named, quantities, pick);
      fine = outcome == Outcome::Chooses || outcome == Outcome::NothingLeft;
      if (!fine && !mistake) mistake = MistakeText(outcome, line, items, place, quantities, sourced);
    }
    if (!fine && mistake) choice.mistakes.push_back(tools::Failure::AtLine(line.line, std::move(*mistake)));
  }

  for (std::size_t n = 0; n < order.size(); ++n) choice.lines[order[n]] = chosen[n];
  return choice;
}

std::string AnyKindWord(const std::vector<SourceReading>& readings, std::size_t index) {
  std::vector<Item> items;
  std::vector<std::size_t> place;
  std::size_t at = 0;
  const SourceReading& it = readings[index];
  for (std::size_t o = 0; o < readings.size(); ++o) {
    const SourceReading& other = readings[o];
    if (IsBlockQuantity(other.quantity)) continue;
    if (other.source != it.source || other.device != it.device || other.label != it.label) continue;
    if (o == index) at = items.size();
    place.push_back(items.size());
    items.push_back(ItemOf(other));
  }
  // An earlier one of the same quantity takes whatever word chooses this one.
  for (std::size_t n = 0; n < at; ++n) {
    if (SameQuantity(items[n], items[at])) return {};
  }
  const std::string word = WordFor(items, place, at);
  return word.empty() ? word : FieldText(word);
}

tools::Result<std::vector<tools::Failure>> CheckSelection(const Selection& selection,
                                                          const std::vector<SourceReading>& readings,
                                                          bool sourced) {
  SelectionChoice choice = ChooseReadings(selection, readings, sourced);
  if (!choice.mistakes.empty()) return std::move(choice.mistakes.front());

  auto names = [](const SelectionLine& line, const auto& reading) {
    return reading.label == line.label && DeviceCloseness(line.device, reading.device, reading.source) != 0;
  };
  std::vector<tools::Failure> warnings;
  for (const SelectionLine& line : selection.lines) {
    const bool matched = std::any_of(readings.begin(), readings.end(),
                                     [&](const auto& reading) { return names(line, reading); });
    if (matched) continue;
    // The nearest readings, each name once, the earlier in source order first
    // among equally near ones.
    // Near enough to be a misspelling: a third of what the line names wrong
    // at most (two bytes for short names).
    const std::size_t named = (line.device == "*" ? 0 : line.device.size()) + line.label.size();
    const std::size_t farthest = std::max<std::size_t>(2, named / 3);
    std::vector<std::pair<std::size_t, std::string>> nearest;
    auto consider = [&](const auto& reading) {
      const std::size_t distance = Distance(line, reading);
      if (distance > farthest) return;
      std::string name = ReadingName(reading, sourced);
      const auto same =
          std::find_if(nearest.begin(), nearest.end(), [&](const auto& n) { return n.second == name; });
      if (same == nearest.end()) {
        nearest.emplace_back(distance, std::move(name));
      } else {
        same->first = std::min(same->first, distance);
      }
    };
    for (const std::size_t i : BlockFirst(readings)) consider(readings[i]);
    std::stable_sort(nearest.begin(), nearest.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string message = "no reading " + QuotedField(line.device) + " / " + QuotedField(line.label) + " now";
    for (std::size_t i = 0; i < nearest.size() && i < 3; ++i) {
      message += (i == 0 ? "; nearest: " : ", ") + nearest[i].second;
    }
    // A label cut at a '#' the user meant as part of it ("Core #0").
    if (line.labelBeforeComment) {
      const std::string cut = line.label + " #";
      const auto meant = std::find_if(readings.begin(), readings.end(),
                                      [&](const auto& reading) { return reading.label.starts_with(cut); });
      if (meant != readings.end()) {
        message +=
            "; a '#' where a field begins starts a comment: quote the label, " + QuotedField(meant->label);
      }
    }
    warnings.push_back(tools::Failure::AtLine(line.line, std::move(message)));
  }
  return warnings;
}

std::string QuotedField(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows of the classic table, the one before the previous kept for swaps.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

}  // namespace mbmbridge
