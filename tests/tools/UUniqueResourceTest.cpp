#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "resource/UUniqueResource.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// Records every release, so that "exactly once" can be seen.
std::vector<int> gReleased;

struct CountedPolicy {
  using Value = int;
  using Kept = platform::KeptErrno;  // what its release changes
  static Value Empty() noexcept { return 0; }
  static bool Owns(Value value) noexcept { return value > 0; }
  static void Release(Value value) noexcept {
    gReleased.push_back(value);
    errno = EBADF;  // a release that fails, and says so
  }
};
using Counted = platform::UniqueResource<CountedPolicy>;

class UniqueResource : public ::testing::Test {
 protected:
  void SetUp() override { gReleased.clear(); }
};

TEST_F(UniqueResource, ReleasesOnceWhateverPathTheValueTakes) {
  {
    Counted a(1);
    Counted b(std::move(a));  // the move leaves nothing behind to release
    EXPECT_FALSE(a);          // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(b);
    Counted c(2);
    c = std::move(b);  // assigned over: the old value goes at once
    EXPECT_EQ(gReleased, std::vector<int>{2});
    Counted& same = c;
    c = std::move(same);  // a self-move keeps the value
    EXPECT_EQ(c.get(), 1);
    c.reset(3);
    EXPECT_EQ(gReleased, (std::vector<int>{2, 1}));
  }
  EXPECT_EQ(gReleased, (std::vector<int>{2, 1, 3}));
}

TEST_F(UniqueResource, ReleaseGivesUpWithoutReleasing) {
  {
    Counted a(4);
    EXPECT_EQ(a.release(), 4);
    EXPECT_FALSE(a);
    EXPECT_EQ(a.get(), CountedPolicy::Empty());
    a.reset(-1);  // a value the policy does not own is held, never released
    EXPECT_FALSE(a);
  }
  EXPECT_TRUE(gReleased.empty());
}

TEST_F(UniqueResource, PutReleasesAndGivesThePlaceOfTheValue) {
  Counted a(5);
  int* place = a.put();
  EXPECT_EQ(gReleased, std::vector<int>{5});
  EXPECT_FALSE(a);
  *place = 6;  // as a call with an out-parameter fills it
  EXPECT_EQ(a.get(), 6);
  a.reset();
  EXPECT_EQ(gReleased, (std::vector<int>{5, 6}));
}

TEST_F(UniqueResource, AReleaseLeavesTheErrorOfTheCallBeforeIt) {
  errno = ENOENT;  // what the call that failed said
  {
    Counted a(7);
    a.reset(8);
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(gReleased, (std::vector<int>{7, 8}));
}

#ifdef _WIN32

bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(UniqueHandle, ClosesTheHandle) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    const platform::UniqueHandle event(raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
  // INVALID_HANDLE_VALUE is what a failed CreateFile gives: the file owner holds nothing then.
  EXPECT_FALSE(platform::UniqueFileHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(platform::UniqueFileHandle(nullptr));
}

// Whether another thread gets `mutex` at once (and gives it back).
bool FreeForOthers(HANDLE mutex) {
  bool free = false;
  std::thread([&] {
    const platform::HeldMutex held = platform::HoldMutex(mutex, 0);
    free = static_cast<bool>(held);
  }).join();
  return free;
}

TEST(HeldMutex, AnAbandonedMutexIsHeldAndReleased) {
  const platform::UniqueHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  ASSERT_TRUE(mutex);
  // This thread ends owning the mutex: the next wait reports it abandoned.
  std::thread([&] { WaitForSingleObject(mutex.get(), INFINITE); }).join();
  {
    const platform::HeldMutex held = platform::HoldMutex(mutex.get(), 1000);
    EXPECT_TRUE(held);
    EXPECT_FALSE(FreeForOthers(mutex.get()));
  }
  EXPECT_TRUE(FreeForOthers(mutex.get()));
}

TEST(HeldMutex, ATimeoutHoldsNothing) {
  const platform::UniqueHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  const platform::UniqueHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const platform::UniqueHandle taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::thread owner([&] {
    const platform::HeldMutex held = platform::HoldMutex(mutex.get(), INFINITE);
    SetEvent(taken.get());
    WaitForSingleObject(release.get(), INFINITE);
  });
  WaitForSingleObject(taken.get(), INFINITE);
  {
    const platform::HeldMutex held = platform::HoldMutex(mutex.get(), 10);
    EXPECT_FALSE(held);
  }
  SetEvent(release.get());
  owner.join();
  EXPECT_TRUE(FreeForOthers(mutex.get()));
}

TEST(UniqueHandle, AFailingCloseLeavesTheLastError) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(CloseHandle(raw));
  platform::UniqueHandle stale(raw);  // closed already: its close fails
  SetLastError(ERROR_FILE_NOT_FOUND);
  stale.reset();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(UniqueRegistryKey, PutTakesTheKeyAnOpenGives) {
  platform::UniqueRegistryKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_TRUE(key);
  DWORD subkeys = 0;
  EXPECT_EQ(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

#else

TEST(UniqueFile, AFailingCloseLeavesTheErrnoOfTheCallBeforeIt) {
  std::FILE* raw = std::fopen("/dev/null", "rb");
  ASSERT_NE(raw, nullptr);
  platform::UniqueFile file(raw);
  ASSERT_EQ(close(fileno(raw)), 0);  // the stream's close now fails with EBADF
  errno = EIO;
  file.reset();
  EXPECT_EQ(errno, EIO);
}

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFd, ClosesTheDescriptorOnce) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  platform::UniqueFd read(ends[0]);
  {
    const platform::UniqueFd write(ends[1]);
    platform::UniqueFd moved(std::move(read));
    EXPECT_TRUE(IsOpen(ends[0]));
  }
  EXPECT_FALSE(IsOpen(ends[0]));
  EXPECT_FALSE(IsOpen(ends[1]));
}

TEST(UniqueMapping, UnmapsTheMapping) {
  const long page = sysconf(_SC_PAGESIZE);
  void* base = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(base, MAP_FAILED);
  unsigned char resident = 0;
  {
    const platform::UniqueMapping mapping({base, static_cast<std::size_t>(page)});
    EXPECT_EQ(mincore(base, static_cast<std::size_t>(page), &resident), 0);
  }
  // mincore fails with ENOMEM on a range that is no longer mapped.
  EXPECT_EQ(mincore(base, static_cast<std::size_t>(page), &resident), -1);
  EXPECT_FALSE(platform::UniqueMapping({MAP_FAILED, 0}));
}

#endif

}  // namespace
