// Slot assignment and low/high tracking, judged by what a reader of the
// block sees: slot n of a kind is the n-th record of that kind in block
// order, as the plug-in counts them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/UParsedSelection.h"
#include "common/UBlockWriter.h"
#include "mbmbridge/bridge/USlotCounts.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"
#include "support/UHwinfoImage.h"

namespace {

using mbmbridge::Placement;
using mbmbridge::PlaceReadings;
using mbmbridge::Selection;
using SelectionError = tools::Failure;
using mbmbridge::SlotTable;
using mbmbridge::SourceReading;
using sensors::SensorKind;

constexpr auto T = SensorKind::Temperature;
constexpr auto V = SensorKind::Voltage;
constexpr auto F = SensorKind::Fan;
constexpr auto C = SensorKind::Clock;

SourceReading R(SensorKind kind, const std::string& key, double current, std::optional<double> low = {},
                std::optional<double> high = {}) {
  SourceReading reading;
  reading.quantity = mbmbridge::QuantityOf(kind);
  reading.key = key;
  reading.label = key;
  reading.device = "chip";
  reading.current = current;
  reading.low = low;
  reading.high = high;
  return reading;
}

struct Seen {
  std::string name;
  double current = 0.0;
  double low = 0.0;
  double high = 0.0;
};

// Slot `slot` of `kind` as the plug-in reads it from the block image.
Seen SeenSlot(const std::vector<std::byte>& image, SensorKind kind, std::size_t slot) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < sensors::RecordCount; ++i) {
    const std::byte* record = image.data() + sensors::RecordOffset(i);
    if (record[0] != std::byte{static_cast<std::uint8_t>(kind)}) continue;
    if (++count != slot) continue;
    Seen seen;
    const char* name = reinterpret_cast<const char*>(record + 1);
    seen.name.assign(name, strnlen(name, sensors::NameFieldSize));
    std::memcpy(&seen.current, record + 16, 8);
    std::memcpy(&seen.low, record + 24, 8);
    std::memcpy(&seen.high, record + 32, 8);
    return seen;
  }
  return {"<no record>", -1, -1, -1};
}

struct Bridge {
  SlotTable table;
  Selection selection;
  std::vector<Placement> placements;
  std::vector<std::byte> image;
  // The bridge's own image, kept from round to round and rewritten in
  // place: it must say what a fresh one says, also of slots that empty.
  std::vector<std::byte> kept = std::vector<std::byte>(sensors::BlockSize);

  void Round(const std::vector<SourceReading>& readings) {
    placements = PlaceReadings(table, selection, readings);
    Image();
  }
  void Gone() {
    mbmbridge::ForgetRound(table);
    Image();
  }
  void Image() {
    image = tools::BuildBlockImage(mbmbridge::BlockRecords(table));
    mbmbridge::WriteBlockRecords(table,
                                 std::span<std::byte, sensors::BlockSize>(kept.data(), sensors::BlockSize));
    EXPECT_EQ(kept, image);
  }
  std::string Name(SensorKind kind, std::size_t slot) const { return SeenSlot(image, kind, slot).name; }
  double Current(SensorKind kind, std::size_t slot) const { return SeenSlot(image, kind, slot).current; }
};

std::vector<std::string> Names(const Bridge& bridge, SensorKind kind) {
  std::vector<std::string> names;
  for (std::size_t slot = 1; slot <= 10; ++slot) names.push_back(bridge.Name(kind, slot));
  return names;
}

using Names10 = std::vector<std::string>;

TEST(Slots, ReadingsKeepTheirSlotsWhenOthersComeAndGo) {
  Bridge bridge;
  bridge.Round(
      {R(T, "a", 40), R(V, "v1", 1.2), R(T, "b", 41), R(T, "c", 42), R(F, "f1", 900), R(C, "c0", 3600)});
  EXPECT_EQ(Names(bridge, T), (Names10{"a", "b", "c", "", "", "", "", "", "", ""}));
  EXPECT_EQ(bridge.Name(V, 1), "v1");
  EXPECT_EQ(bridge.Name(F, 1), "f1");
  EXPECT_EQ(bridge.Name(C, 1), "c0");

  // b goes: its slot is an empty record of its kind, c stays third.
  bridge.Round({R(T, "a", 40), R(T, "c", 43), R(V, "v1", 1.2)});
  EXPECT_EQ(Names(bridge, T), (Names10{"a", "", "c", "", "", "", "", "", "", ""}));
  const Seen empty = SeenSlot(bridge.image, T, 2);
  EXPECT_EQ(empty.current, 0.0);
  EXPECT_EQ(empty.low, 0.0);
  EXPECT_EQ(empty.high, 0.0);
  EXPECT_EQ(bridge.Current(T, 3), 43.0);
  EXPECT_EQ(bridge.Name(F, 1), "");

  // A newcomer takes a never-used slot, not b's; b gets its own back.
  bridge.Round({R(T, "d", 44), R(T, "a", 40), R(T, "c", 43), R(T, "b", 41)});
  EXPECT_EQ(Names(bridge, T), (Names10{"a", "b", "c", "d", "", "", "", "", "", ""}));
}

