// The bridges of a session as their user meets them, with the real programs:
// `mbmbridge --startup on|off` and the state, read back from where the system
// starts them (Windows: the user's Run key in the test's Wine prefix, and the
// command there run as the shell would; natively: the systemd unit or the
// autostart entry under a HOME of the test's own, the choice between them
// made in a mount namespace whose /run has or lacks systemd), `--stop`, which
// ends every bridge and says so, and on Windows the security of the objects
// a bridge makes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "UPluginAnswers.h"
#include "UTreeFiles.h"

#ifdef _WIN32
#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace {

namespace fs = std::filesystem;
using tooltest::BackgroundProcess;
using tooltest::HostPath;
using tooltest::RunProcess;

const std::string Bridge = BRIDGETEST_MBMBRIDGE;
const std::string Plugin = HostPath(BRIDGETEST_PLUGIN);
const std::vector<std::string> StopBridge = {Bridge, "--stop"};
constexpr int DeadlineMs = 20000;
constexpr const char* NotAtLogon = "mbmbridge: does not start at logon\n";

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool BlockAbsent() {
  return RunProcess({TOOLTEST_BLOCKPROBE, "absent"}).exitCode == 0;
}

// The test's current folder, for as long as it lives: what a user's relative
// paths are relative to.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Waits until `file` holds `part`.
bool AwaitText(const fs::path& file, const std::string& part) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
  while (FileText(file).find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class BridgeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlockAbsent()) << "a sensor block exists already: is a monitor or another publisher running?";
    // Short: Windows runs no command of more than 260 characters at logon,
    // and the Run key's holds two paths under it. The process id in the
    // name keeps each test's apart.
    root_ = fs::path(tooltest::MakeScratchDirectory("session"));
    bridgetest::SetFile(root_ / "hwmon/hwmon0/name", "coretemp\n");
    bridgetest::SetFile(root_ / "hwmon/hwmon0/temp1_input", "45000\n");
  }
  void TearDown() override {
    fs::remove_all(root_);
    EXPECT_TRUE(BlockAbsent()) << "the block outlived the test";
  }

  std::vector<std::string> BridgeArgs(const std::string& log) const {
    return {Bridge, "--hwmon", HostPath((root_ / "hwmon").string()), "--every", "50", "--log", HostPath(log)};
  }

  fs::path root_;
};

