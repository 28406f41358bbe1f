// The Windows reader of HWiNFO's gadget values against the real registry of
// the Wine prefix, with a process named HWiNFO64.exe standing in for the
// monitor: absent while it does not run or the key is missing, the values
// (as another program writes them, reg.exe among them) while it runs,
// bounded whatever the key holds.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "UHwinfoRegistryKey.h"
#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"
#include "resource/UUniqueResource.h"

namespace {

using bridgetest::BlockReadings;
using mbmbridge::HwinfoRegistrySettings;
using mbmbridge::HwinfoRegistryState;
using mbmbridge::SourceRound;

const wchar_t* const KeyPath = bridgetest::HwinfoRegistryKeyPath;

void DeleteKey() {
  bridgetest::DeleteHwinfoRegistryKey();
}

void SetText(const std::wstring& name, const std::wstring& text) {
  bridgetest::SetHwinfoRegistryText(name, text);
}

void SetDword(const std::wstring& name, DWORD value) {
  platform::UniqueRegistryKey key;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value),
            ERROR_SUCCESS);
}

void SetReading(int n, const std::wstring& sensor, const std::wstring& label, const std::wstring& value,
                const std::wstring& raw) {
  const std::wstring i = std::to_wstring(n);
  SetText(L"Sensor" + i, sensor);
  SetText(L"Label" + i, label);
  SetText(L"Value" + i, value);
  SetText(L"ValueRaw" + i, raw);
}

SourceRound Read() {
  HwinfoRegistryState state;
  SourceRound round;
  mbmbridge::ReadHwinfoRegistry(HwinfoRegistrySettings{}, state, round);
  return round;
}

class HwinfoRegistryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteKey();
    ASSERT_FALSE(mbmbridge::HwinfoRuns()) << "a HWiNFO64.exe or HWiNFO32.exe runs already";
  }
  void TearDown() override { DeleteKey(); }
};

TEST_F(HwinfoRegistryReader, FollowsTheMonitorAndItsKey) {
  SetReading(0, L"CPU [#0]: Intel Core i7-9700K", L"Core Clocks (avg)", L"3,724.8 MHz", L"3724.8");
  SetReading(1, L"CPU [#0]: Intel Core i7-9700K: DTS", L"CPU Package", L"45 \u00B0C", L"45");
  EXPECT_EQ(Read().why, "HWiNFO is not running (no HWiNFO64.exe or HWiNFO32.exe)");

  auto monitor = std::make_unique<tooltest::PipedChild>(std::vector<std::string>{HWINFO_STANDIN});
  ASSERT_TRUE(mbmbridge::HwinfoRuns());
  SourceRound round = Read();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 2u);
  EXPECT_EQ(BlockReadings(round)[0].quantity, mbmbridge::Quantity::Clock);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 3724.8);
  EXPECT_EQ(BlockReadings(round)[1].device, "CPU [#0]: Intel Core i7-9700K: DTS");
  EXPECT_EQ(BlockReadings(round)[1].quantity, mbmbridge::Quantity::Temperature);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[1].current, 45);

  // Another program's writes (reg.exe, as a user or a script makes them).
  const std::string reg = "C:\\windows\\system32\\reg.exe";
  for (const auto& [name, text] :
       std::vector<std::pair<std::string, std::string>>{{"Sensor2", "Nuvoton NCT6798D"},
                                                        {"Label2", "Vcore"},
                                                        {"Value2", "1.234 V"},
                                                        {"ValueRaw2", "1.234"}}) {
    const tooltest::ProcessResult result = tooltest::RunProcess(
        {reg, "add", "HKCU\\SOFTWARE\\HWiNFO64\\VSB", "/v", name, "/t", "REG_SZ", "/d", text, "/f"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  round = Read();
  ASSERT_EQ(BlockReadings(round).size(), 3u);
  EXPECT_EQ(BlockReadings(round)[2].key, "Nuvoton NCT6798D/Vcore (V)");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[2].current, 1.234);

  DeleteKey();
  EXPECT_TRUE(Read().why.starts_with("no gadget values (no key HKEY_CURRENT_USER\\SOFTWARE\\HWiNFO64\\VSB)"))
      << Read().why;
  // The failure keeps the registry's own error.
  std::vector<mbmbridge::RegistryValue> values;
  const tools::Status missing = mbmbridge::ReadHwinfoRegistryValues(values);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().error, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));

  EXPECT_EQ(monitor->CloseInputAndWait(), 0);
  monitor.reset();
  EXPECT_FALSE(mbmbridge::HwinfoRuns());
}

TEST_F(HwinfoRegistryReader, BoundedWhateverTheKeyHolds) {
  tooltest::PipedChild monitor({HWINFO_STANDIN});
  SetReading(0, L"Board", L"Vin", L"1 V", L"1");
  SetDword(L"Sensor1", 7);  // not a text: passed over, reading 1 is missing
  SetReading(2, L"Board", L"After", L"2 V", L"2");
  SetText(L"Sensor3", std::wstring(5000, L'x'));                                // longer than a text is read
  SetText(L"Label3", L"\xD800 lone surrogate");                                 // ill-formed UTF-16: replaced
  for (int n = 0; n < 5000; ++n) SetText(L"Other" + std::to_wstring(n), L"x");  // not HWiNFO's: passed over
  SourceRound round = Read();
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 1u);
  EXPECT_EQ(BlockReadings(round)[0].label, "Vin");
  std::vector<mbmbridge::RegistryValue> values;
  tools::Status read = mbmbridge::ReadHwinfoRegistryValues(values);
  ASSERT_TRUE(read) << read.failure().message;
  ASSERT_EQ(values.size(), 9u);  // reading 0's four, reading 2's four, Label3
  for (const auto& value : values) {
    if (value.name == "Label3") {
      EXPECT_EQ(value.text, "\xEF\xBF\xBD lone surrogate");
    }
  }

  // More values of HWiNFO's names than are read.
  for (int n = 0; n < 5000; ++n) SetText(L"Value" + std::to_wstring(1000 + n), L"1 V");
  read = mbmbridge::ReadHwinfoRegistryValues(values);
  ASSERT_TRUE(read) << read.failure().message;
  EXPECT_EQ(values.size(), mbmbridge::HwinfoRegistryMaxValues);
  for (const auto& value : values) EXPECT_LE(value.text.size(), 3u * 512);
  EXPECT_EQ(monitor.CloseInputAndWait(), 0);
}

}  // namespace
