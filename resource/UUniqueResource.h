// One owner for each operating-system resource the tools, the tests and the
// plug-in's platform side hold: a handle, a view, a module, memory, a
// descriptor, a mapping, a held mutex, a C stream, a folder listing, a
// registry key or a find handle is released exactly once, when its owner
// goes, is reset or is assigned over.
// Each kind is a small policy: the value that owns nothing, which values are
// owned, and how one is released. A release leaves the thread's system error
// as it was (errno on POSIX, GetLastError() on Windows; a policy may name
// another as its `Kept`): the error of the call that failed before an owner
// goes is still there to be read after it.
// Header only, no exceptions and no heap: the plug-in file links it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

// Keeps the thread's errno as it was for as long as it lives.
class KeptErrno {
 public:
  KeptErrno() noexcept = default;
  ~KeptErrno() { errno = errno_; }
  KeptErrno(const KeptErrno&) = delete;
  KeptErrno& operator=(const KeptErrno&) = delete;

 private:
  int errno_ = errno;
};

#ifdef _WIN32
// Keeps the thread's GetLastError() as it was for as long as it lives: what
// a Win32 release can change (none of them touches errno).
class KeptLastError {
 public:
  KeptLastError() noexcept = default;
  ~KeptLastError() { SetLastError(lastError_); }
  KeptLastError(const KeptLastError&) = delete;
  KeptLastError& operator=(const KeptLastError&) = delete;

 private:
  DWORD lastError_ = GetLastError();
};
#endif

// For an owner whose holder reads no system error after a release: keeps
// nothing, and costs nothing.
struct KeptNothing {};

// What a policy's release keeps: its `Kept` where it names one, else the
// system's own error (errno on POSIX, GetLastError() on Windows, where the
// releases are Win32 calls).
template <typename Policy, typename = void>
struct KeptBy {
#ifdef _WIN32
  using Type = KeptLastError;
#else
  using Type = KeptErrno;
#endif
};
template <typename Policy>
struct KeptBy<Policy, std::void_t<typename Policy::Kept>> {
  using Type = typename Policy::Kept;
};

template <typename Policy>
class UniqueResource {
 public:
  using Value = typename Policy::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Value get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return Policy::Owns(value_); }
  // Gives the value up without releasing it.
  Value release() noexcept { return std::exchange(value_, Policy::Empty()); }
  // Releases what is owned and owns `value` instead; the system error stays
  // what it was.
  void reset(Value value = Policy::Empty()) noexcept {
    const Value old = std::exchange(value_, value);
    if (Policy::Owns(old)) {
      [[maybe_unused]] const typename KeptBy<Policy>::Type kept;
      Policy::Release(old);
    }
  }
  // Releases what is owned and gives the place of the value, for a call that
  // returns what it opens through an out-parameter (RegOpenKeyExW(..., key.put())).
  Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_ = Policy::Empty();
};

// The kinds whose failing call gives null.
template <typename T>
struct NullIsEmpty {
  using Value = T;
  static Value Empty() noexcept { return nullptr; }
  static bool Owns(Value value) noexcept { return value != nullptr; }
};

// A C stream from fopen.
struct FilePolicy : NullIsEmpty<std::FILE*> {
  using Kept = KeptErrno;
  static void Release(Value value) noexcept { std::fclose(value); }
};
using UniqueFile = UniqueResource<FilePolicy>;

#ifdef _WIN32

