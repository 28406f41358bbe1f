#include "mbmbridge/bridge/UBridgeLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "UBridgeLogSystem.h"
#include "platform/UPrivateFile.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {

namespace fs = std::filesystem;

namespace {

// How long an append waits for another writer's: that one holds the lock for
// no more than a check of the size, a rename and one line.
constexpr std::chrono::milliseconds LockWait{500};

}  // namespace

std::string FromEnvironment(const char* name) {
  const char* const value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string LogStamp() {
  const std::tm local = LocalTime(std::time(nullptr));
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
  return std::string(text, length);
}

tools::Status AppendLogLine(const std::string& path, std::string_view line, std::uintmax_t capBytes) {
  const fs::path file(path);
  std::error_code error;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
  // The size is checked and the file renamed under the lock that every
  // writer's append takes: a second writer that found the file full as well
  // finds, once the lock is its own, the new short file, and never renames
  // that one over the old file the first has just kept.
  const tools::FileLock lock(path + ".lock", LockWait);
  const std::uintmax_t size = fs::file_size(file, error);
  if (lock.Held() && !error && size != 0 && size + line.size() + 1 > capBytes) {
    const fs::path old(path + ".1");
    fs::remove(old, error);
    // A file that cannot be renamed now (another program holds it open
    // without sharing its deletion) grows past the cap rather than lose
    // lines; the next append tries again.
    fs::rename(file, old, error);
  }
  auto opened = tools::OpenPrivateForAppend(path);
  if (!opened) {
    opened.failure().message.insert(0, "cannot open it: ");
    return std::move(opened.failure());
  }
  std::FILE* const stream = opened->release();
  const bool written =
      std::fwrite(line.data(), 1, line.size(), stream) == line.size() && std::fputc('\n', stream) != EOF;
  const int writeError = written ? 0 : errno;
  const bool closed = std::fclose(stream) == 0;
  const int closeError = closed ? 0 : errno;
  if (!written || !closed)
    return tools::Failure::FromErrno(written ? closeError : writeError, "cannot write it");
  return tools::Done{};
}

std::string RedactCredentials(std::string_view argument) {
  const std::size_t at = argument.rfind('@');
  if (at == std::string_view::npos) return std::string(argument);
  const std::size_t scheme = argument.rfind("://", at);
  std::size_t begin = 0;
  if (scheme != std::string_view::npos) {
    begin = scheme + 3;
  } else {
    const std::size_t field = argument.find_last_of("=,", at);
    begin = field == std::string_view::npos ? 0 : field + 1;
    // USER:PASSWORD, not a path such as C:\Users\me@work\select.txt.
    const std::string_view before = argument.substr(begin, at - begin);
    if (before.find(':') == std::string_view::npos || before.find_first_of("/\\") != std::string_view::npos) {
      return std::string(argument);
    }
  }
  if (begin == at) return std::string(argument);
  return std::string(argument.substr(0, begin)) + "***" + std::string(argument.substr(at));
}

std::string RedactCredentialsInText(std::string_view text) {
  std::string redacted;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \t\"'", at), text.size());
    redacted += RedactCredentials(text.substr(at, end - at));
    if (end < text.size()) redacted += text[end];
    at = end + 1;
  }
  return redacted;
}

std::string ArgumentsText(const std::vector<std::string>& given) {
  std::string text;
  for (const std::string& each : given) {
    const std::string argument = RedactCredentials(each);
    if (!text.empty()) text += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      text += argument;
      continue;
    }
    text += '"';
    for (const char c : argument) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

void Log(BridgeLog& log, std::string_view line) {
  if (log.path.empty()) return;
  const tools::Status appended = AppendLogLine(log.path, LogStamp() + std::string(line), LogCapBytes);
  if (appended || log.failureSaid) return;
  log.failureSaid = true;
  std::fprintf(stderr, "mbmbridge: no log: %s: %s\n", log.path.c_str(), appended.failure().message.c_str());
  std::fflush(stderr);
}

void TellUser(const std::string& text) {
  // The test seam: a box no one can see (headless Wine) is written to this
  // file instead of shown.
  if (const std::string seam = FromEnvironment("MBMBRIDGE_MESSAGE_FILE"); !seam.empty()) {
    if (const platform::UniqueFile stream(std::fopen(seam.c_str(), "wb")); stream) {
      std::fwrite(text.data(), 1, text.size(), stream.get());
    }
    return;
  }
  ShowToUser(text);
}

}  // namespace mbmbridge
