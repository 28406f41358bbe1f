// Files a tool keeps for its user alone, such as the bridge's log: appended
// to and made readable by their owner only, and an exclusive lock that
// several processes writing one such file take in turn.
//
// POSIX: a file made here has the mode 0600. Windows: a file takes the
// permissions of its folder; the bridge's default log lives in the user's own
// %LOCALAPPDATA%, which only that user (and the system and administrators)
// can read.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "common/UFailure.h"
#include "resource/UUniqueResource.h"

namespace tools {

// Opens `path` for appending in binary mode, making it (owner only) when it
// is not there. A failure holds the errno of the call that failed.
Result<platform::UniqueFile> OpenPrivateForAppend(const std::string& path);

// An exclusive lock on the file `path`, made (owner only, empty) when it is
// not there and kept afterwards, held while the owner lives. The lock is
// the operating system's, so it ends with its process however that ends.
class FileLock {
 public:
  // Waits up to `wait` for the lock; Held() says whether it came.
  FileLock(const std::string& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return held_; }

 private:
#ifdef _WIN32
  platform::UniqueFileHandle file_;
#else
  platform::UniqueFd file_;
#endif
  bool held_ = false;
};

}  // namespace tools
