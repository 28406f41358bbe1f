#include "mbmbridge/bridge/UShortName.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "sensors/UTypes.h"

namespace mbmbridge {
namespace {

constexpr std::size_t Room = sensors::NameFieldSize;

struct Abbreviation {
  std::string_view word;  // matched whole, in any case
  std::string_view shorter;
};

// The words monitors' labels spend most of their bytes on.
constexpr Abbreviation Abbreviations[] = {
    {"Temperature", "Temp"}, {"Temperatures", "Temps"}, {"Package", "Pkg"},     {"Processor", "CPU"},
    {"Voltage", "V"},        {"Clock", "Clk"},          {"Frequency", "Freq"},  {"Memory", "Mem"},
    {"Average", "Avg"},      {"Maximum", "Max"},        {"Minimum", "Min"},     {"Effective", "Eff"},
    {"Junction", "Junc"},    {"Distance", "Dist"},      {"Multiplier", "Mult"}, {"Power", "Pwr"},
    {"System", "Sys"},       {"Utilization", "Util"},   {"Graphics", "GFX"},    {"Tachometer", "Tach"},
    {"Critical", "Crit"},    {"Warning", "Warn"},
};

// Words that say no more than the slot's kind does, per block quantity.
constexpr std::string_view TemperatureWords[] = {"Temp", "Temps"};
constexpr std::string_view VoltageWords[] = {"V", "Volt", "Volts"};
constexpr std::string_view FanWords[] = {"Speed", "RPM"};
constexpr std::string_view ClockWords[] = {"Clk", "Freq", "MHz"};

// Words that carry little beside the others.
constexpr std::string_view SmallWords[] = {"to", "of", "the", "and", "on", "at", "-", "/", "|", ":"};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

template <std::size_t N>
bool OneOf(std::string_view word, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return SameWord(w, word); });
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool HasDigit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), IsDigit);
}

// "3" or "#3": a number that belongs to the word before it.
bool IsNumberWord(std::string_view word) {
  if (!word.empty() && word.front() == '#') word.remove_prefix(1);
  return !word.empty() && std::all_of(word.begin(), word.end(), IsDigit);
}

using Words = std::vector<std::string>;

std::size_t Length(const Words& words) {
  std::size_t length = words.empty() ? 0 : words.size() - 1;
  for (const std::string& word : words) length += word.size();
  return length;
}

bool Fits(const Words& words) {
  return Length(words) <= Room;
}

std::string Joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  return text;
}

Words Split(std::string_view label) {
  Words words;
  std::size_t at = 0;
  while (at < label.size()) {
    const std::size_t start = label.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(label.find_first_of(" \t", start), label.size());
    words.emplace_back(label.substr(start, end - start));
    at = end;
  }
  return words;
}

// The word's abbreviation, brackets and a trailing comma or colon kept
// around it; a word written in lower case gets it in lower case.
void Abbreviate(std::string& word) {
  const std::size_t start = word.find_first_not_of("([");
  if (start == std::string::npos) return;
  std::size_t end = word.size();
  while (end > start &&
         (word[end - 1] == ')' || word[end - 1] == ']' || word[end - 1] == ',' || word[end - 1] == ':')) {
    --end;
  }
  const std::string_view core(word.data() + start, end - start);
  for (const Abbreviation& abbreviation : Abbreviations) {
    if (!SameWord(core, abbreviation.word)) continue;
    std::string shorter(abbreviation.shorter);
    const bool acronym =
        std::all_of(shorter.begin(), shorter.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!acronym && shorter.size() > 1 && core.front() >= 'a' && core.front() <= 'z')
      shorter[0] = Lower(shorter[0]);
    word.replace(start, end - start, shorter);
    return;
  }
}

bool IsKindWord(std::string_view word, Quantity quantity) {
  switch (quantity) {
    case Quantity::Temperature:
      return OneOf(word, TemperatureWords);
    case Quantity::Voltage:
      return OneOf(word, VoltageWords);
    case Quantity::Fan:
      return OneOf(word, FanWords);
    case Quantity::Clock:
      return OneOf(word, ClockWords);
    default:
      return false;
  }
}

