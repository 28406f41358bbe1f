// The hwmon source over fixture trees laid out as real boards show them:
// several chips in hwmon-number order, channels in number order, negative
// rails, missing labels, alarm limits that must not become low/high, files
// that fail to read, and a chip that goes away while the bridge runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "mbmbridge/UHwmonSource.h"

namespace {

namespace fs = std::filesystem;
using mbmbridge::ReadHwmon;
using mbmbridge::SourceRound;

// A file of the tree and its content; "<dir>" makes a folder in its place,
// "<dangling>" a link to nowhere (both fail to read as a file).
struct Entry {
  std::string path;
  std::string content;
};

class HwmonTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(tooltest::MakeScratchDirectory(
        std::string("hwmon-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns false when the platform cannot make a dangling link here (the
  // other entries are made all the same).
  bool Make(const std::vector<Entry>& entries) {
    bool linked = true;
    for (const Entry& entry : entries) {
      const fs::path path = root_ / entry.path;
      fs::create_directories(path.parent_path());
      if (entry.content == "<dir>") {
        fs::create_directories(path);
      } else if (entry.content == "<dangling>") {
        std::error_code error;
        fs::create_symlink(root_ / "nowhere", path, error);
        linked = linked && !error;
      } else {
        tooltest::WriteFile(path.string(), entry.content);
      }
    }
    return linked;
  }

  SourceRound Read() { return ReadHwmon(root_ / "hwmon", root_ / "cpu"); }

  fs::path root_;
};

std::string Opt(const std::optional<double>& value) {
  if (!value) return "-";
  std::ostringstream text;
  text << *value;
  return text.str();
}

// One line per reading: KIND KEY "DEVICE" "LABEL" CURRENT LOW HIGH.
std::string Describe(const SourceRound& round) {
  std::ostringstream text;
  for (const auto& reading : round.readings) {
    text << "TVFC"[sensors::KindIndex(reading.kind)] << ' ' << reading.key << " \"" << reading.device
         << "\" \"" << reading.label << "\" " << reading.current << ' ' << Opt(reading.low) << ' '
         << Opt(reading.high) << '\n';
  }
  return text.str();
}

// A desktop: ACPI zone, the CPU's cores, a Super-I/O chip with its rails
// and fans, an NVMe drive and a GPU, listed out of number order.
const std::vector<Entry> Desktop = {
    {"hwmon/hwmon10/name", "amdgpu\n"},
    {"hwmon/hwmon10/temp1_input", "52000\n"},
    {"hwmon/hwmon10/temp1_label", "edge\n"},
    {"hwmon/hwmon10/temp1_crit", "100000\n"},
    {"hwmon/hwmon10/in0_input", "825\n"},
    {"hwmon/hwmon10/in0_label", "vddgfx\n"},
    {"hwmon/hwmon10/fan1_input", "0\n"},
    {"hwmon/hwmon10/freq1_input", "500000000\n"},
    {"hwmon/hwmon0/name", "acpitz\n"},
    {"hwmon/hwmon0/temp1_input", "27800\n"},
    {"hwmon/hwmon0/temp1_crit", "105000\n"},
    {"hwmon/hwmon1/name", "coretemp\n"},
    {"hwmon/hwmon1/temp1_input", "45000\n"},
    {"hwmon/hwmon1/temp1_label", "Package id 0\n"},
    {"hwmon/hwmon1/temp1_max", "80000\n"},
    {"hwmon/hwmon1/temp10_input", "44000\n"},
    {"hwmon/hwmon1/temp10_label", "Core 8\n"},
    {"hwmon/hwmon1/temp2_input", "41000\n"},
    {"hwmon/hwmon1/temp2_label", "Core 0\n"},
    {"hwmon/hwmon2/name", "nct6798\n"},
    {"hwmon/hwmon2/in0_input", "1232\n"},
    {"hwmon/hwmon2/in0_min", "0\n"},
    {"hwmon/hwmon2/in0_max", "1744\n"},
    {"hwmon/hwmon2/in0_lowest", "1096\n"},
    {"hwmon/hwmon2/in0_highest", "1392\n"},
    {"hwmon/hwmon2/in12_input", "-12096\n"},
    {"hwmon/hwmon2/in12_label", "-12V\n"},
    {"hwmon/hwmon2/in2_input", "3344\n"},
    {"hwmon/hwmon2/temp1_input", "33000\n"},
    {"hwmon/hwmon2/temp1_label", "SYSTIN\n"},
    {"hwmon/hwmon2/temp1_lowest", "-5500\n"},
    {"hwmon/hwmon2/temp1_highest", "61500\n"},
    {"hwmon/hwmon2/fan2_input", "1250\n"},
    {"hwmon/hwmon2/fan2_min", "300\n"},
    {"hwmon/hwmon2/fan1_input", "0\n"},
    {"hwmon/hwmon2/fan1_label", "CPU_FAN\n"},
    {"hwmon/hwmon3/name", "nvme\n"},
    {"hwmon/hwmon3/temp1_input", "38850\n"},
    {"hwmon/hwmon3/temp1_label", "Composite\n"},
    {"hwmon/hwmon3/temp1_min", "-273150\n"},
    {"hwmon/hwmon3/temp1_max", "81850\n"},
    {"cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n"},
    {"cpu/cpu1/cpufreq/scaling_cur_freq", "800000\n"},
    {"cpu/cpu10/cpufreq/scaling_cur_freq", "4700123\n"},
    {"cpu/cpufreq/policy0/scaling_cur_freq", "1\n"},
    {"cpu/cpuidle/current_driver", "intel_idle\n"},
    {"cpu/cpu2/online", "0\n"},
};

TEST_F(HwmonTree, ADesktopInHwmonAndChannelOrder) {
  ASSERT_TRUE(Make(Desktop));
  const SourceRound round = Read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(Describe(round),
            "T hwmon0/temp1 \"acpitz\" \"temp1\" 27.8 - -\n"
            "T hwmon1/temp1 \"coretemp\" \"Package id 0\" 45 - -\n"
            "T hwmon1/temp2 \"coretemp\" \"Core 0\" 41 - -\n"
            "T hwmon1/temp10 \"coretemp\" \"Core 8\" 44 - -\n"
            "T hwmon2/temp1 \"nct6798\" \"SYSTIN\" 33 -5.5 61.5\n"
            "V hwmon2/in0 \"nct6798\" \"in0\" 1.232 1.096 1.392\n"
            "V hwmon2/in2 \"nct6798\" \"in2\" 3.344 - -\n"
            "V hwmon2/in12 \"nct6798\" \"-12V\" -12.096 - -\n"
            "F hwmon2/fan1 \"nct6798\" \"CPU_FAN\" 0 - -\n"
            "F hwmon2/fan2 \"nct6798\" \"fan2\" 1250 - -\n"
            "T hwmon3/temp1 \"nvme\" \"Composite\" 38.85 - -\n"
            "T hwmon10/temp1 \"amdgpu\" \"edge\" 52 - -\n"
            "V hwmon10/in0 \"amdgpu\" \"vddgfx\" 0.825 - -\n"
            "F hwmon10/fan1 \"amdgpu\" \"fan1\" 0 - -\n"
            "C cpu0 \"cpufreq\" \"cpu0\" 3600 - -\n"
            "C cpu1 \"cpufreq\" \"cpu1\" 800 - -\n"
            "C cpu10 \"cpufreq\" \"cpu10\" 4700.12 - -\n");
}

TEST_F(HwmonTree, FilesThatFailToReadSkipTheirReadingOnly) {
  const bool linked = Make({
      {"hwmon/hwmon0/name", "thinkpad\n"},
      {"hwmon/hwmon0/temp1_input", "<dir>"},  // not a file
      {"hwmon/hwmon0/temp2_input", ""},       // a driver that gave nothing
      {"hwmon/hwmon0/temp3_input", "N/A\n"},  // not a number
      {"hwmon/hwmon0/temp4_input", "48000\n"},
      {"hwmon/hwmon0/temp4_label", "<dir>"},    // label unreadable: the channel's name
      {"hwmon/hwmon0/temp4_highest", "<dir>"},  // extreme unreadable: none
      {"hwmon/hwmon0/fan1_input", "2900\n"},
      {"hwmon/hwmon0/fan1_label", "\n"},        // empty label: the channel's name
      {"hwmon/hwmon1/temp1_input", "39000\n"},  // no name file: the folder's name
      {"hwmon/hwmon2/name", "iwlwifi_1\n"},     // wireless switched off
      {"hwmon/hwmon2/temp1_input", "<dangling>"},
      {"hwmon/hwmon3", "<dangling>"},          // a chip being removed
      {"hwmon/hwmon4/device/name", "it87\n"},  // an older kernel's layout
      {"hwmon/hwmon4/device/in0_input", "1200\n"},
      {"hwmon/hwmonX/temp1_input", "1000\n"},  // not a chip folder
      {"hwmon/README", "not a chip\n"},
      {"cpu/cpu0/cpufreq/scaling_cur_freq", "<dir>"},
      {"cpu/cpu1/cpufreq/scaling_cur_freq", "2400000\n"},
  });
  const SourceRound round = Read();
  ASSERT_TRUE(round.present) << round.why;
  std::string expected =
      "T hwmon0/temp4 \"thinkpad\" \"temp4\" 48 - -\n"
      "F hwmon0/fan1 \"thinkpad\" \"fan1\" 2900 - -\n"
      "T hwmon1/temp1 \"hwmon1\" \"temp1\" 39 - -\n"
      "V hwmon4/in0 \"it87\" \"in0\" 1.2 - -\n"
      "C cpu1 \"cpufreq\" \"cpu1\" 2400 - -\n";
  EXPECT_EQ(Describe(round), expected);
  if (!linked) GTEST_SKIP() << "no symbolic links here: the dangling-link rows were left out";
}

TEST_F(HwmonTree, AChipThatGoesTakesOnlyItsReadingsAndNoChipsMeansNoSource) {
  ASSERT_TRUE(Make({
      {"hwmon/hwmon0/name", "coretemp\n"},
      {"hwmon/hwmon0/temp1_input", "45000\n"},
      {"hwmon/hwmon1/name", "nvme\n"},
      {"hwmon/hwmon1/temp1_input", "38000\n"},
  }));
  ASSERT_EQ(Read().readings.size(), 2u);
  fs::remove_all(root_ / "hwmon" / "hwmon0");
  SourceRound round = Read();
  ASSERT_TRUE(round.present);
  EXPECT_EQ(Describe(round), "T hwmon1/temp1 \"nvme\" \"temp1\" 38 - -\n");

  fs::remove_all(root_ / "hwmon" / "hwmon1");
  round = Read();
  EXPECT_FALSE(round.present);
  EXPECT_TRUE(round.readings.empty());
  EXPECT_NE(round.why.find("no hwmon chips in"), std::string::npos) << round.why;

  // A chip with no readings still makes the source present.
  ASSERT_TRUE(Make({{"hwmon/hwmon5/name", "acpi_fan\n"}}));
  round = Read();
  EXPECT_TRUE(round.present);
  EXPECT_TRUE(round.readings.empty());
}

TEST_F(HwmonTree, MissingFoldersAndClocksOnly) {
  SourceRound round = ReadHwmon(root_ / "absent", root_ / "absent-cpu");
  EXPECT_FALSE(round.present);
  EXPECT_NE(round.why.find("cannot read"), std::string::npos) << round.why;
  EXPECT_NE(round.why.find("no cpufreq clocks"), std::string::npos) << round.why;
  EXPECT_FALSE(ReadHwmon({}, {}).present);

  // A virtual machine: no chips, but the CPUs' clocks.
  ASSERT_TRUE(Make({{"hwmon/.keep", ""}, {"cpu/cpu3/cpufreq/scaling_cur_freq", "1996000\n"}}));
  round = Read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(Describe(round), "C cpu3 \"cpufreq\" \"cpu3\" 1996 - -\n");
  // Only the folder given is read.
  EXPECT_FALSE(ReadHwmon(root_ / "hwmon", {}).present);
}

}  // namespace