// Processes, threads, pipes, events, mappings, mutexes.
struct HandlePolicy : NullIsEmpty<HANDLE> {
  static void Release(Value value) noexcept { CloseHandle(value); }
};
// Handles the failing call gives as INVALID_HANDLE_VALUE (CreateFile); null owns nothing either.
struct FileHandlePolicy : HandlePolicy {
  static Value Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Owns(Value value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }
};
struct ViewPolicy : NullIsEmpty<void*> {
  static void Release(Value value) noexcept { UnmapViewOfFile(value); }
};
struct ModulePolicy : NullIsEmpty<HMODULE> {
  static void Release(Value value) noexcept { FreeLibrary(value); }
};
// Memory from VirtualAlloc, released as a whole.
struct VirtualMemoryPolicy : NullIsEmpty<void*> {
  static void Release(Value value) noexcept { VirtualFree(value, 0, MEM_RELEASE); }
};
// Memory the system allocated for the caller (FormatMessage's buffer).
struct LocalMemoryPolicy : NullIsEmpty<HLOCAL> {
  static void Release(Value value) noexcept { LocalFree(value); }
};
// A mutex this thread owns; released, not closed.
struct HeldMutexPolicy : NullIsEmpty<HANDLE> {
  static void Release(Value value) noexcept { ReleaseMutex(value); }
};
struct RegistryKeyPolicy : NullIsEmpty<HKEY> {
  static void Release(Value value) noexcept { RegCloseKey(value); }
};
// A search of FindFirstFile, whose failure gives INVALID_HANDLE_VALUE.
struct FindHandlePolicy {
  using Value = HANDLE;
  static Value Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Owns(Value value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  static void Release(Value value) noexcept { FindClose(value); }
};

using UniqueHandle = UniqueResource<HandlePolicy>;
using UniqueFileHandle = UniqueResource<FileHandlePolicy>;
using UniqueView = UniqueResource<ViewPolicy>;
using UniqueModule = UniqueResource<ModulePolicy>;
using UniqueVirtualMemory = UniqueResource<VirtualMemoryPolicy>;
using UniqueLocalMemory = UniqueResource<LocalMemoryPolicy>;
using HeldMutex = UniqueResource<HeldMutexPolicy>;
using UniqueRegistryKey = UniqueResource<RegistryKeyPolicy>;
using UniqueFindHandle = UniqueResource<FindHandlePolicy>;

// Waits up to `milliseconds` for `mutex`. An abandoned mutex (its owner ended
// holding it) is owned all the same; on a timeout or a failure nothing is held.
inline HeldMutex HoldMutex(HANDLE mutex, DWORD milliseconds) noexcept {
  const DWORD waited = WaitForSingleObject(mutex, milliseconds);
  return HeldMutex(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? mutex : nullptr);
}

#else

struct FdPolicy {
  using Value = int;
  static Value Empty() noexcept { return -1; }
  static bool Owns(Value value) noexcept { return value >= 0; }
  static void Release(Value value) noexcept { close(value); }
};
// A mapping from mmap: its address and length, both needed to unmap it.
struct Mapping {
  void* base = nullptr;
  std::size_t size = 0;
};
struct MappingPolicy {
  using Value = Mapping;
  static Value Empty() noexcept { return {}; }
  static bool Owns(Value value) noexcept { return value.base != nullptr && value.base != MAP_FAILED; }
  static void Release(Value value) noexcept { munmap(value.base, value.size); }
};
// A library from dlopen.
struct ModulePolicy : NullIsEmpty<void*> {
  static void Release(Value value) noexcept { dlclose(value); }
};
// A folder listing from opendir.
struct DirectoryPolicy : NullIsEmpty<DIR*> {
  static void Release(Value value) noexcept { closedir(value); }
};

using UniqueFd = UniqueResource<FdPolicy>;
using UniqueMapping = UniqueResource<MappingPolicy>;
using UniqueModule = UniqueResource<ModulePolicy>;
using UniqueDirectory = UniqueResource<DirectoryPolicy>;

// The two ends of a pipe; both owned or neither. `flags` as pipe2's (O_CLOEXEC, O_NONBLOCK).
struct UniquePipe {
  UniqueFd read;
  UniqueFd write;
};
inline bool OpenPipe(UniquePipe& pipe, int flags) noexcept {
  int ends[2];
  if (pipe2(ends, flags) != 0) return false;
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  return true;
}

#endif

}  // namespace platform
