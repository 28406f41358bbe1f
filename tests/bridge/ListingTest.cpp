// What --list prints is a selection file: it parses, and it puts every
// reading it lists back where the listing says, whatever bytes the source's
// names hold and even when the source repeats a device and label.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ULhmFixtures.h"
#include "bridge/UParsedSelection.h"
#include "mbmbridge/bridge/UListing.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"

namespace {

using mbmbridge::ListingText;
using mbmbridge::Placement;
using mbmbridge::PlaceReadings;
using mbmbridge::Selection;
using SelectionError = tools::Failure;
using mbmbridge::SlotTable;
using mbmbridge::SourceReading;
using sensors::SensorKind;

constexpr auto T = SensorKind::Temperature;
constexpr auto V = SensorKind::Voltage;

SourceReading R(SensorKind kind, const std::string& device, const std::string& label) {
  SourceReading reading;
  reading.quantity = mbmbridge::QuantityOf(kind);
  reading.device = device;
  reading.label = label;
  reading.key = device + "/" + label + "/" + std::to_string(reading.label.size());
  reading.current = 40.5;
  return reading;
}

struct ListCase {
  std::string what;
  std::string selection;  // applied before listing
  std::vector<SourceReading> readings;
  std::size_t commented;  // reading lines that come out as comments
};

std::vector<SourceReading> Repeated() {
  std::vector<SourceReading> readings = {R(T, "nvme", "Composite"), R(T, "nvme", "Composite"),
                                         R(T, "nvme#2", "Composite")};
  readings[1].key = "hwmon4/temp1";
  return readings;
}

std::vector<SourceReading> Eleven() {
  std::vector<SourceReading> readings;
  for (int i = 1; i <= 11; ++i) readings.push_back(R(T, "chip", "temp" + std::to_string(i)));
  return readings;
}

TEST(Listing, ParsesBackAndPlacesEveryListedReadingWhereItSays) {
  const ListCase cases[] = {
      {"odd bytes in names",
       "",
       {R(T, "nvme#2", "Composite"), R(T, "#lead", "# not a comment"), R(V, "a \"q\" \\ b", "tab\there"),
        R(T, "ctl\x01\x7f", std::string("nul\0in", 6)), R(T, "*", "only"), R(T, "-", "-"),
        R(T,
          "\xEF\xBB\xBF"
          "bom",
          "\xB0"
          "C over twelve bytes long")},
       0},
      {"a device and label given twice", "", Repeated(), 1},
      {"given twice, the first chosen", "only\nT 9 Disk nvme Composite\n", Repeated(), 2},
      {"given twice, a wildcard line", "T 9 Disk * Composite\n", Repeated(), 1},
      {"more readings than slots", "", Eleven(), 1},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    Selection selection;
    SelectionError error;
    ASSERT_TRUE(bridgetest::ParseSelection(c.selection, selection, error)) << error.message;
    SlotTable table;
    const std::vector<Placement> placements = PlaceReadings(table, selection, c.readings);
    const std::string listing = ListingText(c.readings, placements, false,
                                            mbmbridge::NoSlotReasons(selection, c.readings, placements));

    std::size_t lines = 0;
    std::size_t commented = 0;
    for (std::size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
      ++lines;
      if (listing.compare(at, 2, "# ") == 0) ++commented;
    }
    EXPECT_EQ(lines, c.readings.size() + 1) << listing;  // and the heading
    EXPECT_EQ(commented, c.commented + 1) << listing;

    Selection listed;
    ASSERT_TRUE(bridgetest::ParseSelection(listing, listed, error))
        << "line " << error.line << ": " << error.message << "\n"
        << listing;
    EXPECT_EQ(listed.lines.size(), c.readings.size() - c.commented);
    SlotTable again;
    const std::vector<Placement> replaced = PlaceReadings(again, listed, c.readings);
    for (const auto& line : listed.lines) {
      // The line's reading is the first of its device and label.
      std::size_t i = 0;
      while (c.readings[i].device != line.device || c.readings[i].label != line.label) ++i;
      EXPECT_EQ(replaced[i].kind, placements[i].kind) << line.line;
      EXPECT_EQ(replaced[i].slot, placements[i].slot) << line.line;
      EXPECT_EQ(replaced[i].name, placements[i].name) << line.line;
    }
  }
}

TEST(Listing, ARepeatedDeviceAndLabelIsACommentThatSaysWhy) {
  const std::vector<SourceReading> readings = Repeated();
  SlotTable table;
  const std::string listing = ListingText(readings, PlaceReadings(table, Selection{}, readings));
  EXPECT_EQ(listing,
            "# KIND SLOT NAME           DEVICE       LABEL            # CURRENT LOW HIGH\n"
            "T 1  \"Composite\"    \"nvme\"       \"Composite\"      # 40.500 40.500 40.500 C\n"
            "# T 2  \"Composite #3\" \"nvme\"       \"Composite\"      # 40.500 40.500 40.500 C (the device, "
            "label and kind of an earlier reading: no selection line can choose it)\n"
            "T 3  \"Composite #2\" \"nvme#2\"     \"Composite\"      # 40.500 40.500 40.500 C\n");
}

}  // namespace

