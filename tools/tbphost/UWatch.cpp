#include "tbphost/UWatch.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>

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
constexpr std::size_t OwnUnitWidth = 4;  // "unit", "RPM", "FPS"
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
    sources[{WatchKinds[entry.kind - 1u], entry.slot}] = {std::move(text), entry.unit};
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

namespace {

// The optional columns of a table: the source of each slot's reading (a
// bridge's map), and the own unit of a reading in another kind's slot.
struct Columns {
  bool unit = false;
  bool source = false;
};

const SlotAnswers& SlotOf(const WatchRound& round, std::size_t k, int n) {
  return round[k * SlotsPerKind + static_cast<std::size_t>(n - 1)];
}

Columns ColumnsOf(const WatchRound& round, const SlotSources& sources) {
  Columns columns;
  columns.source = !sources.empty();
  for (std::size_t k = 0; k < WatchKinds.size(); ++k) {
    for (int n = 1; n <= SlotsPerKind; ++n) {
      const auto source = sources.find({WatchKinds[k], n});
      if (source != sources.end() && !source->second.unit.empty() && !IsEmptySlot(SlotOf(round, k, n))) {
        columns.unit = true;
      }
    }
  }
  return columns;
}

std::string HeaderLine(const Columns& columns) {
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
  if (columns.unit) PadRight(line.append(Gap), "unit", OwnUnitWidth);
  if (columns.source) line.append(Gap).append("source");
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// One slot's row, no blank at its end: its kind and number only when the
// monitor leaves it empty.
std::string SlotLine(const WatchRound& round, const SlotSources& sources, const Columns& columns,
                     std::size_t k, int n) {
  const char kind = WatchKinds[k];
  const SlotAnswers& slot = SlotOf(round, k, n);
  std::string line;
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
    if (columns.unit) {
      PadRight(line.append(Gap), source == sources.end() ? "" : Printable(source->second.unit), OwnUnitWidth);
    }
    if (source != sources.end()) line.append(Gap).append(Printable(source->second.text));
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// "empty: T 3,8-10, F 4-10": the slots the monitor leaves empty, by kind.
std::string EmptySlotsLine(const std::array<std::vector<int>, WatchKinds.size()>& empty) {
  std::string line;
  for (std::size_t k = 0; k < empty.size(); ++k) {
    const std::vector<int>& slots = empty[k];
    if (slots.empty()) continue;
    line += line.empty() ? "empty: " : ", ";
    line.push_back(WatchKinds[k]);
    for (std::size_t i = 0; i < slots.size();) {
      std::size_t last = i;
      while (last + 1 < slots.size() && slots[last + 1] == slots[last] + 1) ++last;
      line.push_back(i == 0 ? ' ' : ',');
      line += std::to_string(slots[i]);
      if (last > i) line.append(1, '-').append(std::to_string(slots[last]));
      i = last + 1;
    }
  }
  return line;
}

// Kinds put side by side: each group of kinds one column of the frame, its
// kinds' rows one below the other.
struct Layout {
  std::vector<std::vector<std::size_t>> groups;  // indices into the kinds shown
  std::size_t width = 0;
  std::size_t height = 0;  // rows below the header
};

constexpr std::string_view ColumnGap = "   ";

Layout LayoutOf(const std::vector<std::vector<std::string>>& blocks, std::size_t headerWidth,
                unsigned splits) {
  Layout layout;
  layout.groups.emplace_back();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0 && (splits & (1u << (b - 1))) != 0) layout.groups.emplace_back();
    layout.groups.back().push_back(b);
  }
  for (std::size_t g = 0; g < layout.groups.size(); ++g) {
    std::size_t width = headerWidth;
    std::size_t height = 0;
    for (const std::size_t b : layout.groups[g]) {
      for (const std::string& line : blocks[b]) width = std::max(width, line.size());
      height += blocks[b].size();
    }
    layout.width += width + (g > 0 ? ColumnGap.size() : 0);
    layout.height = std::max(layout.height, height);
  }
  return layout;
}

// Of the layouts that fit the width, the one of fewest columns whose rows
// fit `rows`; where none does, the shortest; where none fits the width, one
// column.
Layout ChooseLayout(const std::vector<std::vector<std::string>>& blocks, std::size_t headerWidth,
                    std::size_t width, std::size_t rows) {
  const unsigned masks = blocks.empty() ? 1u : 1u << (blocks.size() - 1);
  std::optional<Layout> shortest;
  for (std::size_t columns = 1; columns <= std::max<std::size_t>(blocks.size(), 1); ++columns) {
    std::optional<Layout> best;
    for (unsigned splits = 0; splits < masks; ++splits) {
      if (static_cast<std::size_t>(std::popcount(splits)) + 1 != columns) continue;
      Layout layout = LayoutOf(blocks, headerWidth, splits);
      if (layout.width > width) continue;
      if (!best || layout.height < best->height ||
          (layout.height == best->height && layout.width < best->width)) {
        best = std::move(layout);
      }
    }
    if (!best) continue;
    if (best->height <= rows) return *best;
    if (!shortest || best->height < shortest->height) shortest = std::move(best);
  }
  return shortest ? *shortest : LayoutOf(blocks, headerWidth, 0);
}

}  // namespace

