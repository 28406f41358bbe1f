// A watch over a long test program's main thread: the program names the
// step it is in as it goes, and when no step begins for a time limit, the
// watch says which step stalled and where the main thread stands (on
// Windows: its instruction pointer and the return addresses found on its
// stack, each as module+offset), then ends the process with status 1.
//
// A hang under Wine, seen once in many runs in the middle of a round, would
// otherwise end only at CTest's timeout with nothing but the last round's
// line; this says which call it hung in. The watch makes its thread before
// the program counts its resources and allocates nothing while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "resource/UUniqueResource.h"

namespace testing_support {

class StallWatch {
 public:
  StallWatch(const char* program, std::chrono::seconds limit) : program_(program), limit_(limit) {
#ifdef _WIN32
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), mainThread_.put(), 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
#endif
    thread_ = std::thread([this] { Watch(); });
  }
  ~StallWatch() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Called by the main thread as each step begins; `step` must outlive the
  // watch (a string literal).
  void Step(const char* step, int round) {
    step_.store(step, std::memory_order_relaxed);
    round_.store(round, std::memory_order_relaxed);
    beats_.fetch_add(1, std::memory_order_release);
  }

 private:
  void Watch() {
    unsigned long seen = beats_.load(std::memory_order_acquire);
    auto since = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!done_) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      if (done_) break;
      const unsigned long now = beats_.load(std::memory_order_acquire);
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - since < limit_) continue;
      std::fprintf(stderr, "%s: FAILED: no progress for %lld s, stalled in round %d at: %s\n", program_,
                   static_cast<long long>(limit_.count()), round_.load(), step_.load());
      DescribeMainThread();
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

#ifdef _WIN32
  static void Describe(const char* what, std::uintptr_t address) {
    HMODULE module = nullptr;
    char path[MAX_PATH] = "?";
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<const char*>(address), &module) &&
        GetModuleFileNameA(module, path, sizeof path) != 0) {
      const char* name = path;
      for (const char* c = path; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') name = c + 1;
      std::fprintf(stderr, "  %s %s+0x%llx\n", what, name,
                   static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
    }
  }

  void DescribeMainThread() {
    if (!mainThread_ || SuspendThread(mainThread_.get()) == static_cast<DWORD>(-1)) return;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (GetThreadContext(mainThread_.get(), &context)) {
#ifdef _WIN64
      const std::uintptr_t ip = context.Rip, sp = context.Rsp;
#else
      const std::uintptr_t ip = context.Eip, sp = context.Esp;
#endif
      Describe("at", ip);
      // No unwinder here: the words of the stack that point into a module
      // are its likely return addresses, the callers, nearest first.
      MEMORY_BASIC_INFORMATION info{};
      if (VirtualQuery(reinterpret_cast<void*>(sp), &info, sizeof info) == sizeof info) {
        const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        int shown = 0;
        for (std::uintptr_t p = sp; p + sizeof(void*) <= top && shown < 24; p += sizeof(void*)) {
          const std::uintptr_t word = *reinterpret_cast<const std::uintptr_t*>(p);
          MEMORY_BASIC_INFORMATION target{};
          if (word < 0x10000 ||
              VirtualQuery(reinterpret_cast<void*>(word), &target, sizeof target) != sizeof target)
            continue;
          if (target.Type != MEM_IMAGE || (target.Protect & (PAGE_EXECUTE_READ | PAGE_EXECUTE)) == 0)
            continue;
          Describe("from", word);
          ++shown;
        }
      }
    }
    ResumeThread(mainThread_.get());
  }
  platform::UniqueHandle mainThread_;
#else
  void DescribeMainThread() {}
#endif

  const char* program_;
  std::chrono::seconds limit_;
  std::atomic<const char*> step_{"starting"};
  std::atomic<int> round_{0};
  std::atomic<unsigned long> beats_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace testing_support
