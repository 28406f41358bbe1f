// POSIX: a bridge is stopped by a signal, which the stop service hears, or
// by `mbmbridge --stop`, which finds every running bridge of the user by its
// mark in /dev/shm and posts the semaphore the bridge waits on there.
//
// The mark, "/dev/shm/$M$B$M$5$S$D$.bridge.PID", mode 0600, is made under a
// name of its own and renamed into place once whole, and its bridge holds an
// exclusive flock() on it while it runs: a mark whose lock is free was left
// by a bridge that was killed, and --stop removes it. Only marks of this
// user count. Layout (this machine's own, as only its processes read it):
// magic "MBMBRDGE", pid, zero, the process's start (tools::ProcessStamp),
// then a process-shared semaphore.
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/USlotMap.h"
#include "mbmbridge/bridge/USession.h"
#include "platform/UPublishedBlock.h"
#include "platform/UStopSignals.h"
#include "resource/UUniqueResource.h"
#include "sensors/UTypes.h"

namespace mbmbridge {
namespace {

constexpr char Folder[] = "/dev/shm/";
constexpr char Magic[8] = {'M', 'B', 'M', 'B', 'R', 'D', 'G', 'E'};
constexpr int StopPollMs = 20;

struct Mark {
  char magic[8];
  std::uint32_t pid;
  std::uint32_t zero;
  std::uint64_t started;
  sem_t stop;
};

std::string MarkPrefix() {
  return std::string(sensors::SensorBlockName) + ".bridge.";
}

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` while it is still the object open as `fd`.
void UnlinkIfSame(int fd, const std::string& path) {
  struct stat mine {};
  struct stat named {};
  if (fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && SameObject(mine, named))
    unlink(path.c_str());
}

// The marks in /dev/shm (not those still being made), by their paths.
template <typename Each>
void ForEachMark(Each each) {
  const std::string prefix = MarkPrefix();
  const platform::UniqueDirectory folder(opendir(Folder));
  if (!folder) return;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name.starts_with(prefix) && !name.ends_with(".new")) each(Folder + name);
  }
}

// The bridge that made the mark at `path` while it runs, told to stop when
// `ask`; false for no mark of this user's, or one whose bridge is gone (then
// removed).
bool AskToStop(const std::string& path, tools::ProcessStamp& bridge, bool ask = true) {
  const platform::UniqueFd mark(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!mark || fstat(mark.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      info.st_size < static_cast<off_t>(sizeof(Mark))) {
    return false;
  }
  if (flock(mark.get(), LOCK_EX | LOCK_NB) == 0) {
    UnlinkIfSame(mark.get(), path);
    return false;
  }
  const platform::UniqueMapping view(
      {mmap(nullptr, sizeof(Mark), PROT_READ | PROT_WRITE, MAP_SHARED, mark.get(), 0), sizeof(Mark)});
  if (!view) return false;
  auto* const shared = static_cast<Mark*>(view.get().base);
  if (std::memcmp(shared->magic, Magic, sizeof Magic) != 0) return false;
  bridge = {shared->pid, shared->started};
  if (!tools::ProcessRuns(bridge)) return false;
  return !ask || sem_post(&shared->stop) == 0;
}

bool IsOneOf(std::uint32_t pid, const std::vector<tools::ProcessStamp>& bridges) {
  for (const tools::ProcessStamp& bridge : bridges) {
    if (bridge.pid == pid) return true;
  }
  return false;
}

// The block is still one of `bridges`' (a bridge removes it as it ends).
bool TheirBlockLeft(const std::vector<tools::ProcessStamp>& bridges) {
  tools::PublisherStamp stamp;
  return ReadBlockStamp(stamp) && IsOneOf(stamp.pid, bridges);
}

}  // namespace

SessionHold::~SessionHold() {
  if (mark_ < 0) return;
  UnlinkIfSame(mark_, path_);
  close(mark_);  // and with it the lock
}

SessionHold::SessionHold(SessionHold&& other) noexcept : mark_(other.mark_), path_(std::move(other.path_)) {
  other.mark_ = -1;
}

SessionHold WatchSession(void (*say)(const std::string& line), void (* /*note*/)(const std::string& line)) {
  SessionHold hold;
  // The marks that killed bridges left go first.
  ForEachMark([](const std::string& path) {
    tools::ProcessStamp other;
    AskToStop(path, other, false);
  });
  const tools::ProcessStamp self = tools::OwnProcess();
  const std::string path = Folder + MarkPrefix() + std::to_string(self.pid);
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());  // one of an earlier process of this id
  platform::UniqueFd mark(open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct Remover {
    const std::string& path;
    ~Remover() { unlink(path.c_str()); }
  } remover{temporary};
  // Its memory reserved first: a page of a full /dev/shm first touched
  // through the mapping would end the bridge with SIGBUS.
  int code = 0;
  if (!mark || flock(mark.get(), LOCK_EX | LOCK_NB) != 0) code = errno;
  if (code == 0) code = posix_fallocate(mark.get(), 0, sizeof(Mark));
  void* const base =
      code == 0 ? mmap(nullptr, sizeof(Mark), PROT_READ | PROT_WRITE, MAP_SHARED, mark.get(), 0) : MAP_FAILED;
  if (base == MAP_FAILED) {
    if (code == 0) code = errno;
    say(std::string("--stop cannot reach this bridge: ") +
        (code == ENOSPC ? "no space in /dev/shm" : std::strerror(code)));
    return hold;
  }
  // The mapping stays until the process ends: the watching thread waits in it.
  auto* const shared = static_cast<Mark*>(base);
  shared->pid = self.pid;
  shared->zero = 0;
  shared->started = self.started;
  std::memcpy(shared->magic, Magic, sizeof Magic);
  // Whole before its name appears.
  if (sem_init(&shared->stop, 1, 0) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    say(std::string("--stop cannot reach this bridge: ") + std::strerror(errno));
    return hold;
  }
  hold.mark_ = mark.release();
  hold.path_ = path;
  tools::StartBackgroundThread([shared] {
    while (sem_wait(&shared->stop) != 0) {
      if (errno != EINTR) return;
    }
    tools::RequestStop("--stop");
  }).detach();
  return hold;
}

StopOutcome StopBridges(int timeoutMs) {
  StopOutcome outcome;
  std::vector<tools::ProcessStamp> told;
  ForEachMark([&](const std::string& path) {
    tools::ProcessStamp bridge;
    if (AskToStop(path, bridge)) told.push_back(bridge);
  });
  outcome.bridges = static_cast<unsigned>(told.size());
  if (told.empty()) return outcome;
  auto bridgesLeft = [&] {
    for (const tools::ProcessStamp& bridge : told) {
      if (tools::ProcessRuns(bridge)) return true;
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bridgesLeft() || TheirBlockLeft(told)) {
    if (std::chrono::steady_clock::now() >= end) {
      outcome.result = StopOutcome::TimedOut;
      outcome.why = bridgesLeft() ? "a bridge is still running" : "the sensor block is still there";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(StopPollMs));
  }
  outcome.result = StopOutcome::Stopped;
  return outcome;
}

}  // namespace mbmbridge
