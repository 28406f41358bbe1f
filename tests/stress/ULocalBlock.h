// A sensor block published by the test process itself: a real named file
// mapping on Windows, a real POSIX shared-memory object natively, under the
// monitor's name. The plug-in only ever opens the block by that name, so it
// cannot tell this from another process's block; publishing it in-process
// lets a test take the block away and bring it back between phases without
// starting processes (slow under Wine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace stress {

inline constexpr char BlockName[] = "$M$B$M$5$S$D$";
inline constexpr std::size_t BlockBytes = 8088;

// Writes record `index` of a block image: kind code, name (at most 12 bytes),
// current, low and high value.
inline void SetRecord(std::vector<std::byte>& image, std::size_t index, std::uint8_t kind,
                      std::string_view name, double current, double low, double high) {
  std::byte* record = image.data() + 88 + 80 * index;
  record[0] = static_cast<std::byte>(kind);
  std::memset(record + 1, 0, 12);
  std::memcpy(record + 1, name.data(), name.size() < 12 ? name.size() : 12);
  std::memcpy(record + 16, &current, 8);
  std::memcpy(record + 24, &low, 8);
  std::memcpy(record + 32, &high, 8);
}

class LocalBlock {
 public:
  // Publishes the first `size` bytes of `image` (zeros past its end).
  LocalBlock(const std::vector<std::byte>& image, std::size_t size) {
#ifdef _WIN32
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                  BlockName);
    if (mapping_ == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mapping_);
      mapping_ = nullptr;
      return;
    }
    void* view = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) {
      CloseHandle(mapping_);
      mapping_ = nullptr;
      return;
    }
    std::memcpy(view, image.data(), image.size() < size ? image.size() : size);
    UnmapViewOfFile(view);
    ok_ = true;
#else
    const int fd = shm_open(ObjectName(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;
    linked_ = true;
    const std::size_t n = image.size() < size ? image.size() : size;
    ok_ = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
          pwrite(fd, image.data(), n, 0) == static_cast<ssize_t>(n);
    close(fd);
#endif
  }
  ~LocalBlock() {
#ifdef _WIN32
    if (mapping_ != nullptr) CloseHandle(mapping_);
#else
    if (linked_) shm_unlink(ObjectName());
#endif
  }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;

  // False when the block could not be made, or one of that name exists
  // already (another publisher running).
  bool ok() const {
    return ok_;
  }

 private:
  bool ok_ = false;
#ifdef _WIN32
  HANDLE mapping_ = nullptr;
#else
  static const char* ObjectName() {
    return "/$M$B$M$5$S$D$";
  }
  bool linked_ = false;
#endif
};

}  // namespace stress
