// The selection file: every field form, the errors with their line numbers,
// and which line a reading matches.

#include <gtest/gtest.h>

#include <string>

#include "ULhmFixtures.h"
#include "bridge/UParsedSelection.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"

namespace {

using bridgetest::ParseSelection;
using mbmbridge::CheckSelection;
using mbmbridge::FindSelection;
using mbmbridge::Selection;
using SelectionError = tools::Failure;
using sensors::SensorKind;

struct GoodLine {
  std::string line;
  SensorKind kind;
  std::size_t slot;
  std::optional<std::string> name;
  std::string device;
  std::string label;
};

TEST(SelectionFile, ReadsEveryFieldForm) {
  const GoodLine cases[] = {
      {"T 1 CPU coretemp \"Package id 0\"", SensorKind::Temperature, 1, "CPU", "coretemp", "Package id 0"},
      {"v 10 \"-12V\" nct6798 in7", SensorKind::Voltage, 10, "-12V", "nct6798", "in7"},
      {"F 3 - nct6798 fan2", SensorKind::Fan, 3, std::nullopt, "nct6798", "fan2"},
      {"C 2 \"-\" cpufreq cpu1", SensorKind::Clock, 2, "-", "cpufreq", "cpu1"},
      {"T\t4\t\"\"\t*\tComposite   # any device", SensorKind::Temperature, 4, "", "*", "Composite"},
      {"T 5 ABCDEFGHIJKL \"GPU [#0]: NVIDIA\" \"Hot\\x20Spot\"\r", SensorKind::Temperature, 5, "ABCDEFGHIJKL",
       "GPU [#0]: NVIDIA", "Hot Spot"},
      {"T 7 - nvme#2 Composite#1", SensorKind::Temperature, 7, std::nullopt, "nvme#2", "Composite#1"},
      {"\xEF\xBB\xBFT 8 - \"#2\" temp1", SensorKind::Temperature, 8, std::nullopt, "#2", "temp1"},
      {"  T 6 \"\\xB0C\" dev \"a \\\"b\\\"\"", SensorKind::Temperature, 6,
       "\xB0"
       "C",
       "dev", "a \"b\""},
  };
  for (const GoodLine& c : cases) {
    Selection selection;
    SelectionError error;
    ASSERT_TRUE(ParseSelection(c.line, selection, error)) << c.line << ": " << error.message;
    ASSERT_EQ(selection.lines.size(), 1u) << c.line;
    const auto& line = selection.lines[0];
    EXPECT_EQ(line.kind, c.kind) << c.line;
    EXPECT_EQ(line.slot, c.slot) << c.line;
    EXPECT_EQ(line.name, c.name) << c.line;
    EXPECT_EQ(line.device, c.device) << c.line;
    EXPECT_EQ(line.label, c.label) << c.line;
    EXPECT_FALSE(selection.only);
  }
}

TEST(SelectionFile, AnyKindAfterTheLabelLetsTheLineTakeAReadingOfAnotherKind) {
  Selection selection;
  SelectionError error;
  ASSERT_TRUE(
      ParseSelection("V 3 Pump nct6798 fan2 any-kind # on purpose\nT 1 CPU coretemp temp1\n"
                     "C 2 Load GPU \"GPU Core\" any-kind %\nC 3 Mem GPU Memory any-kind \"MB/s\" # c\n",
                     selection, error))
      << error.message;
  ASSERT_EQ(selection.lines.size(), 4u);
  EXPECT_TRUE(selection.lines[0].anyKind);
  EXPECT_EQ(selection.lines[0].label, "fan2");
  EXPECT_EQ(selection.lines[0].quantity, "");
  EXPECT_FALSE(selection.lines[1].anyKind);
  EXPECT_TRUE(selection.lines[2].anyKind);
  EXPECT_EQ(selection.lines[2].quantity, "%");
  EXPECT_EQ(selection.lines[3].quantity, "MB/s");
}

TEST(SelectionFile, OnlyBlankAndCommentLines) {
  Selection selection;
  SelectionError error;
  ASSERT_TRUE(ParseSelection("# chosen sensors\n\n   \nonly   # nothing else\r\nT 1 CPU coretemp temp1\n",
                             selection, error))
      << error.message;
  EXPECT_TRUE(selection.only);
  ASSERT_EQ(selection.lines.size(), 1u);
  EXPECT_EQ(selection.lines[0].line, 5u);
  ASSERT_TRUE(ParseSelection("", selection, error));
  EXPECT_TRUE(selection.lines.empty());
  EXPECT_FALSE(selection.only);
}

struct BadText {
  std::string text;
  std::size_t line;
  std::string message;  // a part of the error
};

TEST(SelectionFile, MalformedLinesSayWhereAndWhat) {
  const BadText cases[] = {
      {"X 1 CPU dev label", 1, "unknown kind X"},
      {"\"T\" 1 CPU dev label", 1, "unknown kind"},
      {"Temp 1 CPU dev label", 1, "unknown kind"},
      {"T 0 CPU dev label", 1, "bad slot 0 (1 to 10)"},
      {"T 11 CPU dev label", 1, "bad slot 11"},
      {"T one CPU dev label", 1, "bad slot one"},
      {"T -1 CPU dev label", 1, "bad slot"},
      {"T", 1, "missing SLOT"},
      {"T 1 CPU dev", 1, "missing LABEL"},
      {"T 1 CPU dev # label", 1, "missing LABEL"},
      // A '#' that begins a field begins a comment: the hint to quote it.
      {"T 1 CPU #1 coretemp \"Core 0\"", 1,
       "missing DEVICE: a '#' where a field begins starts a comment; quote a field that holds one"},
      {"T 1 CPU dev Package id 0", 1, "unexpected text after LABEL: \"id\""},
      {"T 1 ABCDEFGHIJKLM dev label", 1, "NAME is 13 bytes long; at most 12 fit"},
      {"T 1 CPU \"dev label", 1, "unterminated"},
      {"T 1 CPU dev \"a\\q\"", 1, "LABEL: "},
      {"T 1 CPU\x01 dev label", 1, "control byte 0x01"},
      {"only now", 1, "\"only\" stands alone"},
      {"onyl", 1, "unknown word 'onyl' (did you mean 'only'?)"},
      {"\"only\"", 1, "missing SLOT"},
      {"xyzzy", 1, "unknown word 'xyzzy' (a line is KIND SLOT NAME DEVICE LABEL"},
      {"T 1 CPU dev label anykind", 1, "unknown word 'anykind' (did you mean 'any-kind'?)"},
      {"T 1 CPU dev label \"any-kind\"", 1, "unexpected text after LABEL: \"\"any-kind\"\""},
      {"T 1 CPU dev label any-kind W now", 1, "unexpected text after any-kind W: \"now\""},
      {"T 1 CPU dev label any-kind \"\"", 1, "an empty word after any-kind"},
      {"T 1 CPU dev label any-kind \"\\q\"", 1, "the word after any-kind: "},
      {"# fine\nT 1 A dev a\n\nT 1 B dev b\n", 4, "slot T 1 is chosen already on line 2"},
      {"T 1 A dev a\nV 1 B dev a any-kind T\n", 2, "this reading is chosen already on line 1"},
      {"C 1 A dev a any-kind %\nV 1 B dev a any-kind %\n", 2, "this reading is chosen already on line 1"},
      {"T 1 A dev a\r\nT 2 B dev b\r\nT 3 C\r\n", 3, "missing DEVICE"},
      {"T 1 A dev a\n\xEF\xBB\xBFT 2 B dev b\n", 2,
       "unknown kind \xEF\xBB\xBFT"},  // a mark only at the start
      {"\xEF\xBB\xBF\xEF\xBB\xBFT 1 A dev a\n", 1, "unknown kind"},
  };
  for (const BadText& c : cases) {
    Selection selection;
    SelectionError error;
    EXPECT_FALSE(ParseSelection(c.text, selection, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << " gave: " << error.message;
  }
}

TEST(SelectionFile, AReadingMatchesTheLineOfItsDeviceElseTheFirstWildcard) {
  struct Case {
    std::string label;
    std::string device;
    std::size_t slot;  // 0: no line
  };
  // The wildcard line stands before the exact one for temp1 and after it for
  // Composite: the exact one wins either way.
  const std::string text =
      "T 1 Any * temp1\nT 2 A coretemp temp1\nT 5 Board nct6798 temp1\n"
      "T 3 C nvme Composite\nT 4 D * Composite\n";
  const Case cases[] = {
      {"temp1", "coretemp", 2}, {"temp1", "nct6798", 5},  {"temp1", "k10temp", 1},
      {"temp1", "*", 1},        {"Composite", "nvme", 3}, {"Composite", "nvme#2", 4},
      {"Composite", "NVME", 4}, {"composite", "nvme", 0}, {"temp2", "coretemp", 0},
  };
  Selection selection;
  SelectionError error;
  ASSERT_TRUE(ParseSelection(text, selection, error)) << error.message;
  for (const Case& c : cases) {
    const auto* line = FindSelection(selection, c.label, c.device);
    EXPECT_EQ(line == nullptr ? 0u : line->slot, c.slot) << c.device << " " << c.label;
  }
}

mbmbridge::SourceReading Reading(SensorKind kind, std::string device, std::string label,
                                 std::string_view source = {}) {
  mbmbridge::SourceReading reading;
  reading.quantity = mbmbridge::QuantityOf(kind);
  reading.device = std::move(device);
  reading.label = std::move(label);
  reading.key = reading.device + "/" + reading.label;
  reading.source = source;
  return reading;
}

// A file checked against a round, as a case of a table.
struct CheckCase {
  std::string text;
  std::size_t failedLine;  // 0: no failure
  std::string message;     // the failure's, else the warnings', one per line
};

void ExpectChecked(const CheckCase& c, const std::vector<mbmbridge::SourceReading>& round,
                   bool sourced = false, const std::vector<mbmbridge::SourceReading>& others = {}) {
  Selection selection;
  SelectionError error;
  ASSERT_TRUE(ParseSelection(c.text, selection, error)) << c.text << ": " << error.message;
  std::vector<mbmbridge::SourceReading> readings = round;
  readings.insert(readings.end(), others.begin(), others.end());
  const auto checked = CheckSelection(selection, readings, sourced);
  if (c.failedLine != 0) {
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.failure().line, c.failedLine) << c.text;
    EXPECT_EQ(checked.failure().message, c.message) << c.text;
    return;
  }
  ASSERT_TRUE(checked) << c.text << ": " << checked.failure().message;
  std::string warnings;
  for (const auto& warning : *checked)
    warnings += std::to_string(warning.line) + ": " + warning.message + "\n";
  EXPECT_EQ(warnings, c.message) << c.text;
}

// The file against a round: the first line that takes a reading of another
// kind fails; lines that match nothing are warned of with the nearest.
TEST(SelectionCheck, WrongKindsFailAndLinesWithNoReadingNameTheNearest) {
  const std::vector<mbmbridge::SourceReading> round = {
      Reading(SensorKind::Temperature, "coretemp", "Package id 0"),
      Reading(SensorKind::Temperature, "coretemp", "Core 0"),
      Reading(SensorKind::Voltage, "nct6798", "in7"),
      Reading(SensorKind::Fan, "nct6798", "fan2"),
      Reading(SensorKind::Temperature, "nvme#2", "Composite"),
  };
  const CheckCase cases[] = {
      {"T 1 CPU coretemp \"Package id 0\"\nF 1 - * fan2\n", 0, ""},
      {"F 1 CPU coretemp \"Package id 0\"\n", 1,
       "coretemp / \"Package id 0\" is a temperature, not a fan; end the line with any-kind to want it"},
      {"F 1 CPU coretemp \"Package id 0\" any-kind\n", 0, ""},
      // The first line in the file that is wrong, not the first reading.
      {"T 1 - nct6798 fan2\nC 2 - * \"Core 0\"\n", 1,
       "nct6798 / fan2 is a fan, not a temperature; end the line with any-kind to want it"},
      // The exact line wins, so the wildcard of another kind takes nothing.
      {"T 1 - nct6798 in7 any-kind\nV 2 - nvme#2 Composite\n", 2,
       "nvme#2 / Composite is a temperature, not a voltage; end the line with any-kind to want it"},
      {"T 1 CPU coretmp \"Package id 0\"\n", 0,
       "1: no reading \"coretmp\" / \"Package id 0\" now; nearest: coretemp / \"Package id 0\"\n"},
      // Only readings a few edits away are near.
      {"T 1 - x y\nC 1 - corete \"Core 9\"\n", 0,
       "1: no reading \"x\" / \"y\" now\n"
       "2: no reading \"corete\" / \"Core 9\" now; nearest: coretemp / \"Core 0\"\n"},
      {"T 1 - * Composit\nonly\nF 3 - nct6798 fan9\n", 0,
       "1: no reading \"*\" / \"Composit\" now; nearest: nvme#2 / Composite\n"
       "3: no reading \"nct6798\" / \"fan9\" now; nearest: nct6798 / fan2, nct6798 / in7\n"},
      // A wrong kind is the error even with lines that match nothing.
      {"T 1 - x y\nV 1 - nct6798 fan2\n", 2,
       "nct6798 / fan2 is a fan, not a voltage; end the line with any-kind to want it"},
  };
  for (const CheckCase& c : cases) ExpectChecked(c, round);
}

// A bare label cut at a '#' (the rest a comment) names the reading whose
// label goes on from it, quoted; a comment after a whole label says nothing.
TEST(SelectionCheck, ALabelCutAtAHashIsToldToBeQuoted) {
  const std::vector<mbmbridge::SourceReading> round = {
      Reading(SensorKind::Temperature, "coretemp", "Core #0"),
      Reading(SensorKind::Temperature, "coretemp", "Core 1"),
      Reading(SensorKind::Fan, "nct6798", "fan2"),
  };
  const CheckCase cases[] = {
      {"T 1 - coretemp Core #0\n", 0,
       "1: no reading \"coretemp\" / \"Core\" now; nearest: coretemp / \"Core 1\", coretemp / \"Core #0\"; a "
       "'#' where a field "
       "begins starts a comment: quote the label, \"Core #0\"\n"},
      {"T 1 - coretemp \"Core #0\" # mine\nF 1 - nct6798 fan2 # mine\n", 0, ""},
      {"F 1 - nct6798 fan # 2\n", 0, "1: no reading \"nct6798\" / \"fan\" now; nearest: nct6798 / fan2\n"},
  };
  for (const CheckCase& c : cases) ExpectChecked(c, round);
}

TEST(SelectionCheck, SeveralSourcesAreNamedSourceColonDevice) {
  const std::vector<mbmbridge::SourceReading> round = {
      Reading(SensorKind::Temperature, "coretemp", "Package id 0", "hwmon"),
      Reading(SensorKind::Temperature, "CPU [#0]", "CPU Package", "hwinfo"),
  };
  Selection selection;
  SelectionError error;
  ASSERT_TRUE(ParseSelection("T 1 - hwinfo:* \"CPU Packge\"\nF 1 - hwmon:coretemp \"Package id 0\"\n",
                             selection, error));
  auto checked = CheckSelection(selection, round, true);
  ASSERT_FALSE(checked);
  EXPECT_EQ(
      checked.failure().message,
      "hwmon:coretemp / \"Package id 0\" is a temperature, not a fan; end the line with any-kind to want it");
  selection.lines.pop_back();
  checked = CheckSelection(selection, round, true);
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->size(), 1u);
  EXPECT_EQ((*checked)[0].message,
            "no reading \"hwinfo:*\" / \"CPU Packge\" now; nearest: \"hwinfo:CPU [#0]\" / \"CPU Package\"");
}

// Readings of kinds the block has no letter for: a line chooses one only
// with any-kind; without it the line fails as for a reading of another kind,
// unless it chooses a reading of its own kind of that device and label. Such
// a pair of readings may stand on two lines, one of them any-kind.
TEST(SelectionCheck, AnOtherReadingNeedsAnyKind) {
  const std::vector<mbmbridge::SourceReading> round = {
      Reading(SensorKind::Temperature, "Intel Core i7", "CPU Package", "lhm"),
  };
  auto other = [](std::string label, std::string unit, std::string what) {
    mbmbridge::SourceReading reading;
    reading.quantity = mbmbridge::QuantityOfUnit(unit);
    reading.what = std::move(what);
    reading.unit = std::move(unit);
    reading.device = "Intel Core i7";
    reading.label = std::move(label);
    reading.source = "lhm";
    return reading;
  };
  const std::vector<mbmbridge::SourceReading> others = {
      other("CPU Package", "W", "Power"), other("CPU Total", "%", "Load"), other("Memory Used", "", "sys")};
  const CheckCase cases[] = {
      {"V 1 W lhm:* \"CPU Package\" any-kind\nC 1 L \"Intel Core i7\" \"CPU Total\" any-kind\n", 0, ""},
      {"C 1 L \"Intel Core i7\" \"CPU Total\"\n", 1,
       "\"lhm:Intel Core i7\" / \"CPU Total\" is a reading in %, not a clock; end the line with any-kind to "
       "want "
       "it"},
      {"T 1 - x y\nV 2 M * \"Memory Used\"\n", 2,
       "\"lhm:Intel Core i7\" / \"Memory Used\" is a reading of the class \"sys\", not a voltage; end the "
       "line "
       "with any-kind to want it"},
      // The temperature's line, not the power's.
      {"T 1 CPU lhm:* \"CPU Package\"\n", 0, ""},
      {"T 1 CPU lhm:* \"CPU Package\"\nV 1 W lhm:* \"CPU Package\" any-kind\n", 0, ""},
      // A line that matches only an other reading matches: no warning, but
      // the nearest names count other readings too.
      {"V 1 W lhm:* \"CPU Totl\" any-kind\n", 0,
       "1: no reading \"lhm:*\" / \"CPU Totl\" now; nearest: \"lhm:Intel Core i7\" / \"CPU Total\"\n"},
  };
  for (const CheckCase& c : cases) ExpectChecked(c, round, true, others);
  // Lines of one device and label choose each another quantity: one line
  // per kind or word, and one any-kind line alone.
  Selection selection;
  SelectionError error;
  EXPECT_TRUE(ParseSelection("T 1 A dev a\nV 1 B dev a\nC 1 C dev a any-kind %\nF 1 D dev a any-kind\n",
                             selection, error))
      << error.message;
  for (const char* twice :
       {"T 1 A dev a\nV 1 B dev a any-kind T\n", "T 1 A dev a any-kind\nV 1 B dev a any-kind\n"}) {
    EXPECT_FALSE(ParseSelection(twice, selection, error)) << twice;
    EXPECT_EQ(error.message, "this reading is chosen already on line 1") << twice;
  }
}

// LibreHardwareMonitor's labels shared by readings of several kinds ("GPU
// Core" a voltage, a temperature, a clock and a load; "CPU Core #1" a
// temperature, a clock and a load; "CPU Package" a temperature and a
// power): a line's KIND chooses the reading of its kind, the word after
// any-kind the reading of that kind, unit or class, any-kind alone the one
// left; where any-kind alone leaves a choice, or nothing fits, the line is
// the file's mistake, naming the words that choose each reading.
TEST(SelectionCheck, OneLabelOfSeveralKindsIsChosenByKindOrByTheWordAfterAnyKind) {
  mbmbridge::SourceRound round;
  mbmbridge::LhmParseState parse;
  std::string body = bridgetest::LhmFixture("lhm-shared-labels.json");
  mbmbridge::ParseLhm(body, parse, round);
  ASSERT_TRUE(round.present) << round.why;
  for (auto& reading : round.readings) reading.source = "lhm";

  struct Slot {
    SensorKind kind;
    std::size_t slot;
    double current;
  };
  const std::string gpu = " \"lhm:NVIDIA GeForce RTX 3060\" \"GPU Core\"";
  const std::string core = " \"Intel Core i7-12700K\" \"CPU Core #1\"";
  const std::string package = " \"Intel Core i7-12700K\" \"CPU Package\"";
  // The words that choose each reading of "GPU Core".
  const std::string all =
      "any-kind V (a voltage), any-kind T (a temperature), any-kind C (a clock) or any-kind % (a reading "
      "in %)";
  const struct {
    std::string what, file;
    std::vector<Slot> slots;  // what the chosen slots hold
    std::string mistake;      // else the file's mistake at its last line
  } cases[] = {
      {"T takes the temperature", "T 1 GPU" + gpu + "\n", {{SensorKind::Temperature, 1, 61}}, ""},
      {"V the voltage", "V 1 GPU" + gpu + "\n", {{SensorKind::Voltage, 1, 0.881}}, ""},
      {"C the clock", "C 1 GPU" + gpu + "\n", {{SensorKind::Clock, 1, 1837}}, ""},
      {"each kind of two labels in one file",
       "T 1 GPU" + gpu + "\nV 1 GPU" + gpu + "\nC 1 GPU" + gpu + "\nT 2 Core1" + core + "\nC 2 Core1" + core +
           "\n",
       {{SensorKind::Temperature, 1, 61},
        {SensorKind::Voltage, 1, 0.881},
        {SensorKind::Clock, 1, 1837},
        {SensorKind::Temperature, 2, 52},
        {SensorKind::Clock, 2, 4700}},
       ""},
      {"any-kind % the load", "C 3 Load" + gpu + " any-kind %\n", {{SensorKind::Clock, 3, 97}}, ""},
      {"any-kind W the power beside the temperature",
       "T 3 CPU" + package + "\nV 3 Power" + package + " any-kind W\n",
       {{SensorKind::Temperature, 3, 55}, {SensorKind::Voltage, 3, 35.2}},
       ""},
      {"any-kind T a temperature in a voltage's slot",
       "V 6 Temp" + gpu + " any-kind T\n",
       {{SensorKind::Voltage, 6, 61}},
       ""},
      {"a class in any case",
       "C 4 Duty \"NVIDIA GeForce RTX 3060\" \"GPU Fan 1\" any-kind control\n",
       {{SensorKind::Clock, 4, 55}},
       ""},
      // any-kind alone: the one reading no other line chooses...
      {"any-kind alone beside a line of the temperature",
       "T 4 CPU" + package + "\nV 4 W" + package + " any-kind\n",
       {{SensorKind::Temperature, 4, 55}, {SensorKind::Voltage, 4, 35.2}},
       ""},
      {"any-kind alone after lines of two kinds",
       "T 1 A" + core + "\nC 1 B" + core + "\nV 1 L" + core + " any-kind\n",
       {{SensorKind::Temperature, 1, 52}, {SensorKind::Clock, 1, 4700}, {SensorKind::Voltage, 1, 23}},
       ""},
      // ... or the one the block has no kind for, with none of the line's kind.
      {"any-kind alone: the power, not the temperature",
       "V 5 W" + package + " any-kind\n",
       {{SensorKind::Voltage, 5, 35.2}},
       ""},
      {"any-kind alone: the load, with no fan",
       "F 2 Load" + gpu + " any-kind\n",
       {{SensorKind::Fan, 2, 97}},
       ""},
      {"any-kind alone among a temperature and a load",
       "T 1 GPU" + gpu + " any-kind\n",
       {},
       "\"NVIDIA GeForce RTX 3060\" / \"GPU Core\" has several readings any-kind alone cannot choose among; "
       "choose one with " +
           all},
      {"any-kind alone among a clock, a temperature and a load",
       "C 1 X" + core + " any-kind\n",
       {},
       "\"Intel Core i7-12700K\" / \"CPU Core #1\" has several readings any-kind alone cannot choose among; "
       "choose one with any-kind C (a clock), any-kind T (a temperature) or any-kind % (a reading in %)"},
      {"no fan",
       "T 1 GPU" + gpu + "\nF 1 Fan" + gpu + "\n",
       {},
       "\"NVIDIA GeForce RTX 3060\" / \"GPU Core\" has no fan; choose one of its readings with " + all},
      {"no reading in W",
       "C 5 X" + gpu + " any-kind W\n",
       {},
       "\"NVIDIA GeForce RTX 3060\" / \"GPU Core\" has no reading any-kind W chooses; choose one with " +
           all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Selection selection;
    SelectionError error;
    ASSERT_TRUE(ParseSelection(c.file, selection, error)) << error.message;
    const auto checked = CheckSelection(selection, round.readings, false);
    if (!c.mistake.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.failure().line, selection.lines.back().line);
      EXPECT_EQ(checked.failure().message, c.mistake);
      continue;
    }
    ASSERT_TRUE(checked) << checked.failure().message;
    EXPECT_TRUE(checked->empty());
    mbmbridge::SlotTable table;
    mbmbridge::PlaceReadings(table, selection, round.readings);
    for (const Slot& slot : c.slots) {
      const mbmbridge::Slot& held = table.slots[sensors::KindIndex(slot.kind)][slot.slot - 1];
      EXPECT_TRUE(held.filled) << sensors::KindLetter(slot.kind) << slot.slot;
      EXPECT_DOUBLE_EQ(held.current, slot.current) << sensors::KindLetter(slot.kind) << slot.slot;
    }
  }
}

// A word after any-kind that names readings of two quantities (a unit two
// classes share) chooses neither; their classes do.
TEST(SelectionCheck, AWordOfTwoQuantitiesNamesTheirClasses) {
  auto other = [](std::string what) {
    mbmbridge::SourceReading reading;
    reading.quantity = mbmbridge::Quantity::Load;
    reading.what = std::move(what);
    reading.unit = "%";
    reading.device = "GPU";
    reading.label = "GPU Fan";
    reading.key = reading.what;
    return reading;
  };
  const std::vector<mbmbridge::SourceReading> others = {other("Control"), other("Load")};
  const CheckCase cases[] = {
      {"C 1 Duty GPU \"GPU Fan\" any-kind %\n", 1,
       "any-kind % chooses several readings of GPU / \"GPU Fan\"; choose one with any-kind Control (a "
       "reading in %) or any-kind Load (a reading in %)"},
      {"C 1 Duty GPU \"GPU Fan\" any-kind\n", 1,
       "GPU / \"GPU Fan\" has several readings any-kind alone cannot choose among; choose one with "
       "any-kind Control (a reading in %) or any-kind Load (a reading in %)"},
      {"C 1 Duty GPU \"GPU Fan\" any-kind Control\nC 2 Load GPU \"GPU Fan\" any-kind load\n", 0, ""},
  };
  for (const CheckCase& c : cases) ExpectChecked(c, {}, false, others);
  EXPECT_EQ(mbmbridge::AnyKindWord(others, 0), "Control");
  EXPECT_EQ(mbmbridge::AnyKindWord(others, 1), "Load");
}

TEST(SelectionCheck, EditDistanceCountsASwapOfNeighboursAsOne) {
  EXPECT_EQ(mbmbridge::EditDistance("onyl", "only"), 1u);
  EXPECT_EQ(mbmbridge::EditDistance("coretmp", "coretemp"), 1u);
  EXPECT_EQ(mbmbridge::EditDistance("", "fan2"), 4u);
  EXPECT_EQ(mbmbridge::EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(mbmbridge::EditDistance("fan2", "fan2"), 0u);
}

}  // namespace
