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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The mark, its mapping and the thread that waits on its semaphore.
struct SessionHold::Held {
  platform::UniqueFd mark;  // locked while it is held
  std::string path;
  platform::UniqueMapping view;
  std::atomic<bool> ending{false};
  std::thread watcher;

  Mark* Shared() const { return static_cast<Mark*>(view.get().base); }

  ~Held() {
    // The thread is woken by the bridge's own post and told not to stop
    // anything, and joined while the mapping it waits in is still there.
    if (watcher.joinable()) {
      ending = true;
      sem_post(&Shared()->stop);
      watcher.join();
    }
    UnlinkIfSame(mark.get(), path);
  }
};

SessionHold::SessionHold() = default;
SessionHold::SessionHold(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SessionHold::~SessionHold() = default;
SessionHold::SessionHold(SessionHold&& other) noexcept = default;

SessionHold WatchSession(void (*say)(const std::string& line), void (* /*note*/)(const std::string& line)) {
  // The marks that killed bridges left go first.
  ForEachMark([](const std::string& path) {
    tools::ProcessStamp other;
    AskToStop(path, other, false);
  });
  const tools::ProcessStamp self = tools::OwnProcess();
  auto held = std::make_unique<SessionHold::Held>();
  held->path = Folder + MarkPrefix() + std::to_string(self.pid);
  const std::string temporary = held->path + ".new";
  unlink(temporary.c_str());  // one of an earlier process of this id
  held->mark.reset(open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct Remover {
    const std::string& path;
    ~Remover() { unlink(path.c_str()); }
  } remover{temporary};
  auto cannot = [&](int code) {
    say(std::string("--stop cannot reach this bridge: ") +
        (code == ENOSPC ? "no space in /dev/shm" : std::strerror(code)));
    return SessionHold{};
  };
  // Its memory reserved first: a page of a full /dev/shm first touched
  // through the mapping would end the bridge with SIGBUS.
  const int fd = held->mark.get();
  if (!held->mark || flock(fd, LOCK_EX | LOCK_NB) != 0) return cannot(errno);
  if (const int code = posix_fallocate(fd, 0, sizeof(Mark)); code != 0) return cannot(code);
  held->view.reset({mmap(nullptr, sizeof(Mark), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), sizeof(Mark)});
  if (!held->view) return cannot(errno);
  Mark* const shared = held->Shared();
  shared->pid = self.pid;
  shared->zero = 0;
  shared->started = self.started;
  std::memcpy(shared->magic, Magic, sizeof Magic);
  // Whole before its name appears.
  if (sem_init(&shared->stop, 1, 0) != 0 || rename(temporary.c_str(), held->path.c_str()) != 0) {
    return cannot(errno);
  }
  const std::atomic<bool>& ending = held->ending;
  held->watcher = tools::StartBackgroundThread([shared, &ending] {
    while (sem_wait(&shared->stop) != 0) {
      if (errno != EINTR) return;
    }
    if (!ending) tools::RequestStop("--stop");
  });
  return SessionHold(std::move(held));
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
