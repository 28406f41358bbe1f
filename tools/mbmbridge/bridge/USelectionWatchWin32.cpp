// The look at a selection file on Windows: GetFileAttributesExW, which
// opens nothing, so an editor saving the file meanwhile is never refused.
// A file saved by rename has the new file's creation time.
#include <windows.h>

#include "mbmbridge/bridge/USelectionWatch.h"

namespace mbmbridge {
namespace {

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace

// The bridge opens the file by its path in the ANSI code page (the C
// runtime's fopen), so the look reads the same path the same way.
SystemPath SystemPathOf(const std::string& path) {
  if (path.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (size <= 0) return {};
  SystemPath wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
  return wide;
}

FileStamp LookAtFile(const SystemPath& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0)
    return FileStamp{};
  FileStamp stamp;
  stamp.there = true;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified = Ticks(data.ftLastWriteTime);
  stamp.changed = Ticks(data.ftCreationTime);
  return stamp;
}

bool JustWritten(const FileStamp& stamp) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::int64_t since = Ticks(now) - stamp.modified;  // in 100 ns
  return since > -20000000 && since < 20000000;
}

}  // namespace mbmbridge
