// The plug-in as a host sees it: the library file loaded at run time, every
// export looked up by name and called through a stdcall pointer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/UPublishedBlock.h"
#include "plugin/UExports.h"
#include "support/UBlockImage.h"
#include "support/ULoadedPlugin.h"
#include "support/UTestProvider.h"
#include "support/UUnwritableMemory.h"

namespace {

using TextExport = tbp::TextExportFn;
using testing_support::PluginExports;

// The version's length as the build gives it.
constexpr auto VersionLength = static_cast<std::int32_t>(sizeof VOQ_TEST_VERSION - 1);

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded()) << "cannot load " << VOQ_PLUGIN_PATH << ": " << plugin_.error();
    ASSERT_TRUE(plugin_.exports().Complete());
  }

  const PluginExports& exports() const { return plugin_.exports(); }

  static std::string Text(TextExport get, std::int32_t size = 4096) {
    std::array<char, 4096> buffer{};
    const std::int32_t n = get(buffer.data(), size);
    return std::string(buffer.data(), static_cast<std::size_t>(n < 0 ? 0 : n));
  }

  std::string Exec(std::string_view name, std::initializer_list<std::string_view> params = {}) {
    testing_support::TestProvider result;
    testing_support::TestProvider provider(params);
    EXPECT_EQ(exports().execMacro(name.data(), static_cast<std::int32_t>(name.size()), &result, &provider),
              123257);
    EXPECT_EQ(result.stores, 1);
    EXPECT_EQ(result.refs, 0);
    EXPECT_EQ(provider.refs, 0);
    return std::string(result.Result());
  }

  testing_support::LoadedPlugin plugin_{VOQ_PLUGIN_PATH};
};

TEST_F(Exports, AllTenAreThereAtTheirOrdinals) {
  for (int i = 0; i < 10; ++i) {
    const char* name = tbp::ExportNames[i];
    void* byName = plugin_.Find(name);
    EXPECT_NE(byName, nullptr) << name;
#ifdef _WIN32
    EXPECT_EQ(plugin_.FindOrdinal(i + 1), byName) << name;
#endif
  }
}

TEST_F(Exports, DescriptiveAnswersNeverChange) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Text(exports().getVersion), VOQ_TEST_VERSION);
    EXPECT_EQ(Text(exports().getName), "V.O.Q.: MBM");
    EXPECT_EQ(Text(exports().getMacroList), "VOQ_MBM_VER\r\nMBMSENSORNAME\r\nMBMSENSORVAL\r\n");
    const std::string infoStart = "V.O.Q.: MBM ver. " VOQ_TEST_VERSION " ";
    EXPECT_EQ(Text(exports().getInfo).substr(0, infoStart.size()), infoStart);
    EXPECT_EQ(Text(exports().getVersion, 3), std::string(VOQ_TEST_VERSION).substr(0, 3));
    EXPECT_EQ(exports().getVersion(nullptr, 10), VersionLength);
    EXPECT_EQ(exports().getVersion(nullptr, -1), VersionLength);
    EXPECT_EQ(exports().getMacroList(nullptr, 0), 42);
    EXPECT_EQ(exports().getName(nullptr, 0), 11);
    EXPECT_EQ(exports().needCom(), 1);
    EXPECT_EQ(exports().getStatus(), 0);
    EXPECT_EQ(exports().needConfig(), 0);
    // Initialize and Finalize change nothing, in any order.
    if (round == 0) {
      exports().finalize();
      exports().initialize();
    }
  }
}

TEST_F(Exports, UnwritableBuffersAnswerZero) {
  using testing_support::PageState;
  for (PageState state : {PageState::ReadOnly, PageState::NoAccess, PageState::Guard, PageState::Reserved}) {
    testing_support::TwoPages pages(PageState::Writable, state);
    const TextExport texts[] = {exports().getInfo, exports().getMacroList, exports().getName,
                                exports().getVersion};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      EXPECT_EQ(texts[i](pages.second(), 5), 0) << "text export " << i;
      EXPECT_EQ(texts[i](pages.second() - 2, 5), 0) << "text export " << i;
    }
  }
  EXPECT_EQ(Text(exports().getVersion), VOQ_TEST_VERSION);
}

TEST_F(Exports, MacrosAcrossTheBoundary) {
  EXPECT_EQ(Exec("voq_mbm_ver"), "Voquarin: MBM " VOQ_TEST_VERSION);
  EXPECT_EQ(Exec(""), "Bad result ");
  EXPECT_EQ(Exec("MBMSENSORVAL", {"1", "T"}), "---");
  tools::PublishedBlock block;
  ASSERT_TRUE(testing_support::Publish(
      block, testing_support::BlockImage({{1, "CPU", 45.5, 30, 47.4}, {2, "+3.3V", 3.3, 3.28, 3.31}})));
  EXPECT_EQ(Exec("MBMSENSORVAL", {"1", "T", "H"}), "47");
  EXPECT_EQ(Exec("MBMSENSORVAL", {"1", "V"}), "3.30");
  EXPECT_EQ(Exec("MBMSENSORNAME", {"1", "V"}), "+3.3V");
}

}  // namespace
