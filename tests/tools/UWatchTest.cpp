// The watch table from answers given in process: which slots count as empty,
// how odd answers are shown, and the source column a bridge's map adds.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tbphost/UWatch.h"

namespace {

using namespace std::string_literals;
using tbphost::SlotAnswers;

TEST(WatchTable, EmptySlotsAreTheNamelessZeros) {
  struct Case {
    SlotAnswers slot;
    bool empty;
  };
  const Case cases[] = {
      {{"", "0", "0", "0"}, true},
      {{"", "0.00", "0.00", "0.00"}, true},
      {{"", "0,00", "0,00", "0,00"}, true},
      {{"CPU", "0", "0", "0"}, false},  // a named sensor that reads 0
      {{"", "0", "0", "1"}, false},     // a nameless sensor with a reading
      {{"", "0.01", "0.00", "0.00"}, false},
      {{"", "---", "---", "---"}, false},  // not finite: the placeholder
      {{"", "", "", ""}, false},
      {{"", ".0", "0.", "0"}, false},
      {{"", "0.0.0", "0", "0"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tbphost::IsEmptySlot(c.slot), c.empty)
        << "'" << c.slot.name << "' " << c.slot.current << " " << c.slot.low << " " << c.slot.high;
  }
}

// Answers slot 1 of each kind with the given name and values, every other
// slot as the plug-in answers an empty one, or with the placeholder when
// there is no block.
tbphost::WatchRound Round(const std::string& name, const std::string& value, bool block = true) {
  return tbphost::ReadWatchRound([&](const std::string& macro, const std::vector<std::string>& params) {
    if (params.at(0) == "1") return macro == "MBMSENSORNAME" ? name : value;
    if (!block) return "---"s;
    if (macro == "MBMSENSORNAME") return ""s;
    return params.at(1) == "V" ? "0.00"s : "0"s;
  });
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the last line has no LF";
  return lines;
}

TEST(WatchTable, ShowsEveryAnswerAsPrintableText) {
  // Control bytes and bytes of the upper half would move the cursor or
  // depend on the code page; they are shown as escapes.
  const auto lines = Lines(tbphost::FormatWatchTable(Round("A\x1b[2J\xB0"s, "4\r5"), {}));
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], "kind  slot  name           current           low          high");
  EXPECT_EQ(lines[1], "T        1  A\\x1B[2J\\xB0    4\\x0D5 C      4\\x0D5 C      4\\x0D5 C");
  EXPECT_EQ(lines[2], "T        2");
  EXPECT_EQ(lines[10], "T       10");
  EXPECT_EQ(lines[11], "V        1  A\\x1B[2J\\xB0    4\\x0D5 V      4\\x0D5 V      4\\x0D5 V");
  EXPECT_EQ(lines[21], "F        1  A\\x1B[2J\\xB0    4\\x0D5 RPM    4\\x0D5 RPM    4\\x0D5 RPM");
  EXPECT_EQ(lines[31], "C        1  A\\x1B[2J\\xB0    4\\x0D5 MHz    4\\x0D5 MHz    4\\x0D5 MHz");
}

TEST(WatchTable, APlaceholderValueHasNoUnit) {
  const auto lines = Lines(tbphost::FormatWatchTable(Round("Odd", "---"), {}));
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[1], "T        1  Odd                ---           ---           ---");
}

TEST(WatchTable, NoBlockIsOneLine) {
  EXPECT_EQ(tbphost::FormatWatchTable(Round("---", "---", false), {}),
            std::string(tbphost::NoBlockLine) + "\n");
  // The block came between two calls of the round: a table.
  const auto lines = Lines(tbphost::FormatWatchTable(Round("CPU", "---", false), {}));
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[2], "T        2  ---                ---           ---           ---");
}

TEST(WatchTable, ABridgesSourceMapAddsAColumn) {
  // From the bridge's slot map: the slots that show a reading now, while the
  // block is published.
  tools::SlotMapContents map;
  map.published = true;
  map.entries[0] = {1, 1, true, false, "lhm", "Nuvoton NCT6798D", "CPU Core", "CPU Core", "k1"};
  map.entries[1] = {1, 2, false, false, "lhm", "Nuvoton NCT6798D", "gone", "gone", "k2"};
  map.entries[39] = {4, 10, true, false, "", "cpufreq", "cpu9", "cpu9", "k3"};
  const tbphost::SlotSources fromMap = {{{'T', 1}, {"lhm: Nuvoton NCT6798D / CPU Core", ""}},
                                        {{'C', 10}, {"cpufreq / cpu9", ""}}};
  EXPECT_EQ(tbphost::SlotSourcesOf(map), fromMap);
  map.published = false;
  EXPECT_TRUE(tbphost::SlotSourcesOf(map).empty());

  const tbphost::SlotSources sources = {{{'T', 1}, {"coretemp / Package id 0", ""}},
                                        {{'T', 2}, {"unused", ""}}};
  const auto lines = Lines(tbphost::FormatWatchTable(Round("CPU", "45"), sources));
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], "kind  slot  name           current           low          high      source");
  EXPECT_EQ(lines[1],
            "T        1  CPU                 45 C          45 C          45 C    coretemp / Package id 0");
  EXPECT_EQ(lines[2], "T        2");  // an empty slot shows no source
  EXPECT_EQ(lines[11], "V        1  CPU                 45 V          45 V          45 V");
}

