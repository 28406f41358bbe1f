// The bridge's publishing policy over real blocks: only its first creation
// of the block may end it; later failures are said once and retried.

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "UScriptedSource.h"
#include "mbmbridge/bridge/UBridge.h"
#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace {

using mbmbridge::BridgeState;
using mbmbridge::PublishRound;
using mbmbridge::Selection;
using mbmbridge::SourceReading;
using mbmbridge::SourceRound;

SourceRound Present() {
  SourceReading reading;
  reading.quantity = mbmbridge::Quantity::Temperature;
  reading.key = reading.label = "temp1";
  reading.device = "chip";
  reading.current = 45.0;
  SourceRound round;
  round.present = true;
  round.readings = {reading};
  return round;
}

SourceRound Absent() {
  SourceRound round;
  round.why = "no chips";
  return round;
}

// Another publisher holding the name.
struct OtherPublisher {
  tools::PublishedBlock block;
  OtherPublisher() {
    const tools::Status created = block.Create(sensors::BlockSize, {}, false);
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.failure().message);
  }
};

// One round with no selection: the exit code the bridge would end with
// (ExitOk when it goes on), and in `error` the message of a failure.
int Round(BridgeState& state, const SourceRound& round, std::string& news, std::string& error) {
  const tools::Status published = PublishRound(state, Selection{}, round, news);
  if (published) return tools::ExitOk;
  error = published.failure().message;
  return published.failure().exitCode;
}

TEST(PublishRound, TheFirstCreationEndsTheBridgeWhenAnotherPublisherRuns) {
  OtherPublisher other;
  BridgeState state;
  std::string news, error;
  EXPECT_EQ(Round(state, Absent(), news, error), tools::ExitOk);
  EXPECT_EQ(Round(state, Present(), news, error), tools::ExitBlockExists);
  EXPECT_NE(error.find("exists already"), std::string::npos) << error;
  // Not a bridge's block: no bridge to name.
  EXPECT_TRUE(error.ends_with("; another mbmbridge may be running: mbmbridge --stop ends it")) << error;
  EXPECT_EQ(state.block, nullptr);
}

// The readings a bridge says it has are those the block shows: under
// "only" the chosen ones, without it at most ten of a kind; with several
// sources, each source's own.
TEST(PublishRound, TheCountSaidIsOfThePublishedReadings) {
  auto round = [](std::size_t temperatures, bool twoSources) {
    SourceRound made;
    made.present = true;
    for (std::size_t i = 1; i <= temperatures; ++i) {
      SourceReading& reading = made.readings.emplace_back(Present().readings[0]);
      reading.label = "temp" + std::to_string(i);
      reading.key = reading.label;
      reading.source = twoSources && i % 2 == 0 ? "hwmon" : "hwinfo";
    }
    if (twoSources) made.parts = {{"hwinfo", true, "", 0}, {"hwmon", true, "", 0}};
    return made;
  };
  const struct {
    const char* what;
    const char* selection;
    std::size_t temperatures;
    bool twoSources;
    const char* news;
    std::uint16_t unplaced;  // temperatures that found no slot, in the slot map
  } cases[] = {
      {"all", "", 3, false, "source there with 3 readings; block published", 0},
      {"ten of a kind at most", "", 12, false,
       "source there with 10 readings; block published\n2 temperatures found no slot: choose which with "
       "--list > FILE, edit, --select FILE",
       2},
      {"only the chosen", "only\nT 1 CPU chip temp2\n", 3, false,
       "source there with 1 readings; block published", 0},
      {"each source's own", "only\nT 1 CPU chip temp2\nT 2 - * temp3\n", 3, true,
       "hwinfo there with 1 readings, hwmon there with 1 readings; block published", 0},
      {"a chosen reading not there", "only\nT 1 CPU chip temp9\n", 3, false,
       "source there with 0 readings; block published", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto selection = mbmbridge::ParseSelection(c.selection);
    ASSERT_TRUE(selection.ok());
    BridgeState state;
    std::string news;
    ASSERT_TRUE(PublishRound(state, *selection, round(c.temperatures, c.twoSources), news).ok());
    EXPECT_EQ(news, c.news);
    // The slot map holds the same count for --list.
    EXPECT_EQ(state.slotsWritten.unplaced[0], c.unplaced);
  }
}

TEST(PublishRound, OnceItHasPublishedAHeldNameIsRetriedEachRound) {
  BridgeState state;
  std::string news, error;
  ASSERT_EQ(Round(state, Present(), news, error), tools::ExitOk) << error;
  EXPECT_EQ(news, "source there with 1 readings; block published");
  ASSERT_NE(state.block, nullptr);
  ASSERT_EQ(Round(state, Absent(), news, error), tools::ExitOk);
  EXPECT_EQ(state.block, nullptr);
  {
    OtherPublisher other;
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(Round(state, Present(), news, error), tools::ExitOk) << error;
      EXPECT_EQ(state.block, nullptr);
      if (round == 0) {
        EXPECT_TRUE(news.starts_with("cannot publish: ")) << news;
        EXPECT_NE(news.find("exists already"), std::string::npos) << news;
        EXPECT_TRUE(news.ends_with("; trying again each round")) << news;
      } else {
        EXPECT_EQ(news, "") << "said once only";
      }
    }
  }
  ASSERT_EQ(Round(state, Present(), news, error), tools::ExitOk) << error;
  EXPECT_NE(state.block, nullptr);
  EXPECT_EQ(news, "source there with 1 readings; block published");
  ASSERT_EQ(Round(state, Present(), news, error), tools::ExitOk) << error;
  EXPECT_EQ(news, "");
}

