/*
 * Both halves start from a descriptor opened with an owner-only mode: one is handed on to a stdio
 * stream, the other carries a flock() until it is closed. A failed open for appending comes back
 * as its errno, a failed lock only as Held() staying false.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/UPrivateFile.h"

namespace tools {

namespace {

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;

Failure FromErrno() {
  const int code = errno;
  return Failure::FromErrno(code, std::strerror(code));
}

}  // namespace

Result<platform::UniqueFile> OpenPrivateForAppend(const std::string& path) {
  // The mode counts only when this call makes the file; one already there keeps its permissions.
  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, OwnerOnly));
  if (!fd) return FromErrno();
  platform::UniqueFile stream(fdopen(fd.get(), "ab"));
  if (!stream) return FromErrno();
  // Released only once fdopen() has succeeded: until then a failure must still close the
  // descriptor here.
  fd.release();  // the stream's now
  return stream;
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
  file_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, OwnerOnly));
  if (!file_) return;
  // flock() has no timeout of its own: tried again every millisecond.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (flock(file_.get(), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    // The deadline is checked after the attempt, so a `wait` of 0 still tries once.
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Closing the descriptor ends the lock.
FileLock::~FileLock() = default;

}  // namespace tools
