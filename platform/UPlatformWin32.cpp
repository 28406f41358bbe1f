// Windows side of the platform seam.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/UPlatform.h"

namespace platform {

SharedBlockView::~SharedBlockView() = default;

void SharedBlockView::Close() {
  view_.reset();
  mapping_.reset();
  base_ = nullptr;
  size_ = 0;
}

bool SharedBlockView::Open(const char* name) {
  Close();
  mapping_.reset(OpenFileMappingA(FILE_MAP_READ, FALSE, name));
  if (!mapping_) return false;
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view_) {
    mapping_.reset();
    return false;
  }
  base_ = static_cast<const std::byte*>(view_.get());
  // The view's size is what may be read: a mapping smaller than the block
  // must not let the reader run past its last page.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view_.get(), &info, sizeof(info)) == sizeof(info) && info.State == MEM_COMMIT) {
    size_ = info.RegionSize;
  }
  return true;
}

char ReadDecimalSeparator() {
  char separator[2] = {};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, separator, 2) > 0 && separator[0] != '\0') {
    return separator[0];
  }
  return '.';
}

namespace {

constexpr DWORD Writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

}  // namespace

// GCC has no structured exception handling (__try/__except), and a vectored
// handler would be process-wide state in the host. So the whole range is
// checked before anything is written: every page must be committed and
// writable, not a guard page. A host that changes the protection of its own
// buffer while handing it to us is outside what we can defend against.
bool GuardedCopy(void* destination, const void* source, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(destination);
  const std::uintptr_t end = start + size;
  if (end < start) return false;
  std::uintptr_t address = start;
  while (address < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) != sizeof(info)) return false;
    if (info.State != MEM_COMMIT) return false;
    if ((info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 || (info.Protect & Writable) == 0) return false;
    const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= address) return false;
    address = regionEnd;
  }
  std::memcpy(destination, source, size);
  return true;
}

}  // namespace platform
