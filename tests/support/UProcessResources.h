// What a process holds, counted the platform's way, for tests that must end
// with the handles, views, descriptors and memory they started with:
//
//   Windows: GetProcessHandleCount and, since Wine answers that with 0, the
//            open entries of the process's handle table; the mapped
//            views and the committed private pages in the address space
//            (VirtualQuery); committed memory as GetProcessMemoryInfo gives
//            it (PrivateUsage, which Wine leaves 0, and PagefileUsage); the
//            bytes in use in the process's heaps (HeapWalk);
//   POSIX:   open descriptors (/proc/self/fd), mappings (/proc/self/maps),
//            views of the block among them, bytes in use on the heap
//            (mallinfo2; the leak checker replaces it in sanitized builds).
//
// Two checks use the counts: StayedFlat holds the counts after a run to
// bounds over the counts before it; NoSteadyGrowth fits the slope of each count
// over samples taken during the run and fails on steady growth, which a
// leak shows from its first few calls on and a one-time allocation does not.
//
// Windows programs using it link psapi.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "resource/UUniqueResource.h"
#include "sensors/UTypes.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <dirent.h>
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOQ_SANITIZED 1
#endif
#endif

namespace testing_support {

// What the process holds, counted the platform's way.
struct Resources {
  std::int64_t handles = 0;      // GetProcessHandleCount; descriptors on POSIX
  std::int64_t handleTable = 0;  // Windows: the open entries of the process's handle table
  std::int64_t views = 0;        // mapped views (Windows), views of the block (POSIX)
  std::int64_t mappings = 0;     // POSIX: lines of /proc/self/maps
  std::int64_t memory = 0;       // Windows: PrivateUsage; POSIX: heap bytes in use
  std::int64_t pagefile = 0;     // Windows: PagefileUsage
  std::int64_t committed = 0;    // Windows: committed private pages, summed over the address space
  std::int64_t heap = 0;         // Windows: bytes in use in the process's heaps
};

#ifdef _WIN32
// Wine answers GetProcessHandleCount with 0, so the handles are also counted
// one by one in the process's own table: each handle value (a multiple of 4)
// that GetHandleInformation takes is open. The table fills from its lowest
// free entry, so 1024 free values past the last open one end it. Not the
// system's handle table (SystemHandleInformation): Wine 8's server walks the
// handles of every process of the prefix to answer that, and was seen to
// crash in that walk with the rest of the suite running beside it.
inline std::int64_t HandlesInOwnTable() {
  std::int64_t open = 0;
  DWORD flags = 0;
  for (std::uintptr_t value = 4, free = 0; free < 1024; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      free = 0;
    } else {
      ++free;
    }
  }
  return open;
}

// The bytes the process's heaps hold in busy blocks: moves with every
// allocation, where the committed counts move by pages and more.
inline std::int64_t HeapBytesInUse() {
  HANDLE heaps[64];
  const DWORD count = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
  std::int64_t bytes = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) bytes += static_cast<std::int64_t>(entry.cbData);
    }
    HeapUnlock(heaps[i]);
  }
  return bytes;
}

inline Resources CountResources() {
  Resources r;
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  r.handles = handles;
  r.handleTable = HandlesInOwnTable();
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                       sizeof memory);
  r.memory = static_cast<std::int64_t>(memory.PrivateUsage);
  r.pagefile = static_cast<std::int64_t>(memory.PagefileUsage);
  // Walk the address space: every view of a mapping starts a MEM_MAPPED
  // allocation; committed private pages are the process's own memory.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto address = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
  const auto end = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
  while (address < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) != sizeof info) break;
    if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED && info.AllocationBase == info.BaseAddress)
      ++r.views;
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
      r.committed += static_cast<std::int64_t>(info.RegionSize);
    const auto next = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= address) break;
    address = next;
  }
  r.heap = HeapBytesInUse();
  return r;
}
#else
inline Resources CountResources() {
  Resources r;
  if (const platform::UniqueDirectory fds(opendir("/proc/self/fd")); fds) {
    while (const dirent* entry = readdir(fds.get())) {
      if (entry->d_name[0] != '.') ++r.handles;
    }
    --r.handles;  // the directory's own descriptor
  }
  if (const platform::UniqueFile maps(std::fopen("/proc/self/maps", "r")); maps) {
    char line[4096];
    while (std::fgets(line, sizeof line, maps.get()) != nullptr) {
      ++r.mappings;
      if (std::strstr(line, sensors::SensorBlockName) != nullptr) ++r.views;
    }
  }
#ifndef VOQ_SANITIZED
  r.memory = static_cast<std::int64_t>(mallinfo2().uordblks);
#endif
  return r;
}
#endif

// Prints one count before and after under the name of `program`; false,
// with a message, when it grew by more than `allowed` across `calls`.
inline bool Within(const char* program, const char* what, std::int64_t before, std::int64_t after,
                   std::int64_t allowed, long calls, const char* meaning) {
  const std::int64_t growth = after - before;
  std::printf("%s: %-32s before %12" PRId64 "  after %12" PRId64 "  growth %9" PRId64 "  (allowed %" PRId64
              ")\n",
              program, what, before, after, growth, allowed);
  if (growth <= allowed) return true;
  std::fprintf(stderr, "%s: FAILED: %s grew by %" PRId64 " across %ld calls (allowed %" PRId64 "): %s\n",
               program, what, growth, calls, allowed, meaning);
  return false;
}

