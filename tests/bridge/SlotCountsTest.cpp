// Readings that found no slot: which they are, how many of each kind, the
// words the bridge and --list say them in, and when the bridge says them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "bridge/UParsedSelection.h"
#include "mbmbridge/bridge/UListing.h"
#include "mbmbridge/bridge/USlotCounts.h"
#include "mbmbridge/bridge/USlotTable.h"

namespace {

using bridgetest::BlockReading;
using mbmbridge::NoSlot;
using mbmbridge::Placement;
using mbmbridge::Selection;
using mbmbridge::SlotTable;
using mbmbridge::SourceReading;
using mbmbridge::UnplacedCounts;
using sensors::SensorKind;

// `count` readings of `kind` on one chip, labelled PREFIX1, PREFIX2, ...
std::vector<SourceReading> Many(SensorKind kind, int count, const std::string& prefix) {
  std::vector<SourceReading> readings;
  for (int i = 1; i <= count; ++i) readings.push_back(BlockReading(kind, "chip", prefix + std::to_string(i)));
  return readings;
}

std::vector<SourceReading> Joined(std::vector<SourceReading> a, const std::vector<SourceReading>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SlotCounts, EachReadingWithNoSlotIsCountedByKindWithItsReason) {
  std::vector<SourceReading> repeated = Many(SensorKind::Temperature, 10, "temp");
  repeated.push_back(repeated[3]);  // a source's fault: one key twice
  std::vector<SourceReading> infinite = Many(SensorKind::Temperature, 11, "temp");
  infinite[10].current = std::numeric_limits<double>::infinity();
  const struct {
    std::string what;
    std::string selection;
    std::vector<SourceReading> readings;
    UnplacedCounts counts;  // T, V, F, C
    std::string phrase;
    std::string line;     // a line the listing holds
    std::size_t neither;  // readings neither in a slot, nor counted, nor left out
  } cases[] = {
      {"ten of a kind", "", Many(SensorKind::Temperature, 10, "temp"), {}, "", "", 0},
      {"an eleventh temperature",
       "",
       Many(SensorKind::Temperature, 11, "temp"),
       {1, 0, 0, 0},
       "1 temperature found no slot",
       "# T -  \"temp11\"       \"chip\"       \"temp11\"         # 40.000 40.000 40.000 C (no slot: the ten "
       "T "
       "slots are taken)\n",
       0},
      {"temperatures and clocks",
       "",
       Joined(Many(SensorKind::Temperature, 11, "temp"), Many(SensorKind::Clock, 12, "cpu")),
       {1, 0, 0, 2},
       "1 temperature and 2 clocks found no slot",
       "# C -  \"cpu12\"        \"chip\"       \"cpu12\"          # 40 40 40 MHz (no slot: the ten C slots "
       "are "
       "taken)\n",
       0},
      {"three kinds",
       "",
       Joined(Joined(Many(SensorKind::Voltage, 12, "in"), Many(SensorKind::Fan, 11, "fan")),
              Many(SensorKind::Clock, 11, "cpu")),
       {0, 2, 1, 1},
       "2 voltages, 1 fan and 1 clock found no slot",
       "",
       0},
      {"only: the rest are left out, not counted",
       "only\nT 1 Hot chip temp2\n",
       Many(SensorKind::Temperature, 3, "temp"),
       {},
       "",
       "# T -  \"temp3\"        \"chip\"       \"temp3\"          # 40.000 40.000 40.000 C (left out: the "
       "selection says only)\n",
       0},
      {"a key given twice is one reading", "", repeated, {}, "", "", 1},
      {"no finite value is no reading this round", "", infinite, {}, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Selection selection;
    tools::Failure error;
    ASSERT_TRUE(bridgetest::ParseSelection(c.selection, selection, error)) << error.message;
    SlotTable table;
    const std::vector<Placement> placements = mbmbridge::PlaceReadings(table, selection, c.readings);
    const std::vector<NoSlot> reasons = mbmbridge::NoSlotReasons(selection, c.readings, placements);
    const UnplacedCounts counts = mbmbridge::CountUnplaced(selection, c.readings, placements);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(mbmbridge::UnplacedPhrase(counts), c.phrase);
    // Every reading is in a slot, counted, or has a reason it is neither.
    std::size_t total = 0;
    for (const std::size_t count : counts) total += count;
    EXPECT_EQ(mbmbridge::PublishedCount(c.readings, placements) + total +
                  static_cast<std::size_t>(std::count(reasons.begin(), reasons.end(), NoSlot::LeftOut)),
              c.readings.size() - c.neither);
    const std::string listing = mbmbridge::ListingText(c.readings, placements, false, reasons);
    if (!c.line.empty()) {
      EXPECT_NE(listing.find(c.line), std::string::npos) << listing;
    }
    EXPECT_EQ(mbmbridge::ListingUnplaced(counts).empty(), c.phrase.empty());
  }
}

// A wildcard line that names two readings gives its slot to the first; the
// second's reason is that its slot holds another reading, and it counts.
TEST(SlotCounts, AReadingWhoseLineSlotIsTakenCountsUnderTheLinesKind) {
  std::vector<SourceReading> readings = Many(SensorKind::Temperature, 10, "temp");
  readings.push_back(BlockReading(SensorKind::Temperature, "nvme", "Composite"));
  readings.push_back(BlockReading(SensorKind::Temperature, "nvme#2", "Composite"));
  Selection selection;
  tools::Failure error;
  ASSERT_TRUE(bridgetest::ParseSelection("T 3 Disk * Composite\n", selection, error)) << error.message;
  SlotTable table;
  const std::vector<Placement> placements = mbmbridge::PlaceReadings(table, selection, readings);
  const std::vector<NoSlot> reasons = mbmbridge::NoSlotReasons(selection, readings, placements);
  const UnplacedCounts counts = mbmbridge::CountUnplaced(selection, readings, placements);
  EXPECT_EQ(counts, (UnplacedCounts{2, 0, 0, 0}));
  EXPECT_EQ(reasons[11], NoSlot::Taken);
  const std::string listing = mbmbridge::ListingText(readings, placements, false, reasons);
  EXPECT_NE(listing.find("\"Composite\"      # 40.000 40.000 40.000 C (its slot holds another reading)\n"),
            std::string::npos)
      << listing;
}

// The bridge says the count with its news of the sources, and otherwise
// only when a kind's count rises above what it has said: a reading that
// comes and goes does not fill the log.
TEST(SlotCounts, TheBridgeSaysTheCountWithItsNewsAndWhenItRises) {
  UnplacedCounts said{};
  const struct {
    std::string what;
    std::string news;  // before
    UnplacedCounts now;
    std::string after;
  } steps[] = {
      {"the sources come, none unplaced",
       "source there with 20 readings",
       {},
       "source there with 20 readings"},
      {"an eleventh temperature comes",
       "",
       {1, 0, 0, 0},
       "1 temperature found no slot: choose which with --list > FILE, edit, --select FILE"},
      {"it stays", "", {1, 0, 0, 0}, ""},
      {"it goes", "", {}, ""},
      {"it comes again", "", {1, 0, 0, 0}, ""},
      {"a second one",
       "",
       {2, 0, 0, 0},
       "2 temperatures found no slot: choose which with --list > FILE, edit, --select FILE"},
      {"the sources come again",
       "source there with 20 readings",
       {1, 0, 0, 0},
       "source there with 20 readings\n1 temperature found no slot: choose which with --list > FILE, edit, "
       "--select FILE"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::string news = step.news;
    mbmbridge::AddUnplacedNews(news, said, step.now);
    EXPECT_EQ(news, step.after);
  }
}

}  // namespace