TEST(Slots, EleventhReadingWaitsForASlotThatFrees) {
  Bridge bridge;
  std::vector<SourceReading> readings;
  readings.reserve(12);
  for (int i = 0; i < 12; ++i) readings.push_back(R(T, "t" + std::to_string(i), i));
  bridge.Round(readings);
  EXPECT_EQ(Names(bridge, T), (Names10{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}));
  EXPECT_EQ(bridge.placements[10].slot, 0u);
  EXPECT_EQ(bridge.placements[11].slot, 0u);

  readings.erase(readings.begin() + 4);  // t4 goes
  bridge.Round(readings);
  EXPECT_EQ(Names(bridge, T), (Names10{"t0", "t1", "t2", "t3", "t10", "t5", "t6", "t7", "t8", "t9"}));
  readings.insert(readings.begin() + 4, R(T, "t4", 4));  // t4 returns: no slot left for it
  bridge.Round(readings);
  EXPECT_EQ(bridge.Name(T, 5), "t10");
  EXPECT_EQ(bridge.placements[4].slot, 0u);
}

TEST(Slots, RecordsSitAtFixedPlacesAndTheRestOfTheBlockIsZero) {
  Bridge bridge;
  bridge.Round({R(C, "c0", 800), R(T, "a", 40)});
  for (std::size_t i = 0; i < sensors::RecordCount; ++i) {
    const auto kind = std::to_integer<int>(bridge.image[sensors::RecordOffset(i)]);
    EXPECT_EQ(kind, i < 40 ? static_cast<int>(i / 10 + 1) : 0) << "record " << i;
  }
  EXPECT_EQ(mbmbridge::RecordIndex(C, 1), 30u);
  double clock = 0;
  std::memcpy(&clock, bridge.image.data() + sensors::RecordOffset(30) + 16, 8);
  EXPECT_EQ(clock, 800.0);
}

TEST(Slots, LongNamesAreShortenedToTwelveBytes) {
  Bridge bridge;
  SourceReading reading = R(T, "k", 1);
  reading.label = "CPU Package Temperature";
  bridge.Round({reading});
  EXPECT_EQ(bridge.Name(T, 1), "CPU Pkg Temp");
  EXPECT_EQ(bridge.placements[0].name, "CPU Pkg Temp");
}

// Readings of one label told apart keep their names while they keep their
// slots: a newcomer gets the number, wherever it stands in the round, also
// when the reading it shares the label with comes back after a gap.
TEST(Slots, ANameStaysWithItsReadingWhenAnotherOfItsLabelComes) {
  auto gpu = [](const std::string& key, double current) {
    SourceReading reading = R(T, key, current);
    reading.label = "GPU Core";
    return reading;
  };
  Bridge bridge;
  bridge.Round({gpu("second", 52)});
  EXPECT_EQ(Names(bridge, T), (Names10{"GPU Core", "", "", "", "", "", "", "", "", ""}));
  bridge.Round({gpu("first", 61), gpu("second", 52)});
  EXPECT_EQ(Names(bridge, T), (Names10{"GPU Core", "GPU Core #2", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(bridge.Current(T, 2), 61.0);
  EXPECT_EQ(bridge.placements[0].name, "GPU Core #2");
  bridge.Round({gpu("first", 61), gpu("second", 52)});
  EXPECT_EQ(Names(bridge, T), (Names10{"GPU Core", "GPU Core #2", "", "", "", "", "", "", "", ""}));
  bridge.Gone();
  bridge.Round({gpu("first", 61), gpu("second", 53)});
  EXPECT_EQ(Names(bridge, T), (Names10{"GPU Core", "GPU Core #2", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(bridge.Current(T, 1), 53.0);
}

TEST(LowHigh, TheSourcesOwnWhenItHasThemElseTheExtremesSinceTheReadingAppeared) {
  Bridge bridge;
  bridge.Round({R(T, "own", 45, 30.0, 70.0), R(T, "seen", 45), R(V, "onlyhigh", 1.0, std::nullopt, 1.5)});
  EXPECT_EQ(SeenSlot(bridge.image, T, 1).low, 30.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 1).high, 70.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).low, 45.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).high, 45.0);
  EXPECT_EQ(SeenSlot(bridge.image, V, 1).low, 1.0);
  EXPECT_EQ(SeenSlot(bridge.image, V, 1).high, 1.5);

  for (const double value : {50.0, 38.0, std::numeric_limits<double>::quiet_NaN(), 44.0}) {
    bridge.Round(
        {R(T, "own", value, 30.0, 70.0), R(T, "seen", value), R(V, "onlyhigh", 0.9, std::nullopt, 1.5)});
  }
  EXPECT_EQ(SeenSlot(bridge.image, T, 1).low, 30.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).current, 44.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).low, 38.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).high, 50.0);
  EXPECT_EQ(SeenSlot(bridge.image, V, 1).low, 0.9);

  // A round without the source's own (its file failed to read) keeps them.
  bridge.Round({R(T, "own", 46), R(T, "seen", 44)});
  EXPECT_EQ(SeenSlot(bridge.image, T, 1).low, 30.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 1).high, 70.0);

  // Gone for a round, then back: the extremes start again from its return.
  bridge.Round({R(T, "own", 45, 30.0, 70.0)});
  bridge.Round({R(T, "own", 45, 30.0, 70.0), R(T, "seen", 47)});
  EXPECT_EQ(bridge.Name(T, 2), "seen");
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).low, 47.0);
  EXPECT_EQ(SeenSlot(bridge.image, T, 2).high, 47.0);
}

