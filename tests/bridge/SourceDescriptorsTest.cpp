// Every source of the table at once, from its descriptor: what --help,
// `auto` and the user's guide say of the sources follows from the
// descriptors, and each descriptor is one the bridge can choose and open
// where it runs. A new source gets these by its line in the list.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "UChildProcess.h"
#include "mbmbridge/bridge/USources.h"

namespace mbmbridge {

// A row as the test's name shows it.
void PrintTo(const SourceEntry& entry, std::ostream* out) {
  *out << entry.descriptor->name;
}

}  // namespace mbmbridge

namespace {

using mbmbridge::Absence;
using mbmbridge::SourceChoices;
using mbmbridge::SourceEntry;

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

class EverySource : public ::testing::TestWithParam<SourceEntry> {};

TEST_P(EverySource, IsOneTheBridgeCanChooseAndOpenWhereItRuns) {
  const mbmbridge::SourceDescriptor& source = *GetParam().descriptor;
  const std::string_view option = source.option;
  EXPECT_TRUE(option.starts_with(source.name)) << option;
  const std::size_t named = std::string_view(source.name).size();
  EXPECT_TRUE(option.size() == named || option[named] == '[' || option[named] == '=') << option;
  EXPECT_NE(std::string_view(source.help), "");
  EXPECT_NE(source.platforms, 0u);
  EXPECT_EQ(source.automatic & ~source.platforms, 0u) << "auto reads it only where it runs";
  EXPECT_NE(source.Hint(Absence::NotThere), nullptr) << "what to check when the monitor is not there";
  EXPECT_EQ(mbmbridge::FindSourceRow(source.name), &source);
  // It opens here exactly when it runs here.
  EXPECT_EQ(GetParam().opening != nullptr, (source.platforms & mbmbridge::ThisPlatform) != 0);

  SourceChoices choices;
  std::string error;
  const bool chosen = mbmbridge::ChooseSource(choices, source.name, error);
  EXPECT_EQ(chosen, (source.platforms & mbmbridge::ThisPlatform) != 0) << error;
  const std::string usage = mbmbridge::SourceUsage();
  EXPECT_EQ(usage.find("    " + std::string(source.option)) != std::string::npos, chosen) << usage;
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
    if ((entry.descriptor->automatic & mbmbridge::ThisPlatform) != 0)
      marked.emplace_back(entry.descriptor->name);
  }
  ASSERT_FALSE(marked.empty());
  SourceChoices choices;
  std::string error;
  ASSERT_TRUE(mbmbridge::ChooseSource(choices, "auto", error)) << error;
  std::vector<mbmbridge::Source> sources;
  ASSERT_TRUE(mbmbridge::OpenSources(choices, sources, error)) << error;
  std::vector<std::string> opened;
  opened.reserve(sources.size());
  for (const mbmbridge::Source& source : sources) opened.emplace_back(source.row->name);
  EXPECT_EQ(opened, marked);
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
