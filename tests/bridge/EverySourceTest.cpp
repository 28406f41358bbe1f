// Every source of the table at once, its rows the descriptors of the
// build's list: what --help, `auto` and the user's guide say of the sources
// follows from the descriptors, each descriptor is one the bridge can
// choose and open where it runs, and each source, through its fixture
// (USourceFixture.h), follows its monitor from absent to present and back
// in one kept round, keeps its buffers and its keys from round to round,
// and takes any bytes. A new source gets these by its line in the list and
// its fixture; its own tests are what is particular to it.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "USourceFixture.h"
#include "mbmbridge/bridge/USources.h"

namespace mbmbridge {

// A row as the test's name shows it.
void PrintTo(const SourceEntry& entry, std::ostream* out) {
  *out << entry.descriptor->name;
}

}  // namespace mbmbridge

namespace {

namespace fs = std::filesystem;
using bridgetest::SourceBytes;
using bridgetest::SourceFixture;
using mbmbridge::Absence;
using mbmbridge::SourceChoices;
using mbmbridge::SourceEntry;
using mbmbridge::SourceRound;

std::string Guide() {
  std::ifstream file(tooltest::HostPath(BRIDGETEST_GUIDE), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text's words joined by single blanks.
std::string Words(std::string_view text) {
  std::string words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
  return words;
}

// "a, b, c and d" as its items.
std::vector<std::string> Items(std::string list) {
  std::vector<std::string> items;
  const std::size_t last = list.rfind(" and ");
  std::string tail;
  if (last != std::string::npos) {
    tail = list.substr(last + 5);
    list.resize(last);
  }
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = list.find(", ", at);
    items.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  if (!tail.empty()) items.push_back(tail);
  return items;
}

// A row: its descriptor, and its source's fixture (null when it has none,
// which HasAFixture says) in a folder of the test's own.
class EverySource : public ::testing::TestWithParam<SourceEntry> {
 protected:
  void SetUp() override {
    const std::string_view name = GetParam().descriptor->name;
    const auto found = bridgetest::SourceFixtures().find(name);
    if (found == bridgetest::SourceFixtures().end()) return;
    // "source-hwmon-AnyBytesAreSafe": the test's name without its row.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    scratch_ =
        tooltest::MakeScratchDirectory("source-" + std::string(name) + "-" + test.substr(0, test.find('/')));
    fixture_ = found->second(scratch_);
  }
  void TearDown() override {
    fixture_.reset();
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  std::unique_ptr<SourceFixture> fixture_;
  fs::path scratch_;
};

TEST_P(EverySource, IsOneTheBridgeCanChooseAndOpenWhereItRuns) {
  const mbmbridge::SourceDescriptor& source = *GetParam().descriptor;
  const std::string_view option = source.option;
  EXPECT_TRUE(option.starts_with(source.name)) << option;
  const std::size_t named = std::string_view(source.name).size();
  EXPECT_TRUE(option.size() == named || option[named] == '[' || option[named] == '=') << option;
  EXPECT_NE(std::string_view(source.help), "");
  EXPECT_NE(source.platforms, 0u);
  const unsigned runs =
      source.platforms | ((source.platforms & mbmbridge::OnWindows) != 0 ? mbmbridge::UnderWine : 0u);
  EXPECT_EQ(source.automatic & ~runs, 0u) << "auto reads it only where it runs";
  EXPECT_NE(source.Hint(Absence::NotThere), nullptr) << "what to check when the monitor is not there";
  EXPECT_EQ(mbmbridge::FindSourceRow(source.name), &source);
  // It opens here exactly when it runs here.
  EXPECT_EQ(GetParam().opening != nullptr, (source.platforms & mbmbridge::ThisPlatform) != 0);

  SourceChoices choices;
  const tools::Status choosing = mbmbridge::ChooseSource(choices, source.name);
  const bool chosen = choosing.ok();
  EXPECT_EQ(chosen, (source.platforms & mbmbridge::ThisPlatform) != 0)
      << (chosen ? "" : choosing.failure().message);
  const std::string usage = mbmbridge::SourceUsage();
  EXPECT_EQ(usage.find("    " + std::string(source.option)) != std::string::npos, chosen) << usage;
}

// Every source of the list has its fixture, so that none goes without the
// tests below.
TEST_P(EverySource, HasAFixture) {
  EXPECT_NE(fixture_, nullptr)
      << "no fixture for the source " << GetParam().descriptor->name
      << ": add one in tests/bridge/<Id>SourceFixture.cpp, registered under its name "
         "(RegisterSourceFixture), to every_source_tests in tests/bridge/CMakeLists.txt";
}

// An absent round has a reason and nothing of a reading; a present one no reason.
void ExpectWhole(const SourceRound& round) {
  if (round.present) {
    EXPECT_TRUE(round.why.empty()) << round.why;
  } else {
    EXPECT_FALSE(round.why.empty());
    EXPECT_TRUE(round.readings.empty());
  }
}

std::vector<std::string> Keys(const SourceRound& round) {
  std::vector<std::string> keys;
  for (const auto& reading : round.readings) keys.push_back(reading.key);
  return keys;
}

// The monitor absent, present, absent and present again, into one round
// kept from cycle to cycle as the bridge keeps it: the present round is
// the same each time, with readings of the block's quantities and of
// another, and nothing of it stays in an absent one.
TEST_P(EverySource, FollowsTheMonitorFromAbsentToPresentAndBackInOneKeptRound) {
  ASSERT_NE(fixture_, nullptr) << "no fixture";
  SourceRound round;
  auto readAbsent = [&] {
    fixture_->Read(round);
    EXPECT_FALSE(round.present);
    ExpectWhole(round);
  };
  const bool absent = fixture_->Absent();
  if (absent) readAbsent();
  fixture_->Present();
  fixture_->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  ExpectWhole(round);
  EXPECT_NE(mbmbridge::BlockReadingCount(round.readings), 0U);
  EXPECT_NE(mbmbridge::BlockReadingCount(round.readings), round.readings.size())
      << "a reading of another quantity too";
  const std::vector<mbmbridge::SourceReading> first = round.readings;
  if (!absent) return;  // the source's read tells no absent input (its fixture says why)
  ASSERT_TRUE(fixture_->Absent());
  readAbsent();
  fixture_->Present();
  fixture_->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(round.readings, first);
}

// Where the labels, devices and keys of a round are held, each by its
// reading's key: those held on the heap only (a short string is held in
// itself, so its place says nothing of its buffer).
std::vector<std::pair<std::string, const char*>> HeapStrings(const SourceRound& round) {
  const std::size_t inPlace = std::string().capacity();
  std::vector<std::pair<std::string, const char*>> held;
  for (const auto& reading : round.readings) {
    for (const std::string* text : {&reading.label, &reading.device, &reading.key}) {
      if (text->capacity() > inPlace) held.emplace_back(reading.key, text->data());
    }
  }
  return held;
}

// The next round of the same input reuses the kept readings and their
// strings, and every reading keeps its key; no two readings of the round
// share a key and a quantity.
TEST_P(EverySource, KeepsItsBuffersAndItsKeysFromRoundToRound) {
  ASSERT_NE(fixture_, nullptr) << "no fixture";
  fixture_->Present();
  SourceRound round;
  fixture_->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  const std::vector<std::string> keys = Keys(round);
  std::set<std::pair<mbmbridge::Quantity, std::string>> identities;
  for (const auto& reading : round.readings) {
    EXPECT_TRUE(identities.emplace(reading.quantity, reading.key).second) << "a key twice: " << reading.key;
  }
  const auto held = HeapStrings(round);
  const auto* readings = round.readings.data();

  fixture_->Read(round);
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(round.readings.data(), readings);
  EXPECT_EQ(Keys(round), keys);
  ASSERT_FALSE(held.empty()) << "no string of the fixture's readings is long enough to show its buffer";
  EXPECT_EQ(HeapStrings(round), held);
}

// Any bytes: the input cut at every length, bytes of it changed at random,
// and noise; the round stays whole (the sanitized builds see the reads).
TEST_P(EverySource, AnyBytesAreSafe) {
  ASSERT_NE(fixture_, nullptr) << "no fixture";
  const SourceBytes image = fixture_->Bytes();
  ASSERT_FALSE(image.empty());
  SourceRound round;
  for (std::size_t size = 0; size <= image.size(); size += 1 + size / 64) {
    fixture_->Put(std::span(image).first(size));
    fixture_->Read(round);
    ExpectWhole(round);
  }
  const std::string_view name = GetParam().descriptor->name;
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 random(seed);
  for (int trial = 0; trial < 200; ++trial) {
    SourceBytes changed = image;
    for (int n = 0; n < 8; ++n) {
      changed[random() % changed.size()] = static_cast<std::byte>(random() & 0xFF);
    }
    fixture_->Put(changed);
    fixture_->Read(round);
    ExpectWhole(round);
    SourceBytes noise(random() % (2 * image.size() + 1));
    for (std::byte& b : noise) b = static_cast<std::byte>(random() & 0xFF);
    fixture_->Put(noise);
    fixture_->Read(round);
    ExpectWhole(round);
  }
}

std::string Name(const ::testing::TestParamInfo<SourceEntry>& info) {
  std::string name;
  for (const char c : std::string_view(info.param.descriptor->name)) name += c == '-' ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySource, ::testing::ValuesIn(mbmbridge::SourceTable()), Name);

// `auto` opens the sources whose descriptors say so, in the table's order.
TEST(SourceDescriptors, AutoReadsTheSourcesTheirDescriptorsMark) {
  std::vector<std::string> marked;
  for (const SourceEntry& entry : mbmbridge::SourceTable()) {
    if ((entry.descriptor->automatic & mbmbridge::PlatformsHere()) != 0)
      marked.emplace_back(entry.descriptor->name);
  }
  ASSERT_FALSE(marked.empty());
  SourceChoices choices;
  const tools::Status chosen = mbmbridge::ChooseSource(choices, "auto");
  ASSERT_TRUE(chosen) << chosen.failure().message;
  const auto sources = mbmbridge::OpenSources(choices);
  ASSERT_TRUE(sources) << sources.failure().message;
  std::vector<std::string> opened;
  opened.reserve(sources->size());
  for (const mbmbridge::Source& source : *sources) opened.emplace_back(source.row->name);
  EXPECT_EQ(opened, marked);
}

// Every fixture stands for a source of the list: none is left of a source
// that went or was renamed.
TEST(SourceDescriptors, EveryFixtureIsOfASourceOfTheList) {
  for (const auto& [name, make] : bridgetest::SourceFixtures()) {
    EXPECT_NE(mbmbridge::FindSourceRow(name), nullptr) << name;
  }
}

// The guide's list of sources, what `auto` leaves out on Windows, and its
// sections on the monitors say what the descriptors do.
TEST(SourceDescriptors, TheGuideNamesTheSourcesAsTheirDescriptorsDo) {
  const std::string guide = Guide();
  ASSERT_FALSE(guide.empty()) << BRIDGETEST_GUIDE;
  const std::string start = "The sources are ";
  const std::size_t at = guide.find(start);
  ASSERT_NE(at, std::string::npos);
  const std::size_t semicolon = guide.find(';', at);
  const std::string listed = Words(guide.substr(at + start.size(), semicolon - at - start.size()));
  std::vector<std::string> options, notAuto;
  for (const SourceEntry& entry : mbmbridge::SourceTable()) {
    options.emplace_back(entry.descriptor->option);
    if ((entry.descriptor->platforms & mbmbridge::OnWindows) != 0 &&
        (entry.descriptor->automatic & mbmbridge::OnWindows) == 0) {
      notAuto.emplace_back(entry.descriptor->name);
    }
  }
  EXPECT_EQ(Items(listed), options) << listed;

  const std::string except = "except ";
  const std::size_t exceptAt = guide.find(except, semicolon);
  ASSERT_NE(exceptAt, std::string::npos);
  const std::size_t end = guide.find('.', exceptAt);
  EXPECT_EQ(Items(Words(guide.substr(exceptAt + except.size(), end - exceptAt - except.size()))), notAuto);

  // A section "THE MONITOR (--source NAME)" for every source that runs only
  // on Windows, and none for a source there is not.
  std::set<std::string> sections;
  for (std::size_t from = 0;;) {
    const std::size_t open = guide.find("(--source ", from);
    if (open == std::string::npos) break;
    const std::size_t close = guide.find(')', open);
    const std::size_t lineEnd = guide.find('\n', open);
    if (close + 1 == lineEnd) {  // a heading: "(--source NAME)" or "(--source NAME, on ...)"
      const std::size_t name = open + 10;
      sections.insert(guide.substr(name, guide.find_first_of(",)", name) - name));
    }
    from = open + 1;
  }
  std::set<std::string> windowsOnly;
  for (const SourceEntry& entry : mbmbridge::SourceTable()) {
    if (entry.descriptor->platforms == mbmbridge::OnWindows) windowsOnly.insert(entry.descriptor->name);
  }
  for (const std::string& name : windowsOnly) EXPECT_TRUE(sections.count(name)) << name << " has no section";
  for (const std::string& name : sections) EXPECT_NE(mbmbridge::FindSourceRow(name), nullptr) << name;
}

}  // namespace
