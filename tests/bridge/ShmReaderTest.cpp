// The Windows readers of AIDA64's, Core Temp's and MSI Afterburner's shared
// memory against shmpublish, a real process with the real named mappings:
// absent, present, changing, stopped, gone, back, cut and hostile; Core
// Temp's newer mapping over its older one; and no handle or view left
// behind by any round.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "UShmBoards.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "support/UProcessResources.h"
#include "tools/UChildProcess.h"

namespace {

using bridgetest::AfterburnerBoard;
using bridgetest::Aida64Board;
using bridgetest::BlockReadings;
using bridgetest::CoreTempBoard;
using bridgetest::OtherReadings;
using mbmbridge::Quantity;
using mbmbridge::SourceRound;
using tooltest::PipedChild;

const std::string Publisher = SHM_PUBLISH;

void Do(PipedChild& publisher, const std::string& command) {
  ASSERT_EQ(publisher.Ask(command), "ok") << command;
}

void DoAll(PipedChild& publisher, const std::vector<std::string>& commands) {
  for (const std::string& command : commands) Do(publisher, command);
}

// One round of a reader, with the state a caller keeps between rounds.
using Reader = std::function<SourceRound()>;

Reader Aida64() {
  return [state = mbmbridge::Aida64State{}]() mutable {
    SourceRound round;
    mbmbridge::ReadAida64(state, round);
    return round;
  };
}

Reader CoreTemp() {
  return [state = mbmbridge::CoreTempState{}]() mutable {
    SourceRound round;
    mbmbridge::ReadCoreTemp(state, round);
    return round;
  };
}

Reader Afterburner() {
  return [state = mbmbridge::AfterburnerState{}]() mutable {
    SourceRound round;
    mbmbridge::ReadAfterburner(state, round);
    return round;
  };
}

class ShmReader : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Reader& read : {Aida64(), CoreTemp(), Afterburner()}) {
      const SourceRound none = read();
      ASSERT_FALSE(none.present)
          << "a monitor's mapping exists already: is a monitor or another publisher running?";
      ASSERT_EQ(none.why, "no shared memory");
    }
  }
};

TEST_F(ShmReader, Aida64FromStartToStopAndBackAndCutWhileItWrites) {
  Reader read = Aida64();
  PipedChild publisher({Publisher});
  DoAll(publisher, Aida64Board);
  Do(publisher, "publish");
  SourceRound round = read();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 4u);
  EXPECT_EQ(BlockReadings(round)[0].quantity, Quantity::Clock);
  EXPECT_EQ(BlockReadings(round)[1].label, "CPU");
  EXPECT_EQ(BlockReadings(round)[1].key, "TCPU");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[3].current, 1.232);
  ASSERT_EQ(OtherReadings(round).size(), 2u);
  EXPECT_EQ(OtherReadings(round)[1].what, "pwr");

  Do(publisher, "value 2 51");  // the temperature
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_DOUBLE_EQ(BlockReadings(round)[1].current, 51);

  // Rewritten while copied: the text ends inside the fan's element.
  Do(publisher, "truncate 240");
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round).size(), 2u);

  Do(publisher, "close");
  EXPECT_EQ(read().why, "no shared memory");
  Do(publisher, "truncate 100000");
  Do(publisher, "publish");
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round).size(), 4u);
  EXPECT_EQ(publisher.CloseInputAndWait(), 0);
  EXPECT_EQ(read().why, "no shared memory");
}

TEST_F(ShmReader, CoreTempsNewerMappingElseItsOlderOneAndCountsThatDoNotFit) {
  Reader read = CoreTemp();
  PipedChild older({Publisher});
  DoAll(older, {"source coretemp-older", "processors 1 2", "value 1 33", "publish"});
  SourceRound round = read();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 2u + 3u);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[1].current, 33);
  EXPECT_EQ(OtherReadings(round).size(), 2u + 1u);  // loads and the multiplier: no newer fields

  PipedChild newer({Publisher});
  DoAll(newer, CoreTempBoard);
  Do(newer, "publish");
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 4u + 3u);
  EXPECT_EQ(BlockReadings(round)[2].label, "CPU #0 Core 2");
  EXPECT_EQ(BlockReadings(round)[2].device, "Intel Core i7-9700K");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[2].current, 57.5);
  EXPECT_FLOAT_EQ(static_cast<float>(BlockReadings(round)[4].current), 1.185f);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[5].current, 4600);

  Do(newer, "set delta 1");  // 100 - 57.5
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_DOUBLE_EQ(BlockReadings(round)[2].current, 42.5);

  for (const char* hostile : {"u32 1540 129", "u32 1536 0x80000000", "u32 1536 0"}) {
    Do(newer, hostile);
    round = read();
    EXPECT_FALSE(round.present) << hostile;
    EXPECT_EQ(round.why.rfind("bad counts: ", 0), 0u) << hostile << ": " << round.why;
    Do(newer, "u32 1536 4");
    Do(newer, "u32 1540 1");
  }
  // The newer one gone: the older one again.
  EXPECT_EQ(newer.CloseInputAndWait(), 0);
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round).size(), 2u + 3u);
  EXPECT_EQ(older.CloseInputAndWait(), 0);
  EXPECT_EQ(read().why, "no shared memory");
}

