// The hwmon tree's folder natively: held open (a DIR*), so that files are
// opened relative to it with openat and no path is built or looked up again
// per file; and the stamp that tells whether it changed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <utility>

namespace mbmbridge::hwmon {

// An open folder; the one kind of handle the source keeps.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      Close();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens `name` (a path when `at` is AT_FDCWD) following links; errno says
  // why not.
  bool Open(int at, const char* name);
  void Close() {
    if (dir_ != nullptr) closedir(dir_);
    dir_ = nullptr;
  }
  bool IsOpen() const { return dir_ != nullptr; }
  int Fd() const { return dirfd(dir_); }
  DIR* Dir() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// An attribute file held open from round to round, read with pread at
// offset 0, which sysfs answers afresh each time. At most a quarter of the
// process's descriptor limit is held by all of them together; past it a
// file is opened, read and closed each round, and asks to be held again
// only every 64th time.
class KeptFile {
 public:
  KeptFile() = default;
  ~KeptFile() { Close(); }
  KeptFile(KeptFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), wait_(std::exchange(other.wait_, 0)) {}
  KeptFile& operator=(KeptFile&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
      wait_ = std::exchange(other.wait_, 0);
    }
    return *this;
  }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Takes `fd`, a regular file's, when the bound allows; false leaves it
  // the caller's.
  bool Keep(int fd);
  void Close();

 private:
  int fd_ = -1;
  unsigned char wait_ = 0;  // opens before Keep tries again, after one refused
};

// What tells one folder from another, and whether it changed: its device
// and inode, and its times.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;  // 0: the folder is removed
  timespec modified{};
  timespec changed{};
};

}  // namespace mbmbridge::hwmon
