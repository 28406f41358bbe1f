// The named sensor block the tools publish: created under the monitor's
// well-known name, mapped read-write, and removed when its owner goes.
// UPublishedBlockPosix.cpp and UPublishedBlockWin32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/UFailure.h"
#include "resource/UUniqueResource.h"

namespace tools {

// The sensor block, created under its well-known name and mapped read-write.
// Destroying it unmaps the view and closes the handle; on POSIX it also
// removes the name, so no object outlives the publisher.
class PublishedBlock {
 public:
  PublishedBlock() = default;
  ~PublishedBlock();
  PublishedBlock(const PublishedBlock&) = delete;
  PublishedBlock& operator=(const PublishedBlock&) = delete;

  // Creates the block of `size` bytes filled with `image` (as FillBlock
  // fills it). On POSIX the block is complete before its name appears, and
  // the publisher holds a lock on it while it runs. Fails when a block of
  // that name exists already, unless its owner is gone: a block left by a
  // killed publisher of ours is replaced, and `replace` asks to replace one
  // of another program's as well, but never one whose owner still holds it
  // (on Windows a named mapping vanishes with its last holder, so nothing can
  // be stale). A publisher that replaces a killed one's block removes that
  // one's slot map too (POSIX), when its lock is free. A failure's exit code
  // is ExitBlockExists or ExitBlockFailed.
  Status Create(std::size_t size, std::span<const std::byte> image, bool replace);
  // The same for another object of the family under `name` (the bridge's
  // slot map), made, locked, marked and removed as the block is.
  Status Create(const std::string& name, std::size_t size, std::span<const std::byte> image, bool replace);

  std::span<std::byte> Bytes() const;

  // True when the last Create failed for want of memory for the block (a
  // full /dev/shm), a state that can pass.
  bool NoSpace() const { return noSpace_; }

  // Removes the block's name now, while the view stays mapped, if the name is
  // still this block's (POSIX; nothing to do on Windows). Safe to call more
  // than once.
  void Unlink();

 private:
  bool noSpace_ = false;
#ifdef _WIN32
  platform::UniqueHandle mark_;  // the publisher's mark, held as long as the mapping
  platform::UniqueHandle mapping_;
  platform::UniqueView view_;  // released first
  std::size_t size_ = 0;
#else
  platform::UniqueFd fd_;
  platform::UniqueMapping view_;  // released before the descriptor
  bool linked_ = false;
  std::string path_;
#endif
};

// A named object of the family (`name`: the bridge's slot map), mapped
// read-only for as long as the view lives.
class PublishedView {
 public:
  PublishedView() = default;
  PublishedView(const PublishedView&) = delete;
  PublishedView& operator=(const PublishedView&) = delete;

  // False when there is no such object (or it cannot be mapped).
  bool Open(const std::string& name);
  std::span<const std::byte> Bytes() const;

 private:
#ifdef _WIN32
  platform::UniqueHandle mapping_;
  platform::UniqueView view_;  // released first
#else
  platform::UniqueFd fd_;
  platform::UniqueMapping view_;  // released before the descriptor
#endif
  std::size_t size_ = 0;
};

// A process as another process can tell it from a later one given the same
// id: its id and when it started (POSIX: the start in clock ticks since boot
// from /proc; Windows: its creation time). `started` is 0 where it cannot be
// known.
struct ProcessStamp {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;
};
ProcessStamp OwnProcess();
// True while the process `stamp` names runs: false for one that has ended
// (POSIX: a zombie too), for a later one of the same id, and where its start
// cannot be known.
bool ProcessRuns(const ProcessStamp& stamp);

// Copies bytes from `offset` of the named object of the family `name` into
// `bytes`; false when there is no such object or it holds fewer. POSIX reads
// them (never through a mapping: a page of a full /dev/shm that has no memory
// behind it would end the reader), Windows through a view.
bool CopyFromNamed(const std::string& name, std::size_t offset, std::span<std::byte> bytes);

#ifdef _WIN32
// True while a publisher of this program family (mbmpublish, mbmbridge) has
// the block created: each holds a named mark beside it. A block with no mark
// is a withdrawn one that a reader still has open (a mapping lives as long as
// any handle to it), or a monitor's of its own.
bool BlockHasPublisher();
#endif

}  // namespace tools