namespace {

// Other readings (a power, a load) come after their source's readings as
// comments with their value and unit, each a line that chooses it with a
// free slot once its "# " goes; one an any-kind line chose is a line of its
// own. The listing with a comment uncommented publishes that reading.
TEST(Listing, OtherReadingsAreCommentsThatChooseThemWhenUncommented) {
  std::vector<SourceReading> readings = {R(T, "Intel Core i7", "CPU Package"), R(V, "Nuvoton", "Vcore"),
                                         R(T, "Nuvoton", "System")};
  readings[0].source = "lhm";
  readings[1].source = readings[2].source = "hwmon";
  auto other = [](const std::string& source, std::string label, std::string unit, double current) {
    SourceReading reading;
    reading.quantity = unit == "W" ? mbmbridge::Quantity::Power : mbmbridge::Quantity::Other;
    reading.what = "x-class";
    reading.unit = std::move(unit);
    reading.device = source == "lhm" ? "Intel Core i7" : "Nuvoton";
    reading.label = std::move(label);
    reading.key = source + ":" + reading.label;
    reading.source = source == "lhm" ? "lhm" : "hwmon";
    reading.current = current;
    return reading;
  };
  const std::vector<SourceReading> others = {other("lhm", "CPU Package", "W", 45.125),
                                             other("lhm", "CPU Total", "%", 12),
                                             other("hwmon", "Duty", "", 3)};
  std::vector<SourceReading> all = readings;
  all.insert(all.end(), others.begin(), others.end());
  const std::string heading = "# KIND SLOT NAME           DEVICE       LABEL            # CURRENT LOW HIGH\n";
  const std::string temperature =
      "T 1  \"CPU Package\"  \"lhm:Intel Core i7\" \"CPU Package\"    # 40.500 40.500 40.500 C\n";
  const std::string board =
      "V 1  \"Vcore\"        \"hwmon:Nuvoton\" \"Vcore\"          # 40.500 40.500 40.500 V\n"
      "T 2  \"System\"       \"hwmon:Nuvoton\" \"System\"         # 40.500 40.500 40.500 C\n";
  const std::string duty =
      "# C 2  \"Duty\"         \"hwmon:Nuvoton\" \"Duty\"           any-kind x-class # 3.000 (x-class), not "
      "published: remove the \"# \" to publish it\n";
  const struct {
    std::string what, file, listing;
  } cases[] = {
      {"none chosen", "",
       heading + temperature +
           "# V 2  \"CPU Package\"  \"lhm:Intel Core i7\" \"CPU Package\"    any-kind W # 45.125 W, not "
           "published: "
           "remove the \"# \" to publish it\n"
           "# C 1  \"CPU Total\"    \"lhm:Intel Core i7\" \"CPU Total\"      any-kind % # 12.000 %, not "
           "published: "
           "remove the \"# \" to publish it\n" +
           board + duty},
      {"the power chosen", "V 4 Pwr lhm:* \"CPU Package\" any-kind\n",
       heading + temperature +
           "V 4  \"Pwr\"          \"lhm:Intel Core i7\" \"CPU Package\"    any-kind W # 45.125 45.125 45.125 "
           "W\n"
           "# C 1  \"CPU Total\"    \"lhm:Intel Core i7\" \"CPU Total\"      any-kind % # 12.000 %, not "
           "published: "
           "remove the \"# \" to publish it\n" +
           board + duty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Selection selection;
    SelectionError error;
    ASSERT_TRUE(bridgetest::ParseSelection(c.file, selection, error)) << error.message;
    SlotTable table;
    const std::string listing = ListingText(all, PlaceReadings(table, selection, all), true);
    EXPECT_EQ(listing, c.listing);

    // Uncommented, a suggested line chooses its reading where it says.
    std::string uncommented = listing;
    const std::size_t at = uncommented.find("# C 1  \"CPU Total\"");
    ASSERT_NE(at, std::string::npos);
    uncommented.erase(at, 2);
    ASSERT_TRUE(bridgetest::ParseSelection(uncommented, selection, error)) << error.message;
    SlotTable again;
    const std::vector<Placement> placed = PlaceReadings(again, selection, all);
    ASSERT_EQ(std::count_if(placed.begin(), placed.end(), [](const Placement& p) { return p.chosen; }),
              readings.size() + (c.file.empty() ? 1 : 2));
    const auto total =
        std::find_if(all.begin(), all.end(), [](const auto& r) { return r.label == "CPU Total"; });
    const Placement& placement = placed[static_cast<std::size_t>(total - all.begin())];
    EXPECT_EQ(placement.kind, SensorKind::Clock);
    EXPECT_EQ(placement.slot, 1u);
    EXPECT_EQ(placement.current, 12.0);
  }
}

}  // namespace

namespace {

// LibreHardwareMonitor's labels shared by readings of several kinds, with no
// selection and with readings chosen into slots of other kinds: every line
// of the listing, a comment or not, chooses exactly the reading it lists
// once its "# " goes, and the listing read back as the selection lists the
// same again.
TEST(Listing, EachLineChoosesTheReadingItListsAmongTheKindsOfOneLabel) {
  mbmbridge::SourceRound round;
  mbmbridge::LhmParseState parse;
  std::string body = bridgetest::LhmFixture("lhm-shared-labels.json");
  mbmbridge::ParseLhm(body, parse, round);
  ASSERT_TRUE(round.present) << round.why;
  auto list = [&](const Selection& selection) {
    SlotTable table;
    const std::vector<Placement> placements = PlaceReadings(table, selection, round.readings);
    return ListingText(round.readings, placements, false);
  };
  // The readings in the listing's order: those of the block's quantities,
  // then the others.
  std::vector<std::size_t> order;
  for (const bool block : {true, false}) {
    for (std::size_t i = 0; i < round.readings.size(); ++i) {
      if (mbmbridge::IsBlockQuantity(round.readings[i].quantity) == block) order.push_back(i);
    }
  }
  const struct {
    std::string what, file, line;  // a line the listing holds
  } cases[] = {
      {"no selection", "",
       "T 3  \"GPU Core\"     \"NVIDIA GeForce RTX 3060\" \"GPU Core\"       # 61.000 38.000 72.000 C\n"},
      // A clock's and a fan's values are whole numbers, each with its unit.
      {"no selection", "",
       "C 2  \"CPU Core #1\"  \"Intel Core i7-12700K\" \"CPU Core #1\"    # 4700 800 4900 MHz\n"},
      {"no selection", "",
       "F 1  \"GPU Fan 1\"    \"NVIDIA GeForce RTX 3060\" \"GPU Fan 1\"      # 1650 0 2210 RPM\n"},
      {"in slots of other kinds",
       "F 2 Load \"NVIDIA GeForce RTX 3060\" \"GPU Core\" any-kind %\n"
       "V 6 Temp \"NVIDIA GeForce RTX 3060\" \"GPU Core\" any-kind T\n"
       "V 4 W \"Intel Core i7-12700K\" \"CPU Package\" any-kind\n",
       "V 6  \"Temp\"         \"NVIDIA GeForce RTX 3060\" \"GPU Core\"       any-kind T # 61.000 38.000 "
       "72.000 C\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Selection selection;
    SelectionError error;
    ASSERT_TRUE(bridgetest::ParseSelection(c.file, selection, error)) << error.message;
    const std::string listing = list(selection);
    EXPECT_NE(listing.find(c.line), std::string::npos) << listing;

    Selection listed;
    ASSERT_TRUE(bridgetest::ParseSelection(listing, listed, error))
        << "line " << error.line << ": " << error.message << "\n"
        << listing;
    const auto checked = mbmbridge::CheckSelection(listed, round.readings, false);
    ASSERT_TRUE(checked) << checked.failure().message << "\n" << listing;
    EXPECT_TRUE(checked->empty());
    EXPECT_EQ(list(listed), listing);

    // After the heading, a line per reading, then per other reading.
    std::size_t item = 0;
    for (std::size_t at = listing.find('\n') + 1; at < listing.size();
         at = listing.find('\n', at) + 1, ++item) {
      std::string line = listing.substr(at, listing.find('\n', at) - at);
      if (line.starts_with("# ")) line.erase(0, 2);
      Selection alone;
      ASSERT_TRUE(bridgetest::ParseSelection(line, alone, error)) << line << ": " << error.message;
      const mbmbridge::SelectionChoice choice = mbmbridge::ChooseReadings(alone, round.readings);
      EXPECT_TRUE(choice.mistakes.empty()) << line;
      ASSERT_LT(item, order.size());
      for (std::size_t i = 0; i < choice.lines.size(); ++i) {
        EXPECT_EQ(choice.lines[i] != nullptr, i == order[item]) << line << " and reading " << i;
      }
    }
    EXPECT_EQ(item, round.readings.size());
  }
}

}  // namespace
