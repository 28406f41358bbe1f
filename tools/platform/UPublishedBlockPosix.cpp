#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/UBlockWriter.h"
#include "common/UExitCodes.h"
#include "common/USlotMap.h"
#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace tools {
namespace {

// shm_open's names are files in /dev/shm (a tmpfs), where link() and rename()
// put a block in place whole.
std::string PathOf(const std::string& name) {
  return "/dev/shm/" + name;
}

// The mode of a block whose writer holds an exclusive flock() on it for as
// long as it runs: readable by everyone, marked with the sticky bit (which
// means nothing else on a file). A marked block whose lock is free was left
// by a publisher that was killed. Blocks of other programs are not marked.
constexpr mode_t OwnedMode = S_ISVTX | 0644;

std::string ErrnoText(int error) {
  return std::strerror(error);
}

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ExistsMessage(const std::string& name) {
  return "a sensor block " + name +
         " exists already (another publisher or monitor running? --replace removes a stale one)";
}

// Removes the object at `path` when it is one of ours (marked) whose owner
// is gone (its lock is free): the slot map of a killed bridge whose block is
// being replaced. A live bridge holds the lock on its own.
void RemoveStale(const std::string& path) {
  platform::UniqueFd old(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat oldInfo {};
  struct stat named {};
  if (!old || fstat(old.get(), &oldInfo) != 0 || (oldInfo.st_mode & S_ISVTX) == 0 ||
      flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  if (stat(path.c_str(), &named) == 0 && SameObject(oldInfo, named)) unlink(path.c_str());
}

// The state and start time (clock ticks since boot) of a process, from
// /proc/PID/stat: after the name in parentheses (which may hold anything),
// the state is the first field and the start time the twentieth.
bool ReadProcessStat(const std::string& path, char& state, std::uint64_t& started) {
  const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  char text[1024];
  std::size_t size = 0;
  while (size < sizeof text) {
    const ssize_t got = read(file.get(), text + size, sizeof text - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  const std::string_view stat(text, size);
  const std::size_t name = stat.rfind(')');
  if (name == std::string_view::npos) return false;
  std::string_view rest = stat.substr(name + 1);
  for (int field = 0; field < 20; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 0) state = rest[0];
    if (field == 19) {
      const auto [at, error] = std::from_chars(rest.data(), rest.data() + end, started);
      return error == std::errc() && at == rest.data() + end;
    }
    rest.remove_prefix(end);
  }
  return false;
}

}  // namespace

PublishedBlock::~PublishedBlock() {
  Unlink();
}

std::span<std::byte> PublishedBlock::Bytes() const {
  const platform::Mapping view = view_.get();
  return {static_cast<std::byte*>(view.base), view_ ? view.size : 0};
}

void PublishedBlock::Unlink() {
  if (!linked_) return;
  linked_ = false;
  // Only while the name is still this object: the lock held on it keeps any
  // other publisher from putting its own block there meanwhile.
  struct stat mine {};
  struct stat named {};
  if (fstat(fd_.get(), &mine) == 0 && stat(path_.c_str(), &named) == 0 && SameObject(mine, named)) {
    unlink(path_.c_str());
  }
}

Status PublishedBlock::Create(std::size_t size, std::span<const std::byte> image, bool replace) {
  return Create(sensors::SensorBlockName, size, image, replace);
}

Status PublishedBlock::Create(const std::string& objectName, std::size_t size,
                              std::span<const std::byte> image, bool replace) {
  const std::string name = "/" + objectName;
  path_ = PathOf(objectName);
  const std::string& objectPath = path_;
  noSpace_ = false;
  auto fail = [&](int code, const std::string& what) {
    Failure failure = Failure::WithCode(ExitBlockFailed, "");
    if (code == ENOSPC) {
      noSpace_ = true;
      failure.message = "cannot publish: no space in /dev/shm";
    } else {
      failure.message = what + name + ": " + ErrnoText(code);
    }
    return failure;
  };

  // The block is made and filled under a name of this process's own, and
  // only then linked in place, so no reader ever sees it half made.
  std::string temporary;
  for (unsigned attempt = 0; !fd_ && attempt < 100; ++attempt) {
    temporary = objectPath + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".new";
    fd_.reset(open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_ && errno != EEXIST) break;
  }
  if (!fd_) return fail(errno, "cannot create the sensor block ");
  const int fd = fd_.get();
  struct Remover {
    const std::string& path;
    ~Remover() { unlink(path.c_str()); }
  } remover{temporary};

  // The umask may have taken the others' read bit; readers open read-only.
  if (fchmod(fd, OwnedMode) != 0) return fail(errno, "cannot create the sensor block ");
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno, "cannot lock the sensor block ");
  // The memory is reserved now: a tmpfs page first touched later, in a full
  // /dev/shm, would end the writer and every reader with SIGBUS.
  int code = ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  if (code == 0) code = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (code != 0) return fail(code, "cannot size the sensor block ");
  view_.reset({mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), size});
  if (!view_) return fail(errno, "cannot map the sensor block ");
  FillBlock(Bytes(), image);

  // link() never replaces a block there. One there is replaced only when its
  // owner is gone (its lock is free) and it is one of ours or `replace` asks
  // for it; its lock is held across the rename, so two newcomers never both
  // replace it, and the name is checked to be that block still.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (link(temporary.c_str(), objectPath.c_str()) == 0) {
      linked_ = true;
      return Done{};
    }
    if (errno != EEXIST) return fail(errno, "cannot create the sensor block ");
    platform::UniqueFd old(open(objectPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!old) {
      if (errno == ENOENT) continue;
      return fail(errno, "cannot open the existing sensor block ");
    }
    struct stat oldInfo {};
    struct stat named {};
    const bool stale = fstat(old.get(), &oldInfo) == 0 && ((oldInfo.st_mode & S_ISVTX) != 0 || replace) &&
                       flock(old.get(), LOCK_EX | LOCK_NB) == 0;
    if (!stale) break;
    if (stat(objectPath.c_str(), &named) != 0 || !SameObject(oldInfo, named)) continue;
    const bool renamed = rename(temporary.c_str(), objectPath.c_str()) == 0;
    code = errno;
    old.reset();
    if (!renamed) return fail(code, "cannot replace the sensor block ");
    std::fprintf(stderr, "%s: removed the existing block %s\n", program_invocation_short_name, name.c_str());
    if (objectName == sensors::SensorBlockName) RemoveStale(PathOf(SlotMapName));
    linked_ = true;
    return Done{};
  }
  return Failure::WithCode(ExitBlockExists, ExistsMessage(name));
}

bool PublishedView::Open(const std::string& name) {
  view_.reset();
  fd_.reset(open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!fd_ || fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  size_ = static_cast<std::size_t>(info.st_size);
  view_.reset({mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0), size_});
  return static_cast<bool>(view_);
}

std::span<const std::byte> PublishedView::Bytes() const {
  return {static_cast<const std::byte*>(view_.get().base), view_ ? size_ : 0};
}

ProcessStamp OwnProcess() {
  ProcessStamp stamp;
  stamp.pid = static_cast<std::uint32_t>(getpid());
  char state = 0;
  if (!ReadProcessStat("/proc/self/stat", state, stamp.started)) stamp.started = 0;
  return stamp;
}

bool ProcessRuns(const ProcessStamp& stamp) {
  if (stamp.pid == 0 || stamp.started == 0) return false;
  char state = 0;
  std::uint64_t started = 0;
  return ReadProcessStat("/proc/" + std::to_string(stamp.pid) + "/stat", state, started) &&
         started == stamp.started && state != 'Z' && state != 'X';
}

bool CopyFromNamed(const std::string& name, std::size_t offset, std::span<std::byte> bytes) {
  const platform::UniqueFd object(open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!object || fstat(object.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        pread(object.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tools
