// POSIX: where systemd runs (it keeps /run/systemd/system), a user unit,
// $XDG_CONFIG_HOME/systemd/user/mbmbridge.service (~/.config without it),
// wanted by default.target as `systemctl --user enable` would link it, so
// the user's manager starts it at login; elsewhere an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/mbmbridge.desktop, which the desktop starts.
// Both run this program by its full path, each word quoted and escaped for
// the file's own reader, in the folder where the command was given. No
// systemctl runs: the manager reads the unit at the next login.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/UExitCodes.h"
#include "mbmbridge/bridge/UStartup.h"

namespace mbmbridge {
namespace {

constexpr char UnitName[] = "mbmbridge.service";

std::string Environment(const char* name) {
  const char* const value = std::getenv(name);
  return value != nullptr ? value : "";
}

// $XDG_CONFIG_HOME when it is a full path, else ~/.config; empty without either.
std::string ConfigFolder() {
  if (std::string config = Environment("XDG_CONFIG_HOME"); config.starts_with('/')) return config;
  const std::string home = Environment("HOME");
  return home.empty() ? std::string() : home + "/.config";
}

std::string UnitPath(const std::string& config) {
  return config + "/systemd/user/" + UnitName;
}
std::string WantsPath(const std::string& config) {
  return config + "/systemd/user/default.target.wants/" + UnitName;
}
std::string DesktopPath(const std::string& config) {
  return config + "/autostart/mbmbridge.desktop";
}

bool SystemdRuns() {
  struct stat info {};
  return stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ThisProgram() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string CurrentFolder() {
  std::string path(4096, '\0');
  if (getcwd(path.data(), path.size()) == nullptr) return {};
  path.resize(std::strlen(path.c_str()));
  return path;
}

std::string Hex(unsigned char c) {
  static constexpr char Digits[] = "0123456789abcdef";
  return {'\\', 'x', Digits[c >> 4], Digits[c & 15]};
}

// A word of ExecStart=: in double quotes, with systemd's C escapes for a
// backslash, a quote and control bytes, "%%" for a specifier's "%" and "$$"
// for a variable's "$".
std::string SystemdWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      quoted += {'\\', c};
    } else if (c == '%' || c == '$') {
      quoted += {c, c};
    } else if (byte < 0x20 || byte == 0x7f) {
      quoted += Hex(byte);
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "\"";
}

// A value of a desktop entry: its own escapes of a backslash and the
// control characters it names.
std::string DesktopValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

// A word of Exec=: in double quotes, a quote, backtick, dollar and backslash
// escaped by a backslash, "%%" for a field code's "%".
std::string DesktopWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += {'\\', c};
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "\"";
}

bool HasControl(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

tools::Failure Failed(const std::string& what, int code) {
  return tools::Failure::WithCode(tools::ExitStartupFailed, what + ": " + std::strerror(code));
}

// Makes every folder of `path` up to its file.
int MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Writes `text` to `path` whole: a file of its own first, renamed into place.
int WriteWhole(const std::string& path, const std::string& text) {
  if (const int code = MakeFolders(path); code != 0) return code;
  const std::string temporary = path + ".new";
  std::FILE* const file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return errno;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int code = written ? 0 : errno;
  if (std::fclose(file) != 0 && code == 0) code = errno;
  if (code == 0 && rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) unlink(temporary.c_str());
  return code;
}

// The value of the first line of `path` that starts with `key`.
std::optional<std::string> LineValue(const std::string& path, const std::string& key) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return std::nullopt;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string FullPath(const std::string& path) {
  if (path.empty() || path.starts_with('/')) return path;
  const std::string folder = CurrentFolder();
  return folder.empty() ? path : folder + "/" + path;
}

tools::Result<StartupEntry> WriteStartupEntry(const std::vector<std::string>& options) {
  const std::string config = ConfigFolder();
  if (config.empty()) {
    return tools::Failure::WithCode(tools::ExitStartupFailed, "neither XDG_CONFIG_HOME nor HOME is set");
  }
  const std::string program = ThisProgram();
  if (program.empty()) return Failed("cannot tell this program's path", errno);
  const std::string folder = CurrentFolder();
  // The folder goes into a line of its own, where a line break cannot.
  const bool inFolder = !folder.empty() && !HasControl(folder);
  const bool systemd = SystemdRuns();
  StartupEntry entry;
  std::string text;
  if (systemd) {
    entry.command = SystemdWord(program);
    for (const std::string& option : options) entry.command += " " + SystemdWord(option);
    entry.where = UnitPath(config);
    std::string percent;
    for (const char c : folder) percent += c == '%' ? std::string("%%") : std::string(1, c);
    text = "[Unit]\nDescription=mbmbridge: the sensor block from live monitor sources\n\n[Service]\n" +
           (inFolder ? "WorkingDirectory=" + percent + "\n" : std::string()) + "ExecStart=" + entry.command +
           "\n\n[Install]\nWantedBy=default.target\n";
  } else {
    entry.command = DesktopWord(program);
    for (const std::string& option : options) entry.command += " " + DesktopWord(option);
    entry.command = DesktopValue(entry.command);
    entry.where = DesktopPath(config);
    text =
        "[Desktop Entry]\nType=Application\nName=mbmbridge\nComment=The sensor block from live monitor "
        "sources\nExec=" +
        entry.command + "\n" + (inFolder ? "Path=" + DesktopValue(folder) + "\n" : std::string()) +
        "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  }
  if (const int code = WriteWhole(entry.where, text); code != 0)
    return Failed("cannot write " + entry.where, code);
  if (systemd) {
    const std::string wants = WantsPath(config);
    unlink(wants.c_str());
    if (const int code = MakeFolders(wants); code != 0 || symlink(entry.where.c_str(), wants.c_str()) != 0) {
      return Failed("cannot link " + wants, code != 0 ? code : errno);
    }
  }
  // Only one of the two starts it.
  const std::string other = systemd ? DesktopPath(config) : UnitPath(config);
  unlink(other.c_str());
  if (!systemd) unlink(WantsPath(config).c_str());
  return entry;
}

std::optional<StartupEntry> ReadStartupEntry() {
  const std::string config = ConfigFolder();
  if (config.empty()) return std::nullopt;
  if (auto command = LineValue(UnitPath(config), "ExecStart="))
    return StartupEntry{*command, UnitPath(config)};
  if (auto command = LineValue(DesktopPath(config), "Exec="))
    return StartupEntry{*command, DesktopPath(config)};
  return std::nullopt;
}

tools::Result<std::vector<std::string>> RemoveStartupEntries() {
  std::vector<std::string> removed;
  const std::string config = ConfigFolder();
  if (config.empty()) return removed;
  for (const std::string& path : {WantsPath(config), UnitPath(config), DesktopPath(config)}) {
    if (!Exists(path)) continue;
    if (unlink(path.c_str()) != 0) return Failed("cannot remove " + path, errno);
    if (path != WantsPath(config)) removed.push_back(path);
  }
  return removed;
}

}  // namespace mbmbridge
