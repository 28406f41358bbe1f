#include "mbmbridge/sources/aida64/UAida64Source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "mbmbridge/base/USourceFill.h"

namespace mbmbridge {
namespace {

using sensors::SensorKind;

// Whether `tag` stands in `text` at `at`. Compared here, not through
// memcmp (a call into msvcrt.dll on Windows).
bool TagAt(std::string_view text, std::size_t at, std::string_view tag) {
  if (text.size() - at < tag.size()) return false;
  for (std::size_t n = 0; n < tag.size(); ++n) {
    if (text[at + n] != tag[n]) return false;
  }
  return true;
}

// A child element of a value: the text between the first "<name>" in the
// value's element and the first "</name>" after it.
struct Child {
  std::string_view open;
  std::string_view close;
  std::size_t start = std::string_view::npos;  // just past the opening tag
  std::size_t end = std::string_view::npos;    // at the closing tag

  bool Found() const { return end != std::string_view::npos; }
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A finite decimal number with a point, blanks around it allowed; nothing
// else in the text.
std::optional<double> NumberOf(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The unit of a value the block has no kind for: by its class, and for a
// sys value by how its id ends (SCPUUTI a utilisation, SCPUMUL a multiplier).
std::string_view OtherUnit(std::string_view element, std::string_view id) {
  if (element == "pwr") return "W";
  if (element == "curr") return "A";
  if (element == "duty") return "%";
  if (element == "sys" && id.ends_with("UTI")) return "%";
  if (element == "sys" && id.ends_with("MUL")) return "x";
  return {};
}

std::optional<SensorKind> KindOf(std::string_view element, std::string_view id) {
  if (element == "temp") return SensorKind::Temperature;
  if (element == "volt") return SensorKind::Voltage;
  if (element == "fan") return SensorKind::Fan;
  if (element == "sys" && IsAida64ClockId(id)) return SensorKind::Clock;
  return std::nullopt;
}

// Element names are lower-case letters and digits, as AIDA64's are, and
// no longer than this.
constexpr std::size_t MaxNameLength = 16;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsAida64ClockId(std::string_view id) {
  return id.starts_with("SCC-") || id == "SCPUFSB" ||
         (id.size() > 4 && id.front() == 'S' && id.ends_with("CLK"));
}

void ParseAida64(std::span<const std::byte> bytes, SourceRound& round) {
  const char* const chars = reinterpret_cast<const char*>(bytes.data());
  const std::string_view view(chars, bytes.size());
  const std::string_view text = view.substr(0, std::min(fill::FindByte(view, 0, 0), view.size()));

  fill::RoundFiller filler(round);
  // The closing tag of one element, made for the name it has ("</temp>").
  char close[MaxNameLength + 3];
  std::size_t at = 0;
  while (true) {
    const std::size_t open = fill::FindByte(text, at, '<');
    if (open == std::string_view::npos) break;
    // An opening tag: a name of at most MaxNameLength characters, then '>'.
    // Anything else is stepped over one character at a time, never scanned
    // further than that, so that no text costs more than once over.
    std::size_t nameEnd = open + 1;
    while (nameEnd < text.size() && nameEnd - open - 1 <= MaxNameLength && IsNameChar(text[nameEnd])) {
      ++nameEnd;
    }
    const std::size_t nameLength = nameEnd - open - 1;
    if (nameEnd == text.size()) break;  // a tag cut short: the end of the text
    if (text[nameEnd] != '>' || nameLength == 0 || nameLength > MaxNameLength) {
      at = open + 1;
      continue;
    }
    const std::string_view name = text.substr(open + 1, nameLength);
    close[0] = '<';
    close[1] = '/';
    std::memcpy(close + 2, name.data(), name.size());
    close[name.size() + 2] = '>';
    const std::string_view closeTag(close, name.size() + 3);
    const std::size_t contentAt = nameEnd + 1;
    // One pass over the tags of the element: every one starts with '<', so
    // stepping from '<' to '<' finds the first of each child's tags, and the
    // element's closing tag, in the order they stand.
    Child id{"<id>", "</id>"};
    Child label{"<label>", "</label>"};
    Child value{"<value>", "</value>"};
    std::size_t closeAt = std::string_view::npos;
    for (std::size_t lt = fill::FindByte(text, contentAt, '<'); lt != std::string_view::npos;
         lt = fill::FindByte(text, lt + 1, '<')) {
      if (TagAt(text, lt, closeTag)) {
        closeAt = lt;
        break;
      }
      for (Child* child : {&id, &label, &value}) {
        if (child->start == std::string_view::npos) {
          if (TagAt(text, lt, child->open)) child->start = lt + child->open.size();
        } else if (child->end == std::string_view::npos && TagAt(text, lt, child->close)) {
          child->end = lt;
        }
      }
    }
    // Not closed: the text was cut inside this element (the monitor rewrote
    // it while it was copied), so it and whatever follows are left out.
    if (closeAt == std::string_view::npos) break;
    at = closeAt + closeTag.size();
    if (!id.Found() || !value.Found()) continue;
    const auto number = NumberOf(text.substr(value.start, value.end - value.start));
    if (!number) continue;
    const std::string_view idText = text.substr(id.start, id.end - id.start);
    const std::string_view labelText =
        label.Found() ? text.substr(label.start, label.end - label.start) : std::string_view();
    if (const auto kind = KindOf(name, idText)) {
      filler.Next(QuantityOf(*kind), labelText, name, idText, *number);
    } else {
      const std::string_view unit = OtherUnit(name, idText);
      filler.Next(QuantityOfUnit(unit), labelText, name, idText, *number, name, unit);
    }
  }
  filler.Finish();
}

std::optional<std::size_t> Aida64Extent(std::span<const std::byte> view, SourceRound& round) {
  const std::string_view text(reinterpret_cast<const char*>(view.data()),
                              std::min(view.size(), Aida64MaxText));
  const std::size_t nul = fill::FindByte(text, 0, 0);
  if (nul != std::string_view::npos) return nul + 1;
  if (view.size() < Aida64MaxText) return view.size();
  fill::SetAbsent(round, Absence::Malformed,
                  "bad text: no end within its first " + std::to_string(Aida64MaxText) + " bytes");
  return std::nullopt;
}

SourceRound ParseAida64(std::span<const std::byte> bytes) {
  SourceRound round;
  ParseAida64(bytes, round);
  return round;
}

}  // namespace mbmbridge
