// The thin seam between the plug-in's logic and the operating system: the
// monitor's named block, the locale's decimal separator and a copy into a
// buffer that may not be writable. UPlatformWin32.cpp is the Windows side,
// UPlatformPosix.cpp the POSIX side used by the native build.
#pragma once

#include <cstddef>
#include <span>

namespace platform {

// A read-only view of a named shared block, released (view unmapped, handle
// or descriptor closed) when the object goes out of scope.
class SharedBlockView {
 public:
  SharedBlockView() = default;
  ~SharedBlockView();
  SharedBlockView(const SharedBlockView&) = delete;
  SharedBlockView& operator=(const SharedBlockView&) = delete;

  // Opens the block `name` read-only and maps all of it. False when the block
  // does not exist or cannot be mapped; nothing is held then.
  bool Open(const char* name);

  // The mapped bytes; empty when nothing is open. The size is what may be
  // read safely: on Windows the size of the view, on POSIX that of the object.
  std::span<const std::byte> Bytes() const { return {base_, size_}; }

 private:
  void Close();

  const std::byte* base_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  void* mapping_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// First character of the calling thread's locale decimal separator, or '.'
// when the locale gives none or one longer than a character.
char ReadDecimalSeparator();

// Copies `size` bytes to `destination` only when the whole destination range
// can be written; otherwise writes nothing and returns false.
bool GuardedCopy(void* destination, const void* source, std::size_t size);

}  // namespace platform
