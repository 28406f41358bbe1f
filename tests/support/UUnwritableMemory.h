// Pages a host might hand over as a buffer that cannot be written.
#pragma once

#include <cstddef>

#include "resource/UUniqueResource.h"

namespace testing_support {

enum class PageState { Writable, ReadOnly, NoAccess, Guard, Reserved };

// Two adjacent pages: the first in `first`, the second in `second`.
class TwoPages {
 public:
  TwoPages(PageState first, PageState second) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    memory_.reset(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE, PAGE_NOACCESS));
    base_ = static_cast<char*>(memory_.get());
    Apply(base_, first);
    Apply(base_ + page_, second);
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    memory_.reset(
        {mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), 2 * page_});
    base_ = static_cast<char*>(memory_.get().base);
    Apply(base_, first);
    Apply(base_ + page_, second);
#endif
  }

  char* first() {
    return base_;
  }
  char* second() {
    return base_ + page_;
  }
  std::size_t page() const {
    return page_;
  }

 private:
  void Apply(char* at, PageState state) {
#ifdef _WIN32
    DWORD protect = PAGE_READWRITE;
    switch (state) {
      case PageState::Writable:
        protect = PAGE_READWRITE;
        break;
      case PageState::ReadOnly:
        protect = PAGE_READONLY;
        break;
      case PageState::NoAccess:
        protect = PAGE_NOACCESS;
        break;
      case PageState::Guard:
        protect = PAGE_READWRITE | PAGE_GUARD;
        break;
      case PageState::Reserved:
        return;
    }
    VirtualAlloc(at, page_, MEM_COMMIT, protect);
#else
    int prot = PROT_READ | PROT_WRITE;
    switch (state) {
      case PageState::Writable:
        prot = PROT_READ | PROT_WRITE;
        break;
      case PageState::ReadOnly:
        prot = PROT_READ;
        break;
      // POSIX has no guard pages or reserved-only memory: both behave like
      // an inaccessible page, and unmapped memory is the nearest to reserved.
      case PageState::NoAccess:
      case PageState::Guard:
        prot = PROT_NONE;
        break;
      case PageState::Reserved:
        munmap(at, page_);
        return;
    }
    mprotect(at, page_, prot);
#endif
  }

#ifdef _WIN32
  platform::UniqueVirtualMemory memory_;
#else
  platform::UniqueMapping memory_;
#endif
  char* base_ = nullptr;
  std::size_t page_ = 0;
};

}  // namespace testing_support