// Removes the words `drop` says, from the one at `first` on, while the name
// is too long and more than `keep` words are left; the last word stays.
template <typename Drop>
void DropWhileLong(Words& words, Drop drop, std::size_t first, std::size_t keep) {
  for (std::size_t i = first; !Fits(words) && words.size() > keep && i + 1 < words.size();) {
    if (drop(words[i])) {
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// The first `room` bytes of `text` or fewer, cut at a UTF-8 character's
// start, with no blank at the end.
std::string CutAt(std::string_view text, std::size_t room) {
  std::size_t length = std::min(text.size(), room);
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  return std::string(text.substr(0, length));
}

// `name` with " #N", or "#N" where that fits better, in 12 bytes.
std::string Numbered(std::string_view name, std::size_t number) {
  std::string mark(1, '#');
  mark.append(std::to_string(number));
  const bool blank = name.size() + 1 + mark.size() <= Room;
  std::string numbered = CutAt(name, Room - mark.size() - (blank ? 1 : 0));
  if (blank) numbered.push_back(' ');
  return numbered + mark;
}

// The label with " #N", shortened as a label is, where that keeps as many
// words as `name` has; else `name` cut to make room for the number.
std::string NumberedName(const SourceReading& reading, std::string_view name, std::size_t number) {
  std::string label = reading.label;
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
  std::string mark(" #");
  mark.append(std::to_string(number));
  std::string shortened = ShortName(label + mark, reading.quantity);
  const std::string digits = mark.substr(2);
  if (shortened.size() > digits.size() && shortened.ends_with(digits) &&
      !IsDigit(shortened[shortened.size() - digits.size() - 1]) &&
      Split(shortened).size() > Split(name).size()) {
    return shortened;
  }
  return Numbered(name, number);
}

// The device's own number, as a later chip of one name has ("nvme#2"); 0
// for none.
std::size_t DeviceNumber(std::string_view device) {
  const std::size_t mark = device.rfind('#');
  if (mark == std::string_view::npos || mark + 1 == device.size() || device.size() - mark > 4) return 0;
  std::size_t number = 0;
  for (const char c : device.substr(mark + 1)) {
    if (!IsDigit(c)) return 0;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return number;
}

const std::string* UsersName(const SelectionChoice& choice, std::size_t i) {
  if (i >= choice.lines.size() || choice.lines[i] == nullptr || !choice.lines[i]->name) return nullptr;
  return &*choice.lines[i]->name;
}

}  // namespace

std::string ShortName(std::string_view label, Quantity quantity) {
  if (label.size() <= Room) return std::string(label);
  Words words = Split(label);
  if (words.empty()) return std::string(label.substr(0, Room));  // blanks only: as they are
  for (std::string& word : words) Abbreviate(word);
  if (Fits(words)) return Joined(words);

  // The word for what the slot's kind says already, the last one too,
  // unless it is the only one.
  if (IsBlockQuantity(quantity)) {
    for (std::size_t i = 0; !Fits(words) && words.size() > 1 && i < words.size();) {
      if (IsKindWord(words[i], quantity)) {
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  if (Fits(words)) return Joined(words);

  // Numbers to the word they count: "Core 3" and "CPU #0" take no blank.
  for (std::size_t i = 1; i < words.size();) {
    if (IsNumberWord(words[i]) && !IsNumberWord(words[i - 1])) {
      words[i - 1] += words[i].front() == '#' ? words[i].substr(1) : words[i];
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (Fits(words)) return Joined(words);

  DropWhileLong(
      words, [](const std::string& word) { return OneOf(word, SmallWords); }, 0, 1);
  if (!Fits(words)) {
    for (std::string& word : words) {
      std::erase_if(word, [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; });
    }
    std::erase_if(words, [](const std::string& word) { return word.empty(); });
  }
  // Words without a digit between the first and the last (the first names
  // the part, the last and the numbers tell the reading apart), then the
  // first, then any from the left; two words stay, which a cut shortens.
  auto plain = [](const std::string& word) { return !HasDigit(word); };
  DropWhileLong(words, plain, 1, 2);
  DropWhileLong(words, plain, 0, 2);
  DropWhileLong(
      words, [](const std::string&) { return true; }, 0, 2);
  // Two words still too long: the first is cut, a short last one stays.
  if (!Fits(words) && words.size() == 2 && words[1].size() <= 8) {
    const std::string first = CutAt(words[0], Room - 1 - words[1].size());
    if (!first.empty()) return first + " " + words[1];
  }
  return CutAt(Joined(words), Room);
}

std::vector<std::string> ReadingNames(const std::vector<SourceReading>& readings,
                                      const SelectionChoice& choice) {
  return ReadingNames(readings, choice, {});
}

std::vector<std::string> ReadingNames(const std::vector<SourceReading>& readings,
                                      const SelectionChoice& choice, std::span<const std::uint64_t> since) {
  std::vector<std::string> names(readings.size());
  for (std::size_t i = 0; i < readings.size(); ++i)
    names[i] = ShortName(readings[i].label, readings[i].quantity);

  // The readings by source and quantity, each group in the order of
  // `since`, then in source order.
  std::vector<std::size_t> order(readings.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto group = [&](std::size_t i) { return std::make_pair(readings[i].source, readings[i].quantity); };
  auto rank = [&](std::size_t i) { return i < since.size() ? since[i] : std::uint64_t{0}; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (group(a) != group(b)) return group(a) < group(b);
    return rank(a) < rank(b);
  });

  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && group(order[end]) == group(order[begin])) ++end;
    // Most groups have no name twice and no name of the user's: nothing to do.
    std::vector<std::string_view> seen;
    bool users = false;
    for (std::size_t at = begin; at < end; ++at) {
      users = users || UsersName(choice, order[at]) != nullptr;
      seen.push_back(names[order[at]]);
    }
    std::sort(seen.begin(), seen.end());
    if (!users && std::adjacent_find(seen.begin(), seen.end()) == seen.end()) {
      begin = end;
      continue;
    }
    // Every name of the group is taken, so that a numbered one meets none
    // of them; the user's names stand for their readings.
    std::unordered_set<std::string> taken;
    std::unordered_set<std::string> usersNames;
    for (std::size_t at = begin; at < end; ++at) {
      const std::size_t i = order[at];
      if (const std::string* name = UsersName(choice, i)) {
        taken.insert(*name);
        usersNames.insert(*name);
      } else {
        taken.insert(names[i]);
      }
    }
    // The readings whose name came before (or is the user's), each with the
    // number it would like: its device's own first, then the count so far.
    std::unordered_map<std::string, std::size_t> counts;
    std::vector<std::pair<std::size_t, std::size_t>> numbering;  // reading, number
    for (std::size_t at = begin; at < end; ++at) {
      const std::size_t i = order[at];
      if (UsersName(choice, i) != nullptr) continue;
      const std::size_t count = ++counts[names[i]];
      if (count == 1 && !usersNames.contains(names[i])) continue;
      const std::size_t own = DeviceNumber(readings[i].device);
      numbering.emplace_back(i, own >= 2 ? own : std::max<std::size_t>(count, 2));
    }
    std::stable_partition(numbering.begin(), numbering.end(),
                          [&](const auto& entry) { return DeviceNumber(readings[entry.first].device) >= 2; });
    for (auto [i, number] : numbering) {
      std::string numbered = NumberedName(readings[i], names[i], number);
      while (taken.contains(numbered)) {
        numbered = Numbered(names[i], number);
        if (taken.contains(numbered)) numbered = NumberedName(readings[i], names[i], ++number);
      }
      taken.insert(numbered);
      names[i] = std::move(numbered);
    }
    begin = end;
  }
  return names;
}

}  // namespace mbmbridge
