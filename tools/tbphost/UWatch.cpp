#include "tbphost/UWatch.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/UOwnedSlotMap.h"
#include "tbphost/ULiveConsole.h"
#include "tbphost/UPluginLibrary.h"
#include "tbphost/UWatchTable.h"

namespace tbphost {
namespace {

constexpr std::string_view Placeholder = "---";

// The unit after each value. ASCII only: a degree sign has different bytes
// in every console code page and in UTF-8, and would break scripts and
// column widths where the encoding is another.
std::string_view UnitOf(char kind) {
  switch (kind) {
    case 'T':
      return "C";
    case 'V':
      return "V";
    case 'F':
      return "RPM";
    default:
      return "MHz";
  }
}

constexpr std::size_t KindWidth = 4;
constexpr std::size_t SlotWidth = 4;
constexpr std::size_t NameWidth = 12;  // the block's name field
constexpr std::size_t NumberWidth = 8;
constexpr std::size_t UnitWidth = 3;
constexpr std::string_view Gap = "  ";

// Bytes a console shows as themselves stay; any other byte becomes \xHH.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text.push_back(c);
    } else {
      static constexpr char Hex[] = "0123456789ABCDEF";
      text.append("\\x").push_back(Hex[byte >> 4]);
      text.push_back(Hex[byte & 0xF]);
    }
  }
  return text;
}

void PadRight(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  if (text.size() < width) line.append(width - text.size(), ' ');
}

void PadLeft(std::string& line, std::string_view text, std::size_t width) {
  if (text.size() < width) line.append(width - text.size(), ' ');
  line.append(text);
}

// A value right-aligned with its unit after it; the placeholder has none.
void AppendValue(std::string& line, const std::string& answer, char kind) {
  PadLeft(line, Printable(answer), NumberWidth);
  line.push_back(' ');
  PadRight(line, answer == Placeholder || answer.empty() ? "" : UnitOf(kind), UnitWidth);
}

void EndLine(std::string& table, std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  table.append(line).push_back('\n');
  line.clear();
}

// "0", or "0.00" with the locale's separator: the plug-in's zero.
bool IsZeroText(std::string_view text) {
  std::size_t digits = 0;
  std::size_t others = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '0') {
      ++digits;
    } else if ((text[i] >= '1' && text[i] <= '9') || i == 0 || i + 1 == text.size() || ++others > 1) {
      // Another digit, or a separator first, last or twice.
      return false;
    }
  }
  return digits > 0;
}

}  // namespace

const char* const NoBlockLine =
    "no sensor block: is the monitor or mbmbridge running in this session? (mbmbridge --list tells why)";

WatchRound ReadWatchRound(const MacroCall& call) {
  WatchRound round;
  for (std::size_t k = 0; k < WatchKinds.size(); ++k) {
    const std::string kind(1, WatchKinds[k]);
    for (int n = 1; n <= SlotsPerKind; ++n) {
      SlotAnswers& slot = round[k * SlotsPerKind + static_cast<std::size_t>(n - 1)];
      const std::string number = std::to_string(n);
      slot.name = call("MBMSENSORNAME", {number, kind});
      slot.current = call("MBMSENSORVAL", {number, kind, "C"});
      slot.low = call("MBMSENSORVAL", {number, kind, "L"});
      slot.high = call("MBMSENSORVAL", {number, kind, "H"});
    }
  }
  return round;
}

SlotSources SlotSourcesOf(const tools::SlotMapContents& contents) {
  SlotSources sources;
  if (!contents.published) return sources;
  for (const tools::SlotMapEntry& entry : contents.entries) {
    if (!entry.filled || entry.key.empty() || entry.kind < 1 || entry.kind > WatchKinds.size()) continue;
    std::string text = entry.source.empty() ? std::string() : entry.source + ": ";
    text += entry.device + " / " + entry.label;
    sources[{WatchKinds[entry.kind - 1u], entry.slot}] = std::move(text);
  }
  return sources;
}

SlotSources WatchSlotSources() {
  // A running bridge keeps its slot map beside the block; with none that
  // its publisher made (a killed bridge's, another program's, or one that
  // stays torn) no slot names its source.
  tools::SlotMapContents contents;
  if (tools::ReadOwnedSlotMap(contents) != tools::OwnedSlotMap::Read) return {};
  return SlotSourcesOf(contents);
}

bool IsEmptySlot(const SlotAnswers& slot) {
  return slot.name.empty() && IsZeroText(slot.current) && IsZeroText(slot.low) && IsZeroText(slot.high);
}

bool RoundHasNoBlock(const WatchRound& round) {
  return std::all_of(round.begin(), round.end(), [](const SlotAnswers& slot) {
    return slot.name == Placeholder && slot.current == Placeholder && slot.low == Placeholder &&
           slot.high == Placeholder;
  });
}

std::string FormatWatchTable(const WatchRound& round, const SlotSources& sources) {
  std::string table;
  if (RoundHasNoBlock(round)) return std::string(NoBlockLine) + "\n";
  std::string line;
  PadRight(line, "kind", KindWidth);
  line.append(Gap);
  PadLeft(line, "slot", SlotWidth);
  line.append(Gap);
  PadRight(line, "name", NameWidth);
  for (const char* title : {"current", "low", "high"}) {
    line.append(Gap);
    PadLeft(line, title, NumberWidth);
    line.append(1 + UnitWidth, ' ');
  }
  if (!sources.empty()) line.append(Gap).append("source");
  EndLine(table, line);

  for (std::size_t k = 0; k < WatchKinds.size(); ++k) {
    const char kind = WatchKinds[k];
    for (int n = 1; n <= SlotsPerKind; ++n) {
      const SlotAnswers& slot = round[k * SlotsPerKind + static_cast<std::size_t>(n - 1)];
      PadRight(line, std::string_view(&kind, 1), KindWidth);
      line.append(Gap);
      PadLeft(line, std::to_string(n), SlotWidth);
      if (!IsEmptySlot(slot)) {
        line.append(Gap);
        PadRight(line, Printable(slot.name), NameWidth);
        for (const std::string* value : {&slot.current, &slot.low, &slot.high}) {
          line.append(Gap);
          AppendValue(line, *value, kind);
        }
        const auto source = sources.find({kind, n});
        if (source != sources.end()) line.append(Gap).append(Printable(source->second));
      }
      EndLine(table, line);
    }
  }
  return table;
}

int RunWatch(const WatchSettings& settings, const MacroCall& call, std::FILE* out) {
  const HostFailure writeFailure{ExitOutputFailed, {"cannot write to standard output"}};
  if (settings.once) {
    const std::string table = WatchTable(call);
    if (std::fwrite(table.data(), 1, table.size(), out) != table.size() || std::fflush(out) != 0) {
      throw writeFailure;
    }
    return 0;
  }
  LiveConsole console(out);
  for (unsigned long long round = 1;; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const std::string frame = "tbphost watch " + settings.plugin + ": every " +
                              std::to_string(settings.everyMs) + " ms, round " + std::to_string(round) +
                              " (q or Ctrl-C ends)\n" + WatchTable(call);
    if (!console.Show(frame)) throw writeFailure;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const int stop = console.WaitForStop(std::max(settings.everyMs - static_cast<long>(spent), 0L));
    if (stop == 'q') return 0;
    if (stop != 0) return stop;
  }
}

}  // namespace tbphost
