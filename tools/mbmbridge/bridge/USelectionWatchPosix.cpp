// The look at a selection file on POSIX: stat(2), whose inode and device
// tell a file saved by rename from the one it replaced, and whose change
// time moves with a chmod too (a file made readable is read again).
#include <sys/stat.h>

#include <ctime>

#include "mbmbridge/bridge/USelectionWatch.h"

namespace mbmbridge {

SystemPath SystemPathOf(const std::string& path) {
  return path;
}

FileStamp LookAtFile(const SystemPath& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return FileStamp{};
  FileStamp stamp;
  stamp.there = true;
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  stamp.changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  return stamp;
}

bool JustWritten(const FileStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t since =
      static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - stamp.modified;
  return since > -2000000000 && since < 2000000000;
}

}  // namespace mbmbridge
