// The hwmon source over fixture trees laid out as real boards show them:
// several chips in hwmon-number order, channels in number order, negative
// rails, missing labels, alarm limits that must not become low/high, files
// that fail to read, FIFOs that must not hold the round up, chips that share
// a name, chips that hwmon numbers anew, and a chip that goes away while the
// bridge runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "mbmbridge/bridge/USlotTable.h"
#include "mbmbridge/sources/hwmon/UHwmonSource.h"
#include "support/UCountingNew.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/UProcessResources.h"
#endif

namespace {

namespace fs = std::filesystem;
using bridgetest::BlockReadings;
using bridgetest::OtherReadings;
using mbmbridge::HwmonState;
using mbmbridge::SourceRound;

// One round of a state, into a new round.
SourceRound RoundOf(const fs::path& hwmonRoot, const fs::path& cpuRoot, HwmonState& state) {
  SourceRound round;
  mbmbridge::ReadHwmon(hwmonRoot, cpuRoot, state, round);
  return round;
}

// One round with a state of its own.
SourceRound RoundOf(const fs::path& hwmonRoot, const fs::path& cpuRoot) {
  HwmonState state;
  return RoundOf(hwmonRoot, cpuRoot, state);
}

// A file of the tree and its content; "<dir>" makes a folder in its place,
// "<dangling>" a link to nowhere (both fail to read as a file), "<fifo>" a
// FIFO (natively) and "<link>TARGET" a link to TARGET, relative to the link.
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
      } else if (entry.content.starts_with("<link>")) {
        std::error_code error;
        fs::create_directory_symlink(entry.content.substr(6), path, error);
        linked = linked && !error;
      } else if (entry.content == "<fifo>") {
#ifndef _WIN32
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
#endif
      } else {
        tooltest::WriteFile(path.string(), entry.content);
      }
    }
    return linked;
  }

  SourceRound Read() {
    return RoundOf(root_ / "hwmon", root_ / "cpu");
  }
  SourceRound Read(HwmonState& state) {
    return RoundOf(root_ / "hwmon", root_ / "cpu", state);
  }

  fs::path root_;
};

std::string Opt(const std::optional<double>& value) {
  if (!value) return "-";
  std::ostringstream text;
  text << *value;
  return text.str();
}

// A key with the file id that names a chip's device under Windows as "@ID":
// the id is the tree's own, not the test's.
std::string KeyText(const std::string& key) {
#ifdef _WIN32
  static const std::regex FileId("@id:[0-9]+:[0-9]+/");
  return std::regex_replace(key, FileId, "@ID/");
#else
  return key;
#endif
}

// What the key of a chip whose device is a folder of its own (not a link)
// begins with: natively no device (the link is what names one), under
// Windows, where links look like folders, the folder's id.
std::string FolderDeviceKey(const std::string& name, const std::string& entry) {
#ifdef _WIN32
  (void)entry;
  return name + "@ID/";
#else
  return name + "#" + entry + "/";
#endif
}

// One line per reading: KIND KEY "DEVICE" "LABEL" CURRENT LOW HIGH.
std::string Describe(const SourceRound& round) {
  std::ostringstream text;
  for (const auto& reading : BlockReadings(round)) {
    text << sensors::KindLetter(*mbmbridge::BlockKind(reading.quantity)) << ' ' << KeyText(reading.key)
         << " \"" << reading.device << "\" \"" << reading.label << "\" " << reading.current << ' '
         << Opt(reading.low) << ' ' << Opt(reading.high) << '\n';
  }
  return text.str();
}

