// Builds the bytes of a sensor block and publishes them under the monitor's
// name for the life of the object: a real named file mapping on Windows, a
// real POSIX shared-memory object natively.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "sensors/UTypes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testing_support {

struct Record {
  std::uint8_t kind;
  std::string_view name;  // up to 12 bytes, written without a NUL when 12
  double current, low, high;
};

class BlockBytes {
 public:
  explicit BlockBytes(std::size_t size = sensors::BlockSize) : bytes_(size) {}

  BlockBytes& Set(std::size_t index, const Record& r) {
    std::byte* at = bytes_.data() + sensors::RecordOffset(index);
    at[0] = static_cast<std::byte>(r.kind);
    std::memset(at + 1, 0, sensors::NameFieldSize);
    std::memcpy(at + 1, r.name.data(), std::min(r.name.size(), sensors::NameFieldSize));
    std::memcpy(at + 16, &r.current, 8);
    std::memcpy(at + 24, &r.low, 8);
    std::memcpy(at + 32, &r.high, 8);
    return *this;
  }
  // Records laid out from index 0 on.
  BlockBytes& Fill(std::initializer_list<Record> records) {
    std::size_t i = 0;
    for (const Record& r : records) Set(i++, r);
    return *this;
  }

  std::vector<std::byte>& bytes() { return bytes_; }
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// The block under the monitor's name while the object lives. It holds the
// name only, no view of its own, so a test counting the process's views
// sees just the plug-in's.
class PublishedBlock {
 public:
  explicit PublishedBlock(const BlockBytes& block) : PublishedBlock(block, block.bytes().size()) {}

  // Publishes `size` bytes: the first of `block`, zeros past its end.
  PublishedBlock(const BlockBytes& block, std::size_t size) {
    const std::size_t n = std::min(block.bytes().size(), size);
#ifdef _WIN32
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                  sensors::SensorBlockName);
    if (mapping_ == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return;  // someone else's block: ok() stays false
    void* view = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) return;
    std::memcpy(view, block.bytes().data(), n);
    UnmapViewOfFile(view);
    ok_ = true;
#else
    // O_EXCL: never write into, or later remove, a block someone else owns.
    const int fd = shm_open(ObjectName(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;
    linked_ = true;
    ok_ = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
          pwrite(fd, block.bytes().data(), n, 0) == static_cast<ssize_t>(n);
    close(fd);
#endif
  }
  ~PublishedBlock() {
#ifdef _WIN32
    if (mapping_ != nullptr) CloseHandle(mapping_);
#else
    if (linked_) shm_unlink(ObjectName());
#endif
  }
  PublishedBlock(const PublishedBlock&) = delete;
  PublishedBlock& operator=(const PublishedBlock&) = delete;

  // False also when the name is already taken by another publisher.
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

}  // namespace testing_support
