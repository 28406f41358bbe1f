// The Windows reader of the HWiNFO shared memory against hwinfopublish, a
// real process with the real named mapping and mutex: absent, present,
// changing, stopped, gone, back, hostile; the mutex held by the monitor; and
// no handle left behind by any round.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "UHwinfoBoard.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "support/UProcessResources.h"
#include "tools/UChildProcess.h"

namespace {

using bridgetest::BlockReadings;
using mbmbridge::ReadHwinfo;
using mbmbridge::SourceRound;
using tooltest::PipedChild;

const std::string Publisher = HWINFO_PUBLISH;

void Do(PipedChild& publisher, const std::string& command) {
  ASSERT_EQ(publisher.Ask(command), "ok") << command;
}

void PublishBoard(PipedChild& publisher) {
  for (const std::string& command : bridgetest::HwinfoBoard) Do(publisher, command);
  Do(publisher, "publish");
}

class HwinfoReader : public ::testing::Test {
 protected:
  void SetUp() override {
    const SourceRound none = ReadHwinfo();
    ASSERT_FALSE(none.present)
        << "a HWiNFO mapping exists already: is a monitor or another publisher running?";
    ASSERT_EQ(none.why, "no shared memory");
  }
};

TEST_F(HwinfoReader, FollowsTheMonitorFromStartToStopAndBack) {
  PipedChild publisher({Publisher});
  PublishBoard(publisher);
  SourceRound round = ReadHwinfo();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 6u);
  EXPECT_EQ(BlockReadings(round)[0].label, "CPU Package");
  EXPECT_EQ(BlockReadings(round)[0].device, "CPU [#0]: Intel Core i7-9700K");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 45.4);
  EXPECT_EQ(BlockReadings(round)[1].label, "CPU Vcore");
  EXPECT_EQ(BlockReadings(round)[1].device, "Mainboard");
  EXPECT_EQ(BlockReadings(round)[4].label, "Graphics card core");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[4].current, 60);  // 140 degrees Fahrenheit
  EXPECT_DOUBLE_EQ(*BlockReadings(round)[4].high, 90);

  Do(publisher, "value 1 51.25");
  round = ReadHwinfo();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 51.25);

  Do(publisher, "signature DEAD");
  round = ReadHwinfo();
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.why, "monitor stopped (DEAD)");

  Do(publisher, "close");
  EXPECT_EQ(ReadHwinfo().why, "no shared memory");

  Do(publisher, "signature HWiS");
  Do(publisher, "publish");
  round = ReadHwinfo();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 51.25);
  ASSERT_EQ(bridgetest::OtherReadings(round).size(), 2u);  // the usage and the power
  EXPECT_EQ(publisher.CloseInputAndWait(), 0);
  // Read into the round kept from the last: a copy that fails leaves none of
  // its readings, of whatever quantity.
  ReadHwinfo(round);
  EXPECT_EQ(round.why, "no shared memory");
  EXPECT_TRUE(round.readings.empty());
}

// A round kept from cycle to cycle, as the bridge keeps it: when the copy
// fails, none of the last round's readings stays in it, its other readings
// (usage, power) no more than the rest.
TEST_F(HwinfoReader, AFailedCopyLeavesNothingOfTheLastRoundInAKeptRound) {
  PipedChild publisher({Publisher});
  PublishBoard(publisher);
  std::vector<std::byte> copy;
  SourceRound round;
  mbmbridge::ReadHwinfo(copy, round);
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 6u);
  ASSERT_EQ(bridgetest::OtherReadings(round).size(), 2u);

  Do(publisher, "close");
  mbmbridge::ReadHwinfo(copy, round);
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.why, "no shared memory");
  EXPECT_EQ(round.absence, mbmbridge::Absence::NotThere);
  EXPECT_TRUE(round.readings.empty());  // the other readings with the rest

  Do(publisher, "publish");
  mbmbridge::ReadHwinfo(copy, round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(bridgetest::OtherReadings(round).size(), 2u);
  EXPECT_EQ(publisher.CloseInputAndWait(), 0);
}

TEST_F(HwinfoReader, ALaterVersionAndAHostileHeaderInTheRealMapping) {
  PipedChild publisher({Publisher});
  PublishBoard(publisher);
  // A new size makes a new mapping of the same name.
  Do(publisher, "layout version=2 revision=5 sensor-size=400 reading-size=1000 gap=4000");
  SourceRound round = ReadHwinfo();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 6u);
  EXPECT_EQ(BlockReadings(round)[5].label, "-12V");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[5].current, -12.1);

  for (const char* hostile : {"field reading-count 0xFFFFFFFF", "field reading-offset 0x7FFFFFFF",
                              "field sensor-size 100", "field reading-count 13591669"}) {
    for (const std::string& command : bridgetest::HwinfoBoard) Do(publisher, command);
    Do(publisher, hostile);
    round = ReadHwinfo();
    EXPECT_FALSE(round.present) << hostile;
    EXPECT_EQ(round.why.rfind("bad header: ", 0), 0u) << hostile << ": " << round.why;
  }
}

TEST_F(HwinfoReader, AMonitorHoldingItsMutexDoesNotStallTheRead) {
  PipedChild publisher({Publisher});
  PublishBoard(publisher);
  publisher.Send("hold 3000");
  ASSERT_EQ(publisher.ReadLine(), "held");
  const SourceRound round = ReadHwinfo();
  // The copy was made while the publisher still holds the mutex: its "ok"
  // comes only when the hold ends.
  EXPECT_FALSE(publisher.OutputWaiting());
  EXPECT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round).size(), 6u);
  EXPECT_EQ(publisher.CloseInputAndWait(), 0);
}

TEST_F(HwinfoReader, AMonitorWithoutAMutexIsReadAllTheSame) {
  PipedChild publisher({Publisher});
  Do(publisher, "mutex off");
  PublishBoard(publisher);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, mbmbridge::HwinfoMutexName), nullptr);
  const SourceRound round = ReadHwinfo();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round).size(), 6u);
}

TEST_F(HwinfoReader, NoRoundLeavesAHandleOrAViewBehind) {
  PipedChild publisher({Publisher});
  PublishBoard(publisher);
  ReadHwinfo();  // the first round sizes the buffer
  const testing_support::Resources before = testing_support::CountResources();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(ReadHwinfo().present);
  }
  Do(publisher, "signature DEAD");
  for (int i = 0; i < 200; ++i) ReadHwinfo();
  Do(publisher, "close");
  for (int i = 0; i < 200; ++i) ReadHwinfo();
  const testing_support::Resources after = testing_support::CountResources();
  // One handle or view kept by a round would show here 2400 times over.
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_LE(after.handleTable, before.handleTable + 4);
  EXPECT_EQ(after.views, before.views);
  EXPECT_LE(after.committed, before.committed + (1 << 20));
  // Every view was unmapped: the mapping is gone once the publisher closed it.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, mbmbridge::HwinfoMappingName), nullptr);
}

}  // namespace