// Every slot of every kind filled, slot n reading n.
tbphost::WatchRound FullRound() {
  return tbphost::ReadWatchRound([](const std::string& macro, const std::vector<std::string>& params) {
    return macro == "MBMSENSORNAME" ? "Sensor " + params.at(0) : params.at(0);
  });
}

TEST(WatchFrame, FitsTheWindow) {
  const std::string title = "tbphost watch X: every 1000 ms, round 1 (q or Ctrl-C ends)";
  struct Case {
    const char* what;
    tbphost::WatchRound round;
    tbphost::WindowSize window;
    std::map<std::size_t, std::string> lines;  // some lines, by their index
    std::size_t count;                         // lines in all
  };
  const std::string header = "kind  slot  name           current           low          high";
  const std::string t1 = "T        1  Sensor 1             1 C           1 C           1 C";
  const std::string v1 = "V        1  Sensor 1             1 V           1 V           1 V";
  const std::string f1 = "F        1  Sensor 1             1 RPM         1 RPM         1 RPM";
  const Case cases[] = {
      // 80 x 24: the title, the header, 20 rows and the line that says the
      // rest; 23 lines, so that the last row stays free.
      {"all forty in 80 x 24",
       FullRound(),
       {80, 24},
       {{0, title},
        {1, header},
        {2, t1},
        {12, v1},
        {21, "V       10  Sensor 10           10 V          10 V          10 V"},
        {22, "... 20 more rows: enlarge the window"}},
       23},
      // Wide enough for two columns of kinds: all forty rows in 22 lines.
      {"all forty in 140 x 24, side by side",
       FullRound(),
       {140, 24},
       {{0, title}, {1, header + "     " + header}, {2, t1 + "   " + f1}},
       22},
      // Two columns fit the width, not the rows: the rest is said.
      {"all forty in 140 x 10", FullRound(), {140, 10}, {{8, "... 28 more rows: enlarge the window"}}, 9},
      // Empty slots fold into one line.
      {"one slot per kind",
       Round("CPU", "45"),
       {80, 24},
       {{2, "T        1  CPU                 45 C          45 C          45 C"},
        {3, "V        1  CPU                 45 V          45 V          45 V"},
        {6, "empty: T 2-10, V 2-10, F 2-10, C 2-10"}},
       7},
      {"no block, folded at a blank",
       Round("---", "---", false),
       {80, 24},
       {{1, "no sensor block: is the monitor or mbmbridge running in this session?"},
        {2, "(mbmbridge --list tells why)"}},
       3},
      // Lines are cut short of the width; a window of two rows shows one.
      {"narrow", Round("CPU", "45"), {30, 2}, {{0, title.substr(0, 29)}}, 1},
  };
  for (const Case& c : cases) {
    const auto lines = Lines(tbphost::FormatWatchFrame(title, c.round, {}, c.window));
    EXPECT_EQ(lines.size(), c.count) << c.what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LT(lines[i].size(), static_cast<std::size_t>(c.window.columns)) << c.what << ": " << lines[i];
    }
    for (const auto& [i, line] : c.lines) {
      if (i < lines.size()) {
        EXPECT_EQ(lines[i], line) << c.what << ", line " << i;
      }
    }
  }
  // A size not known (a pipe, a terminal that does not say): the whole table.
  EXPECT_EQ(tbphost::FormatWatchFrame(title, FullRound(), {}, {}),
            title + "\n" + tbphost::FormatWatchTable(FullRound(), {}));
}

TEST(WatchTable, AReadingOfAnotherKindShowsItsOwnUnit) {
  // An any-kind line put a power in V 1 and a temperature in F 1; a unit
  // column comes only with such a reading.
  const tbphost::SlotSources sources = {{{'T', 1}, {"lhm: CPU / Core", ""}},
                                        {{'V', 1}, {"lhm: CPU / Package", "W"}},
                                        {{'F', 1}, {"hwmon: nct6798 / temp3", "C"}}};
  const auto lines = Lines(tbphost::FormatWatchTable(Round("CPU", "45"), sources));
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], "kind  slot  name           current           low          high      unit  source");
  EXPECT_EQ(lines[1],
            "T        1  CPU                 45 C          45 C          45 C          lhm: CPU / Core");
  EXPECT_EQ(lines[11],
            "V        1  CPU                 45 V          45 V          45 V    W     lhm: CPU / Package");
  EXPECT_EQ(
      lines[21],
      "F        1  CPU                 45 RPM        45 RPM        45 RPM  C     hwmon: nct6798 / temp3");
  // The slot map says it.
  tools::SlotMapContents map;
  map.published = true;
  map.entries[10] = {2, 1, true, false, "lhm", "CPU", "Package", "CPU W", "k", "W"};
  EXPECT_EQ(tbphost::SlotSourcesOf(map).at({'V', 1}), (tbphost::SlotSource{"lhm: CPU / Package", "W"}));
}

}  // namespace
