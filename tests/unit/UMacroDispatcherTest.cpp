#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "macros/UMacroDispatcher.h"
#include "support/UBlockImage.h"
#include "support/UBlockSources.h"
#include "support/UTestProvider.h"

namespace {

using testing_support::TestProvider;

// No monitor: the sensor macros answer "---" without reading a parameter.
const std::span<const std::byte> NoBlock;
const macros::MacroEnvironment NoMonitor = testing_support::MemoryEnvironment(&NoBlock);

// Runs one evaluation and checks what every call must do, whatever the name:
// one StoreData with the result id and a NUL-terminated, non-null text, the
// result id returned, both providers released.
std::string Exec(const char* name, std::int32_t length) {
  TestProvider result;
  TestProvider params;
  EXPECT_EQ(macros::ExecMacro(NoMonitor, name, length, &result, &params), 123257);
  EXPECT_EQ(result.stores, 1);
  EXPECT_EQ(result.storedId, 123257);
  EXPECT_FALSE(result.storedNull);
  EXPECT_TRUE(result.terminated);
  EXPECT_EQ(result.refs, 0);
  EXPECT_EQ(params.refs, 0);
  EXPECT_EQ(result.Log().front(), "AddRef");
  EXPECT_EQ(result.Log().back(), "Release");
  return std::string(result.Result());
}

std::string Exec(std::string_view name) {
  return Exec(name.data(), static_cast<std::int32_t>(name.size()));
}

TEST(Dispatcher, NamesAndTheirTexts) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {"VOQ_MBM_VER", "Voquarin: MBM " VOQ_TEST_VERSION},
      {"vOq_mBm_VeR", "Voquarin: MBM " VOQ_TEST_VERSION},
      {"", "Bad result "},
      {" VOQ_MBM_VER", "Bad result  VOQ_MBM_VER"},
      {"voq_mbm_ver ", "Bad result VOQ_MBM_VER "},
      {std::string_view("VOQ_MBM_VER\0", 12), std::string_view("Bad result VOQ_MBM_VER\0", 23)},
      {"VOQ_MBM_VE", "Bad result VOQ_MBM_VE"},
      {"hello", "Bad result HELLO"},
      // Only a to z are upper-cased; the upper half of the code page is kept.
      {"gr\xfc\xdf{z}", "Bad result GR\xfc\xdf{Z}"},
      {"MBMSENSORVALUE", "Bad result MBMSENSORVALUE"},
  };
  for (const Case& c : cases) EXPECT_EQ(Exec(c.name), c.text) << "name '" << c.name << "'";
}

TEST(Dispatcher, LengthAndNotPointerDecideTheName) {
  const char name[] = "VOQ_MBM_VERxyz";
  EXPECT_EQ(Exec(name, 11), "Voquarin: MBM " VOQ_TEST_VERSION);
  EXPECT_EQ(Exec(name, 0), "Bad result ");
  EXPECT_EQ(Exec(name, -5), "Bad result ");
  EXPECT_EQ(Exec(nullptr, 11), "Bad result ");
}

TEST(Dispatcher, LongUnknownNameIsDeliveredWhole) {
  std::string name(100000, 'q');
  name[50000] = '\0';
  std::string expected = "Bad result " + std::string(100000, 'Q');
  expected[11 + 50000] = '\0';
  EXPECT_EQ(Exec(name), expected);
}

TEST(Dispatcher, VersionMacroReadsNoParameter) {
  TestProvider result;
  TestProvider params({"2", "T", "H"});
  macros::ExecMacro(NoMonitor, "VOQ_MBM_VER", 11, &result, &params);
  EXPECT_EQ(params.Log(), (std::vector<std::string>{"AddRef", "Release"}));
}

TEST(Dispatcher, NullProvidersAreNeverTouched) {
  TestProvider result;
  TestProvider params;
  EXPECT_EQ(macros::ExecMacro(NoMonitor, "VOQ_MBM_VER", 11, nullptr, &params), 123257);
  EXPECT_EQ(params.refs, 0);
  EXPECT_EQ(macros::ExecMacro(NoMonitor, "MBMSENSORVAL", 12, &result, nullptr), 123257);
  EXPECT_EQ(result.stores, 1);
  EXPECT_EQ(result.refs, 0);
  EXPECT_EQ(macros::ExecMacro(NoMonitor, "MBMSENSORNAME", 13, nullptr, nullptr), 123257);
}

// A provider whose method `method` throws, as a host's provider may.
class ThrowingProvider final : public TestProvider {
 public:
  ThrowingProvider(std::string_view method, const std::vector<std::string>& params)
      : TestProvider(params), method_(method) {}

  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override {
    ThrowIf("FetchData");
    return TestProvider::FetchData(item, buffer, size);
  }
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override {
    ThrowIf("StoreData");
    return TestProvider::StoreData(id, data, length);
  }
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override {
    ThrowIf("FetchInteger");
    return TestProvider::FetchInteger(item);
  }

 private:
  void ThrowIf(std::string_view method) const {
    if (method == method_) throw std::runtime_error("host failure");
  }

  std::string_view method_;
};

// Whichever method throws, every reference comes back exactly once: the
// dispatcher's two and ParamLetter's own (a second Release would show as -1).
TEST(Dispatcher, ReferencesAreReleasedWhenTheHostThrows) {
  const std::vector<std::byte> board = testing_support::BlockImage({{1, "CPU", 45.5, 30.0, 47.2}});
  const std::span<const std::byte> block(board);
  const macros::MacroEnvironment monitor = testing_support::MemoryEnvironment(&block);
  const std::string longName(1000, 'q');
  const struct {
    std::string_view method;
    std::string_view macro;
  } cases[] = {
      {"StoreData", "VOQ_MBM_VER"},     {"StoreData", "MBMSENSORVAL"},  {"StoreData", longName},
      {"FetchInteger", "MBMSENSORVAL"}, {"FetchData", "MBMSENSORNAME"},
  };
  for (const auto& c : cases) {
    const bool inResult = c.method == "StoreData";
    ThrowingProvider result(inResult ? c.method : "", {});
    ThrowingProvider params(inResult ? "" : c.method, {"1", "T", "H"});
    EXPECT_THROW(macros::ExecMacro(monitor, c.macro.data(), static_cast<std::int32_t>(c.macro.size()),
                                   &result, &params),
                 std::runtime_error)
        << c.method << " under " << c.macro.substr(0, 20);
    EXPECT_EQ(result.refs, 0) << c.method << " under " << c.macro.substr(0, 20);
    EXPECT_EQ(params.refs, 0) << c.method << " under " << c.macro.substr(0, 20);
  }
}

}  // namespace
