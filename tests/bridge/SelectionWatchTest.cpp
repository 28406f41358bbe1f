// The running bridge's selection file over a real file in a folder of the
// test's: a change is applied, a mistake keeps the last good selection and
// is said once, a file gone keeps it too, and the slots start afresh for a
// new selection as a bridge started with it places them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelectionWatch.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "support/UCountingNew.h"

namespace {

namespace fs = std::filesystem;
using mbmbridge::Quantity;
using mbmbridge::Selection;
using mbmbridge::SelectionWatch;
using mbmbridge::SourceReading;
using mbmbridge::SourceRound;

SourceReading Reading(Quantity quantity, std::string device, std::string label, double current) {
  SourceReading reading;
  reading.quantity = quantity;
  reading.device = std::move(device);
  reading.label = std::move(label);
  reading.key = reading.device + "/" + reading.label;
  reading.current = current;
  return reading;
}

class SelectionWatchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(tooltest::MakeScratchDirectory(
        std::string("watch-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    path_ = (root_ / "select.txt").string();
    watch_.emplace(path_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void Save(const std::string& bytes) const { tooltest::WriteFile(path_, bytes); }

  // The watch's start over `bytes`, its selection's warnings counted.
  void Start(const std::string& bytes) {
    Save(bytes);
    auto loaded = watch_->Load();
    ASSERT_TRUE(loaded) << loaded.failure().Text();
    selection_ = std::move(*loaded);
    selection_.warn = [this](const std::string&) { ++warned_; };
  }

  // One round's look: whether the selection was replaced, and what is said.
  struct Polled {
    bool applied;
    std::string news;
  };
  Polled Poll() {
    std::string news;
    const bool applied = watch_->Poll(selection_, round_, news);
    return {applied, news};
  }

  std::size_t Slot() const { return selection_.lines.empty() ? 0 : selection_.lines[0].slot; }

  fs::path root_;
  std::string path_;
  std::optional<SelectionWatch> watch_;
  Selection selection_;
  SourceRound round_;
  int warned_ = 0;
};

TEST_F(SelectionWatchFile, AChangeIsAppliedAndAMistakeKeepsTheLastGoodSelectionUntilMended) {
  Start("T 1 CPU coretemp temp1\n");
  EXPECT_EQ(Poll().news, "");
  EXPECT_EQ(Slot(), 1u);

  // Of the same size, saved at once: the file's times need not tell it.
  Save("T 2 CPU coretemp temp1\n");
  Polled polled = Poll();
  EXPECT_TRUE(polled.applied);
  EXPECT_EQ(polled.news, "selection " + path_ + " applied");
  EXPECT_EQ(Slot(), 2u);
  ASSERT_TRUE(selection_.warn) << "the new selection says its warnings where the old one did";
  EXPECT_EQ(selection_.file, path_);
  polled = Poll();
  EXPECT_FALSE(polled.applied);
  EXPECT_EQ(polled.news, "");

  struct Broken {
    std::string bytes;
    std::string said;  // after the path; empty: said already
  };
  const Broken broken[] = {
      {"T 2 CPU coretemp temp1\nT 11 X a b\n", ":2: bad slot 11 (1 to 10)"},
      // The same mistake again is not said again, nor on the rounds between.
      {"T 2 CPU coretemp temp1\nT 11 Y a b\n", ""},
      {"\xFF\xFE"
       "T",
       ": UTF-16 LE cut inside a character: save the file as UTF-8"},
      {std::string(mbmbridge::MaxSelectionBytes + 1, '#'), ": too large (over 1 MiB)"},
  };
  for (const Broken& b : broken) {
    Save(b.bytes);
    polled = Poll();
    EXPECT_FALSE(polled.applied) << b.said;
    EXPECT_EQ(polled.news, b.said.empty() ? "" : path_ + b.said + "; the last good selection stays");
    EXPECT_EQ(Poll().news, "") << b.said;
    EXPECT_EQ(Slot(), 2u) << b.said;
  }

  // Mended as UTF-16, which the loader reads at start too.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("T 3 CPU coretemp temp1\n")) utf16 += std::string{c, '\0'};
  Save(utf16);
  polled = Poll();
  EXPECT_TRUE(polled.applied);
  EXPECT_EQ(polled.news, "selection " + path_ + " applied");
  EXPECT_EQ(Slot(), 3u);

  // Broken, then saved back as the selection in effect: said applied, and
  // nothing to place afresh.
  Save("T 3 CPU coretemp temp1\nbogus\n");
  EXPECT_NE(Poll().news, "");
  Save(utf16);
  polled = Poll();
  EXPECT_FALSE(polled.applied);
  EXPECT_EQ(polled.news, "selection " + path_ + " applied");
  // Touched with the same bytes: nothing at all.
  Save(utf16);
  EXPECT_EQ(Poll().news, "");

  // Emptied, as a save in place does first: the selection stays for the
  // round, and the file's content is what the next round takes.
  Save("");
  EXPECT_FALSE(Poll().applied);
  Save("T 6 CPU coretemp temp1\n");
  EXPECT_TRUE(Poll().applied);
  EXPECT_EQ(Slot(), 6u);
  // Still empty a round later: the empty selection, which chooses nothing.
  Save("");
  EXPECT_FALSE(Poll().applied);
  polled = Poll();
  EXPECT_TRUE(polled.applied);
  EXPECT_EQ(polled.news, "selection " + path_ + " applied");
  EXPECT_TRUE(selection_.lines.empty());
}

TEST_F(SelectionWatchFile, AFileGoneKeepsTheSelectionAndASaveByRenameIsRead) {
  Start("T 1 CPU coretemp temp1\n");
  fs::remove(path_);
  // An editor may remove the file a moment while it saves: said on the
  // second round it is gone, once.
  EXPECT_EQ(Poll().news, "");
  EXPECT_EQ(Poll().news, "selection " + path_ + " is gone; the last selection stays");
  EXPECT_EQ(Poll().news, "");
  EXPECT_EQ(Slot(), 1u);
  Save("T 1 CPU coretemp temp1\n");
  Polled polled = Poll();
  EXPECT_FALSE(polled.applied);
  EXPECT_EQ(polled.news, "selection " + path_ + " applied");

  // Gone for one round and back with another selection.
  fs::remove(path_);
  EXPECT_EQ(Poll().news, "");
  Save("T 4 CPU coretemp temp1\n");
  polled = Poll();
  EXPECT_TRUE(polled.applied);
  EXPECT_EQ(Slot(), 4u);

  // Written beside it and renamed over it, of the same size.
  const std::string beside = (root_ / "select.txt.new").string();
  tooltest::WriteFile(beside, "T 5 CPU coretemp temp1\n");
  fs::rename(beside, path_);
  polled = Poll();
  EXPECT_TRUE(polled.applied);
  EXPECT_EQ(Slot(), 5u);
}

// A round whose file has not changed since well before it was read makes
// one look at it and allocates nothing.
TEST_F(SelectionWatchFile, AnUnchangedFileCostsNoAllocation) {
  Start("T 1 CPU coretemp temp1\n");
  fs::last_write_time(path_, fs::last_write_time(path_) - std::chrono::hours(1));
  EXPECT_EQ(Poll().news, "");  // read again for its new time: the same bytes
  std::string news;
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t before = testing_support::AllocationCount();
    EXPECT_FALSE(watch_->Poll(selection_, round_, news));
    const std::uint64_t allocations = testing_support::AllocationCount() - before;
    if (testing_support::AllocationsCounted()) {
      EXPECT_EQ(allocations, 0u) << "round " << round;
    }
    EXPECT_EQ(news, "");
  }
}

// The checks that need readings, against the latest round: a line that
// takes a reading of another kind keeps the last good selection; a line
// that matches no reading is a warning said with the new selection.
TEST_F(SelectionWatchFile, TheLatestRoundChecksANewSelection) {
  Start("T 1 CPU coretemp temp1\n");
  round_.present = true;
  round_.readings = {Reading(Quantity::Temperature, "coretemp", "temp1", 45)};
  Save("F 1 CPU coretemp temp1\n");
  Polled polled = Poll();
  EXPECT_FALSE(polled.applied);
  EXPECT_EQ(polled.news, path_ +
                             ":1: coretemp / temp1 is a temperature, not a fan; end the line with any-kind "
                             "to want it; the last good selection stays");
  EXPECT_EQ(selection_.lines[0].kind, sensors::SensorKind::Temperature);

  Save("T 6 CPU coretemp temp1\nT 7 - coretmp temp1\n");
  polled = Poll();
  EXPECT_TRUE(polled.applied);
  EXPECT_EQ(polled.news, "selection " + path_ + " applied\n" + path_ +
                             ":2: no reading \"coretmp\" / \"temp1\" now; nearest: coretemp / temp1");
  EXPECT_EQ(Slot(), 6u);
}

// A new selection's slots are those a bridge started with it has after its
// first round, with each reading's lowest and highest kept.
TEST(SlotsAfresh, ANewSelectionPlacesAsAFreshBridgeAndKeepsTheExtremes) {
  auto round = [](double cpu) {
    return std::vector<SourceReading>{Reading(Quantity::Temperature, "coretemp", "temp1", cpu),
                                      Reading(Quantity::Temperature, "coretemp", "temp2", 41),
                                      Reading(Quantity::Temperature, "nvme", "Composite", 38),
                                      Reading(Quantity::Fan, "nct6798", "fan2", 1250)};
  };
  auto selection = [](const std::string& text) {
    auto parsed = mbmbridge::ParseSelection(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::move(*parsed) : Selection{};
  };
  const Selection before = selection("T 1 CPU coretemp temp1\n");
  // The CPU moves, the drive takes its slot, temp2 and the fan go where free.
  const Selection after = selection("T 3 CPU coretemp temp1\nT 1 SSD nvme Composite\nF 4 - * fan2\n");

  mbmbridge::SlotTable running;
  mbmbridge::PlaceReadings(running, before, round(45));
  mbmbridge::PlaceReadings(running, before, round(60));
  mbmbridge::StartSlotsAfresh(running);
  const auto moved = mbmbridge::PlaceReadings(running, after, round(50));

  mbmbridge::SlotTable fresh;
  const auto started = mbmbridge::PlaceReadings(fresh, after, round(50));
  ASSERT_EQ(moved.size(), started.size());
  for (std::size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i].kind, started[i].kind) << i;
    EXPECT_EQ(moved[i].slot, started[i].slot) << i;
    EXPECT_EQ(moved[i].name, started[i].name) << i;
  }
  EXPECT_EQ(moved[0].slot, 3u);
  EXPECT_EQ(moved[0].name, "CPU");
  EXPECT_EQ(moved[2].slot, 1u);
  EXPECT_EQ(moved[3].slot, 4u);
  EXPECT_EQ(moved[0].low, 45);
  EXPECT_EQ(moved[0].high, 60);
  // The block shows the same records as the fresh bridge's but for them.
  const auto records = mbmbridge::BlockRecords(running);
  const auto freshRecords = mbmbridge::BlockRecords(fresh);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].name, freshRecords[i].name) << i;
    EXPECT_EQ(records[i].current, freshRecords[i].current) << i;
  }
}

}  // namespace
