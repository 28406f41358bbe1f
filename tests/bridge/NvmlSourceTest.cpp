// The nvml source over the stand-in library (natively and under Wine, x86
// and x64), loaded by the source's own loading by its path: the readings
// and their keys, names and units; calls a GPU does not support, errors and
// a library without the newer fan call; GPUs added and gone; the session
// opened once, shut down with the source and opened again after the driver
// went or the library came; a sleeping GPU left alone (Linux); and the
// source's ARG and bus ids.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UChildProcess.h"
#include "UNvmlStandin.h"
#include "mbmbridge/sources/nvml/UNvmlSource.h"

namespace {

namespace fs = std::filesystem;
using bridgetest::NvmlStandin;
using mbmbridge::Absence;
using mbmbridge::NvmlSettings;
using mbmbridge::NvmlState;
using mbmbridge::SourceRound;

// Indexed by the enumerator's value, so the letters have to stay in the order in which Quantity
// declares its enumerators.
const char* QuantityName(mbmbridge::Quantity quantity) {
  constexpr const char* Names[] = {"T", "V", "F", "C", "W", "A", "%", "other"};
  return Names[static_cast<int>(quantity)];
}

// A round as lines: "KIND LABEL = VALUE UNIT [DEVICE] KEY", or its absence.
std::string Described(const SourceRound& round) {
  // The stream's default precision is six significant digits, just enough for the power case:
  // 123456 mW comes out as 123.456.
  std::ostringstream out;
  // An absent round ends here, so readings that might still be in it never show in the text.
  if (!round.present) {
    out << "absent (" << static_cast<int>(round.absence) << "): " << round.why << "\n";
    return out.str();
  }
  // Unit and what bring their own leading space and vanish when empty: "W GPU Power = 123.456 W
  // power [" with both, "T GPU Core = 52 [" with neither. Readings keep the round's order, so a
  // comparison of the text checks the order too.
  for (const auto& reading : round.readings) {
    out << QuantityName(reading.quantity) << " " << reading.label << " = " << reading.current
        << (reading.unit.empty() ? "" : " " + reading.unit)
        << (reading.what.empty() ? "" : " " + reading.what) << " [" << reading.device << "] " << reading.key
        << "\n";
  }
  return out.str();
}

// The text Described gives for an absent round, built separately for the expected side; the two
// formats have to change together.
std::string Absent(Absence code, const std::string& why) {
  return "absent (" + std::to_string(static_cast<int>(code)) + "): " + why + "\n";
}

class NvmlSource : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = tooltest::MakeScratchDirectory(
        std::string("nvml-source-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(scratch_); }

  NvmlSettings Settings(const NvmlStandin& standin) const {
    NvmlSettings settings;
    settings.library = standin.Library();
#ifndef _WIN32
    // A folder that does not exist unless a test makes it, so the power state of the machine's own
    // GPUs cannot change a result.
    settings.pciDevices = scratch_ / "pci";
#endif
    return settings;
  }

  // One round of a state of its own over `script`.
  std::string ReadOnce(const std::string& script, bool older = false) {
    // The count gives each call its own folder (lib1, lib2, ...), so a case with `older` set does
    // not meet the library of the case before at the same path.
    const NvmlStandin standin(scratch_ / ("lib" + std::to_string(++libraries_)), older);
    standin.Script(script);
    NvmlState state;
    SourceRound round;
    mbmbridge::ReadNvml(Settings(standin), state, round);
    return Described(round);
  }

  fs::path scratch_;
  int libraries_ = 0;
};

// Both rpm and fan are given here on purpose: the expected text then shows that the rpm reading
// wins and the percentage is left out.
constexpr char Full[] = "temp=52 graphics=1830 sm=1830 memory=7001 rpm=1420 fan=38 power=123456 util=41";

// Scripts run through ReadOnce, one first round per case, with the whole text compared: a reading
// too many fails as surely as one missing.
TEST_F(NvmlSource, EachGpuGivesWhatItSupports) {
  // Starts inside the brackets: the device's name, the closing bracket, then the key up to its
  // slash. Appending "fan" to it gives "NVIDIA GeForce RTX 3060] 0000:01:00.0/fan".
  const std::string gpu1 = "NVIDIA GeForce RTX 3060] 0000:01:00.0/";
  const std::string fullGpu = "T GPU Core = 52 [" + gpu1 + "temperature\n" +           //
                              "C GPU Graphics = 1830 [" + gpu1 + "clock-graphics\n" +  //
                              "C GPU SM = 1830 [" + gpu1 + "clock-sm\n" +              //
                              "C GPU Memory = 7001 [" + gpu1 + "clock-memory\n" +      //
                              "F GPU Fan = 1420 [" + gpu1 + "fan\n" +                  //
                              "W GPU Power = 123.456 W power [" + gpu1 + "power\n" +   //
                              "% GPU Load = 41 % load [" + gpu1 + "load\n";
  const std::string name = " name=NVIDIA GeForce RTX 3060\n";
  struct Case {
    const char* what;
    std::string script;
    std::string expected;
    bool older = false;
  };
  // In a script, "temp=!15" makes that call return error 15. Most errors cost just their own
  // reading, but 15 and 16 take the whole GPU out of the round: with graphics=!16 the good temp=40
  // is dropped as well. A GPU whose bus id was not yet learnt is named by its index ("GPU 0
  // lost"), a known one by its bus id.
  const Case cases[] = {
      {"every call", "gpu 00000000:01:00.0 " + std::string(Full) + name, fullGpu},
      {"no rpm from this GPU: its fan in %", "gpu 00000000:01:00.0 temp=52 fan=38" + name,
       "T GPU Core = 52 [" + gpu1 + "temperature\n% GPU Fan = 38 % fan [" + gpu1 + "fan-percent\n"},
      {"a library without the rpm call: the fan in %", "gpu 00000000:01:00.0 rpm=1420 fan=38" + name,
       "% GPU Fan = 38 % fan [" + gpu1 + "fan-percent\n", true},
      {"calls that fail leave their readings out",
       "gpu 00000000:01:00.0 temp=!999 graphics=!4 sm=!10 memory=7001 rpm=!3 fan=!3 power=!8 util=!13" + name,
       "C GPU Memory = 7001 [" + gpu1 + "clock-memory\n"},
      {"a lost GPU beside one that answers",
       "gpu 00000000:01:00.0 lost " + std::string(Full) + name + "gpu 00000000:02:00.0 temp=40" + name,
       "T GPU Core = 40 [NVIDIA GeForce RTX 3060] 0000:02:00.0/temperature\n"},
      {"the only GPU lost", "gpu 00000000:01:00.0 lost temp=40" + name,
       Absent(Absence::NoAnswer, "GPU 0 lost")},
      {"a GPU lost after the session knew it", "gpu 00000000:01:00.0 temp=!15" + name,
       Absent(Absence::NoAnswer, "0000:01:00.0 lost")},
      {"a GPU that needs a reset", "gpu 0001:41:00.0 temp=40 graphics=!16" + name,
       Absent(Absence::NoAnswer, "0001:41:00.0 needs a reset")},
      {"nothing supported", "gpu 00000000:01:00.0" + name,
       Absent(Absence::NoAnswer, "0000:01:00.0 gives no reading")},
      {"no bus id the PCI folders could name", "gpu ../../etc temp=40" + name,
       Absent(Absence::NoAnswer, "GPU 0 has no PCI bus id")},
      {"no GPU", "", Absent(Absence::NotThere, "no NVIDIA GPU")},
      {"the driver not loaded", "init 9\n" + std::string("gpu 00000000:01:00.0 temp=40") + name,
       Absent(Absence::NotThere, "nvmlInit_v2: the NVIDIA driver is not loaded")},
      {"no driver's parts", "init 12\n",
       Absent(Absence::NotThere, "nvmlInit_v2: the library found none of its parts")},
      {"another failure to start", "init 999\n", Absent(Absence::Failed, "nvmlInit_v2: NVML error 999")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadOnce(c.script, c.older), c.expected);
  }
}

// A name that fills the library's buffer with no NUL is cut within it.
TEST_F(NvmlSource, ANameWithNoEndIsCutWithinTheBuffer) {
  const NvmlStandin standin(scratch_ / "lib");
  // 300 letters are there to overfill the name buffer; should NameBufferSize grow past that, the
  // script has to grow with it.
  standin.Script("gpu 00000000:01:00.0 rawname temp=40 name=" + std::string(300, 'A') + "\n");
  NvmlState state;
  SourceRound round;
  mbmbridge::ReadNvml(Settings(standin), state, round);
  ASSERT_TRUE(round.present) << round.why;
  // One less than the buffer's size, as the last place goes to the NUL.
  EXPECT_EQ(round.readings.at(0).device, std::string(mbmbridge::nvml::NameBufferSize - 1, 'A'));
}

// A GPU's keys are its bus id's, whichever GPUs come before it or go; a
// later GPU of an earlier one's name is NAME#2, for as long as the source
// runs.
TEST_F(NvmlSource, AGpuKeepsItsKeysAndItsNameWhenOthersComeAndGo) {
  const NvmlStandin standin(scratch_ / "lib");
  const NvmlSettings settings = Settings(standin);
  // One state for all three rounds: it is what remembers which GPU took which name, and a new one
  // per round would number them afresh.
  NvmlState state;
  SourceRound round;
  const std::string a = "gpu 00000000:02:00.0 temp=50 name=NVIDIA GeForce RTX 3060\n";
  const std::string b = "gpu 00000000:01:00.0 temp=60 name=NVIDIA GeForce RTX 3060\n";
  const std::string c = "gpu 00000000:03:00.0 temp=70 name=NVIDIA RTX A2000\n";
  standin.Script(a);
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_EQ(Described(round), "T GPU Core = 50 [NVIDIA GeForce RTX 3060] 0000:02:00.0/temperature\n");
  // The newcomer b has the lower bus id and comes first in the script, yet it gets #2, because a
  // took the plain name in the round before.
  standin.Script(b + a + c);
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_EQ(Described(round),
            "T GPU Core = 60 [NVIDIA GeForce RTX 3060#2] 0000:01:00.0/temperature\n"
            "T GPU Core = 50 [NVIDIA GeForce RTX 3060] 0000:02:00.0/temperature\n"
            "T GPU Core = 70 [NVIDIA RTX A2000] 0000:03:00.0/temperature\n");
  // With a gone the plain name is free, but b stays #2: a change of name would break whatever
  // refers to it.
  standin.Script(b + c);
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_EQ(Described(round),
            "T GPU Core = 60 [NVIDIA GeForce RTX 3060#2] 0000:01:00.0/temperature\n"
            "T GPU Core = 70 [NVIDIA RTX A2000] 0000:03:00.0/temperature\n");
}

// Counts matches that do not overlap, resuming after the one found. `part` must not be empty, or
// the search would never move on.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Through the source's opening: the library initialised once when the
// source opens and shut down when it closes; the driver gone closes the
// session, which opens again once the driver is back.
TEST_F(NvmlSource, TheSessionLastsWhileTheSourceIsOpenAndOpensAgainAfterTheDriverWent) {
  const NvmlStandin standin(scratch_ / "lib");
  const std::string gpu = "gpu 00000000:01:00.0 temp=45 name=NVIDIA GeForce RTX 3060\n";
  standin.Script("log\n" + gpu);
  mbmbridge::SourceChoice choice;
  choice.row = &mbmbridge::NvmlDescriptor;
  choice.argGiven = true;
  choice.arg = standin.Library();
  // Goes through the descriptor's opening with an ARG, as a --source choice would, rather than
  // calling ReadNvml with a state of the test's own.
  auto opened = mbmbridge::NvmlOpening.open(choice);
  ASSERT_TRUE(opened) << opened.failure().message;
  std::unique_ptr<mbmbridge::SourceReader> reader = std::move(*opened);
  // An exact match: opening initialises the library and asks it nothing about GPUs yet.
  EXPECT_EQ(standin.Log(), "nvmlInit_v2\n") << "initialised when the source opens";
  SourceRound round;
  for (int n = 0; n < 3; ++n) {
    reader->Read(round);
    ASSERT_TRUE(round.present) << round.why;
  }
  EXPECT_EQ(Count(standin.Log(), "nvmlInit_v2"), 1u);
  EXPECT_EQ(Count(standin.Log(), "nvmlShutdown"), 0u);

  // The session is still open when the driver goes, so the first round fails at the device count.
  // That closes the session, and the next round fails one step earlier, at nvmlInit_v2; the
  // differing reasons prove the closing.
  standin.Script("log\ninit 9\n" + gpu);
  reader->Read(round);
  EXPECT_EQ(Described(round),
            Absent(Absence::NotThere, "nvmlDeviceGetCount_v2: the NVIDIA driver is not loaded"));
  reader->Read(round);
  EXPECT_EQ(Described(round), Absent(Absence::NotThere, "nvmlInit_v2: the NVIDIA driver is not loaded"));
  standin.Script("log\n" + gpu);
  reader->Read(round);
  EXPECT_EQ(Described(round), "T GPU Core = 45 [NVIDIA GeForce RTX 3060] 0000:01:00.0/temperature\n");
  // Three in all: the opening, the attempt refused while the driver was gone, and the one that
  // succeeded.
  EXPECT_EQ(Count(standin.Log(), "nvmlInit_v2"), 3u) << standin.Log();

  // Cleared so that the shutdown from the driver's going is not counted with the one expected from
  // the reader's end.
  standin.ClearLog();
  reader.reset();
  EXPECT_EQ(standin.Log(), "nvmlShutdown\n");
}

// No library where the path names one: absent, and read once it is there.
TEST_F(NvmlSource, ALibraryThatComesLaterIsLoadedThen) {
  const fs::path folder = scratch_ / "later";
  fs::create_directories(folder);
#ifdef _WIN32
  const std::string library = (folder / "nvml.dll").string();
#else
  const std::string library = (folder / "libnvidia-ml.so.1").string();
#endif
  NvmlSettings settings;
  settings.library = library;
  NvmlState state;
  SourceRound round;
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_FALSE(round.present);
  EXPECT_EQ(round.absence, Absence::NotThere);
  // Compared by its start, because what follows the colon is the loader's own wording.
  EXPECT_TRUE(round.why.starts_with("cannot load " + library + ": ")) << round.why;
  EXPECT_NE(mbmbridge::NvmlDescriptor.Hint(Absence::NotThere), nullptr);

  const NvmlStandin standin(folder);
  standin.Script("gpu 00000000:01:00.0 temp=45 name=NVIDIA GeForce RTX 3060\n");
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_EQ(Described(round), "T GPU Core = 45 [NVIDIA GeForce RTX 3060] 0000:01:00.0/temperature\n");
}

#ifndef _WIN32
// A GPU whose runtime_status says suspended gets no call at all while it
// sleeps; the other GPU is read as ever, and the sleeper again once awake.
TEST_F(NvmlSource, ASleepingGpuIsLeftAlone) {
  const NvmlStandin standin(scratch_ / "lib");
  const NvmlSettings settings = Settings(standin);
  // The folder bears the PCI form of the bus id, four domain digits, while the script and the
  // library's log use eight.
  const fs::path status = settings.pciDevices / "0000:01:00.0" / "power" / "runtime_status";
  fs::create_directories(status.parent_path());
  // Awake at first, so that the session gets to know the GPU before it falls asleep.
  tooltest::WriteFile(status.string(), "active\n");
  const std::string script =
      "log\ngpu 00000000:01:00.0 temp=45 name=NVIDIA GeForce RTX 3060 Laptop GPU\n"
      "gpu 00000000:02:00.0 temp=50 name=NVIDIA RTX A2000\n";
  standin.Script(script);
  NvmlState state;
  SourceRound round;
  mbmbridge::ReadNvml(settings, state, round);
  ASSERT_EQ(round.readings.size(), 2u) << Described(round);

  tooltest::WriteFile(status.string(), "suspended\n");
  // Drops the calls of the waking round, which named this GPU rightly.
  standin.ClearLog();
  for (int n = 0; n < 3; ++n) {
    mbmbridge::ReadNvml(settings, state, round);
    EXPECT_EQ(Described(round), "T GPU Core = 50 [NVIDIA RTX A2000] 0000:02:00.0/temperature\n");
  }
  EXPECT_EQ(Count(standin.Log(), "00000000:01:00.0"), 0u) << standin.Log();
  // Guards the check above: were bus ids not logged at all, a count of zero would prove nothing.
  EXPECT_NE(Count(standin.Log(), "00000000:02:00.0"), 0u) << standin.Log();

  // With the sleeper as the only GPU the round has no reading left, and the absence is NoAnswer
  // with the reason, not NotThere.
  standin.Script("gpu 00000000:01:00.0 temp=45 name=NVIDIA GeForce RTX 3060 Laptop GPU\n");
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_EQ(Described(round),
            Absent(Absence::NoAnswer, "0000:01:00.0 asleep (runtime_status suspended), not woken"));

  // Just the status file changes; the script and the state stay, so the file alone decides whether
  // the GPU is read.
  tooltest::WriteFile(status.string(), "active\n");
  mbmbridge::ReadNvml(settings, state, round);
  EXPECT_EQ(Described(round),
            "T GPU Core = 45 [NVIDIA GeForce RTX 3060 Laptop GPU] 0000:01:00.0/temperature\n");
}
#endif

// Accepted and refused ARGs run through ParseNvmlSettings. A bare file name is refused, so the
// library is not looked up along the system's search path.
TEST(NvmlSettings, ArgNamesTheLibraryByItsAbsolutePathAndThePciFolder) {
#ifdef _WIN32
  const std::string library = "C:\\drivers\\nvml.dll";
#else
  const std::string library = "/opt/nvidia/libnvidia-ml.so.1";
#endif
  struct Case {
    std::string arg;
    std::string library;  // or the start of the failure
    bool ok;
  };
  // The library may be left out, with or without the comma before sysfs=; its path is then empty.
  const std::vector<Case> cases = {
      {"", "", true},
      {library, library, true},
      {"nvml.dll", "--source nvml=LIBRARY needs the library's absolute path", false},
      {"libnvidia-ml.so.1", "--source nvml=LIBRARY needs the library's absolute path", false},
      {library + ",auth=x", "--source nvml: unknown part \"auth=x\"", false},
#ifdef _WIN32
      {library + ",sysfs=C:\\pci", "--source nvml: sysfs=DIR is for Linux", false},
#else
      {library + ",sysfs=/tmp/pci", library, true},
      {",sysfs=/tmp/pci", "", true},
      {"sysfs=/tmp/pci", "", true},
      {"sysfs=", "--source nvml: sysfs= needs a folder", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    mbmbridge::SourceChoice choice;
    choice.argGiven = true;
    choice.arg = c.arg;
    const auto settings = mbmbridge::ParseNvmlSettings(choice);
    // Must stop the test on a mismatch, since the lines below read either the settings or the
    // failure, and just one of them is there.
    ASSERT_EQ(settings.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(settings->library, c.library);
#ifndef _WIN32
      // Without sysfs= the folder is the system's own; the accepted cases with it all name
      // /tmp/pci.
      EXPECT_EQ(settings->pciDevices,
                c.arg.find("sysfs=") != std::string::npos ? "/tmp/pci" : "/sys/bus/pci/devices");
#endif
    } else {
      EXPECT_TRUE(settings.failure().message.starts_with(c.library)) << settings.failure().message;
    }
  }
}

// The domain is padded or cut to four digits, keeps more when they are not zeros (12345678 stays),
// and may have eight at most; hex letters become lower case. Anything else gives an empty name,
// which matters because the name becomes part of a path: "../../x:01:00.0" must not lead out of
// the PCI folder.
TEST(NvmlBusId, IsThePciFolderNameOrNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"00000000:01:00.0", "0000:01:00.0"},
      {"00000001:0A:1F.7", "0001:0a:1f.7"},
      {"0:01:00.0", "0000:01:00.0"},
      {"12345678:01:00.0", "12345678:01:00.0"},
      {"000000000:01:00.0", ""},
      {"00000000:01:00.0/..", ""},
      {"00000000:01:00", ""},
      {"0000:0g:00.0", ""},
      {"../../x:01:00.0", ""},
      {":01:00.0", ""},
      {"", ""},
  };
  // The bus id is added to the message because the loop has no trace to tell the cases apart.
  for (const auto& [busId, name] : cases) EXPECT_EQ(mbmbridge::PciDeviceName(busId), name) << busId;
}

}  // namespace
