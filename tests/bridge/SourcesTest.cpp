// The sources table: choosing sources on the command line, and merging the
// rounds of several into one whose readings keep slots of their own.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "ULhmFixtures.h"
#include "UParsedSelection.h"
#include "UScriptedSource.h"
#include "UTreeFiles.h"
#include "mbmbridge/bridge/UListing.h"
#include "mbmbridge/bridge/URunningSlots.h"
#include "mbmbridge/bridge/USelection.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/bridge/USources.h"
#include "mbmbridge/sources/hwmon/UHwmonSource.h"
#include "support/UHttpServer.h"

namespace {

namespace fs = std::filesystem;
using bridgetest::ScriptedSource;
using mbmbridge::Source;
using mbmbridge::SourceChoices;
using mbmbridge::SourceDescriptor;
using mbmbridge::SourceReading;
using mbmbridge::SourceRound;
using sensors::SensorKind;

constexpr auto T = SensorKind::Temperature;
constexpr auto F = SensorKind::Fan;

// ---- Merging, over sources whose rounds the test sets.

const SourceDescriptor RowA = {"alpha", "alpha", "", mbmbridge::ThisPlatform, 0};
const SourceDescriptor RowB = {"beta", "beta", "", mbmbridge::ThisPlatform, 0};

constexpr auto R = bridgetest::BlockReading;

// Slot of each reading of the round, as "KIND SLOT" ("-" without one), and
// each filled slot of the table.
std::string Slots(const mbmbridge::SlotTable& table) {
  std::string text;
  for (std::size_t kind = 0; kind < sensors::KindCount; ++kind) {
    for (std::size_t slot = 0; slot < sensors::SlotsPerKind; ++slot) {
      const mbmbridge::Slot& held = table.slots[kind][slot];
      if (!held.filled) continue;
      text += "TVFC"[kind] + std::to_string(slot + 1) + "=" + held.key + " ";
    }
  }
  return text;
}

TEST(Sources, SeveralRoundsMergeInTableOrderAndASourceThatGoesEmptiesOnlyItsSlots) {
  SourceRound a{true, "", {R(T, "chip", "temp1", 40), R(F, "chip", "fan1", 900)}};
  SourceRound b{true, "", {R(T, "chip", "temp1", 50)}};
  std::vector<Source> sources;
  sources.push_back(ScriptedSource(RowA, a));
  sources.push_back(ScriptedSource(RowB, b));
  mbmbridge::SlotTable table;
  SourceRound merged;
  auto cycle = [&] {
    mbmbridge::ReadSources(sources, merged);
    if (merged.present) {
      mbmbridge::PlaceReadings(table, mbmbridge::Selection{}, merged.readings);
    } else {
      mbmbridge::ForgetRound(table);
    }
    return Slots(table);
  };

  // One device and label in both sources: two readings, two slots.
  EXPECT_EQ(cycle(), "T1=alpha:chip/temp1 T2=beta:chip/temp1 F1=alpha:chip/fan1 ");
  ASSERT_EQ(merged.readings.size(), 3u);
  EXPECT_EQ(merged.readings[2].source, "beta");
  EXPECT_EQ(merged.readings[2].current, 50);
  ASSERT_EQ(merged.parts.size(), 2u);
  EXPECT_EQ(merged.parts[0].readings, 2u);

  const struct {
    const char* what;
    bool aPresent, bPresent;
    const char* slots;
    const char* why;  // of the merged round
  } steps[] = {
      {"alpha goes", false, true, "T2=beta:chip/temp1 ", ""},
      {"alpha back: its slots again", true, true,
       "T1=alpha:chip/temp1 T2=beta:chip/temp1 F1=alpha:chip/fan1 ", ""},
      {"beta goes", true, false, "T1=alpha:chip/temp1 F1=alpha:chip/fan1 ", ""},
      {"both gone", false, false, "", "alpha: no alpha; beta: no beta"},
      {"beta back alone", false, true, "T2=beta:chip/temp1 ", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    a.present = step.aPresent;
    a.why = step.aPresent ? "" : "no alpha";
    b.present = step.bPresent;
    b.why = step.bPresent ? "" : "no beta";
    EXPECT_EQ(cycle(), step.slots);
    EXPECT_EQ(merged.present, step.aPresent || step.bPresent);
    EXPECT_EQ(merged.why, step.why);
    EXPECT_EQ(merged.parts[0].present, step.aPresent);
    EXPECT_EQ(merged.parts[1].why, step.bPresent ? "" : "no beta");
  }

  // A lone source's reason is its own, as the bridge of one source said it;
  // after its name where its descriptor says so. Beside others, a part's
  // reason never names its source: the merged one does, once.
  sources.pop_back();
  a.present = false;
  a.why = "no alpha";
  mbmbridge::ReadSources(sources, merged);
  EXPECT_EQ(merged.why, "no alpha");
  const SourceDescriptor named = {"gamma", "gamma", "", mbmbridge::ThisPlatform, 0, {}, true};
  sources.clear();
  sources.push_back(ScriptedSource(named, a));
  mbmbridge::ReadSources(sources, merged);
  EXPECT_EQ(merged.why, "gamma: no alpha");
  b.present = false;
  b.why = "no beta";
  sources.push_back(ScriptedSource(RowB, b));
  mbmbridge::ReadSources(sources, merged);
  EXPECT_EQ(merged.parts[0].why, "no alpha");
  EXPECT_EQ(merged.why, "gamma: no alpha; beta: no beta");
}

// A source whose read throws (no memory for another program's mapping, a
// parser that fails) is absent for that round with the reason, its half
// made round dropped; the others are read and merged as ever, and the next
// read that succeeds brings it back.
TEST(Sources, ASourceWhoseReadThrowsIsAbsentForTheRoundWithTheReasonAndTheOthersGoOn) {
  SourceRound a{true, "", {R(T, "chip", "temp1", 40)}};
  SourceRound b{true, "", {R(T, "chip", "temp1", 50)}};
  bridgetest::Scripted* alpha = nullptr;
  bridgetest::Scripted* beta = nullptr;
  std::vector<Source> sources;
  sources.push_back(ScriptedSource(RowA, a, &alpha));
  sources.push_back(ScriptedSource(RowB, b, &beta));
  const struct {
    const char* what;
    std::exception_ptr thrown;
    const char* why;
  } cases[] = {
      {"no memory", std::make_exception_ptr(std::bad_alloc()), "out of memory"},
      {"a standard exception", std::make_exception_ptr(std::runtime_error("stack exhausted")),
       "failed: stack exhausted"},
      {"anything else", std::make_exception_ptr(7), "failed"},
  };
  SourceRound merged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alpha->thrown = c.thrown;
    mbmbridge::ReadSources(sources, merged);
    EXPECT_TRUE(merged.present);
    EXPECT_FALSE(merged.parts[0].present);
    EXPECT_EQ(merged.parts[0].why, c.why);
    EXPECT_TRUE(sources[0].round.readings.empty());
    ASSERT_EQ(merged.readings.size(), 1u);
    EXPECT_EQ(merged.readings[0].key, "beta:chip/temp1");

    alpha->thrown = nullptr;
    mbmbridge::ReadSources(sources, merged);
    EXPECT_TRUE(merged.parts[0].present);
    EXPECT_EQ(merged.readings.size(), 2u);
  }
  // Both: no source there, each with its reason.
  alpha->thrown = beta->thrown = std::make_exception_ptr(std::bad_alloc());
  mbmbridge::ReadSources(sources, merged);
  EXPECT_FALSE(merged.present);
  EXPECT_EQ(merged.why, "alpha: out of memory; beta: out of memory");
}

// An absent source's reason gets its row's hint only where the hint fits:
// the web server's hint follows a server that is not reached, not one that
// answered and refused the credentials, nor one that took the request and
// was too slow, which is told how to give it more time.
TEST(Sources, TheMonitorsStepFollowsOnlyTheReasonsItFits) {
  using mbmbridge::Absence;
  const SourceDescriptor* lhm = mbmbridge::FindSourceRow("lhm");
  const SourceDescriptor* coretemp = mbmbridge::FindSourceRow("coretemp");
  ASSERT_NE(lhm, nullptr);
  ASSERT_NE(coretemp, nullptr);
  ASSERT_NE(lhm->Hint(Absence::NoAnswer), nullptr);
  ASSERT_NE(coretemp->Hint(Absence::NotThere), nullptr);
  const std::string web = std::string(": ") + lhm->Hint(Absence::NoAnswer);
  const std::string slow =
      ": the server is too slow for the time it has: give it more with lhm=URL,timeout=MS (up to the "
      "interval)";
  const struct {
    const SourceDescriptor* row;
    const char* why;
    Absence code;  // as the source gives it with that reason
    std::string said;
  } cases[] = {
      {lhm, "nothing listens on localhost:8085", Absence::NoAnswer,
       "lhm: nothing listens on localhost:8085" + web},
      {lhm, "no connection to desk:8085 within 500 ms", Absence::NoAnswer,
       "lhm: no connection to desk:8085 within 500 ms" + web},
      {lhm, "connected, but no answer within 500 ms", Absence::Slow,
       "lhm: connected, but no answer within 500 ms" + slow},
      {lhm, "credentials refused (HTTP 401)", Absence::Refused, "lhm: credentials refused (HTTP 401)"},
      {lhm, "not JSON (syntax error at byte 3)", Absence::Malformed,
       "lhm: not JSON (syntax error at byte 3)"},
      {coretemp, "no shared memory", Absence::NotThere,
       std::string("no shared memory: ") + coretemp->Hint(Absence::NotThere)},
      {&RowA, "no alpha", Absence::NotThere, "no alpha"},  // a row with no hint
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SourceRound absent{false, c.why, {}};
    absent.absence = c.code;
    std::vector<Source> sources;
    sources.push_back(ScriptedSource(*c.row, absent));
    SourceRound merged;
    mbmbridge::ReadSources(sources, merged);
    EXPECT_EQ(merged.why, c.said);
  }
}

// --list of several sources writes SOURCE:DEVICE: it parses back and puts
// each reading where it went, the same device and label of two sources too,
// and says which sources are there.
TEST(Sources, AListingOfSeveralSourcesIsASelectionFileThatKeepsEveryPlace) {
  SourceRound a{true, "", {R(T, "Mainboard", "CPU", 40), R(T, "nvme", "Composite", 30)}};
  SourceRound b{true, "", {R(T, "Mainboard", "CPU", 41), R(T, "coretemp", "Package", 42)}};
  SourceRound gone{false, "no gamma here", {}};
  const SourceDescriptor rowC = {"gamma", "gamma", "", mbmbridge::ThisPlatform, 0};
  std::vector<Source> sources;
  sources.push_back(ScriptedSource(RowA, a));
  sources.push_back(ScriptedSource(RowB, b));
  sources.push_back(ScriptedSource(rowC, gone));
  SourceRound merged;
  mbmbridge::ReadSources(sources, merged);

  mbmbridge::Selection selection;
  tools::Failure error;
  ASSERT_TRUE(bridgetest::ParseSelection("T 4 Board beta:Mainboard CPU\n", selection, error));
  mbmbridge::SlotTable table;
  const auto placements = mbmbridge::PlaceReadings(table, selection, merged.readings);
  const std::string listing = mbmbridge::ListingSources(merged, placements) +
                              mbmbridge::ListingText(merged.readings, placements, true);
  EXPECT_EQ(listing.substr(0, listing.find("# KIND")),
            "# source alpha: there, 2 readings\n# source beta: there, 2 readings\n"
            "# source gamma: not there: no gamma here\n");
  EXPECT_NE(listing.find("T 4  \"Board\"        \"beta:Mainboard\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("T 1  \"CPU\"          \"alpha:Mainboard\""), std::string::npos) << listing;

  mbmbridge::Selection listed;
  ASSERT_TRUE(bridgetest::ParseSelection(listing, listed, error)) << error.message << "\n" << listing;
  EXPECT_EQ(listed.lines.size(), merged.readings.size());
  mbmbridge::SlotTable again;
  const auto replaced = mbmbridge::PlaceReadings(again, listed, merged.readings);
  for (std::size_t i = 0; i < merged.readings.size(); ++i) {
    EXPECT_EQ(replaced[i].slot, placements[i].slot) << i;
    EXPECT_EQ(replaced[i].name, placements[i].name) << i;
  }
  // One source's listing is as it always was.
  EXPECT_EQ(mbmbridge::ListingSources(a, {}), "");
}

// ---- Choosing sources: --source forms and the older flags, as ParseOptions
// hands them over.

struct ChoiceCase {
  std::vector<std::string> sources;  // --source values
  bool hwinfoFlag = false;           // --hwinfo
  std::string hwmonFlag, cpuFlag;    // --hwmon, --cpufreq ("": not given)
  std::string opened;                // the sources opened, or "error: " and a part of the message
};

// With `throughWords`, the choices are first written as the words a running
// bridge's slot map keeps and made again from them, as --list does.
std::string Choose(const ChoiceCase& c, bool throughWords = false) {
  SourceChoices choices;
  for (const std::string& value : c.sources) {
    if (auto chosen = mbmbridge::ChooseSource(choices, value); !chosen)
      return "error: " + chosen.failure().message;
  }
  choices.hwinfoFlag = c.hwinfoFlag;
  choices.folderFlag = !c.hwmonFlag.empty() || !c.cpuFlag.empty();
  choices.hwmonRoot = c.hwmonFlag;
  choices.cpuRoot = c.cpuFlag;
  if (throughWords) {
    const std::vector<std::string> words = mbmbridge::SourceWords(choices);
    auto again = mbmbridge::ChoicesOfWords(words);
    if (!again) return "error: " + again.failure().message;
    if (mbmbridge::SourceWords(*again) != words) return "other words";
    choices = std::move(*again);
  }
  const auto sources = mbmbridge::OpenSources(choices);
  if (!sources) return "error: " + sources.failure().message;
  std::string opened;
  for (const Source& source : *sources) opened += std::string(opened.empty() ? "" : " ") += source.Name();
  return opened;
}

TEST(Sources, TheCommandLineChoosesRowsOfTheTable) {
  const ChoiceCase cases[] = {
      {{"hwmon=a"}, false, "", "", "hwmon"},
      {{"hwmon=a,b"}, false, "", "", "hwmon"},
      {{"hwmon=,b"}, false, "", "", "hwmon"},
      {{}, false, "a", "", "hwmon"},
      {{}, false, "", "b", "hwmon"},
      {{"hwmon="}, false, "", "", "error: needs a folder"},
      {{"hwmon=,"}, false, "", "", "error: needs a folder"},
      {{"hwmon=a,b,c"}, false, "", "", "error: needs a folder"},
      {{"hwmon=a", "hwmon=b"}, false, "", "", "error: source hwmon is chosen twice"},
      {{"hwmon=a"}, false, "b", "", "error: source hwmon is chosen twice"},
      {{"bogus"}, false, "", "", "error: unknown source \"bogus\""},
      {{"auto=1"}, false, "", "", "error: --source auto takes no ARG"},
      {{"AUTO=1"}, false, "", "", "error: --source auto takes no ARG"},
      {{"lhm"}, false, "", "", "lhm"},
      {{"lhm=http://127.0.0.1:9/x.json", "hwmon=a"}, false, "", "", "hwmon lhm"},
      // Names in any case.
      {{"Hwmon=a"}, false, "", "", "hwmon"},
      {{"LHM=desk"}, false, "", "", "lhm"},
      {{"Lhm=desk", "hwmon=a", "lhm"}, false, "", "", "hwmon lhm@desk lhm@localhost"},
      {{"hwmon=a", "HWMON=b"}, false, "", "", "error: source hwmon is chosen twice"},
      // lhm once per machine, each named by its machine, in the order given.
      {{"lhm=desk", "lhm=http://server:8086/data.json"}, false, "", "", "lhm@desk lhm@server:8086"},
      {{"lhm=desk", "lhm=desk:8086"}, false, "", "", "lhm@desk lhm@desk:8086"},
      {{"lhm=127.0.0.1:9", "lhm=localhost:9"}, false, "", "", "lhm@127.0.0.1:9 lhm@localhost:9"},
      {{"lhm", "lhm=localhost"}, false, "", "", "error: source lhm is chosen twice for localhost"},
      {{"lhm=Desk,timeout=300", "lhm=http://desk:8085/other.json"},
       false,
       "",
       "",
       "error: source lhm is chosen twice for desk"},
      {{"lhm=desk", "lhm=ftp://server"}, false, "", "", "error: lhm: not an http URL"},
      // A timeout up to the interval (1000 ms here).
      {{"lhm=desk,timeout=1000"}, false, "", "", "lhm"},
      {{"lhm=desk,timeout=1001"},
       false,
       "",
       "",
       "error: lhm: timeout=1001 is longer than the interval (--every 1000): give --every 1001 or more, or a "
       "shorter timeout"},
      // An auth file that cannot be read stops the bridge before it runs.
      {{"lhm=,auth=no-such-auth-file"},
       false,
       "",
       "",
       "error: lhm: cannot read auth file no-such-auth-file: "},
      {{"lhm=ftp://x"}, false, "", "", "error: lhm: "},
      {{"lhm=,bogus=1"}, false, "", "", "error: lhm: unknown setting"},
      {{}, true, "a", "", "error: --hwinfo reads no folders"},
#ifdef _WIN32
      // Under Wine, where the tests run, auto reads Linux's hwmon tree too.
      {{}, false, "", "", "hwinfo hwmon lhm aida64 coretemp afterburner nvml windows"},
      {{"auto"}, false, "", "", "hwinfo hwmon lhm aida64 coretemp afterburner nvml windows"},
      {{"coretemp", "aida64"}, false, "", "", "aida64 coretemp"},
      {{"afterburner=1"}, false, "", "", "error: --source afterburner takes no ARG"},
      {{"hwinfo"}, false, "", "", "hwinfo"},
      {{"HWiNFO", "CoreTemp"}, false, "", "", "hwinfo coretemp"},
      {{"auto", "lhm=server"}, false, "", "", "hwinfo hwmon lhm aida64 coretemp afterburner nvml windows"},
      {{"auto", "lhm=server", "lhm"},
       false,
       "",
       "",
       "hwinfo hwmon lhm@server lhm@localhost aida64 coretemp afterburner nvml windows"},
      {{}, true, "", "", "hwinfo"},
      {{"hwmon=a", "hwinfo"}, false, "", "", "hwinfo hwmon"},
      {{"auto", "hwmon=a"}, false, "", "", "hwinfo hwmon lhm aida64 coretemp afterburner nvml windows"},
      {{"windows=x"}, false, "", "", "error: --source windows takes no ARG"},
      {{"hwinfo-registry", "hwinfo"}, false, "", "", "hwinfo hwinfo-registry"},
      {{"hwinfo-registry=x"}, false, "", "", "error: hwinfo-registry: "},
      {{"hwinfo"}, false, "a", "", "hwinfo hwmon"},
      {{"hwinfo"}, true, "", "", "error: source hwinfo is chosen twice"},
      {{"hwinfo=x"}, false, "", "", "error: --source hwinfo takes no ARG"},
      {{"hwmon"}, false, "", "", "hwmon"},
#else
      {{}, false, "", "", "hwmon"},
      {{"auto"}, false, "", "", "hwmon nvml"},
      {{"hwmon"}, false, "", "", "hwmon"},
      {{"auto", "hwmon=a"}, false, "", "", "hwmon nvml"},
      {{"hwinfo"}, false, "", "", "error: source hwinfo is not there on this platform"},
      {{"HWiNFO"}, false, "", "", "error: source hwinfo is not there on this platform"},
      {{"hwinfo-registry"}, false, "", "", "error: source hwinfo-registry is not there on this platform"},
      {{"aida64"}, false, "", "", "error: source aida64 is not there on this platform"},
#endif
  };
  for (const ChoiceCase& c : cases) {
    std::string given;
    for (const std::string& value : c.sources) given += " --source " + value;
    if (c.hwinfoFlag) given += " --hwinfo";
    if (!c.hwmonFlag.empty()) given += " --hwmon " + c.hwmonFlag;
    if (!c.cpuFlag.empty()) given += " --cpufreq " + c.cpuFlag;
    const std::string opened = Choose(c);
    if (c.opened.starts_with("error: ")) {
      EXPECT_TRUE(opened.starts_with("error: ") && opened.find(c.opened.substr(7)) != std::string::npos)
          << given << " gave " << opened;
    } else {
      EXPECT_EQ(opened, c.opened) << given;
      EXPECT_EQ(Choose(c, true), c.opened) << given << ", through the words of a running bridge";
    }
  }
}

// Without ARG hwmon reads the system's trees as this process sees them:
// natively /sys, under Wine (where the Windows tests run) Linux's /sys
// through Wine's drive of the Unix root; on Windows itself there are none.
TEST(Sources, WithoutFoldersHwmonReadsTheSystemsTrees) {
  const auto folders = mbmbridge::HwmonSystemFolders();
  ASSERT_TRUE(folders.has_value());
#ifdef _WIN32
  ASSERT_TRUE(mbmbridge::RunsUnderWine());
  EXPECT_NE(mbmbridge::PlatformsHere() & mbmbridge::UnderWine, 0u);
  EXPECT_EQ(folders->hwmon.string(), "Z:\\sys\\class\\hwmon");
  EXPECT_EQ(folders->cpu.string(), "Z:\\sys\\devices\\system\\cpu");
#else
  EXPECT_FALSE(mbmbridge::RunsUnderWine());
  EXPECT_EQ(folders->hwmon.string(), "/sys/class/hwmon");
  EXPECT_EQ(folders->cpu.string(), "/sys/devices/system/cpu");
#endif
}

// hwmon's ARG is the folder pair of --hwmon and --cpufreq: an empty or
// missing part leaves that folder out, and the older flags read exactly what
// the same folders as an ARG read (a comma in a folder of theirs included).
TEST(Sources, HwmonsArgIsTheFolderPairOfTheOlderFlags) {
  const fs::path root = tooltest::MakeScratchDirectory("sources-hwmon-arg");
  const fs::path hwmon = root / "hw,mon";
  bridgetest::SetFile(hwmon / "hwmon0/name", "coretemp\n");
  bridgetest::SetFile(hwmon / "hwmon0/temp1_input", "45000\n");
  bridgetest::SetFile(root / "cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n");
  const std::string h = tooltest::HostPath(hwmon.string());
  const std::string c = tooltest::HostPath((root / "cpu").string());
  auto read = [](const SourceChoices& choices) {
    auto sources = mbmbridge::OpenSources(choices);
    if (!sources) return "error: " + sources.failure().message;
    SourceRound round;
    mbmbridge::ReadSources(*sources, round);
    std::string keys;
    for (const SourceReading& reading : round.readings)
      keys += reading.key.substr(0, reading.key.find('@')) + " ";
    return round.present ? keys : "absent: " + round.why;
  };
  auto flags = [](std::string hwmonRoot, std::string cpuRoot) {
    SourceChoices choices;
    choices.folderFlag = true;
    choices.hwmonRoot = std::move(hwmonRoot);
    choices.cpuRoot = std::move(cpuRoot);
    return choices;
  };
  auto arg = [](const std::string& value) {
    SourceChoices choices;
    const tools::Status chosen = mbmbridge::ChooseSource(choices, "hwmon=" + value);
    EXPECT_TRUE(chosen) << chosen.failure().message;
    return choices;
  };
  const std::string both = read(flags(h, c));
  EXPECT_NE(both.find("hwmon:coretemp"), std::string::npos) << both;
  EXPECT_NE(both.find("hwmon:cpu0"), std::string::npos) << both;
  EXPECT_EQ(read(flags("", c)), "hwmon:cpu0 ");
  EXPECT_EQ(read(arg("," + c)), "hwmon:cpu0 ");
  const std::string chips = read(flags(h, ""));
  EXPECT_EQ(chips.find("cpu0"), std::string::npos) << chips;
  EXPECT_NE(chips.find("hwmon:coretemp"), std::string::npos) << chips;
  // The folder "hw,mon" cannot stand in an ARG with a second part: it is
  // three parts.
  EXPECT_TRUE(read(arg(h + "," + c)).starts_with("error: ")) << read(arg(h + "," + c));
  fs::remove_all(root);
}

// The lhm row over a real server on 127.0.0.1 beside the hwmon row over a
// tree: both merged, in table order, each key under its source; the server
// gone, only lhm is missing, with its own reason.
TEST(Sources, LhmFromARealServerMergesWithTheHwmonTree) {
  const fs::path root = tooltest::MakeScratchDirectory("sources-lhm-hwmon");
  bridgetest::SetFile(root / "hwmon/hwmon0/name", "coretemp\n");
  bridgetest::SetFile(root / "hwmon/hwmon0/temp1_input", "45000\n");
  auto server = std::make_unique<testing_support::HttpServer>();
  server->Answer("/data.json", {testing_support::HttpReply::Behaviour::Length, 200,
                                bridgetest::LhmFixture("lhm-en.json"), "", ""});
  SourceChoices choices;
  for (const std::string& value :
       {"lhm=" + server->Url("/data.json"), "hwmon=" + tooltest::HostPath((root / "hwmon").string())}) {
    const tools::Status chosen = mbmbridge::ChooseSource(choices, value);
    ASSERT_TRUE(chosen) << chosen.failure().message;
  }
  // The merge is what is shown, not the request's budget: a round of 2 s
  // gives the request a second, which a loaded machine under Wine needs.
  choices.every = 2000;
  auto opened = mbmbridge::OpenSources(choices);
  ASSERT_TRUE(opened) << opened.failure().message;
  std::vector<Source> sources = std::move(*opened);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(std::string(sources[0].row->name) + " " + sources[1].row->name, "hwmon lhm");

  SourceRound merged;
  mbmbridge::ReadSources(sources, merged);
  ASSERT_TRUE(merged.parts[0].present) << merged.parts[0].why;
  ASSERT_TRUE(merged.parts[1].present) << merged.parts[1].why;
  ASSERT_GT(merged.parts[1].readings, 0u);
  ASSERT_EQ(mbmbridge::BlockReadingCount(merged.readings), 1 + merged.parts[1].readings);
  EXPECT_TRUE(merged.readings[0].key.starts_with("hwmon:coretemp")) << merged.readings[0].key;
  for (std::size_t i = 1; i < merged.readings.size(); ++i) {
    EXPECT_TRUE(merged.readings[i].key.starts_with("lhm:")) << merged.readings[i].key;
    EXPECT_EQ(merged.readings[i].source, "lhm");
  }

  server.reset();
  mbmbridge::ReadSources(sources, merged);
  EXPECT_TRUE(merged.present);
  EXPECT_TRUE(merged.parts[0].present);
  EXPECT_FALSE(merged.parts[1].present);
  EXPECT_EQ(merged.readings.size(), 1u);
  EXPECT_FALSE(merged.parts[1].why.starts_with("lhm:")) << merged.parts[1].why;
  EXPECT_TRUE(merged.why.empty()) << merged.why;
  fs::remove_all(root);
}

// ---- Selection lines that name a source's device.

// SOURCE: in any case; a source of one machine of several by its machine
// (lhm@desk:) or, as any of them, by its row alone (lhm:).
TEST(Sources, ASelectionDeviceMayNameItsSource) {
  const std::string text =
      "T 1 Any * CPU\n"
      "T 2 Board Mainboard CPU\n"
      "T 3 Beta beta:Mainboard CPU\n"
      "T 4 AnyBeta beta:* CPU\n"
      "T 5 Colon alpha:odd CPU\n"
      "T 6 Case BETA:Case CPU\n"
      "T 7 Desk LHM@Desk:Board CPU\n"
      "T 8 AnyLhm lhm:Board CPU\n"
      "T 9 Server lhm@server:* CPU\n";
  mbmbridge::Selection selection;
  tools::Failure error;
  ASSERT_TRUE(bridgetest::ParseSelection(text, selection, error)) << error.message;
  const struct {
    const char* source;
    const char* device;
    std::size_t slot;
  } cases[] = {
      {"beta", "Mainboard", 3},                               // its source and device
      {"alpha", "Mainboard", 2},                              // its device, of any source
      {"", "Mainboard", 2},                                   // a reading of no source, as before
      {"beta", "other", 4},                                   // any device of its source
      {"alpha", "other", 1},                                  // any
      {"alpha", "odd", 5},                                    // alpha:odd is alpha's device odd
      {"", "alpha:odd", 5},                                   // ... and a device of that name, as before
      {"beta", "*", 4},           {"be", "ta:Mainboard", 1},  // a source's name is whole
      {"beta", "Case", 6},                                    // BETA is beta
      {"lhm@desk", "Board", 7},                               // its machine, in any case
      {"lhm@laptop", "Board", 8},                             // any machine's Board
      {"lhm", "Board", 8},                                    // one lhm source, as before
      {"lhm@server", "Board", 8},                             // its device beats its machine's *
      {"lhm@server", "Other", 9},                             // ... which takes the rest
      {"lhmx@desk", "Board", 1},                              // no other row's: only *
  };
  for (const auto& c : cases) {
    const auto* line = mbmbridge::FindSelection(selection, "CPU", c.device, c.source);
    EXPECT_EQ(line == nullptr ? 0u : line->slot, c.slot) << c.source << " " << c.device;
  }
}

// Beside a running bridge, --list shows it as it is when its command line
// chooses no sources, or the bridge's own (in any order, with any interval,
// none standing for the default set); a selection file or other sources
// make it a preview. It reads the bridge's sources when it names none of
// its own and the map holds them.
TEST(Sources, ListBesideABridgeShowsItAsItIsOnlyForItsOwnSources) {
  auto choices = [](const std::vector<std::string>& values, long every = 1000) {
    SourceChoices made;
    for (const std::string& value : values) EXPECT_TRUE(mbmbridge::ChooseSource(made, value).ok()) << value;
    made.every = every;
    return made;
  };
  const std::vector<std::string> bridges =
      mbmbridge::SourceWords(choices({"hwmon=a", "lhm=http://pc/"}, 250));
  const std::string defaults = mbmbridge::ThisPlatform == mbmbridge::OnWindows ? "auto" : "hwmon";
  const struct {
    std::string what;
    std::vector<std::string> bridge;  // the words in its map; "cut": too long for it
    SourceChoices given;
    bool selecting, asIs, itsSources;
  } cases[] = {
      {"no options", bridges, choices({}), false, true, true},
      {"the bridge's own, in another order and interval", bridges, choices({"lhm=http://pc/", "hwmon=a"}),
       false, true, false},
      {"a selection file", bridges, choices({}), true, false, true},
      {"another source", bridges, choices({"hwmon=b"}), false, false, false},
      {"the default set named", mbmbridge::SourceWords(choices({})), choices({defaults}), false, true, false},
      {"sources too long for the map", {"cut"}, choices({}), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tools::SlotMapContents map;
    map.wordsCut = c.bridge == std::vector<std::string>{"cut"};
    if (!map.wordsCut) map.words = c.bridge;
    const mbmbridge::RunningBridge running = mbmbridge::ListBeside(map, c.given, c.selecting);
    EXPECT_EQ(running.asIs, c.asIs);
    EXPECT_EQ(running.itsSources, c.itsSources);
  }
}

}  // namespace
