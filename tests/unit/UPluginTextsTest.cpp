#include <gtest/gtest.h>

#include <array>
#include <string>

#include "macros/UMacroDispatcher.h"
#include "plugin/UPluginTexts.h"
#include "support/UUnwritableMemory.h"

namespace {

using testing_support::PageState;
using testing_support::TwoPages;

// The version as the build gives it.
const std::string Version = VOQ_TEST_VERSION;
const auto Length = static_cast<std::int32_t>(Version.size());

TEST(CopyTextOut, SizesAndCounts) {
  struct Case {
    std::int32_t size;
    std::int32_t answer;
    std::string written;
  };
  const Case cases[] = {
      {-1, Length, ""},          {-1000, Length, ""},    {0, 0, ""}, {3, 3, Version.substr(0, 3)},
      {Length, Length, Version}, {100, Length, Version},
  };
  for (const Case& c : cases) {
    std::array<char, 128> buffer;
    buffer.fill('#');
    EXPECT_EQ(plugin::CopyTextOut(plugin::VersionText, buffer.data(), c.size), c.answer) << c.size;
    EXPECT_EQ(std::string(buffer.data(), c.written.size()), c.written);
    // Nothing beyond the count, not even a NUL.
    EXPECT_EQ(buffer[c.written.size()], '#');
  }
  EXPECT_EQ(plugin::CopyTextOut(plugin::VersionText, nullptr, 100), Length);
  EXPECT_EQ(plugin::CopyTextOut(plugin::VersionText, nullptr, 0), Length);
}

TEST(CopyTextOut, TheFourTexts) {
  EXPECT_EQ(plugin::VersionText, Version);
  EXPECT_EQ(plugin::DisplayName, "V.O.Q.: MBM");
  EXPECT_EQ(macros::MacroListText(), "VOQ_MBM_VER\r\nMBMSENSORNAME\r\nMBMSENSORVAL\r\n");
  EXPECT_EQ(macros::MacroListText().size(), 42u);
  const std::string info(plugin::InfoText());
  const auto first = info.find("\r\n");
  const auto second = info.find("\r\n", first + 2);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(info.find("\r\n", second + 2), std::string::npos);
  const std::string start = "V.O.Q.: MBM ver. " + Version + " ";
  EXPECT_EQ(info.substr(0, start.size()), start);
  EXPECT_GT(first, start.size());  // the authorship notice
  EXPECT_EQ(info.substr(first, second - first), "\r\nBuild date: " VOQ_TEST_BUILD_NUMBER);
  const std::string mail = "\r\nif you have any questions/suggestions, mail to ";
  EXPECT_EQ(info.substr(second, mail.size()), mail);
  EXPECT_GT(info.size(), second + mail.size());  // the contact address
}

TEST(CopyTextOut, UnwritableBufferAnswersZeroAndWritesNothing) {
  const PageState unwritable[] = {PageState::ReadOnly, PageState::NoAccess, PageState::Guard,
                                  PageState::Reserved};
  for (PageState state : unwritable) {
    SCOPED_TRACE(static_cast<int>(state));
    {
      TwoPages pages(state, PageState::Writable);
      EXPECT_EQ(plugin::CopyTextOut(plugin::VersionText, pages.first(), 7), 0);
    }
    {
      // Starts writable, runs into the bad page: nothing at all is written.
      TwoPages pages(PageState::Writable, state);
      char* start = pages.second() - 3;
      start[0] = start[1] = start[2] = '#';
      EXPECT_EQ(plugin::CopyTextOut(plugin::VersionText, start, 7), 0);
      EXPECT_EQ(std::string(start, 3), "###");
      // A range that stays within the good page still works.
      EXPECT_EQ(plugin::CopyTextOut(plugin::VersionText, start, 3), 3);
      EXPECT_EQ(std::string(start, 3), "1.0");
    }
  }
  // The library keeps working afterwards.
  std::array<char, 16> buffer{};
  EXPECT_EQ(plugin::CopyTextOut(plugin::DisplayName, buffer.data(), 16), 11);
}

}  // namespace