// A value that is not finite once converted (1e308 degrees Fahrenheit
// overflows to +inf, a monitor's NaN) is no value: its round shows the
// reading's slot empty, no newcomer takes the slot meanwhile, and the lowest
// and highest shown once a value returns are those from before, the source's
// or the bridge's, never the non-finite one.
TEST(LowHigh, AValueThatIsNotFiniteLeavesItsSlotEmptyForTheRoundAndItsExtremesIntact) {
  constexpr double Inf = std::numeric_limits<double>::infinity();
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr std::optional<double> None;
  struct Value {
    double current;
    std::optional<double> low, high;  // the source's own
  };
  struct Case {
    const char* what;
    std::vector<Value> rounds;
    int spike;   // the round whose current value is not finite; -1: none
    Seen shown;  // slot 1 after the last round
  };
  const Case cases[] = {
      {"+inf, the bridge's extremes",
       {{40, None, None}, {50, None, None}, {Inf, None, None}, {45, None, None}},
       2,
       {"r", 45, 40, 50}},
      {"-inf",
       {{40, None, None}, {50, None, None}, {-Inf, None, None}, {45, None, None}},
       2,
       {"r", 45, 40, 50}},
      {"NaN",
       {{40, None, None}, {50, None, None}, {NaN, None, None}, {45, None, None}},
       2,
       {"r", 45, 40, 50}},
      {"+inf with the source's extremes as +inf too (1e308 F in every field)",
       {{40, 30.0, 70.0}, {Inf, Inf, Inf}, {45, 30.0, 70.0}},
       1,
       {"r", 45, 30, 70}},
      {"the source's highest stays +inf after the value returns",
       {{40, 30.0, 70.0}, {Inf, 30.0, Inf}, {80, 30.0, Inf}, {45, 30.0, Inf}},
       1,
       {"r", 45, 30, 80}},
      {"the source's lowest alone is -inf", {{40, 30.0, 70.0}, {41, -Inf, 70.0}}, -1, {"r", 41, 30, 70}},
      {"no value when first seen", {{Inf, None, None}, {40, None, None}}, 0, {"r", 40, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bridge bridge;
    for (int i = 0; i < static_cast<int>(c.rounds.size()); ++i) {
      const Value& value = c.rounds[static_cast<std::size_t>(i)];
      std::vector<SourceReading> readings = {R(T, "r", value.current, value.low, value.high)};
      // A newcomer in the round with no value does not take the slot.
      if (c.spike >= 0 && i >= c.spike) readings.push_back(R(T, "new", 20));
      bridge.Round(readings);
      if (i == c.spike) {
        EXPECT_EQ(bridge.Name(T, 1), "") << "the round with no value";
        EXPECT_EQ(bridge.Current(T, 1), 0.0);
        EXPECT_EQ(bridge.placements[0].slot, 0u);
        EXPECT_EQ(bridge.Name(T, 2), "new");
      }
    }
    const Seen shown = SeenSlot(bridge.image, T, 1);
    EXPECT_EQ(shown.name, c.shown.name);
    EXPECT_EQ(shown.current, c.shown.current);
    EXPECT_EQ(shown.low, c.shown.low);
    EXPECT_EQ(shown.high, c.shown.high);
  }
}

// The same through each source's own parser, from what the monitor writes:
// four rounds of one temperature in Fahrenheit, 40, 50, then 1e308 (which
// overflows to +inf in the conversion to Celsius) or NaN, then 45 degrees
// Celsius. The third round's slot is empty; the fourth shows 45 with the
// lowest and highest from before: the source's where it keeps them (its
// highest may stay 1e308 for good), else the bridge's.
TEST(LowHigh, ANonFiniteValueFromEverySourceIsNoValueAndLeavesTheExtremesIntact) {
  using mbmbridge::SourceRound;
  constexpr double Huge = 1e308;
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  // A round of the source for a value in Fahrenheit, with the source's own
  // lowest and highest where it keeps them.
  using Source = std::function<SourceRound(double value, double low, double high)>;
  auto text = [](double value) {
    std::ostringstream number;
    number << std::setprecision(17) << value;
    return number.str();
  };
  const Source registry = [&](double value, double, double) {
    const std::vector<mbmbridge::RegistryValue> values = {{"Sensor0", "CPU"},
                                                          {"Label0", "CPU Package"},
                                                          {"Value0",
                                                           "113 \xC2\xB0"
                                                           "F"},
                                                          {"ValueRaw0", text(value)}};
    SourceRound round;
    mbmbridge::ParseHwinfoRegistry(values, round);
    return round;
  };
  const Source lhm = [&](double value, double low, double high) {
    auto field = [&](double number) {
      return text(number) +
             " \xC2\xB0"
             "F";
    };
    std::string body =
        R"({"id":0,"Text":"Sensor","Min":"","Value":"","Max":"","Children":[)"
        R"({"id":1,"Text":"PC","Min":"","Value":"","Max":"","Children":[)"
        R"({"id":2,"Text":"Chip","Min":"","Value":"","Max":"","Children":[)"
        R"({"id":3,"Text":"Temperatures","Min":"","Value":"","Max":"","Children":[)"
        R"({"id":4,"Text":"CPU Package","Min":")" +
        field(low) + R"(","Value":")" + field(value) + R"(","Max":")" + field(high) +
        R"(","SensorId":"/lpc/chip/temperature/0","Type":"Temperature","Children":[]}]}]}]}]})";
    mbmbridge::LhmParseState parse;
    SourceRound round;
    mbmbridge::ParseLhm(body, parse, round);
    return round;
  };
  const Source hwinfo = [](double value, double low, double high) {
    using namespace hwinfotest;
    Reading reading;
    reading.original = "CPU Package";
    reading.unit =
        "\xB0"
        "F";
    reading.value = value;
    reading.min = low;
    reading.max = high;
    reading.avg = value;
    return mbmbridge::ParseHwinfo(BuildImage(Layout{}, {{0xF0000100, 0, "CPU", ""}}, {reading}));
  };
  struct Case {
    const char* what;
    const Source* source;
    double spike;
    bool ownExtremes;  // the source keeps its lowest and highest
  };
  const Case cases[] = {
      {"HWiNFO's registry, ValueRaw 1e308", &registry, Huge, false},
      {"LibreHardwareMonitor's text 1E+308 \xC2\xB0"
       "F",
       &lhm, Huge, true},
      {"HWiNFO's shared memory, 1e308", &hwinfo, Huge, true},
      {"HWiNFO's shared memory, NaN", &hwinfo, NaN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bridge bridge;
    // Fahrenheit: 95 is 35, 104 is 40, 113 is 45, 122 is 50 degrees Celsius.
    const std::vector<std::vector<double>> rounds = {
        {104, 95, 104},
        {122, 95, 122},
        {c.spike, 95, std::isnan(c.spike) ? NaN : std::fmax(122, c.spike)},
        {113, 95, std::isnan(c.spike) ? 122 : std::fmax(122, c.spike)}};
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      const SourceRound round = (*c.source)(rounds[i][0], rounds[i][1], rounds[i][2]);
      ASSERT_EQ(round.readings.size(), 1u) << round.why;
      bridge.Round(round.readings);
      if (i == 2) {
        EXPECT_EQ(bridge.Name(T, 1), "") << "the round of the non-finite value";
        EXPECT_EQ(SeenSlot(bridge.image, T, 1).high, 0.0);
      }
    }
    const Seen shown = SeenSlot(bridge.image, T, 1);
    EXPECT_EQ(shown.name, "CPU Package");
    EXPECT_EQ(shown.current, 45.0);
    EXPECT_EQ(shown.low, c.ownExtremes ? 35.0 : 40.0);
    EXPECT_EQ(shown.high, 50.0);
  }
}