TEST_F(ShmReader, AfterburnerFromStartToExitAndBackAndAHostileHeader) {
  Reader read = Afterburner();
  PipedChild publisher({Publisher});
  DoAll(publisher, AfterburnerBoard);
  Do(publisher, "publish");
  SourceRound round = read();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 4u);
  EXPECT_EQ(BlockReadings(round)[0].label, "GPU temperature");
  EXPECT_EQ(BlockReadings(round)[0].device, "GPU1");
  EXPECT_EQ(BlockReadings(round)[0].key, "0:0");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[1].current, 1.05);
  EXPECT_EQ(OtherReadings(round).size(), 2u);

  Do(publisher, "value 0 66");
  Do(publisher, "value 3 none");  // no clock this round
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 66);
  EXPECT_EQ(BlockReadings(round).size(), 3u);

  Do(publisher, "signature DEAD");
  round = read();
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.why, "monitor stopped (DEAD)");
  Do(publisher, "close");
  EXPECT_EQ(read().why, "no shared memory");
  Do(publisher, "signature MAHM");
  Do(publisher, "publish");
  EXPECT_TRUE(read().present);

  // A later version's sizes in a new mapping of the same name, then lies.
  Do(publisher, "layout version=0x20005 header-size=4096 entry-size=2000");
  round = read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(BlockReadings(round).size(), 3u);
  for (const char* hostile : {"u32 12 0xFFFFFFFF", "u32 8 0x7FFFFFFF", "u32 16 100"}) {
    Do(publisher, "reset");
    DoAll(publisher, {AfterburnerBoard.begin() + 1, AfterburnerBoard.end()});
    Do(publisher, hostile);
    round = read();
    EXPECT_FALSE(round.present) << hostile;
    EXPECT_EQ(round.why.rfind("bad header: ", 0), 0u) << hostile << ": " << round.why;
  }
}

// Another program's mapping of a monitor's name, hundreds of MB large: a
// round copies what the parser reads (AIDA64's text, Core Temp's structure,
// Afterburner's header and entries), never the rest, so the bridge's memory
// does not grow with it (a whole copy of 560 MB was more than a 32-bit
// bridge could allocate); a header or text that does not fit is refused with
// the reason, and the next round reads the monitor again.
TEST_F(ShmReader, ALargeMappingIsCopiedOnlyAsFarAsItsParserReads) {
  constexpr const char* Large = "size 587202560";  // 560 MB
  struct Case {
    const char* name;
    std::vector<std::string> board;
    std::function<void(mbmbridge::MappingCopyState&, SourceRound&)> read;
    std::size_t readings;
    std::size_t copied;                  // bytes
    std::vector<std::string> unfitting;  // commands that make it refused
    std::string why;                     // the start of the reason
  };
  const std::size_t entries = AfterburnerBoard.size() - 1;  // the commands but the first
  const Case cases[] = {
      {"aida64",
       Aida64Board,
       mbmbridge::ReadAida64,
       4,
       0,
       {"text x 1100000"},
       "bad text: no end within its first 1048576 bytes"},
      {"coretemp", CoreTempBoard, mbmbridge::ReadCoreTemp, 7, mbmbridge::coretemp::ExSize, {}, ""},
      {"afterburner",
       AfterburnerBoard,
       mbmbridge::ReadAfterburner,
       4,
       32 + entries * 1324,
       {"u32 12 500000"},
       "bad header: 500000 entries of 1324 bytes at 32 end past the 587202560 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipedChild publisher({Publisher});
    DoAll(publisher, c.board);
    Do(publisher, Large);
    Do(publisher, "publish");
    mbmbridge::MappingCopyState state;
    SourceRound round;
    c.read(state, round);
    ASSERT_TRUE(round.present) << round.why;
    EXPECT_EQ(BlockReadings(round).size(), c.readings);
    if (c.copied != 0) {
      EXPECT_EQ(state.copy.size(), c.copied);
    } else {
      EXPECT_LT(state.copy.size(), 1024u);  // the text and its NUL
    }
    const testing_support::Resources before = testing_support::CountResources();
    for (int i = 0; i < 20; ++i) {
      c.read(state, round);
      ASSERT_TRUE(round.present) << round.why;
    }
    EXPECT_LE(testing_support::CountResources().committed, before.committed + (4 << 20));

    if (!c.unfitting.empty()) {
      DoAll(publisher, c.unfitting);
      c.read(state, round);
      EXPECT_FALSE(round.present);
      EXPECT_EQ(round.why.rfind(c.why, 0), 0u) << round.why;
      EXPECT_LE(state.copy.capacity(), std::size_t{1} << 20) << "copied what it refused";
      Do(publisher, "reset");
      DoAll(publisher, {c.board.begin() + 1, c.board.end()});
      Do(publisher, Large);
      c.read(state, round);
      EXPECT_TRUE(round.present) << round.why;
    }
    EXPECT_EQ(publisher.CloseInputAndWait(), 0);
  }
}

TEST_F(ShmReader, NoRoundLeavesAHandleOrAViewBehind) {
  struct Case {
    const char* name;
    Reader read;
    std::vector<std::string> board;
  };
  for (const Case& c : {Case{"aida64", Aida64(), Aida64Board}, Case{"coretemp", CoreTemp(), CoreTempBoard},
                        Case{"afterburner", Afterburner(), AfterburnerBoard}}) {
    SCOPED_TRACE(c.name);
    PipedChild publisher({Publisher});
    DoAll(publisher, c.board);
    Do(publisher, "publish");
    c.read();  // the first round sizes the buffer
    const testing_support::Resources before = testing_support::CountResources();
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(c.read().present);
    Do(publisher, "close");
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(c.read().present);
    const testing_support::Resources after = testing_support::CountResources();
    // One handle or view kept by a round would show here 2200 times over.
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_LE(after.handleTable, before.handleTable + 4);
    EXPECT_EQ(after.views, before.views);
    EXPECT_LE(after.committed, before.committed + (1 << 20));
  }
  // Every view was unmapped: the mappings are gone once the publishers closed them.
  for (const char* name :
       {mbmbridge::Aida64MappingName, mbmbridge::CoreTempMappingName, mbmbridge::AfterburnerMappingName}) {
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name), nullptr) << name;
  }
}

}  // namespace