// A round merged from two sources: the block stays while either is there,
// and the news names each one there and why each other is not, when one of
// them comes or goes.
// The lines name the sources there and, on a line of their own, those not
// there; why each is not is --list's and the log's to say.
TEST(PublishRound, SeveralSourcesKeepTheBlockUntilTheLastGoesAndSayWhichAreThere) {
  auto merged = [](bool hwinfo, bool hwmon) {
    SourceRound round;
    round.present = hwinfo || hwmon;
    round.parts = {{"hwinfo", hwinfo, hwinfo ? "" : "no shared memory", hwinfo ? 1u : 0u},
                   {"hwmon", hwmon, hwmon ? "" : "no hwmon chips in /x", hwmon ? 1u : 0u}};
    if (hwinfo) round.readings.push_back(Present().readings[0]);
    if (hwinfo) round.readings.back().source = "hwinfo";
    if (hwmon) round.readings.push_back(Present().readings[0]);
    if (hwmon) round.readings.back().key = "hwmon:temp1";
    if (hwmon) round.readings.back().source = "hwmon";
    if (!round.present) round.why = "hwinfo: no shared memory; hwmon: no hwmon chips in /x";
    return round;
  };
  const struct {
    bool hwinfo, hwmon;
    bool block;
    const char* news;
  } steps[] = {
      {true, false, true,
       "hwinfo there with 1 readings; block published\nnot there: hwmon (see mbmbridge --list)"},
      {true, false, true, ""},
      {true, true, true, "hwinfo there with 1 readings, hwmon there with 1 readings"},
      {false, true, true, "hwmon there with 1 readings\nnot there: hwinfo (see mbmbridge --list)"},
      {false, false, false, "no source there: hwinfo, hwmon (see mbmbridge --list); no block"},
      {false, false, false, ""},
      {false, true, true,
       "hwmon there with 1 readings; block published\nnot there: hwinfo (see mbmbridge --list)"},
  };
  BridgeState state;
  for (const auto& step : steps) {
    std::string news;
    const tools::Status published = PublishRound(state, Selection{}, merged(step.hwinfo, step.hwmon), news);
    ASSERT_TRUE(published.ok()) << (published.ok() ? "" : published.failure().message);
    EXPECT_EQ(state.block != nullptr, step.block) << step.news;
    EXPECT_EQ(news, step.news);
  }
}

// A whole cycle of the running bridge: a source whose read throws is absent
// for the round while the other's readings are published; an exception
// past the reads (here the selection's warning, said from the slot table)
// withdraws the block for that cycle rather than leave the last readings
// shown as live, and the next cycle publishes again. No cycle fails.
TEST(BridgeCycle, NoExceptionEndsTheBridgeNorLeavesAnEarlierRoundShown) {
  const mbmbridge::SourceDescriptor rowA = {"alpha", "alpha", "", mbmbridge::ThisPlatform, 0};
  const mbmbridge::SourceDescriptor rowB = {"beta", "beta", "", mbmbridge::ThisPlatform, 0};
  SourceRound a = Present();
  SourceRound b = Present();
  bridgetest::Scripted* alpha = nullptr;
  std::vector<mbmbridge::Source> sources;
  sources.push_back(bridgetest::ScriptedSource(rowA, a, &alpha));
  sources.push_back(bridgetest::ScriptedSource(rowB, b));
  auto selection = mbmbridge::ParseSelection("F 1 Fan chip temp2\n");  // a temperature: refused, and said
  ASSERT_TRUE(selection.ok());
  bool warnThrows = false;
  selection->warn = [&](const std::string&) {
    if (warnThrows) throw std::bad_alloc();
  };

  BridgeState state;
  SourceRound round;
  auto cycle = [&] {
    std::string news;
    const tools::Status published = mbmbridge::BridgeCycle(state, sources, *selection, round, news);
    EXPECT_TRUE(published.ok()) << (published.ok() ? "" : published.failure().message);
    return news;
  };
  alpha->thrown = std::make_exception_ptr(std::bad_alloc());
  EXPECT_EQ(cycle(), "beta there with 1 readings; block published\nnot there: alpha (see mbmbridge --list)");
  EXPECT_EQ(round.parts[0].why, "out of memory");
  EXPECT_NE(state.block, nullptr);
  alpha->thrown = nullptr;
  EXPECT_EQ(cycle(), "alpha there with 1 readings, beta there with 1 readings");

  warnThrows = true;
  SourceReading second = Present().readings[0];
  second.label = second.key = "temp2";
  b.readings.push_back(second);
  EXPECT_EQ(cycle(), "a cycle ran out of memory: block withdrawn until a cycle succeeds");
  EXPECT_EQ(state.block, nullptr);
  // The line was refused once: no warning again, and the cycle succeeds.
  EXPECT_EQ(
      cycle(),
      "a cycle succeeded again; alpha there with 1 readings, beta there with 2 readings; block published");
  EXPECT_NE(state.block, nullptr);
  EXPECT_EQ(cycle(), "");
}

}  // namespace