// Every count held to bounds that a leak of one handle, view or allocation
// per call would overshoot many thousand times over.
inline bool StayedFlat(const char* program, const Resources& before, const Resources& after, long calls) {
  bool ok = true;
  auto check = [&](const char* what, std::int64_t b, std::int64_t a, std::int64_t allowed,
                   const char* meaning) { ok &= Within(program, what, b, a, allowed, calls, meaning); };
#ifdef _WIN32
  check("handles (GetProcessHandleCount)", before.handles, after.handles, 4, "a handle is not closed");
  check("handles in the handle table", before.handleTable, after.handleTable, 4, "a handle is not closed");
  check("mapped views", before.views, after.views, 1, "a view is not unmapped");
  check("committed bytes (PrivateUsage)", before.memory, after.memory, 1 << 20, "memory is leaked");
  check("committed bytes (PagefileUsage)", before.pagefile, after.pagefile, 1 << 20, "memory is leaked");
  check("committed private pages", before.committed, after.committed, 1 << 20, "memory is leaked");
  check("bytes in use in the heaps", before.heap, after.heap, 64 << 10, "memory is leaked");
#else
  check("open descriptors", before.handles, after.handles, 0, "a descriptor is not closed");
  check("views of the block", before.views, after.views, 0, "a view of the block is not unmapped");
  check("mappings", before.mappings, after.mappings, 4, "a mapping is not released");
#ifndef VOQ_SANITIZED
  check("heap bytes in use", before.memory, after.memory, 64 << 10, "memory is leaked");
#endif
#endif
  return ok;
}

// The counts after `calls` calls of a run.
struct Sample {
  long calls = 0;
  Resources counts;
};

// The slope of one count over the samples, per call: the median of the
// slopes between every two samples (Theil and Sen). A leak moves every one of
// them; a step or two of one-time growth (a table made on first use, the
// heap grown once) moves fewer than half, and noise evens out.
inline double MedianSlope(const std::vector<Sample>& samples, std::int64_t Resources::*count) {
  std::vector<double> slopes;
  slopes.reserve(samples.size() * samples.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t j = i + 1; j < samples.size(); ++j) {
      const long calls = samples[j].calls - samples[i].calls;
      if (calls <= 0) continue;
      slopes.push_back(static_cast<double>(samples[j].counts.*count - samples[i].counts.*count) /
                       static_cast<double>(calls));
    }
  }
  if (slopes.empty()) return 0;
  const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
  std::nth_element(slopes.begin(), middle, slopes.end());
  return *middle;
}

// Every count's slope over the samples held to a rate: one handle or view
// per 40,000 calls, a byte in the heaps per call, four committed bytes per
// call; false, with a message, for each count above its rate. The samples are taken at the same
// point of whatever pattern the run repeats, after its warm-up.
inline bool NoSteadyGrowth(const char* program, const std::vector<Sample>& samples) {
  constexpr double Per = 10000;  // calls the rates are given for
  bool ok = true;
  auto check = [&](const char* what, std::int64_t Resources::*count, double allowed, const char* meaning) {
    const double growth = MedianSlope(samples, count) * Per;
    std::printf("%s: %-32s growth %12.2f per %.0f calls over %zu samples  (allowed %.2f)\n", program, what,
                growth, Per, samples.size(), allowed);
    if (growth <= allowed) return;
    std::fprintf(stderr, "%s: FAILED: %s grew steadily, by %.2f per %.0f calls (allowed %.2f): %s\n", program,
                 what, growth, Per, allowed, meaning);
    ok = false;
  };
  if (samples.size() < 8) {
    std::fprintf(stderr, "%s: FAILED: %zu samples of the counts, too few to tell growth from noise\n",
                 program, samples.size());
    return false;
  }
  constexpr double OnePer40000 = Per / 40000;
  [[maybe_unused]] constexpr double BytePerCall = Per;  // not counted in sanitized builds
#ifdef _WIN32
  check("handles (GetProcessHandleCount)", &Resources::handles, OnePer40000, "a handle is not closed");
  check("handles in the handle table", &Resources::handleTable, OnePer40000, "a handle is not closed");
  check("mapped views", &Resources::views, OnePer40000, "a view is not unmapped");
  check("bytes in use in the heaps", &Resources::heap, BytePerCall, "memory is leaked");
  check("committed bytes (PrivateUsage)", &Resources::memory, 4 * BytePerCall, "memory is leaked");
  check("committed bytes (PagefileUsage)", &Resources::pagefile, 4 * BytePerCall, "memory is leaked");
  check("committed private pages", &Resources::committed, 4 * BytePerCall, "memory is leaked");
#else
  check("open descriptors", &Resources::handles, OnePer40000, "a descriptor is not closed");
  check("views of the block", &Resources::views, OnePer40000, "a view of the block is not unmapped");
  check("mappings", &Resources::mappings, OnePer40000, "a mapping is not released");
#ifndef VOQ_SANITIZED
  check("heap bytes in use", &Resources::memory, BytePerCall, "memory is leaked");
#endif
#endif
  return ok;
}

}  // namespace testing_support
