#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/UBlockWriter.h"
#include "common/UExitCodes.h"
#include "common/USystemMessage.h"
#include "platform/UObjectSecurity.h"
#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace tools {

PublishedBlock::~PublishedBlock() = default;

std::span<std::byte> PublishedBlock::Bytes() const {
  return {static_cast<std::byte*>(view_.get()), view_ ? size_ : 0};
}

void PublishedBlock::Unlink() {}

namespace {

// Named after the object, in the same namespace.
std::string MarkName(const std::string& object) {
  return object + ".publisher";
}

// A reader copies the block in far less than this; a block with no mark that
// is still there after it has a publisher of its own.
constexpr int UnmarkedGraceMs = 250;
constexpr int UnmarkedPollMs = 5;

}  // namespace

bool BlockHasPublisher() {
  return static_cast<bool>(
      platform::UniqueHandle(OpenEventA(SYNCHRONIZE, FALSE, MarkName(sensors::SensorBlockName).c_str())));
}

Status PublishedBlock::Create(std::size_t size, std::span<const std::byte> image, bool replace) {
  return Create(sensors::SensorBlockName, size, image, replace);
}

Status PublishedBlock::Create(const std::string& name, std::size_t size, std::span<const std::byte> image,
                              bool /*replace*/) {
  noSpace_ = false;
  const std::string exists =
      std::string("a sensor block ") + name + " exists already (another publisher or monitor running?)";
  // The mark first: one that is there already is another publisher's.
  platform::UniqueHandle mark(CreateEventA(OwnUserOnly(), TRUE, FALSE, MarkName(name).c_str()));
  if (mark && GetLastError() == ERROR_ALREADY_EXISTS) return Failure::WithCode(ExitBlockExists, exists);
  mark_ = std::move(mark);  // without one the block is made all the same, only unmarked
  const auto high = static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32);
  const auto low = static_cast<DWORD>(size & 0xFFFFFFFFu);
  // A block of the name but with no mark is a withdrawn one that a reader
  // still has open (the mapping lives as long as any handle to it), ours or
  // that of a publisher that has just ended: it goes as soon as the reader
  // has its copy. Only one that stays is taken for another publisher's.
  platform::UniqueHandle mapping;
  for (int waited = 0;; waited += UnmarkedPollMs) {
    // Readable by this user's hosts whether this process runs elevated or not.
    mapping.reset(
        CreateFileMappingA(INVALID_HANDLE_VALUE, OwnUserOnly(), PAGE_READWRITE, high, low, name.c_str()));
    if (!mapping) {
      return Failure::WithCode(ExitBlockFailed, std::string("cannot create the sensor block ") + name + ": " +
                                                    SystemMessage(GetLastError()));
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    mapping.reset();
    if (waited >= UnmarkedGraceMs) return Failure::WithCode(ExitBlockExists, exists);
    Sleep(UnmarkedPollMs);
  }
  mapping_ = std::move(mapping);
  // The name is visible from here on, every byte zero until the copy: the
  // image is built beforehand, so the view and one copy follow at once.
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, size));
  if (!view_) {
    return Failure::WithCode(ExitBlockFailed, std::string("cannot map the sensor block ") + name + ": " +
                                                  SystemMessage(GetLastError()));
  }
  size_ = size;
  FillBlock(Bytes(), image);
  return Done{};
}

bool PublishedView::Open(const std::string& name) {
  view_.reset();
  mapping_.reset(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
  if (!mapping_) return false;
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
  MEMORY_BASIC_INFORMATION info{};
  if (!view_ || VirtualQuery(view_.get(), &info, sizeof info) == 0) return false;
  size_ = info.RegionSize;  // the mapping's size rounded up to whole pages
  return true;
}

std::span<const std::byte> PublishedView::Bytes() const {
  return {static_cast<const std::byte*>(view_.get()), view_ ? size_ : 0};
}

namespace {

std::uint64_t CreationTime(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

}  // namespace

ProcessStamp OwnProcess() {
  return {static_cast<std::uint32_t>(GetCurrentProcessId()), CreationTime(GetCurrentProcess())};
}

bool ProcessRuns(const ProcessStamp& stamp) {
  if (stamp.pid == 0 || stamp.started == 0) return false;
  const platform::UniqueHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(stamp.pid)));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT &&
         CreationTime(process.get()) == stamp.started;
}

bool CopyFromNamed(const std::string& name, std::size_t offset, std::span<std::byte> bytes) {
  PublishedView view;
  if (!view.Open(name)) return false;
  const std::span<const std::byte> object = view.Bytes();
  if (object.size() < offset || object.size() - offset < bytes.size()) return false;
  std::memcpy(bytes.data(), object.data() + offset, bytes.size());
  return true;
}

}  // namespace tools
