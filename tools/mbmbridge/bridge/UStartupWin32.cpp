// Windows: the entry is the value "mbmbridge" of the user's Run key, which
// the shell runs at every logon: mbmbridgew.exe beside this program, always
// quoted, then each option quoted by the rules its C runtime splits them by.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/UExitCodes.h"
#include "common/USystemMessage.h"
#include "mbmbridge/bridge/UStartup.h"
#include "platform/UCommandLine.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {
namespace {

constexpr char RunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char ValueName[] = "mbmbridge";
// Shown to the user as the entry's place, so it has to change together with RunKey and ValueName.
constexpr char Where[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value mbmbridge";

// The shell runs no longer command line from a Run key.
constexpr int MaxRunCommand = 260;

tools::Failure Failed(const std::string& what, LONG code) {
  return tools::Failure::WithCode(tools::ExitStartupFailed,
                                  what + ": " + tools::SystemMessage(static_cast<DWORD>(code)));
}

std::string ThisFolder() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    // GetModuleFileNameA cuts a path that does not fit and returns the buffer's size, so only a
    // length below that size means a whole path. Otherwise the buffer doubles, 260 then 520, and
    // the call is made again.
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of("\\/") + 1);
}

}  // namespace

std::string FullPath(const std::string& path) {
  // Rooted ("\x", "/x", "\\server\x") and drive paths ("C:x") stay as given:
  // a Linux path under Wine is one of them.
  const bool relative =
      !path.empty() && path[0] != '\\' && path[0] != '/' && !(path.size() >= 2 && path[1] == ':');
  if (!relative) return path;
  // With no buffer the call returns the size needed including the terminator, with a large enough
  // one the length without it. For "a.txt" in "C:\b" that is 11, then 10, so a second result of 11
  // or more means the path did not fit, and the given one is kept.
  const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::string full(length, '\0');
  const DWORD written = GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return full;
}

tools::Result<StartupEntry> WriteStartupEntry(const std::vector<std::string>& options) {
  const std::string program = ThisFolder() + "mbmbridgew.exe";
  // Checked before the registry is touched, as is the length below, so a refused command leaves an
  // earlier entry as it was.
  if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return tools::Failure::WithCode(tools::ExitStartupFailed,
                                    "no " + program + " (it starts the bridge at logon)");
  }
  // A program's path holds no quote, so plain quotes keep it whole.
  std::string command = std::string(1, '"').append(program).append(1, '"');
  for (const std::string& option : options) {
    command.push_back(' ');
    command += tools::QuoteWindowsArgument(option);
  }
  // Counted in UTF-16 units, not bytes, since a character of a double-byte code page can take two
  // bytes in `command`. The -1 argument makes the count include the terminator, which is
  // subtracted again; exactly 260 still passes.
  const int characters = MultiByteToWideChar(CP_ACP, 0, command.c_str(), -1, nullptr, 0) - 1;
  if (characters > MaxRunCommand) {
    return tools::Failure::WithCode(tools::ExitUsage, "the command is " + std::to_string(characters) +
                                                          " characters, and Windows runs at most " +
                                                          std::to_string(MaxRunCommand) +
                                                          " at logon: give shorter paths");
  }
  platform::UniqueRegistryKey key;
  LONG code =
      RegCreateKeyExA(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
  if (code != ERROR_SUCCESS) return Failed("cannot open the Run key", code);
  // REG_SZ data is stored with its terminator, hence the one byte added to the size.
  code = RegSetValueExA(key.get(), ValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>(command.size()) + 1);
  if (code != ERROR_SUCCESS) return Failed("cannot write the Run key's value", code);
  return StartupEntry{command, Where};
}

std::optional<StartupEntry> ReadStartupEntry() {
  platform::UniqueRegistryKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RunKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only for type and size; a value that is not text counts as no entry.
  if (RegQueryValueExA(key.get(), ValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::string command(size, '\0');
  if (RegQueryValueExA(key.get(), ValueName, nullptr, &type, reinterpret_cast<BYTE*>(command.data()),
                       &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The registry does not enforce a terminator, so the text is cut to the bytes read and whatever
  // zeros end it are dropped.
  command.resize(std::min<std::size_t>(size, command.size()));
  while (!command.empty() && command.back() == '\0') command.pop_back();
  return StartupEntry{command, Where};
}

tools::Result<std::vector<std::string>> RemoveStartupEntries() {
  platform::UniqueRegistryKey key;
  LONG code = RegOpenKeyExA(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, key.put());
  // A missing key, like a missing value below, means there was nothing to remove: an empty list,
  // not a failure.
  if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
  if (code != ERROR_SUCCESS) return Failed("cannot open the Run key", code);
  code = RegDeleteValueA(key.get(), ValueName);
  if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
  if (code != ERROR_SUCCESS) return Failed("cannot remove the Run key's value", code);
  return std::vector<std::string>{Where};
}

}  // namespace mbmbridge