// Every bridge of the session (natively: of the user) stops at one --stop,
// the one that publishes and one that waits for its source; --stop answers
// once both have ended and the block is gone, and the console bridge says
// why it stopped, on its standard error and in its log. With no bridge left,
// --stop says so and ends with 7.
TEST_F(BridgeSession, StopEndsEveryBridgeAndEachSaysWhy) {
#ifdef _WIN32
  const std::string none = "mbmbridge: no bridge runs in this session\n";
#else
  const std::string none = "mbmbridge: no bridge of yours runs\n";
#endif
  const auto alone = RunProcess(StopBridge);
  EXPECT_EQ(alone.exitCode, 7);
  EXPECT_EQ(alone.err, none);

  const fs::path log = root_ / "publishing.log";
  const fs::path said = root_ / "publishing.err";
  const fs::path waitingSaid = root_ / "waiting.err";
  BackgroundProcess publishing(BridgeArgs(log.string()), StopBridge, HostPath(said.string()));
  BackgroundProcess waiting(
      {Bridge, "--hwmon", HostPath((root_ / "none").string()), "--every", "50", "--no-log"}, StopBridge,
      HostPath(waitingSaid.string()));
  ASSERT_EQ(bridgetest::AskUntil(Plugin, {{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
  ASSERT_TRUE(AwaitText(waitingSaid, "no block")) << FileText(waitingSaid);

  const auto stop = RunProcess(StopBridge);
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, "mbmbridge: stopped 2 bridges\n");
  EXPECT_TRUE(BlockAbsent());
  for (BackgroundProcess* bridge : {&publishing, &waiting}) {
    int exitCode = -1;
    ASSERT_TRUE(bridge->Wait(0, exitCode)) << "--stop answered before every bridge had ended";
    EXPECT_EQ(exitCode, 0);
  }
  EXPECT_TRUE(FileText(said).ends_with("mbmbridge: stopped by mbmbridge --stop\n")) << FileText(said);
  EXPECT_TRUE(FileText(log).ends_with(" mbmbridge: stop: --stop\n")) << FileText(log);
  EXPECT_EQ(RunProcess(StopBridge).err, none);

#ifndef _WIN32
  // A killed bridge is no bridge: --stop finds its mark, does not count it,
  // and removes it; so does the next bridge as it starts. The killed one's
  // block goes with the next bridge.
  std::vector<std::string> next = BridgeArgs(log.string());
  next.insert(next.end(), {"--cycles", "1"});
  for (const bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "--stop" : "the next bridge");
    BackgroundProcess killed(BridgeArgs(log.string()));
    ASSERT_EQ(bridgetest::AskUntil(Plugin, {{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
    const std::string mark = "/dev/shm/$M$B$M$5$S$D$.bridge." + std::to_string(killed.ProcessId());
    EXPECT_TRUE(fs::exists(mark));
    killed.Kill();
    int exitCode = -1;
    ASSERT_TRUE(killed.Wait(DeadlineMs, exitCode));
    if (byStop) {
      const auto afterKill = RunProcess(StopBridge);
      EXPECT_EQ(afterKill.exitCode, 7);
      EXPECT_EQ(afterKill.err, none);
      EXPECT_FALSE(fs::exists(mark));
    }
    EXPECT_EQ(RunProcess(next).exitCode, 0);
    EXPECT_FALSE(fs::exists(mark));
  }
#endif
}

#ifdef _WIN32

constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RunValue = "mbmbridge";
const std::string RunWhere =
    "  from HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value mbmbridge\n";

// The Run key's value of the bridge; empty when there is none.
std::string RunCommand() {
  char text[2048] = {};
  DWORD size = sizeof text - 1;
  if (RegGetValueA(HKEY_CURRENT_USER, RunKey, RunValue, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return text;
}

// The command split as a program's C runtime splits its command line.
std::vector<std::string> SplitCommand(const std::string& command) {
  std::wstring wide(command.size() + 1, L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, command.c_str(), -1, wide.data(), static_cast<int>(wide.size())) - 1));
  int count = 0;
  LPWSTR* const words = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) {
    char word[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, words[i], -1, word, sizeof word, nullptr, nullptr);
    split.emplace_back(word);
  }
  LocalFree(words);
  return split;
}

// Runs a command line as the shell runs a Run key's value; its exit code.
DWORD RunAsTheShellWould(const std::string& command) {
  std::string line = command;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 0xFFFFFFFFu;
  }
  WaitForSingleObject(process.hProcess, DeadlineMs);
  DWORD exitCode = 0xFFFFFFFFu;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}

// --startup on writes the user's Run key: mbmbridgew beside the bridge, with
// the options given, the relative paths made full, each quoted so that the
// started program gets exactly those words, a path with blanks and one that
// ends in a backslash among them; the command there, run as the shell runs
// it, starts a bridge that does what they say. The state shows it, off
// removes it. A command longer than the 260 characters Windows runs at
// logon, and the state or off with other options, are refused and change
// nothing.
TEST_F(BridgeSession, StartupOnWritesTheRunKeyThatOffRemoves) {
  ASSERT_TRUE(RunCommand().empty()) << "the prefix has a Run value of the bridge already: " << RunCommand();
  // Wine runs the Run key's values when a prefix starts: none is left behind.
  struct Removed {
    ~Removed() { RegDeleteKeyValueA(HKEY_CURRENT_USER, RunKey, RunValue); }
  } removed;
  const fs::path folder = root_ / "a b";
  fs::create_directories(folder / "hw dir");
  fs::rename(root_ / "hwmon/hwmon0", folder / "hw dir/hwmon0");
  const std::string full = HostPath(folder.string());
  const InFolder in(folder);

  EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, NotAtLogon);
  // At most 260 characters: "EXE" --log "FOLDER\LOG", the log's name as
  // long as makes the command 260, then one more.
  const std::size_t rest = 260 - (HostPath(BRIDGETEST_MBMBRIDGEW).size() + 2 + 7 + 2 + full.size() + 1);
  const auto longest = RunProcess({Bridge, "--startup", "on", "--log", std::string(rest, 'x')});
  EXPECT_EQ(longest.exitCode, 0) << longest.err;
  EXPECT_EQ(RunCommand().size(), 260u) << RunCommand();
  const auto tooLong = RunProcess({Bridge, "--startup", "on", "--log", std::string(rest + 1, 'x')});
  EXPECT_EQ(tooLong.exitCode, 2);
  EXPECT_EQ(
      tooLong.err,
      "mbmbridge: --startup on: the command is 261 characters, and Windows runs at most 260 at logon: give "
      "shorter paths\n");
  EXPECT_EQ(RunCommand().size(), 260u) << "a refused command changed the entry";

  const auto on = RunProcess({Bridge, "--startup", "on", "--hwmon", "hw dir\\", "--log", "b log.txt",
                              "--every", "10", "--cycles", "2"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  const std::string command = RunCommand();
  const std::vector<std::string> expected = {HostPath(BRIDGETEST_MBMBRIDGEW),
                                             "--hwmon",
                                             full + "\\hw dir\\",
                                             "--log",
                                             full + "\\b log.txt",
                                             "--every",
                                             "10",
                                             "--cycles",
                                             "2"};
  EXPECT_EQ(SplitCommand(command), expected) << command;
  EXPECT_TRUE(command.starts_with("\"" + expected[0] + "\" ")) << command;
  EXPECT_EQ(on.out, "mbmbridge: starts at logon: " + command + "\n" + RunWhere);
  EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, on.out);

  // What logon starts: two cycles that publish the chosen reading, logged
  // where the entry says.
  EXPECT_EQ(RunAsTheShellWould(command), 0u);
  const std::string logged = FileText(folder / "b log.txt");
  EXPECT_NE(logged.find("mbmbridge: source there with 1 readings; block published\n"), std::string::npos)
      << logged;
  EXPECT_TRUE(logged.ends_with("mbmbridge: stop: 2 cycles done\n")) << logged;

  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } refused[] = {
      {{"--startup", "off", "--every", "500"},
       "mbmbridge: --startup off takes no other options (see mbmbridge --help)\n"},
      {{"--startup", "--every", "500"},
       "mbmbridge: --startup takes no other options (see mbmbridge --help)\n"},
      {{"--startup", "sometimes"},
       "mbmbridge: --startup takes on or off, or nothing to show the state (see mbmbridge --help)\n"},
      {{"--startup", "on", "--list"},
       "mbmbridge: --startup goes with a bridge's options, not with --list or --stop (see mbmbridge "
       "--help)\n"},
  };
  for (const auto& each : refused) {
    std::vector<std::string> argv = {Bridge};
    argv.insert(argv.end(), each.arguments.begin(), each.arguments.end());
    const auto result = RunProcess(argv);
    EXPECT_EQ(result.exitCode, 2) << each.error;
    EXPECT_EQ(result.err, each.error);  // one line, and where the help is
    EXPECT_EQ(RunCommand(), command);
  }

  const auto off = RunProcess({Bridge, "--startup", "off"});
  EXPECT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.out,
            "mbmbridge: no longer starts at logon: removed "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, "
            "value mbmbridge\n");
  EXPECT_TRUE(RunCommand().empty());
  EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, NotAtLogon);
  const auto again = RunProcess({Bridge, "--startup", "off"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, NotAtLogon);
}

PSID ThisUser() {
  static std::vector<unsigned char> buffer = [] {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return user;
  }();
  return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

bool TokenElevated() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

// Every named object a running bridge makes that a host or a tool opens
// carries its own security descriptor, as read back from the object: owned by
// the user, and a protected DACL of one entry that gives that user every
// right of the object (the generic right, or the object type's own rights it
// maps to) and nobody else anything. The log says when the bridge runs
// elevated, as Wine runs every program.
TEST_F(BridgeSession, TheBlockItsMapAndTheMarksAreTheUsersAlone) {
  const fs::path log = root_ / "bridge.log";
  BackgroundProcess bridge(BridgeArgs(log.string()), StopBridge);
  ASSERT_EQ(bridgetest::AskUntil(Plugin, {{"MBMSENSORVAL", "1", "T"}}, "45\n"), "45\n");
  ASSERT_TRUE(AwaitText(log, "block published"));

  const struct {
    const char* name;
    bool mapping;  // else an event
  } objects[] = {
      {"$M$B$M$5$S$D$", true},          {"$M$B$M$5$S$D$.publisher", false},
      {"$M$B$M$5$S$D$.slots", true},    {"$M$B$M$5$S$D$.slots.publisher", false},
      {"Local\\mbmbridge.stop", false},
  };
  for (const auto& object : objects) {
    SCOPED_TRACE(object.name);
    const HANDLE opened = object.mapping ? OpenFileMappingA(READ_CONTROL, FALSE, object.name)
                                         : OpenEventA(READ_CONTROL, FALSE, object.name);
    ASSERT_NE(opened, nullptr) << GetLastError();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        GetSecurityInfo(opened, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(opened);
    EXPECT_TRUE(EqualSid(owner, ThisUser()));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the DACL inherits";
    ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone in";
    ASSERT_EQ(dacl->AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), ThisUser()));
    const ACCESS_MASK all = object.mapping ? SECTION_ALL_ACCESS : EVENT_ALL_ACCESS;
    EXPECT_TRUE(allowed->Mask == GENERIC_ALL || allowed->Mask == all) << std::hex << allowed->Mask;
    LocalFree(descriptor);
  }

  EXPECT_EQ(RunProcess(StopBridge).exitCode, 0);
  int exitCode = -1;
  ASSERT_TRUE(bridge.Wait(DeadlineMs, exitCode));
  const std::string logged = FileText(log);
  const std::string elevated =
      " mbmbridge: runs elevated (as administrator); your hosts read its block all the same\n";
  EXPECT_EQ(logged.find(elevated) != std::string::npos, TokenElevated()) << logged;
  // Said in the log only: the console hears nothing of it.
}

#else

void SetEnvironment(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

// The argument vector run in a mount namespace of the test's own whose /run
// has /run/systemd/system or not, and whose current folder is `folder`.
std::vector<std::string> WithSystemd(bool systemd, const fs::path& folder, std::vector<std::string> argv) {
  std::vector<std::string> wrapped = {"/usr/bin/unshare",
                                      "--user",
                                      "--map-root-user",
                                      "--mount",
                                      "/bin/sh",
                                      "-c",
                                      std::string("mount -t tmpfs tmpfs /run && ") +
                                          (systemd ? "mkdir -p /run/systemd/system && " : "") +
                                          "cd \"$1\" && shift && exec \"$@\"",
                                      "sh",
                                      folder.string()};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::string LinkTarget(const fs::path& link) {
  std::error_code error;
  return fs::read_symlink(link, error).string();
}

// --startup on writes a systemd user unit where systemd runs, wanted by
// default.target, and an autostart entry elsewhere, each with the options
// given, the relative paths made full and every word quoted and escaped for
// its reader (a blank, a quote, a specifier's % and a variable's $), run in
// the folder where it was given; one replaces the other. The state shows the
// command, off removes what on wrote. Under $XDG_CONFIG_HOME, else ~/.config.
TEST_F(BridgeSession, StartupOnWritesTheUnitOrTheAutostartEntryThatOffRemoves) {
  if (RunProcess({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "true"}).exitCode != 0) {
    GTEST_SKIP() << "no user namespaces here";
  }
  const fs::path folder = root_ / "my 100% folder";
  const std::string choice = "c h%$o\"ice.txt";
  fs::create_directories(folder);
  tooltest::WriteFile((folder / choice).string(), "T 1 CPU coretemp temp1\n");
  const fs::path home = root_ / "home";
  const fs::path config = root_ / "config";
  const char* const ownHome = std::getenv("HOME");
  const std::string savedHome = ownHome != nullptr ? ownHome : "";
  SetEnvironment("HOME", home.string());
  const std::string f = folder.string();
  // Each file's escapes, written out by hand.
  std::string percent = f;
  percent.replace(percent.find('%'), 1, "%%");
  const std::string unitCommand =
      "\"" + Bridge + "\" \"--select\" \"" + percent +
      "/c h%%$$o\\\"ice.txt\" \"--every\" \"500\" \"--source\" \"hwmon=/sys/class/hwmon\"";
  const std::string desktopCommand = "\"" + Bridge + "\" \"--select\" \"" + percent +
                                     "/c h%%\\\\$o\\\\\"ice.txt\" \"--every\" \"500\" \"--source\" "
                                     "\"hwmon=/sys/class/hwmon\"";
  const std::string unitText =
      "[Unit]\nDescription=mbmbridge: the sensor block from live monitor sources\n\n[Service]\n"
      "WorkingDirectory=" +
      percent + "\nExecStart=" + unitCommand + "\n\n[Install]\nWantedBy=default.target\n";
  const std::string desktopText =
      "[Desktop Entry]\nType=Application\nName=mbmbridge\nComment=The sensor block from live monitor "
      "sources\nExec=" +
      desktopCommand + "\nPath=" + f + "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  const std::vector<std::string> on = {
      Bridge, "--startup", "on", "--select", choice, "--every", "500", "--source", "hwmon=/sys/class/hwmon"};

  for (const fs::path& base : {config, home / ".config"}) {
    SCOPED_TRACE(base.string());
    SetEnvironment("XDG_CONFIG_HOME", base == config ? config.string() : "");
    const fs::path unit = base / "systemd/user/mbmbridge.service";
    const fs::path wants = base / "systemd/user/default.target.wants/mbmbridge.service";
    const fs::path desktop = base / "autostart/mbmbridge.desktop";
    EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, NotAtLogon);

    const auto systemd = RunProcess(WithSystemd(true, folder, on));
    ASSERT_EQ(systemd.exitCode, 0) << systemd.err;
    EXPECT_EQ(systemd.out, "mbmbridge: starts at logon: " + unitCommand + "\n  from " + unit.string() + "\n");
    EXPECT_EQ(FileText(unit), unitText);
    EXPECT_EQ(LinkTarget(wants), unit.string());
    EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, systemd.out);

    const auto autostart = RunProcess(WithSystemd(false, folder, on));
    ASSERT_EQ(autostart.exitCode, 0) << autostart.err;
    EXPECT_EQ(autostart.out,
              "mbmbridge: starts at logon: " + desktopCommand + "\n  from " + desktop.string() + "\n");
    EXPECT_EQ(FileText(desktop), desktopText);
    EXPECT_FALSE(fs::exists(unit)) << "both would start it";
    EXPECT_FALSE(fs::is_symlink(wants));
    EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, autostart.out);

    const auto off = RunProcess({Bridge, "--startup", "off"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(off.out, "mbmbridge: no longer starts at logon: removed " + desktop.string() + "\n");
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_EQ(RunProcess({Bridge, "--startup"}).out, NotAtLogon);
    EXPECT_EQ(RunProcess({Bridge, "--startup", "off"}).out, NotAtLogon);
  }
  SetEnvironment("XDG_CONFIG_HOME", "");
  SetEnvironment("HOME", savedHome);
}

#endif

}  // namespace
