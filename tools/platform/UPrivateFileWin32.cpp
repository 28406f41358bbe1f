#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/UPrivateFile.h"

namespace tools {

// The folder's permissions are the file's (see the header).
Result<platform::UniqueFile> OpenPrivateForAppend(const std::string& path) {
  platform::UniqueFile stream(std::fopen(path.c_str(), "ab"));
  if (!stream) {
    const int code = errno;
    return Failure::FromErrno(code, std::strerror(code));
  }
  return stream;
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
  file_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) return;
  // Its first byte, tried again every millisecond up to the wait (LockFileEx
  // has no timeout of its own). The file need not have a byte.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      held_ = true;
      return;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= until) return;
    Sleep(1);
  }
}

FileLock::~FileLock() {
  if (!held_) return;
  OVERLAPPED at{};
  UnlockFileEx(file_.get(), 0, 1, 0, &at);
}

}  // namespace tools
