// The plug-in as a host sees it: the library file loaded at run time, every
// export looked up by name and called through a stdcall pointer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "plugin/UDataProvider.h"
#include "support/RecordingProvider.h"
#include "support/SensorBlock.h"
#include "support/ULoadedPlugin.h"
#include "support/UnwritableMemory.h"

namespace {

using TextExport = testing_support::TextExportFn;
using IntExport = testing_support::IntExportFn;
using VoidExport = testing_support::VoidExportFn;
using ExecExport = testing_support::ExecMacroFn;

class Exports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin_.loaded()) << "cannot load " << VOQ_PLUGIN_PATH; }

  std::string Text(const char* name, std::int32_t size = 4096) {
    std::array<char, 4096> buffer{};
    const std::int32_t n = plugin_.Get<TextExport>(name)(buffer.data(), size);
    return std::string(buffer.data(), static_cast<std::size_t>(n < 0 ? 0 : n));
  }

  std::string Exec(std::string_view name, std::vector<std::string> params = {}) {
    testing_support::RecordingProvider result;
    testing_support::RecordingProvider provider(std::move(params));
    EXPECT_EQ(plugin_.Get<ExecExport>("TBP_ExecMacro")(name.data(), static_cast<std::int32_t>(name.size()),
                                                       &result, &provider),
              123257);
    EXPECT_EQ(result.stores, 1);
    EXPECT_EQ(result.refs, 0);
    EXPECT_EQ(provider.refs, 0);
    return result.stored;
  }

  testing_support::LoadedPlugin plugin_{VOQ_PLUGIN_PATH};
};

TEST_F(Exports, AllTenAreThereAtTheirOrdinals) {
  const char* names[] = {"TBP_GetInfo",    "TBP_ExecMacro", "TBP_GetMacroList", "TBP_NeedCOM",
                         "TBP_Initialize", "TBP_Finalize",  "TBP_GetName",      "TBP_GetVersion",
                         "TBP_GetStatus",  "TBP_NeedConfig"};
  for (int i = 0; i < 10; ++i) {
    void* byName = plugin_.Get<void*>(names[i]);
    EXPECT_NE(byName, nullptr) << names[i];
#ifdef _WIN32
    EXPECT_EQ(plugin_.ByOrdinal(i + 1), byName) << names[i];
#endif
  }
}

TEST_F(Exports, DescriptiveAnswersNeverChange) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Text("TBP_GetVersion"), "1.0.292");
    EXPECT_EQ(Text("TBP_GetName"), "V.O.Q.: MBM");
    EXPECT_EQ(Text("TBP_GetMacroList"), "VOQ_MBM_VER\r\nMBMSENSORNAME\r\nMBMSENSORVAL\r\n");
    EXPECT_EQ(Text("TBP_GetInfo").substr(0, 25), "V.O.Q.: MBM ver. 1.0.292 ");
    EXPECT_EQ(Text("TBP_GetVersion", 3), "1.0");
    EXPECT_EQ(plugin_.Get<TextExport>("TBP_GetVersion")(nullptr, 10), 7);
    EXPECT_EQ(plugin_.Get<TextExport>("TBP_GetVersion")(nullptr, -1), 7);
    EXPECT_EQ(plugin_.Get<TextExport>("TBP_GetMacroList")(nullptr, 0), 42);
    EXPECT_EQ(plugin_.Get<TextExport>("TBP_GetName")(nullptr, 0), 11);
    EXPECT_EQ(plugin_.Get<IntExport>("TBP_NeedCOM")(), 1);
    EXPECT_EQ(plugin_.Get<IntExport>("TBP_GetStatus")(), 0);
    EXPECT_EQ(plugin_.Get<IntExport>("TBP_NeedConfig")(), 0);
    // Initialize and Finalize change nothing, in any order.
    if (round == 0) {
      plugin_.Get<VoidExport>("TBP_Finalize")();
      plugin_.Get<VoidExport>("TBP_Initialize")();
    }
  }
}

TEST_F(Exports, UnwritableBuffersAnswerZero) {
  using testing_support::PageState;
  for (PageState state : {PageState::ReadOnly, PageState::NoAccess, PageState::Guard, PageState::Reserved}) {
    testing_support::TwoPages pages(PageState::Writable, state);
    for (const char* name : {"TBP_GetInfo", "TBP_GetMacroList", "TBP_GetName", "TBP_GetVersion"}) {
      EXPECT_EQ(plugin_.Get<TextExport>(name)(pages.second(), 5), 0) << name;
      EXPECT_EQ(plugin_.Get<TextExport>(name)(pages.second() - 2, 5), 0) << name;
    }
  }
  EXPECT_EQ(Text("TBP_GetVersion"), "1.0.292");
}

TEST_F(Exports, MacrosAcrossTheBoundary) {
  EXPECT_EQ(Exec("voq_mbm_ver"), "Voquarin: MBM 1.0.292");
  EXPECT_EQ(Exec(""), "Bad result ");
  EXPECT_EQ(Exec("MBMSENSORVAL", {"1", "T"}), "---");
  testing_support::BlockBytes bytes;
  bytes.Fill({{1, "CPU", 45.5, 30, 47.4}, {2, "+3.3V", 3.3, 3.28, 3.31}});
  testing_support::PublishedBlock block(bytes);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(Exec("MBMSENSORVAL", {"1", "T", "H"}), "47");
  EXPECT_EQ(Exec("MBMSENSORVAL", {"1", "V"}), "3.30");
  EXPECT_EQ(Exec("MBMSENSORNAME", {"1", "V"}), "+3.3V");
}

}  // namespace