TEST(LowHigh, ASourceThatGoesEmptiesEverySlotAndItsReadingsComeBackToThem) {
  Bridge bridge;
  bridge.Round({R(T, "a", 40), R(T, "b", 60), R(F, "f", 1000)});
  bridge.Round({R(T, "a", 30), R(T, "b", 60), R(F, "f", 1000)});
  bridge.Gone();
  EXPECT_EQ(Names(bridge, T), Names10(10, ""));
  EXPECT_EQ(bridge.Name(F, 1), "");
  bridge.Round({R(F, "f", 1100), R(T, "b", 61), R(T, "new", 1), R(T, "a", 35)});
  EXPECT_EQ(Names(bridge, T), (Names10{"a", "b", "new", "", "", "", "", "", "", ""}));
  EXPECT_EQ(SeenSlot(bridge.image, T, 1).low, 35.0);
  EXPECT_EQ(SeenSlot(bridge.image, F, 1).current, 1100.0);
}

TEST(LowHigh, AKeyRepeatedWithinARoundIsPlacedOnce) {
  Bridge bridge;
  bridge.Round({R(T, "a", 40), R(T, "a", 99), R(T, "b", 41)});
  EXPECT_EQ(Names(bridge, T), (Names10{"a", "b", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(bridge.Current(T, 1), 40.0);
  bridge.Round({R(T, "a", 42), R(T, "a", 99), R(T, "b", 41)});
  EXPECT_EQ(bridge.Current(T, 1), 42.0);
  EXPECT_EQ(bridge.Name(T, 2), "b");
}

Selection Parse(const std::string& text) {
  Selection selection;
  SelectionError error;
  EXPECT_TRUE(bridgetest::ParseSelection(text, selection, error)) << error.message;
  return selection;
}

// A placement and the block as text, to compare two tables' rounds.
std::string PlacedText(const std::vector<Placement>& placements, const SlotTable& table) {
  std::ostringstream text;
  text << std::setprecision(17);
  for (const Placement& p : placements) {
    text << p.chosen << ' ' << static_cast<int>(p.kind) << ' ' << p.slot << ' ' << p.name << ' ' << p.current
         << ' ' << p.low << ' ' << p.high << '\n';
  }
  const std::vector<std::byte> image = tools::BuildBlockImage(mbmbridge::BlockRecords(table));
  for (const std::byte b : image) text << std::to_integer<int>(b) << ',';
  return text.str();
}

// A table that finds its readings by their places in the last round places
// every round as one that looks each of them up (a copy, which starts
// without the places): rounds in the same order, reordered, with readings
// gone and new, a key repeated, another key at a reading's place, labels
// shared by several readings, values that are not finite, one key of two
// quantities (past the 45th), a selection line and an any-kind line, and
// the source gone; and the readings that found no slot are counted as the
// placements say.
TEST(Slots, ReadingsFoundByTheirPlaceAreThoseALookupFinds) {
  const Selection selection = Parse("T 2 Two chip k3\nC 4 Watts chip k7 any-kind W\nF 1 - chip k12\n");
  std::mt19937 random(2027);
  std::vector<SourceReading> pool;
  for (int i = 0; i < 60; ++i) {
    SourceReading reading = R(i % 4 == 0   ? T
                              : i % 4 == 1 ? V
                              : i % 4 == 2 ? F
                                           : C,
                              std::string(1, 'k').append(std::to_string(i % 45)), i);
    if (i % 7 == 0) reading.quantity = mbmbridge::Quantity::Power;
    if (i % 3 == 0) reading.label = "same";  // names told apart, which the round's order must not move
    pool.push_back(reading);
  }
  SlotTable warm;
  std::vector<Placement> kept;
  std::vector<SourceReading> round(pool.begin(), pool.begin() + 40);
  for (int r = 0; r < 400; ++r) {
    const unsigned change = random() % 10;
    if (change == 0) {
      std::shuffle(round.begin(), round.end(), random);
    } else if (change == 1 && !round.empty()) {
      round.erase(round.begin() + static_cast<std::ptrdiff_t>(random() % round.size()));
    } else if (change == 2 || round.empty()) {
      round.insert(round.begin() + static_cast<std::ptrdiff_t>(random() % (round.size() + 1)),
                   pool[random() % pool.size()]);
    } else if (change == 3) {
      round[random() % round.size()] = pool[random() % pool.size()];
    }
    for (SourceReading& reading : round) {
      const unsigned value = random() % 50;
      reading.current = value == 0 ? std::numeric_limits<double>::quiet_NaN() : value;
    }
    SlotTable cold = warm;
    if (r % 97 == 96) {
      mbmbridge::ForgetRound(warm);
      mbmbridge::ForgetRound(cold);
      continue;
    }
    const std::vector<Placement> looked = PlaceReadings(cold, selection, round);
    PlaceReadings(warm, selection, round, kept);
    ASSERT_EQ(PlacedText(kept, warm), PlacedText(looked, cold)) << "round " << r;
    // The counts made while placing are those of the placements.
    ASSERT_EQ(warm.unplaced, mbmbridge::CountUnplaced(selection, round, kept)) << "round " << r;
  }
}

TEST(SelectedSlots, ChosenReadingsGoWhereTheFileSaysAndTheRestFillFreeSlots) {
  Bridge bridge;
  bridge.selection = Parse(
      "T 1 CPU chip pkg\n"
      "T 3 - chip long-label-here\n"
      "C 5 Fan1asClk chip fan1 any-kind\n");  // any kind the user asks for
  SourceReading longLabel = R(T, "long", 50);
  longLabel.label = "long-label-here";
  SourceReading package = R(T, "p", 60);
  package.label = "pkg";
  SourceReading fan = R(F, "f", 1200);
  fan.label = "fan1";
  bridge.Round({R(T, "x", 1), R(T, "y", 2), longLabel, package, fan, R(T, "z", 3), R(F, "f2", 800)});
  EXPECT_EQ(Names(bridge, T), (Names10{"CPU", "x", "long-label-h", "y", "z", "", "", "", "", ""}));
  EXPECT_EQ(bridge.Current(T, 1), 60.0);
  EXPECT_EQ(bridge.Name(C, 5), "Fan1asClk");
  EXPECT_EQ(bridge.Current(C, 5), 1200.0);
  EXPECT_EQ(bridge.Name(F, 1), "f2");

  // The chosen reading gone: its slot stays empty and free readings stay out.
  bridge.Round({R(T, "x", 1), R(T, "y", 2), longLabel, R(T, "z", 3), R(T, "w", 4)});
  EXPECT_EQ(Names(bridge, T), (Names10{"", "x", "long-label-h", "y", "z", "w", "", "", "", ""}));
}

TEST(SelectedSlots, OnlyPublishesTheChosenAndALineTakesOneReading) {
  Bridge bridge;
  bridge.selection = Parse("only\nT 2 Disk * Composite\n");
  SourceReading first = R(T, "nvme0", 38);
  first.label = "Composite";
  first.device = "nvme";
  SourceReading second = R(T, "nvme1", 41);
  second.label = "Composite";
  second.device = "nvme";
  bridge.Round({R(T, "other", 1), first, second, R(V, "v", 1)});
  EXPECT_EQ(Names(bridge, T), (Names10{"", "Disk", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(bridge.Current(T, 2), 38.0);
  EXPECT_EQ(bridge.Name(V, 1), "");
  EXPECT_EQ(bridge.placements[0].slot, 0u);
  EXPECT_EQ(bridge.placements[2].slot, 0u);

  // Without "only" the second match fills a free slot.
  Bridge open;
  open.selection = Parse("T 2 Disk * Composite\n");
  open.Round({first, second});
  EXPECT_EQ(Names(open, T), (Names10{"Composite", "Disk", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(open.Current(T, 1), 41.0);
}

TEST(SelectedSlots, AnExactDeviceLineWinsOverAWildcardWhereverEitherStands) {
  struct Case {
    std::string file;
    std::vector<std::string> devices;  // of the readings labelled temp1, in source order
  };
  const Case cases[] = {
      {"T 1 Any * temp1\nT 5 Board nct6798 temp1\n", {"coretemp", "nct6798", "k10temp"}},
      {"T 1 Any * temp1\nT 5 Board nct6798 temp1\n", {"nct6798", "coretemp", "k10temp"}},
      {"T 5 Board nct6798 temp1\nT 1 Any * temp1\n", {"coretemp", "nct6798", "k10temp"}},
      {"T 5 Board nct6798 temp1\nT 1 Any * temp1\n", {"k10temp", "nct6798", "coretemp"}},
  };
  const auto Value = [](const std::string& device) {
    return device == "nct6798" ? 50.0 : device == "coretemp" ? 40.0 : 60.0;
  };
  for (const Case& c : cases) {
    Bridge bridge;
    bridge.selection = Parse(c.file);
    std::vector<SourceReading> readings;
    for (const std::string& device : c.devices) {
      SourceReading reading = R(T, device + "/temp1", Value(device));
      reading.label = "temp1";
      reading.device = device;
      readings.push_back(reading);
    }
    // The board's reading in its own line's slot; the wildcard takes the
    // first other one, and the one left over a free slot.
    const std::string first = c.devices[0] == "nct6798" ? c.devices[1] : c.devices[0];
    const std::string last = c.devices[2] == "nct6798" ? c.devices[1] : c.devices[2];
    for (int round = 0; round < 2; ++round) {
      bridge.Round(readings);
      EXPECT_EQ(Names(bridge, T), (Names10{"Any", "temp1", "", "", "Board", "", "", "", "", ""})) << c.file;
      EXPECT_EQ(bridge.Current(T, 5), 50.0) << c.file;
      EXPECT_EQ(bridge.Current(T, 1), Value(first)) << c.file;
      EXPECT_EQ(bridge.Current(T, 2), Value(last)) << c.file;
    }
  }
}

// A reading of another kind that comes after the start is not the line's:
// it takes a free slot of its own kind, and the refusal is said once.
TEST(SelectedSlots, ALineIsRefusedAReadingOfAnotherKindUnlessItSaysAnyKind) {
  Bridge bridge;
  bridge.selection = Parse("F 2 Pump chip pump\nV 4 Fan chip fan1 any-kind\n");
  bridge.selection.file = "sel.txt";
  std::vector<std::string> said;
  bridge.selection.warn = [&](const std::string& line) { said.push_back(line); };
  bridge.Round({R(F, "fan1", 1200)});
  EXPECT_EQ(bridge.Name(V, 4), "Fan");
  EXPECT_EQ(bridge.Current(V, 4), 1200.0);
  EXPECT_TRUE(said.empty());

  bridge.Round({R(F, "fan1", 1210), R(T, "pump", 40)});
  bridge.Round({R(F, "fan1", 1220), R(T, "pump", 41)});
  EXPECT_EQ(bridge.Name(F, 2), "");
  EXPECT_EQ(bridge.Name(T, 1), "pump");
  EXPECT_EQ(said,
            (std::vector<std::string>{
                "sel.txt:1: refused: chip / pump is a temperature, not a fan; end the line with any-kind to "
                "want it"}));
}

}  // namespace

namespace {

SourceReading Other(const std::string& label, const std::string& unit, double current) {
  SourceReading other;
  other.quantity = unit == "W" ? mbmbridge::Quantity::Power : mbmbridge::Quantity::Load;
  other.what = unit == "W" ? "Power" : "Load";
  other.unit = unit;
  other.label = label;
  other.device = "chip";
  other.key = "other/" + label;
  other.current = current;
  return other;
}

// A round of readings of the block's quantities and others.
void RoundWithOthers(Bridge& bridge, std::vector<SourceReading> readings,
                     const std::vector<SourceReading>& others) {
  readings.insert(readings.end(), others.begin(), others.end());
  bridge.Round(readings);
}

// Readings of kinds the block has no letter for go only where an any-kind
// line puts them, as a reading of that line's kind; an any-kind line takes
// such a reading rather than one of the block's kinds that is not its own.
TEST(OtherReadings, GoOnlyWhereAnAnyKindLinePutsThem) {
  const std::vector<SourceReading> readings = {R(T, "CPU Package", 50), R(F, "fan1", 1200)};
  const std::vector<SourceReading> others = {Other("CPU Package", "W", 45.125),
                                             Other("CPU Total", "%", 37.4)};
  const struct {
    std::string what, file;
    Names10 t, v, c;
  } cases[] = {
      {"no selection: never placed", "", {"CPU Package"}, {}, {}},
      {"a line without any-kind: not placed", "C 2 Load chip \"CPU Total\"\n", {"CPU Package"}, {}, {}},
      {"a wildcard line without any-kind: not placed", "C 2 Load * \"CPU Total\"\n", {"CPU Package"}, {}, {}},
      {"power into V, load into C",
       "V 1 Pwr chip \"CPU Package\" any-kind\nC 2 Load chip \"CPU Total\" any-kind\n",
       {"CPU Package"},
       {"Pwr"},
       {"", "Load"}},
      {"a wildcard any-kind line",
       "C 3 Load * \"CPU Total\" any-kind\n",
       {"CPU Package"},
       {},
       {"", "", "Load"}},
      {"the temperature's line and the power's",
       "T 3 CPU chip \"CPU Package\"\nV 1 Pwr chip \"CPU Package\" any-kind\n",
       {"", "", "CPU"},
       {"Pwr"},
       {}},
      {"only", "only\nV 2 - chip \"CPU Package\" any-kind\n", {}, {"", "CPU Package"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bridge bridge;
    bridge.selection = Parse(c.file);
    RoundWithOthers(bridge, readings, others);
    auto padded = [](Names10 names) {
      names.resize(10);
      return names;
    };
    EXPECT_EQ(Names(bridge, T), padded(c.t));
    EXPECT_EQ(Names(bridge, V), padded(c.v));
    EXPECT_EQ(Names(bridge, C), padded(c.c));
    EXPECT_EQ(Names(bridge, F)[0], c.file.starts_with("only") ? "" : "fan1");
  }
}

// One device and label for readings of several kinds (a GPU's "GPU Core"
// voltage, temperature, clock and load): each is a reading of its own, so
// each keeps its slot round after round whichever of them is missing, and
// no other of the label takes the slot of one that is gone.
TEST(OtherReadings, TheReadingsOfOneLabelKeepTheirSlotsWhicheverIsGone) {
  auto core = [](SensorKind kind, const std::string& key, double current) {
    SourceReading reading = R(kind, key, current);
    reading.label = "GPU Core";
    reading.device = "gpu";
    return reading;
  };
  SourceReading load = Other("GPU Core", "%", 97);
  load.device = "gpu";
  Bridge bridge;
  bridge.selection =
      Parse("T 1 GPU gpu \"GPU Core\"\nC 1 GPU gpu \"GPU Core\"\nC 2 Load gpu \"GPU Core\" any-kind %\n");
  const std::vector<SourceReading> all = {core(V, "v", 0.9), core(T, "t", 61), core(C, "c", 1837)};
  auto expect = [&](double t, double c2) {
    EXPECT_EQ(bridge.Current(V, 1), 0.9);
    EXPECT_EQ(bridge.Current(T, 1), t);
    EXPECT_EQ(bridge.Current(C, 1), 1837.0);
    EXPECT_EQ(bridge.Current(C, 2), c2);
    EXPECT_EQ(Names(bridge, T), (Names10{t == 0 ? "" : "GPU", "", "", "", "", "", "", "", "", ""}));
  };
  RoundWithOthers(bridge, all, {load});
  expect(61, 97);
  RoundWithOthers(bridge, {all[0], all[2]}, {});  // the temperature and the load gone
  expect(0, 0);
  RoundWithOthers(bridge, {all[2], all[1], all[0]}, {load});  // back, in another order
  expect(61, 97);
}

// A reading is known by its quantity and its key: a source that gives one
// key to readings of two quantities (a temperature and a power of one
// sensor) has two readings, each with its slot and extremes, neither taking
// the other's when it is gone.
TEST(OtherReadings, OneKeyOfTwoQuantitiesIsTwoReadings) {
  Bridge bridge;
  bridge.selection = Parse("V 2 Pwr chip \"CPU Package\" any-kind W\n");
  SourceReading power = Other("CPU Package", "W", 45);
  power.key = "CPU Package";
  const SourceReading temperature = R(T, "CPU Package", 50);
  ASSERT_EQ(power.key, temperature.key);
  bridge.Round({temperature, power});
  EXPECT_EQ(bridge.Current(T, 1), 50.0);
  EXPECT_EQ(bridge.Current(V, 2), 45.0);
  ASSERT_EQ(bridge.placements.size(), 2u);
  EXPECT_EQ(bridge.placements[1].slot, 2u);
  power.current = 60;
  bridge.Round({power});  // the temperature gone: its slot stays its own, empty
  EXPECT_EQ(bridge.Name(T, 1), "");
  EXPECT_EQ(bridge.Current(V, 2), 60.0);
  EXPECT_EQ(SeenSlot(bridge.image, V, 2).low, 45.0);
  bridge.Round({power, R(T, "other", 30), temperature});
  EXPECT_EQ(bridge.Name(T, 1), "CPU Package");
  EXPECT_EQ(bridge.Name(T, 2), "other");
}

// A chosen other reading keeps its slot as any reading does, with the
// extremes the bridge has seen, since the source gives none.
TEST(OtherReadings, KeepTheirSlotAndTheExtremesSeen) {
  Bridge bridge;
  bridge.selection = Parse("V 3 Pwr chip \"CPU Package\" any-kind\n");
  for (const double watts : {45.125, 61.5, 12.25})
    RoundWithOthers(bridge, {}, {Other("CPU Package", "W", watts)});
  const Seen seen = SeenSlot(bridge.image, V, 3);
  EXPECT_EQ(seen.name, "Pwr");
  EXPECT_EQ(seen.current, 12.25);
  EXPECT_EQ(seen.low, 12.25);
  EXPECT_EQ(seen.high, 61.5);
  RoundWithOthers(bridge, {R(V, "in0", 1.2)}, {});
  EXPECT_EQ(Names(bridge, V), (Names10{"in0", "", "", "", "", "", "", "", "", ""}));
  RoundWithOthers(bridge, {R(V, "in0", 1.2)}, {Other("CPU Package", "W", 50)});
  EXPECT_EQ(Names(bridge, V), (Names10{"in0", "", "Pwr", "", "", "", "", "", "", ""}));
  EXPECT_EQ(SeenSlot(bridge.image, V, 3).low, 50.0) << "the extremes start afresh when it returns";
}

}  // namespace
