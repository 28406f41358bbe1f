// The reader of Windows' counters in this process, over the stand-in
// pdh.dll loaded by its path and the prefix's registry: what the counters
// give round after round (a rate counter's first collection, an instance
// that goes, more of them than the buffer held), the bounds, the counters
// not there, the nominal clock that is not there, and the product's own
// opening, which under Wine without a stand-in meets Wine's pdh.dll.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "UPdhStandin.h"
#include "mbmbridge/bridge/USources.h"
#include "mbmbridge/sources/windows/UWindowsSource.h"

namespace {

using mbmbridge::Absence;
using mbmbridge::Quantity;
using mbmbridge::SourceRound;

const std::string Standin = PDH_STANDIN;

using bridgetest::ReadingLines;

class WindowsReader : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = tooltest::MakeScratchDirectory("windows-reader");
    script_ = std::make_unique<bridgetest::StandinScript>(scratch_ + "/script.txt");
  }
  void TearDown() override {
    script_.reset();
    std::filesystem::remove_all(tooltest::HostPath(scratch_));
  }
  std::unique_ptr<mbmbridge::SourceReader> Open() {
    auto opened = mbmbridge::OpenWindowsCountersFrom(tooltest::HostPath(Standin));
    EXPECT_TRUE(opened) << opened.failure().message;
    return opened ? std::move(*opened) : nullptr;
  }

  bridgetest::NominalClock clock_;
  std::string scratch_;
  std::unique_ptr<bridgetest::StandinScript> script_;
};

TEST_F(WindowsReader, FollowsTheCountersRoundAfterRound) {
  bridgetest::NominalClock::Set(3000);
  // The processors' rate counter has no value until the query's third
  // collection: the opening's and the first round's.
  script_->Write(
      "zone \\_TZ.CPUZ 318.15\nzone \\_TZ.GPUZ 300.15\ncpu 0,0 110\ncpu 0,1 -\ncpu _Total 100\n"
      "invalid-until 3\n");
  const auto reader = Open();
  ASSERT_NE(reader, nullptr);
  SourceRound round;
  reader->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(ReadingLines(round), (std::vector<std::string>{"T \\_TZ.CPUZ 45", "T \\_TZ.GPUZ 27"}));
  // Over 100 %: a processor above its nominal clock, not capped.
  reader->Read(round);
  EXPECT_EQ(ReadingLines(round), (std::vector<std::string>{"T \\_TZ.CPUZ 45", "T \\_TZ.GPUZ 27", "C CPU 3000",
                                                           "C CPU 0 3300", "% CPU 100", "% CPU 0 110"}));

  // A zone goes, and more processors than the buffer held come.
  std::string more = "zone \\_TZ.CPUZ 320.15\ncpu _Total 50\n";
  for (int n = 0; n < 40; ++n) more += "cpu 0," + std::to_string(n) + " 50\n";
  script_->Write(more);
  reader->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  const std::vector<std::string> lines = ReadingLines(round);
  ASSERT_EQ(lines.size(), 1u + 2 * 41);
  EXPECT_EQ(lines[0], "T \\_TZ.CPUZ 47");
  EXPECT_EQ(lines[1], "C CPU 1500");
  EXPECT_EQ(lines[41], "C CPU 39 1500");
  EXPECT_EQ(round.readings[41].key, "cpu/0,39");

  // Beyond the bound of instances: the round is absent, and the next that
  // fits is present again.
  script_->Write("zone \\_TZ.CPUZ 320.15\ncpus " + std::to_string(mbmbridge::WindowsMaxInstances + 1) +
                 " 50\n");
  reader->Read(round);
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.absence, Absence::Malformed);
  EXPECT_NE(round.why.find("\\Processor Information(*)\\% Processor Performance: "), std::string::npos)
      << round.why;
  script_->Write("zone \\_TZ.CPUZ 320.15\n");
  reader->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(ReadingLines(round), (std::vector<std::string>{"T \\_TZ.CPUZ 47"}));
}

TEST_F(WindowsReader, LeavesOutACounterThatIsNotThereAndTheClocksWithoutANominalOne) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<DWORD> mhz;
    bool present;
    std::vector<std::string> lines;
    std::string said;  // the start of `note` when present, of `why` when absent
  };
  const Case cases[] = {
      {"no thermal zones", "no-zones\ncpu _Total 50\n", 2000, true, {"C CPU 1000", "% CPU 50"}, ""},
      {"no processors", "no-cpus\nzone \\_TZ.CPUZ 318.15\n", 2000, true, {"T \\_TZ.CPUZ 45"}, ""},
      {"processors with no instance", "zone \\_TZ.CPUZ 318.15\n", 2000, true, {"T \\_TZ.CPUZ 45"}, ""},
      {"thermal zones with no instance", "cpu _Total 50\n", 2000, true, {"C CPU 1000", "% CPU 50"}, ""},
      {"no nominal clock",
       "zone \\_TZ.CPUZ 318.15\ncpu _Total 50\n",
       std::nullopt,
       true,
       {"T \\_TZ.CPUZ 45", "% CPU 50"},
       "no nominal clock (no ~MHz under "},
      {"neither counter", "no-zones\nno-cpus\n", 2000, false, {}, "neither \\Thermal Zone Information(*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridgetest::NominalClock::Set(c.mhz);
    script_->Write(c.script);
    const auto reader = Open();
    ASSERT_NE(reader, nullptr);
    SourceRound round;
    reader->Read(round);
    EXPECT_EQ(round.present, c.present) << round.why;
    EXPECT_EQ(ReadingLines(round), c.lines);
    const std::string& said = c.present ? round.note : round.why;
    EXPECT_EQ(said.substr(0, c.said.size()), c.said);
    if (c.present) {
      EXPECT_EQ(round.note.empty(), c.said.empty()) << round.note;
    } else {
      EXPECT_EQ(round.absence, Absence::NotThere);
    }
  }
}

TEST_F(WindowsReader, IsAbsentWithItsReasonWhenTheLibraryCannotBeLoaded) {
  auto opened = mbmbridge::OpenWindowsCountersFrom(tooltest::HostPath(scratch_ + "/nothing-here.dll"));
  ASSERT_TRUE(opened) << opened.failure().message;
  SourceRound round;
  (*opened)->Read(round);
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.absence, Absence::NotThere);
  EXPECT_NE(round.why.find("cannot load "), std::string::npos) << round.why;
}

// The product's own opening loads the system's pdh.dll: under Wine, with
// no stand-in in its place, Wine's own, which has neither counter. It takes
// no ARG.
TEST_F(WindowsReader, TheSourceOpensOverTheSystemsLibrary) {
  mbmbridge::SourceChoices choices;
  ASSERT_TRUE(mbmbridge::ChooseSource(choices, "windows=x"));
  EXPECT_FALSE(mbmbridge::OpenSources(choices));
  mbmbridge::SourceChoices plain;
  ASSERT_TRUE(mbmbridge::ChooseSource(plain, "windows"));
  auto sources = mbmbridge::OpenSources(plain);
  ASSERT_TRUE(sources) << sources.failure().message;
  SourceRound round;
  mbmbridge::ReadSources(*sources, round);
  ASSERT_EQ(round.parts.size(), 1u);
  if (!round.present) {
    EXPECT_EQ(round.why.rfind("windows: ", 0), 0u) << round.why;
  }
}

}  // namespace