// One line per other reading: WHAT UNIT KEY "DEVICE" "LABEL" CURRENT.
std::string DescribeOthers(const SourceRound& round) {
  std::ostringstream text;
  for (const auto& other : OtherReadings(round)) {
    text << other.what << ' ' << other.unit << ' ' << KeyText(other.key) << " \"" << other.device << "\" \""
         << other.label << "\" " << other.current << '\n';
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
            "T acpitz#hwmon0/temp1 \"acpitz\" \"temp1\" 27.8 - -\n"
            "T coretemp#hwmon1/temp1 \"coretemp\" \"Package id 0\" 45 - -\n"
            "T coretemp#hwmon1/temp2 \"coretemp\" \"Core 0\" 41 - -\n"
            "T coretemp#hwmon1/temp10 \"coretemp\" \"Core 8\" 44 - -\n"
            "T nct6798#hwmon2/temp1 \"nct6798\" \"SYSTIN\" 33 -5.5 61.5\n"
            "V nct6798#hwmon2/in0 \"nct6798\" \"in0\" 1.232 1.096 1.392\n"
            "V nct6798#hwmon2/in2 \"nct6798\" \"in2\" 3.344 - -\n"
            "V nct6798#hwmon2/in12 \"nct6798\" \"-12V\" -12.096 - -\n"
            "F nct6798#hwmon2/fan1 \"nct6798\" \"CPU_FAN\" 0 - -\n"
            "F nct6798#hwmon2/fan2 \"nct6798\" \"fan2\" 1250 - -\n"
            "T nvme#hwmon3/temp1 \"nvme\" \"Composite\" 38.85 - -\n"
            "T amdgpu#hwmon10/temp1 \"amdgpu\" \"edge\" 52 - -\n"
            "V amdgpu#hwmon10/in0 \"amdgpu\" \"vddgfx\" 0.825 - -\n"
            "F amdgpu#hwmon10/fan1 \"amdgpu\" \"fan1\" 0 - -\n"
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
      "T thinkpad#hwmon0/temp4 \"thinkpad\" \"temp4\" 48 - -\n"
      "F thinkpad#hwmon0/fan1 \"thinkpad\" \"fan1\" 2900 - -\n"
      "T hwmon1#hwmon1/temp1 \"hwmon1\" \"temp1\" 39 - -\n"
      "V " +
      FolderDeviceKey("it87", "hwmon4") +
      "in0 \"it87\" \"in0\" 1.2 - -\n"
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
  ASSERT_EQ(BlockReadings(Read()).size(), 2u);
  fs::remove_all(root_ / "hwmon" / "hwmon0");
  SourceRound round = Read();
  ASSERT_TRUE(round.present);
  EXPECT_EQ(Describe(round), "T nvme#hwmon1/temp1 \"nvme\" \"temp1\" 38 - -\n");

  fs::remove_all(root_ / "hwmon" / "hwmon1");
  round = Read();
  EXPECT_FALSE(round.present);
  EXPECT_TRUE(BlockReadings(round).empty());
  EXPECT_NE(round.why.find("no hwmon chips in"), std::string::npos) << round.why;
}

TEST_F(HwmonTree, MissingFoldersAndClocksOnly) {
  SourceRound round = RoundOf(root_ / "absent", root_ / "absent-cpu");
  EXPECT_FALSE(round.present);
  EXPECT_NE(round.why.find("cannot read"), std::string::npos) << round.why;
  EXPECT_NE(round.why.find("no cpufreq clocks"), std::string::npos) << round.why;
  EXPECT_FALSE(RoundOf({}, {}).present);

  // A virtual machine: no chips, but the CPUs' clocks.
  ASSERT_TRUE(Make({{"hwmon/.keep", ""}, {"cpu/cpu3/cpufreq/scaling_cur_freq", "1996000\n"}}));
  round = Read();
  ASSERT_TRUE(round.present) << round.why;
  EXPECT_EQ(Describe(round), "C cpu3 \"cpufreq\" \"cpu3\" 1996 - -\n");
  // Only the folder given is read.
  EXPECT_FALSE(RoundOf(root_ / "hwmon", {}).present);
}

// Chips of one name (two drives, two sockets) get distinct devices, so that
// each can be chosen: the first in the order of their device links'
// targets keeps the name, whatever hwmon numbers them; chips without a link
// come after, in hwmon order. A chip that is a link itself, as every chip
// in /sys/class/hwmon is, is found through its link.
TEST_F(HwmonTree, ChipsOfOneNameGetDistinctDevicesInTheOrderOfTheirDevices) {
  const bool linked = Make({
      {"devices/pci0/nvme0/serial", "S1\n"},
      {"devices/pci0/nvme1/hwmon/hwmon9/name", "nvme\n"},
      {"devices/pci0/nvme1/hwmon/hwmon9/temp1_input", "40000\n"},
      {"devices/pci0/nvme1/hwmon/hwmon9/device", "<link>../.."},
      {"hwmon/hwmon1", "<link>../devices/pci0/nvme1/hwmon/hwmon9"},
      {"hwmon/hwmon2/name", "nvme\n"},
      {"hwmon/hwmon2/temp1_input", "30000\n"},
      {"hwmon/hwmon2/device", "<link>../../devices/pci0/nvme0"},
      {"hwmon/hwmon0/name", "nvme\n"},  // no device link
      {"hwmon/hwmon0/temp1_input", "50000\n"},
      {"hwmon/hwmon3/name", "acpitz\n"},
      {"hwmon/hwmon3/temp1_input", "27000\n"},
      {"hwmon/hwmon4/name", "acpitz\n"},
      {"hwmon/hwmon4/temp1_input", "28000\n"},
  });
  if (!linked) GTEST_SKIP() << "no symbolic links here";
  const SourceRound round = Read();
  ASSERT_TRUE(round.present) << round.why;
  std::string described = Describe(round);
  const std::string devices = fs::canonical(root_ / "devices").string();
  for (std::size_t at; (at = described.find(devices)) != std::string::npos;)
    described.replace(at, devices.size(), "DEV");
#ifndef _WIN32
  EXPECT_EQ(described,
            "T nvme#hwmon0/temp1 \"nvme#3\" \"temp1\" 50 - -\n"
            "T nvme@DEV/pci0/nvme1/temp1 \"nvme#2\" \"temp1\" 40 - -\n"
            "T nvme@DEV/pci0/nvme0/temp1 \"nvme\" \"temp1\" 30 - -\n"
            "T acpitz#hwmon3/temp1 \"acpitz\" \"temp1\" 27 - -\n"
            "T acpitz#hwmon4/temp1 \"acpitz#2\" \"temp1\" 28 - -\n");
#else
  // Through drive Z: no link is seen as one: the chips go by hwmon order,
  // and a device is known by its folder's id.
  EXPECT_EQ(described,
            "T nvme#hwmon0/temp1 \"nvme\" \"temp1\" 50 - -\n"
            "T nvme@ID/temp1 \"nvme#2\" \"temp1\" 40 - -\n"
            "T nvme@ID/temp1 \"nvme#3\" \"temp1\" 30 - -\n"
            "T acpitz#hwmon3/temp1 \"acpitz\" \"temp1\" 27 - -\n"
            "T acpitz#hwmon4/temp1 \"acpitz#2\" \"temp1\" 28 - -\n");
#endif
}

// Powers and currents, which the block has no kind for, come as other
// readings: in W and A, labelled, named and keyed as the readings are; an
// average only where the chip has no input; limits and intervals are not
// read. A chip with nothing else (a power meter) makes the source present.
TEST_F(HwmonTree, PowersAndCurrentsAreOtherReadings) {
  struct Case {
    const char* what;
    std::vector<Entry> chip;  // under hwmon/hwmon0, beside its name "zenpower"
    std::string readings;     // Describe, then DescribeOthers; empty: the source is not there
  };
  const Case cases[] = {
      {"input",
       {{"power1_input", "45100000\n"},
        {"power1_cap", "88000000\n"},
        {"power1_input_highest", "90000000\n"},
        {"power1_average_interval", "1000\n"},
        {"curr1_input", "12250\n"},
        {"curr1_max", "30000\n"},
        {"temp1_input", "48000\n"}},
       "T zenpower#hwmon0/temp1 \"zenpower\" \"temp1\" 48 - -\n"
       "power W zenpower#hwmon0/power1 \"zenpower\" \"power1\" 45.1\n"
       "current A zenpower#hwmon0/curr1 \"zenpower\" \"curr1\" 12.25\n"},
      {"average only, the chip's only value",
       {{"power1_average", "12500000\n"}, {"power1_average_interval", "1000\n"}, {"device/uevent", "\n"}},
       "power W " + FolderDeviceKey("zenpower", "hwmon0") + "power1 \"zenpower\" \"power1\" 12.5\n"},
      {"input and average",
       {{"power1_input", "45100000\n"}, {"power1_average", "40000000\n"}},
       "power W zenpower#hwmon0/power1 \"zenpower\" \"power1\" 45.1\n"},
      {"labels, in channel order",
       {{"power2_input", "3000000\n"},
        {"power2_label", "SVI2_P_SoC\n"},
        {"power1_input", "45100000\n"},
        {"power1_label", "SVI2_P_Core\n"},
        {"curr1_input", "40000\n"},
        {"curr1_label", "<dir>"}},  // unreadable: the attribute's name
       "power W zenpower#hwmon0/power1 \"zenpower\" \"SVI2_P_Core\" 45.1\n"
       "power W zenpower#hwmon0/power2 \"zenpower\" \"SVI2_P_SoC\" 3\n"
       "current A zenpower#hwmon0/curr1 \"zenpower\" \"curr1\" 40\n"},
      {"unreadable inputs: no average stands in",
       {{"power1_input", ""},
        {"power1_average", "40000000\n"},
        {"curr1_input", "<dir>"},
        {"temp1_input", "48000\n"}},
       "T zenpower#hwmon0/temp1 \"zenpower\" \"temp1\" 48 - -\n"},
      {"garbage only: no source",
       {{"power1_input", "N/A\n"}, {"power2_average", "12 W\n"}, {"curr1_input", "1.5\n"}},
       ""},
      {"a negative current (a battery discharging)",
       {{"curr1_input", "-1500\n"}, {"curr1_label", "Battery\n"}},
       "current A zenpower#hwmon0/curr1 \"zenpower\" \"Battery\" -1.5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    std::vector<Entry> tree = {{"hwmon/hwmon0/name", "zenpower\n"}};
    for (const Entry& entry : c.chip) tree.push_back({"hwmon/hwmon0/" + entry.path, entry.content});
    ASSERT_TRUE(Make(tree));
    const SourceRound read = RoundOf(root_ / "hwmon", {});
    EXPECT_EQ(read.present, !c.readings.empty()) << read.why;
    EXPECT_EQ(Describe(read) + DescribeOthers(read), c.readings);
    if (!read.present) {
      EXPECT_EQ(read.why, "no readable inputs in " + (root_ / "hwmon" / "hwmon0").string());
    }
  }
}

// A power and a current are of their own quantities, never a voltage: with
// free voltage slots and no selection they take none, and only a line that
// chooses one by its unit puts it in a slot.
TEST_F(HwmonTree, PowersAndCurrentsTakeNoVoltageSlotOfTheirOwn) {
  ASSERT_TRUE(Make({{"hwmon/hwmon0/name", "zenpower\n"},
                    {"hwmon/hwmon0/in0_input", "1200\n"},
                    {"hwmon/hwmon0/power1_input", "45100000\n"},
                    {"hwmon/hwmon0/curr1_input", "12250\n"}}));
  const SourceRound read = RoundOf(root_ / "hwmon", {});
  ASSERT_TRUE(read.present) << read.why;
  std::vector<mbmbridge::Quantity> quantities;
  for (const auto& reading : read.readings) quantities.push_back(reading.quantity);
  EXPECT_EQ(quantities,
            (std::vector<mbmbridge::Quantity>{mbmbridge::Quantity::Voltage, mbmbridge::Quantity::Power,
                                              mbmbridge::Quantity::Current}));
  const struct {
    const char* selection;
    std::vector<std::string> voltages;  // slots 1 to 3
  } cases[] = {
      {"", {"in0", "", ""}},
      {"V 3 Pkg zenpower power1 any-kind W\n", {"in0", "", "Pkg"}},
      {"V 2 Amps zenpower curr1 any-kind A\n", {"in0", "Amps", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    auto selection = mbmbridge::ParseSelection(c.selection);
    ASSERT_TRUE(selection) << selection.failure().message;
    mbmbridge::SlotTable table;
    mbmbridge::PlaceReadings(table, *selection, read.readings);
    std::vector<std::string> voltages;
    for (std::size_t slot = 0; slot < 3; ++slot) {
      const mbmbridge::Slot& held = table.slots[sensors::KindIndex(sensors::SensorKind::Voltage)][slot];
      voltages.push_back(held.filled ? held.name : "");
    }
    EXPECT_EQ(voltages, c.voltages);
    std::size_t filled = 0;  // in any kind's slots
    for (const auto& kind : table.slots) {
      for (const mbmbridge::Slot& held : kind) filled += held.filled ? 1 : 0;
    }
    EXPECT_EQ(filled, *c.selection == '\0' ? 1u : 2u);
  }
}

// hwmon numbers chips in the order their drivers come up, which changes from
// boot to boot and when a driver is loaded again. Every reading keeps its
// key, hence its slot, when the chips are numbered anew under a running
// bridge, and a fresh bridge gives the same devices.
TEST_F(HwmonTree, ChipsNumberedAnewKeepEverySlot) {
  const bool linked = Make({
      {"devices/LNXSYSTM/LNXTHERM/.keep", ""},
      {"devices/platform/coretemp.0/.keep", ""},
      {"devices/platform/nct6775.656/.keep", ""},
      {"devices/pci0/nvme0/.keep", ""},
      {"devices/pci1/nvme0/.keep", ""},
      {"hwmon/hwmon0/name", "acpitz\n"},
      {"hwmon/hwmon0/temp1_input", "27800\n"},
      {"hwmon/hwmon0/device", "<link>../../devices/LNXSYSTM/LNXTHERM"},
      {"hwmon/hwmon1/name", "nvme\n"},
      {"hwmon/hwmon1/temp1_input", "38850\n"},
      {"hwmon/hwmon1/temp1_label", "Composite\n"},
      {"hwmon/hwmon1/device", "<link>../../devices/pci1/nvme0"},
      {"hwmon/hwmon2/name", "coretemp\n"},
      {"hwmon/hwmon2/temp1_input", "45000\n"},
      {"hwmon/hwmon2/temp2_input", "41000\n"},
      {"hwmon/hwmon2/device", "<link>../../devices/platform/coretemp.0"},
      {"hwmon/hwmon3/name", "nvme\n"},
      {"hwmon/hwmon3/temp1_input", "33000\n"},
      {"hwmon/hwmon3/temp1_label", "Composite\n"},
      {"hwmon/hwmon3/device", "<link>../../devices/pci0/nvme0"},
      {"hwmon/hwmon4/name", "nct6798\n"},
      {"hwmon/hwmon4/in0_input", "1232\n"},
      {"hwmon/hwmon4/fan2_input", "1250\n"},
      {"hwmon/hwmon4/device", "<link>../../devices/platform/nct6775.656"},
  });
  // A chip with no device is known by its folder's name, which renumbering
  // changes: without links (Wine cannot make them) there is nothing to show.
  if (!linked) GTEST_SKIP() << "no symbolic links here";
  HwmonState state;
  mbmbridge::SlotTable table;
  const mbmbridge::Selection selection;
  // Where each reading (device, label) went.
  auto slots = [&](const SourceRound& round) {
    const auto readings = BlockReadings(round);
    const auto placements = mbmbridge::PlaceReadings(table, selection, readings);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < placements.size(); ++i) {
      lines.push_back(std::string(1, sensors::KindLetter(placements[i].kind)) + " " +
                      std::to_string(placements[i].slot) + " " + readings[i].device + " " +
                      readings[i].label);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const SourceRound first = Read(state);
  ASSERT_EQ(BlockReadings(first).size(), 7u) << first.why;
  const auto before = slots(first);

  // acpitz 0 -> 5, nvme 1 -> 0, coretemp 2 -> 3, nvme 3 -> 1, nct6798 4 -> 2.
  const fs::path hwmon = root_ / "hwmon";
  for (const char* chip : {"hwmon0", "hwmon1", "hwmon2", "hwmon3", "hwmon4"}) {
    fs::rename(hwmon / chip, hwmon / (std::string("old-") + chip));
  }
  const std::pair<const char*, const char*> moves[] = {{"old-hwmon0", "hwmon5"},
                                                       {"old-hwmon1", "hwmon0"},
                                                       {"old-hwmon2", "hwmon3"},
                                                       {"old-hwmon3", "hwmon1"},
                                                       {"old-hwmon4", "hwmon2"}};
  for (const auto& [from, to] : moves) fs::rename(hwmon / from, hwmon / to);

  const SourceRound second = Read(state);
  ASSERT_EQ(BlockReadings(second).size(), 7u) << second.why;
  EXPECT_EQ(slots(second), before);
  for (std::size_t i = 0; i < sensors::SlotsPerKind; ++i) {
    const auto& slot = table.slots[sensors::KindIndex(sensors::SensorKind::Temperature)][i];
    EXPECT_EQ(slot.filled, !slot.key.empty()) << "T " << i + 1 << " held by " << slot.key;
  }
  // A bridge started afresh over the new numbers names the devices alike.
  std::vector<std::string> fresh;
  for (const auto& reading : BlockReadings(Read())) fresh.push_back(reading.device + " " + reading.label);
  std::vector<std::string> kept;
  for (const auto& reading : BlockReadings(second)) kept.push_back(reading.device + " " + reading.label);
  EXPECT_EQ(fresh, kept);
}

// Two drives of one name, the first taken out and put back while the bridge
// runs: each reading keeps its slot and its own extremes, the slot of the
// one that is out stays empty, and NAME#2 stays the second drive's name.
// With device links a drive is known by its device, so it may come back
// under another hwmon number; a chip with no device is known by its folder.
TEST_F(HwmonTree, ADriveTakenOutAndPutBackKeepsItsSlotAndTheOtherKeepsItsOwn) {
  struct Layout {
    const char* what;
    bool links;
    const char* returnsAs;  // the folder the first drive comes back in
  };
  for (const Layout layout : {Layout{"device links", true, "hwmon5"}, Layout{"no device", false, "hwmon1"}}) {
    SCOPED_TRACE(layout.what);
    fs::remove_all(root_);
    const fs::path hwmon = root_ / "hwmon";
    auto drive = [&](const std::string& folder, const char* device, int millidegrees) {
      std::vector<Entry> files = {{"hwmon/" + folder + "/name", "nvme\n"},
                                  {"hwmon/" + folder + "/temp1_label", "Composite\n"},
                                  {"hwmon/" + folder + "/temp1_input", std::to_string(millidegrees) + "\n"}};
      if (layout.links) {
        files.push_back({std::string("devices/") + device + "/nvme/.keep", ""});
        files.push_back(
            {"hwmon/" + folder + "/device", std::string("<link>../../devices/") + device + "/nvme"});
      }
      return Make(files);
    };
    auto temperature = [&](const std::string& folder, int millidegrees) {
      tooltest::WriteFile((hwmon / folder / "temp1_input").string(), std::to_string(millidegrees) + "\n");
    };
    if (!drive("hwmon1", "pci1", 30000) || !drive("hwmon2", "pci2", 40000)) {
      std::printf("no symbolic links here: the layout \"%s\" is left out\n", layout.what);
      continue;
    }
    HwmonState state;
    mbmbridge::SlotTable table;
    const mbmbridge::Selection selection;
    // The block's temperature slots 1 to 3 after a round, each "DEVICE
    // CURRENT LOW HIGH" (its reading's device; "-" when the slot is empty).
    auto round = [&]() {
      const SourceRound read = Read(state);
      mbmbridge::PlaceReadings(table, selection, read.readings);
      const auto records = mbmbridge::BlockRecords(table);
      std::ostringstream text;
      for (std::size_t slot = 1; slot <= 3; ++slot) {
        const auto& record = records[mbmbridge::RecordIndex(sensors::SensorKind::Temperature, slot)];
        const auto& held = table.slots[sensors::KindIndex(sensors::SensorKind::Temperature)][slot - 1];
        if (slot > 1) text << " | ";
        if (record.name.empty()) {
          text << "-";
          continue;
        }
        for (const auto& reading : read.readings) {
          if (reading.key == held.key) text << reading.device;
        }
        text << ' ' << record.current << ' ' << record.low << ' ' << record.high;
      }
      return text.str();
    };
    EXPECT_EQ(round(), "nvme 30 30 30 | nvme#2 40 40 40 | -");
    temperature("hwmon1", 35000);
    temperature("hwmon2", 45000);
    EXPECT_EQ(round(), "nvme 35 30 35 | nvme#2 45 40 45 | -");

    fs::remove_all(hwmon / "hwmon1");
    temperature("hwmon2", 50000);
    EXPECT_EQ(round(), "- | nvme#2 50 40 50 | -");
    temperature("hwmon2", 42000);
    EXPECT_EQ(round(), "- | nvme#2 42 40 50 | -");

    // Back: its own slot, its extremes afresh from its return; the second's
    // untouched.
    ASSERT_TRUE(drive(layout.returnsAs, "pci1", 33000));
    EXPECT_EQ(round(), "nvme 33 33 33 | nvme#2 42 40 50 | -");

    // A third drive, even one whose device comes first, is NAME#3 in a slot
    // of its own: no drive takes a name or a slot another had.
    ASSERT_TRUE(drive("hwmon7", "pci0", 60000));
    EXPECT_EQ(round(), "nvme 33 33 33 | nvme#2 42 40 50 | nvme#3 60 60 60");
  }
}

// Why a source with no reading is not there, for each way the folder given
// can be wrong.
TEST_F(HwmonTree, ASourceWithNoReadingSaysWhatIsWrongWithTheFolder) {
  struct Case {
    std::vector<Entry> tree;
    std::string before;  // the reason: before + the path under the root + after
    std::string path;
    std::string after;
  };
  const Case cases[] = {
      {{{"hwmon/hwmon0", "not a folder\n"}}, "", "hwmon/hwmon0", " is not a folder"},
      {{{"hwmon/hwmon0", "<dangling>"}}, "", "hwmon/hwmon0", " is a link to nowhere"},
      {{{"hwmon/hwmon0/name", "acpi_fan\n"}, {"hwmon/hwmon0/fan1_target", "0\n"}},
       "no readable inputs in ",
       "hwmon/hwmon0",
       ""},
      {{{"hwmon/hwmon0/name", "iwlwifi_1\n"},
        {"hwmon/hwmon0/temp1_input", "<dangling>"},
        {"hwmon/hwmon1/name", "thinkpad\n"},
        {"hwmon/hwmon1/temp1_input", "N/A\n"}},
       "no readable inputs in the 2 chips in ",
       "hwmon",
       ""},
      {{{"hwmon/hwmon0", "<dangling>"}, {"hwmon/hwmon1/name", "nvme\n"}},
       "",
       "hwmon/hwmon0",
       " is a link to nowhere"},
      {{{"hwmon/hwmonX/temp1_input", "1000\n"}}, "no hwmon chips in ", "hwmon", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (!Make(c.tree)) continue;  // no links here
    const SourceRound round = RoundOf(root_ / "hwmon", {});
    EXPECT_FALSE(round.present) << c.path << c.after;
    EXPECT_TRUE(BlockReadings(round).empty());
    EXPECT_EQ(round.why, c.before + (root_ / fs::path(c.path).make_preferred()).string() + c.after);
  }
}

// A running bridge lists a chip's folder only when it may have changed, yet
// follows the tree within one round: a value written in place, a file that
// comes, a file that goes, a chip made anew under the same number.
TEST_F(HwmonTree, AKeptListingFollowsTheTree) {
  ASSERT_TRUE(Make({
      {"hwmon/hwmon0/name", "nct6798\n"},
      {"hwmon/hwmon0/in0_input", "1000\n"},
      {"hwmon/hwmon0/fan1_input", "900\n"},
  }));
  HwmonState state;
  ASSERT_EQ(BlockReadings(Read(state)).size(), 2u);
  // A listing is kept once its folder has been still for two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(BlockReadings(Read(state)).size(), 2u);

  tooltest::WriteFile((root_ / "hwmon/hwmon0/in0_input").string(),
                      "1100\n");  // in place: the folder stays as it was
  EXPECT_EQ(Describe(Read(state)),
            "V nct6798#hwmon0/in0 \"nct6798\" \"in0\" 1.1 - -\n"
            "F nct6798#hwmon0/fan1 \"nct6798\" \"fan1\" 900 - -\n");
  ASSERT_TRUE(Make({{"hwmon/hwmon0/in1_input", "3300\n"}}));
  EXPECT_EQ(Describe(Read(state)),
            "V nct6798#hwmon0/in0 \"nct6798\" \"in0\" 1.1 - -\n"
            "V nct6798#hwmon0/in1 \"nct6798\" \"in1\" 3.3 - -\n"
            "F nct6798#hwmon0/fan1 \"nct6798\" \"fan1\" 900 - -\n");
  fs::remove(root_ / "hwmon/hwmon0/fan1_input");
  EXPECT_EQ(Describe(Read(state)),
            "V nct6798#hwmon0/in0 \"nct6798\" \"in0\" 1.1 - -\n"
            "V nct6798#hwmon0/in1 \"nct6798\" \"in1\" 3.3 - -\n");
  fs::remove_all(root_ / "hwmon/hwmon0");
  ASSERT_TRUE(Make({{"hwmon/hwmon0/name", "it8792\n"}, {"hwmon/hwmon0/temp1_input", "40000\n"}}));
  EXPECT_EQ(Describe(Read(state)), "T it8792#hwmon0/temp1 \"it8792\" \"temp1\" 40 - -\n");
}

#ifndef _WIN32
// Natively a chip's files are held open while it stays and read again from
// their start, which gives what the file holds now; a chip that goes takes
// every descriptor it held with it, and so does a tree with no chip left.
TEST_F(HwmonTree, AChipHoldsItsFilesOpenUntilItGoes) {
  ASSERT_TRUE(Make({
      {"hwmon/hwmon0/name", "coretemp\n"},
      {"hwmon/hwmon0/temp1_input", "45000\n"},
  }));
  HwmonState state;
  ASSERT_EQ(BlockReadings(Read(state)).size(), 1u);
  const std::int64_t one = testing_support::CountResources().handles;
  ASSERT_TRUE(Make({
      {"hwmon/hwmon1/name", "nct6798\n"},
      {"hwmon/hwmon1/temp1_input", "38000\n"},
      {"hwmon/hwmon1/temp1_label", "SYSTIN\n"},
      {"hwmon/hwmon1/temp1_lowest", "30000\n"},
      {"hwmon/hwmon1/temp1_highest", "50000\n"},
      {"hwmon/hwmon1/in0_input", "1000\n"},
  }));
  ASSERT_EQ(BlockReadings(Read(state)).size(), 3u);
  const std::int64_t two = testing_support::CountResources().handles;
  EXPECT_EQ(two - one, 7) << "the chip's folder and the six files its round reads";
  // Written in place, the folder as it was: the held file gives the new value.
  tooltest::WriteFile((root_ / "hwmon/hwmon1/temp1_input").string(), "39000\n");
  EXPECT_EQ(Describe(Read(state)),
            "T coretemp#hwmon0/temp1 \"coretemp\" \"temp1\" 45 - -\n"
            "T nct6798#hwmon1/temp1 \"nct6798\" \"SYSTIN\" 39 30 50\n"
            "V nct6798#hwmon1/in0 \"nct6798\" \"in0\" 1 - -\n");
  EXPECT_EQ(testing_support::CountResources().handles, two);

  fs::remove_all(root_ / "hwmon/hwmon1");
  EXPECT_EQ(BlockReadings(Read(state)).size(), 1u);
  EXPECT_EQ(testing_support::CountResources().handles, one);
  fs::remove_all(root_ / "hwmon/hwmon0");
  EXPECT_FALSE(Read(state).present);
  EXPECT_EQ(testing_support::CountResources().handles, one - 3) << "the first chip's folder and two files";
}

// Past a quarter of the process's descriptor limit files are opened, read
// and closed each round, with the same readings (a child process, whose
// limit is lowered to 64).
TEST_F(HwmonTree, FilesPastTheBoundAreReadAndClosedWithTheSameReadings) {
  std::vector<Entry> entries = {{"hwmon/hwmon0/name", "nct6798\n"}};
  for (int i = 1; i <= 40; ++i) {
    entries.push_back({"hwmon/hwmon0/temp" + std::to_string(i) + "_input", std::to_string(30000 + i) + "\n"});
    entries.push_back({"hwmon/hwmon0/temp" + std::to_string(i) + "_label", "T" + std::to_string(i) + "\n"});
  }
  ASSERT_TRUE(Make(entries));
  const std::string expected = Describe(Read());
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    const std::int64_t before = testing_support::CountResources().handles;
    HwmonState state;
    for (int round = 0; round < 3; ++round) {
      if (Describe(Read(state)) != expected) _exit(1);
    }
    // The root's folder, the chip's and 16 held files at most.
    if (testing_support::CountResources().handles - before > 2 + 16) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other readings, 2: more descriptors held, 3: no lower limit";
}
#endif

// The bridge refills one round of each source, cycle after cycle: a kept
// round holds what a new one would, as the tree changes under it, and
// natively, once the listings are kept, a round like the last one takes no
// allocation (its readings' strings are rewritten in place).
TEST_F(HwmonTree, AKeptRoundIsRefilledInPlace) {
  ASSERT_TRUE(Make({
      {"hwmon/hwmon1/device/modalias", "platform:nct6775\n"},
      {"hwmon/hwmon1/name", "nct6798\n"},
      {"hwmon/hwmon1/temp1_input", "33000\n"},
      {"hwmon/hwmon1/temp1_label", "SYSTIN of the board\n"},
      {"hwmon/hwmon1/temp1_lowest", "-5500\n"},
      {"hwmon/hwmon1/temp1_highest", "61500\n"},
      {"hwmon/hwmon1/in12_input", "-12096\n"},
      {"hwmon/hwmon1/fan2_input", "1250\n"},
      {"hwmon/hwmon1/power1_average", "27000000\n"},
      {"hwmon/hwmon0/name", "acpitz\n"},
      {"hwmon/hwmon0/temp1_input", "27800\n"},
      {"cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n"},
  }));
  const fs::path hwmon = root_ / "hwmon";
  const fs::path cpu = root_ / "cpu";
  HwmonState state;
  SourceRound round;
  auto refill = [&] {
    mbmbridge::ReadHwmon(hwmon, cpu, state, round);
    ASSERT_TRUE(round.present) << round.why;
    EXPECT_EQ(round.readings, Read().readings);
  };
  refill();
  EXPECT_EQ(round.readings.size(), 6u);
  // A listing is kept once its folder has been still for two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  refill();
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint64_t before = testing_support::AllocationCount();
    mbmbridge::ReadHwmon(hwmon, cpu, state, round);
    const std::uint64_t allocations = testing_support::AllocationCount() - before;
#ifndef _WIN32
    if (testing_support::AllocationsCounted()) {
      EXPECT_EQ(allocations, 0u) << "pass " << pass;
    }
#else
    // Under Windows every folder is looked up by its path anew each round.
    static_cast<void>(allocations);
#endif
  }
  ASSERT_TRUE(round.present) << round.why;

  // A label and an extreme that go, a reading that goes: nothing of them
  // stays in the kept round.
  fs::remove(root_ / "hwmon/hwmon1/temp1_label");
  fs::remove(root_ / "hwmon/hwmon1/temp1_lowest");
  fs::remove(root_ / "hwmon/hwmon1/fan2_input");
  refill();
  ASSERT_EQ(BlockReadings(round).size(), 4u);
  EXPECT_EQ(BlockReadings(round)[1].label, "temp1");
  EXPECT_FALSE(BlockReadings(round)[1].low.has_value());
  // Absent, then there again.
  fs::rename(root_ / "hwmon", root_ / "gone");
  fs::rename(root_ / "cpu", root_ / "cpu-gone");
  mbmbridge::ReadHwmon(hwmon, cpu, state, round);
  EXPECT_FALSE(round.present);
  EXPECT_TRUE(round.readings.empty());
  fs::rename(root_ / "gone", root_ / "hwmon");
  fs::rename(root_ / "cpu-gone", root_ / "cpu");
  refill();
}

#ifndef _WIN32
// A FIFO where a file should be (made by mistake, or a tree that is being
// played with) must not hang the round in open or read: the round ends at
// once without those readings, whether the listing is new or kept from the
// round before.
TEST_F(HwmonTree, FifosNeverHoldTheRoundUp) {
  ASSERT_TRUE(Make({
      {"hwmon/hwmon0/name", "<fifo>"},
      {"hwmon/hwmon0/temp1_input", "45000\n"},
      {"hwmon/hwmon1/name", "nct6798\n"},
      {"hwmon/hwmon1/in0_input", "<fifo>"},
      {"hwmon/hwmon1/in1_input", "1200\n"},
      {"hwmon/hwmon1/in1_label", "<fifo>"},
      {"hwmon/hwmon1/in1_lowest", "<fifo>"},
      {"hwmon/hwmon1/fan1_input", "900\n"},
      {"hwmon/hwmon2", "<fifo>"},
      {"cpu/cpu0/cpufreq/scaling_cur_freq", "<fifo>"},
      {"cpu/cpu1/cpufreq/scaling_cur_freq", "2000000\n"},
  }));
  HwmonState state;
  // A round that hangs is left behind in its thread: the test fails rather than hangs.
  auto readInTime = [&](std::string& described) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    std::thread([this, done, &state] { done->set_value(Describe(Read(state))); }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    described = result.get();
    return true;
  };
  std::string described;
  ASSERT_TRUE(readInTime(described)) << "the round hangs on a FIFO";
  EXPECT_EQ(described,
            "T hwmon0#hwmon0/temp1 \"hwmon0\" \"temp1\" 45 - -\n"
            "V nct6798#hwmon1/in1 \"nct6798\" \"in1\" 1.2 - -\n"
            "F nct6798#hwmon1/fan1 \"nct6798\" \"fan1\" 900 - -\n"
            "C cpu1 \"cpufreq\" \"cpu1\" 2000 - -\n");

  // A FIFO renamed over a file the last listing showed as one.
  const fs::path fifo = root_ / "hwmon/hwmon1/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::rename(fifo, root_ / "hwmon/hwmon1/fan1_input");
  ASSERT_TRUE(readInTime(described)) << "the round hangs on a FIFO";
  EXPECT_EQ(described,
            "T hwmon0#hwmon0/temp1 \"hwmon0\" \"temp1\" 45 - -\n"
            "V nct6798#hwmon1/in1 \"nct6798\" \"in1\" 1.2 - -\n"
            "C cpu1 \"cpufreq\" \"cpu1\" 2000 - -\n");
}
#endif

}  // namespace
