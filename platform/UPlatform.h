// The thin seam between the plug-in's logic and the operating system: the
// monitor's named block, the locale's decimal separator and a copy into a
// buffer that may not be writable. UPlatformWin32.cpp is the Windows side,
// UPlatformPosix.cpp the POSIX side used by the native build.
#pragma once

#include <cstddef>
#include <span>

#ifdef _WIN32
#include "resource/UUniqueResource.h"
#endif

namespace platform {

// On POSIX a view holds a copy of a block's first bytes, up to this many:
// the monitor's block is 8,088 bytes.
inline constexpr std::size_t SharedBlockCopySize = 8088;

// A read-only view of a named shared block, released (view unmapped, handle
// or descriptor closed) when the object goes out of scope. On POSIX it is a
// copy taken when it is opened, read from the object rather than mapped, so
// a block without memory behind it (a full /dev/shm) cannot fault the reader.
class SharedBlockView {
 public:
  SharedBlockView() = default;
  ~SharedBlockView();
  SharedBlockView(const SharedBlockView&) = delete;
  SharedBlockView& operator=(const SharedBlockView&) = delete;

  // Opens the block `name` read-only and maps all of it (POSIX: copies up to
  // SharedBlockCopySize bytes of it, and holds nothing open). False when the
  // block does not exist, is empty or cannot be mapped or read; nothing is
  // held then.
  bool Open(const char* name);

  // The block's bytes; empty when nothing is open. The size is what may be
  // read safely: on Windows the size of the view, on POSIX that of the object
  // up to SharedBlockCopySize.
  std::span<const std::byte> Bytes() const {
#ifdef _WIN32
    return {base_, size_};
#else
    return {copy_, size_};
#endif
  }

 private:
  void Close();

  std::size_t size_ = 0;
#ifdef _WIN32
  // Open answers false and no system error, so the owners keep none (which
  // would cost the plug-in file a few hundred bytes).
  struct MappingPolicy : HandlePolicy {
    using Kept = KeptNothing;
  };
  struct ViewPolicy : platform::ViewPolicy {
    using Kept = KeptNothing;
  };
  const std::byte* base_ = nullptr;  // the view's, held by view_
  UniqueResource<MappingPolicy> mapping_;
  UniqueResource<ViewPolicy> view_;
#else
  std::byte copy_[SharedBlockCopySize];
#endif
};

// First character of the calling thread's locale decimal separator, or '.'
// when the locale gives none or one longer than a character.
char ReadDecimalSeparator();

// Copies `size` bytes to `destination` only when the whole destination range
// can be written; otherwise writes nothing and returns false.
bool GuardedCopy(void* destination, const void* source, std::size_t size);

}  // namespace platform