std::string FormatWatchTable(const WatchRound& round, const SlotSources& sources) {
  if (RoundHasNoBlock(round)) return std::string(NoBlockLine) + "\n";
  const Columns columns = ColumnsOf(round, sources);
  std::string table = HeaderLine(columns) + "\n";
  for (std::size_t k = 0; k < WatchKinds.size(); ++k) {
    for (int n = 1; n <= SlotsPerKind; ++n)
      table.append(SlotLine(round, sources, columns, k, n)).push_back('\n');
  }
  return table;
}

std::string FormatWatchFrame(const std::string& title, const WatchRound& round, const SlotSources& sources,
                             WindowSize window, std::string_view noBlock) {
  if (window.columns <= 0 || window.rows <= 0) {
    if (RoundHasNoBlock(round)) return title + "\n" + std::string(noBlock) + "\n";
    return title + "\n" + FormatWatchTable(round, sources);
  }
  // A line that fills the width would wrap (or, at the last column, lose
  // its last character to the clearing of the line's end), and a line
  // feed on the last row would scroll the window.
  const auto width = static_cast<std::size_t>(std::max(window.columns - 1, 1));
  const auto rows = static_cast<std::size_t>(std::max(window.rows - 1, 1));
  std::vector<std::string> lines = {title};
  if (RoundHasNoBlock(round)) {
    // A sentence, not a row: folded at blanks to the width.
    std::string_view text = noBlock;
    while (!text.empty()) {
      std::size_t end = text.size();
      if (end > width) {
        end = text.rfind(' ', width);
        if (end == std::string_view::npos || end == 0) end = width;
      }
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(std::min(text.size(), end + (end < text.size() && text[end] == ' ' ? 1 : 0)));
    }
  } else {
    const Columns columns = ColumnsOf(round, sources);
    const std::string header = HeaderLine(columns);
    std::vector<std::vector<std::string>> blocks;
    std::array<std::vector<int>, WatchKinds.size()> empty;
    for (std::size_t k = 0; k < WatchKinds.size(); ++k) {
      std::vector<std::string> block;
      for (int n = 1; n <= SlotsPerKind; ++n) {
        if (IsEmptySlot(SlotOf(round, k, n))) {
          empty[k].push_back(n);
        } else {
          block.push_back(SlotLine(round, sources, columns, k, n));
        }
      }
      if (!block.empty()) blocks.push_back(std::move(block));
    }
    const std::size_t tableRows = rows > 2 ? rows - 2 : 0;  // below the title and the header
    const Layout layout = ChooseLayout(blocks, header.size(), width, tableRows);

    std::vector<std::vector<std::string>> cells(layout.groups.size());  // each column's rows
    std::vector<std::size_t> widths(layout.groups.size(), header.size());
    for (std::size_t g = 0; g < layout.groups.size(); ++g) {
      for (const std::size_t b : layout.groups[g]) {
        for (const std::string& line : blocks[b]) {
          widths[g] = std::max(widths[g], line.size());
          cells[g].push_back(line);
        }
      }
    }
    auto row = [&](auto cell) {
      std::string line;
      for (std::size_t g = 0; g < cells.size(); ++g) {
        if (g > 0) line.append(ColumnGap);
        const std::string_view text = cell(g);
        line.append(text);
        if (g + 1 < cells.size()) line.append(widths[g] - text.size(), ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    };
    if (rows >= 2) lines.push_back(row([&](std::size_t) { return std::string_view(header); }));
    const bool cut = layout.height > tableRows;
    const std::size_t shown = cut ? (tableRows > 0 ? tableRows - 1 : 0) : layout.height;
    for (std::size_t r = 0; r < shown; ++r) {
      lines.push_back(
          row([&](std::size_t g) { return r < cells[g].size() ? std::string_view(cells[g][r]) : ""; }));
    }
    if (cut) {
      std::size_t more = 0;
      for (const auto& column : cells) more += column.size() > shown ? column.size() - shown : 0;
      if (lines.size() < rows) {
        std::string said = "... ";
        said.append(std::to_string(more)).append(more == 1 ? " more row" : " more rows");
        lines.push_back(said.append(": enlarge the window"));
      }
    } else if (const std::string folded = EmptySlotsLine(empty); !folded.empty() && lines.size() < rows) {
      lines.push_back(folded);
    }
  }
  std::string frame;
  for (std::size_t i = 0; i < lines.size() && i < rows; ++i) {
    frame.append(lines[i], 0, std::min(lines[i].size(), width));
    while (!frame.empty() && frame.back() == ' ') frame.pop_back();
    frame.push_back('\n');
  }
  return frame;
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
    const std::string title = "tbphost watch " + settings.plugin + ": every " +
                              std::to_string(settings.everyMs) + " ms, round " + std::to_string(round) +
                              " (q or Ctrl-C ends)";
    const WatchRound answers = ReadWatchRound(call);
    const std::string noBlock = RoundHasNoBlock(answers) ? NoBlockSaying() : std::string(NoBlockLine);
    const std::string frame = FormatWatchFrame(title, answers, WatchSlotSources(), console.Size(), noBlock);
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
