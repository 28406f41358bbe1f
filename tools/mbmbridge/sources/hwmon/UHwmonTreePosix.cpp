// The hwmon tree natively. A folder is held open and its files are opened
// relative to it with openat, none of them able to block (O_NONBLOCK: a
// FIFO opens at once and reads as empty), follow a link (O_NOFOLLOW) or
// leak into a child (O_CLOEXEC). A chip's folder is kept from round to
// round while the root's entry and the folder are the ones they were, and
// its listing while the folder has not changed.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "UHwmonTree.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge::hwmon {
namespace fs = std::filesystem;

bool Folder::Open(int at, const char* name) {
  Close();
  platform::UniqueFd fd(openat(at, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  dir_ = fdopendir(fd.get());
  if (dir_ == nullptr) {
    const int error = errno;
    fd.reset();
    errno = error;
    return false;
  }
  fd.release();  // the folder's now, closed with it
  return true;
}

namespace {

// Calls visit(name, d_type, d_ino) for every entry of the folder, from the
// start.
template <typename Visit>
bool VisitFolder(const Folder& folder, Visit visit) {
  rewinddir(folder.Dir());
  errno = 0;
  while (const dirent* entry = readdir(folder.Dir())) {
    visit(entry->d_name, entry->d_type, static_cast<std::uint64_t>(entry->d_ino));
    errno = 0;
  }
  return errno == 0;
}

bool IsFileEntry(const Folder& folder, const char* name, unsigned char type) {
  if (type == DT_REG) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(folder.Fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

Stamp StampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_nlink, status.st_mtim, status.st_ctim};
}

bool SameFolder(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameTimes(const Stamp& a, const Stamp& b) {
  return SameFolder(a, b) && SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

// How the entry `name` of the folder is, following links.
enum class EntryState { Folder, NotFolder, Dangling, Gone, Unreadable };

EntryState StatEntry(const Folder& folder, const char* name) {
  struct stat status;
  if (fstatat(folder.Fd(), name, &status, 0) == 0) {
    return S_ISDIR(status.st_mode) ? EntryState::Folder : EntryState::NotFolder;
  }
  if (errno != ENOENT) return EntryState::Unreadable;
  return fstatat(folder.Fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? EntryState::Dangling
                                                                       : EntryState::Gone;
}

bool StampFolder(const Folder& folder, Stamp& stamp) {
  struct stat status;
  if (fstat(folder.Fd(), &status) != 0) return false;
  stamp = StampOf(status);
  return true;
}

// A listing taken within this long of the folder's last change may have
// missed one made in the same tick of the file system's clock, so it is
// taken again next round until the folder has been still this long.
constexpr long SettleSeconds = 2;

bool Settled(const Stamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto latest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return now.tv_sec - latest >= SettleSeconds;
}

// The chip's identity: where its `device` link leads, without /sys/devices/.
std::string DeviceIdentity(const fs::path& chipPath, const Folder& chip) {
  struct stat status;
  if (fstatat(chip.Fd(), "device", &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) return {};
  char resolved[PATH_MAX];
  if (realpath((chipPath / "device").c_str(), resolved) == nullptr) return {};
  std::string_view identity = resolved;
  if (identity.starts_with("/sys/devices/")) identity.remove_prefix(13);
  return std::string(identity);
}

}  // namespace

bool ListFolder(const Folder& folder, std::vector<Entry>& entries) {
  entries.clear();
  return VisitFolder(folder, [&](const char* name, unsigned char type, std::uint64_t) {
    entries.push_back({name, IsFileEntry(folder, name, type)});
  });
}

// Whatever is there now, the open cannot block and a read of a FIFO or
// socket gives nothing; one read takes a whole attribute.
long ReadAt(const Folder& folder, const char* name, char* buffer, bool listed) {
  platform::UniqueFd file(
      openat(folder.Fd(), name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!file) return -1;
  struct stat status;
  if (!listed && (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
    file.reset();
    errno = EINVAL;
    return -1;
  }
  const long count = static_cast<long>(read(file.get(), buffer, MaxAttributeBytes + 1));
  // Closed here, and errno kept as the read left it.
  const int error = errno;
  file.reset();
  errno = error;
  return count;
}

namespace {

// The descriptors every KeptFile holds, and their bound.
std::atomic<long> gKept{0};

// A quarter of the process's limit as it is now (asked at each open only).
long KeptBound() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 16;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 16 : limit.rlim_cur;
  return static_cast<long>(std::min<rlim_t>(soft, rlim_t{1} << 16) / 4);
}

}  // namespace

bool KeptFile::Keep(int fd) {
  if (wait_ > 0) {
    --wait_;
    return false;
  }
  wait_ = 63;  // unless it is kept
  // Only a regular file reads the same again from its start.
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (gKept.fetch_add(1) >= KeptBound()) {
    gKept.fetch_sub(1);
    return false;
  }
  Close();
  fd_ = fd;
  wait_ = 0;
  return true;
}

void KeptFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  gKept.fetch_sub(1);
}

long ReadKept(const Folder& folder, KeptFile& kept, const char* name, char* buffer) {
  if (kept.IsOpen()) {
    const long count = static_cast<long>(pread(kept.Fd(), buffer, MaxAttributeBytes + 1, 0));
    if (count >= 0 || errno != ENODEV) return count;
    kept.Close();  // its device went: the file's name may lead to a new one
  }
  platform::UniqueFd file(
      openat(folder.Fd(), name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!file) return -1;
  const long count = static_cast<long>(read(file.get(), buffer, MaxAttributeBytes + 1));
  const int error = errno;
  if (kept.Keep(file.get())) file.release();
  file.reset();
  errno = error;
  return count;
}

bool KeepRoot(Folder& folder, Stamp& stamp, const fs::path& path, std::error_code& error) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    error = std::error_code(errno, std::generic_category());
    folder.Close();
    return false;
  }
  if (folder.IsOpen() && SameFolder(stamp, StampOf(status))) return true;
  if (!folder.Open(AT_FDCWD, path.c_str()) || !StampFolder(folder, stamp)) {
    error = std::error_code(errno, std::generic_category());
    folder.Close();
    return false;
  }
  return true;
}

bool ListNumbered(const Folder& folder, std::string_view prefix, std::vector<Numbered>& numbered,
                  std::vector<Entry>& /*scratch*/) {
  return VisitFolder(folder, [&](const char* name, unsigned char, std::uint64_t inode) {
    if (const auto number = NumberAfter(name, prefix)) numbered.push_back({*number, name, inode});
  });
}

// The same chip while the root's entry is the same (its inode in the
// listing) and the folder held open is still there. sysfs makes a new chip's
// folder and link anew, with new inodes, and makes a chip's attributes with
// it: they stay while it lives. sysfs keeps a folder's times only once
// someone set them, but other file systems (fixture trees) change them when
// a file comes, goes or is renamed over, so a change of times lists the
// folder again.
bool KeepChip(Chip& chip, std::uint64_t inode) {
  Stamp stamp;
  if (chip.entryInode != inode || !StampFolder(chip.folder, stamp) || stamp.links == 0) return false;
  Stamp deviceNow;
  const bool deviceSame =
      !chip.inDevice || (StampFolder(chip.device, deviceNow) && SameTimes(deviceNow, chip.deviceStamp));
  if (!SameTimes(stamp, chip.stamp) || !deviceSame) chip.relist = true;
  chip.stamp = stamp;
  if (chip.inDevice) chip.deviceStamp = deviceNow;
  return true;
}

ChipOpening OpenChip(const Folder& root, const fs::path& rootPath, Chip& chip) {
  switch (StatEntry(root, chip.entry.c_str())) {
    case EntryState::Folder:
      break;
    case EntryState::NotFolder:
      return {PassedOver::NotFolder};
    case EntryState::Dangling:
      return {PassedOver::Dangling};
    case EntryState::Gone:
      return {PassedOver::Gone};
    case EntryState::Unreadable:
      return {PassedOver::Unreadable, errno};
  }
  if (!chip.folder.Open(root.Fd(), chip.entry.c_str()) || !StampFolder(chip.folder, chip.stamp)) {
    return {PassedOver::Unreadable, errno};
  }
  chip.identity = DeviceIdentity(rootPath / chip.entry, chip.folder);
  chip.byPath = !chip.identity.empty();
  return {};
}

bool OpenDevice(Chip& chip) {
  return chip.device.Open(chip.folder.Fd(), "device") && StampFolder(chip.device, chip.deviceStamp);
}

bool ListingSettled(const Chip& chip) {
  return Settled(chip.stamp) && (!chip.inDevice || Settled(chip.deviceStamp));
}

}  // namespace mbmbridge::hwmon
