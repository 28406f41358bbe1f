// Builds the bytes of a sensor block and publishes them under the monitor's
// name for the life of the object: a real named file mapping on Windows, a
// real POSIX shared-memory object natively.
#pragma once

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

class PublishedBlock {
 public:
  explicit PublishedBlock(const BlockBytes& block) : size_(block.bytes().size()) {
#ifdef _WIN32
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size_),
                                  sensors::SensorBlockName);
    if (mapping_ == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return;  // someone else's block: ok() stays false
    view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0);
#else
    // O_EXCL: never write into, or later remove, a block someone else owns.
    fd_ = shm_open(ObjectName(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size_)) != 0) return;
    void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    view_ = view == MAP_FAILED ? nullptr : view;
#endif
    if (view_ != nullptr) std::memcpy(view_, block.bytes().data(), size_);
  }
  ~PublishedBlock() {
#ifdef _WIN32
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
#else
    if (view_ != nullptr) munmap(view_, size_);
    if (fd_ >= 0) {
      close(fd_);
      shm_unlink(ObjectName());
    }
#endif
  }
  PublishedBlock(const PublishedBlock&) = delete;
  PublishedBlock& operator=(const PublishedBlock&) = delete;

  bool ok() const {
    return view_ != nullptr;
  }
  std::byte* data() {
    return static_cast<std::byte*>(view_);
  }

 private:
#ifndef _WIN32
  static const char* ObjectName() {
    return "/$M$B$M$5$S$D$";
  }
  int fd_ = -1;
#else
  HANDLE mapping_ = nullptr;
#endif
  void* view_ = nullptr;
  std::size_t size_;
};

}  // namespace testing_support
