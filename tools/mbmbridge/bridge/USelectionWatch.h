// The selection file of a running bridge: read at start, then looked at
// once a round, and applied from the next round whenever it changed and
// reads cleanly.
//
// A look is one call that tells the file's size and times (and on POSIX its
// inode and device, so that an editor's save by rename, which gives the
// name another file, is seen); only a changed look reads the file, with
// the same loader, limit and checks as at start. A file that loads keeps
// being the selection until another one does: one with a mistake, or a file
// that is gone, leaves the last good selection in place and is said once.
// A file whose bytes are those in effect (touched, or mended back) changes
// nothing; an emptied one waits a round, as a save in place empties the
// file first. An unchanged round allocates nothing; for a moment after a save
// the file is read each round, until its times can no longer hide a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/bridge/USelection.h"

namespace mbmbridge {

// A selection file has a line per chosen reading: anything this long is not one.
constexpr std::size_t MaxSelectionBytes = std::size_t{1} << 20;

// The selection file at `path` (empty: an empty selection). A failure's
// exit code is tools::ExitBadSelection, said as "mbmbridge: " and its
// Text(), "FILE:LINE: message" where it has a line.
tools::Result<Selection> LoadSelectionFile(const std::string& path);

// The selection file against the readings of `round`: the warnings, with
// the file's name, or the failure of a line that takes a reading of another
// kind. A round of an absent source, or no file, checks nothing.
tools::Result<std::vector<tools::Failure>> CheckSelectionFile(const Selection& selection,
                                                              const SourceRound& round);

// What a look at a file tells of it: enough to see that it changed.
struct FileStamp {
  bool there = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the last write, in the system's units
  std::int64_t changed = 0;   // POSIX: the last change of its inode; Windows: its creation
  std::uint64_t device = 0;   // POSIX: which file the name is; Windows: 0
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// A path as the system's look at a file takes it, made once.
#ifdef _WIN32
using SystemPath = std::wstring;
#else
using SystemPath = std::string;
#endif
SystemPath SystemPathOf(const std::string& path);

// One look at the file (USelectionWatchPosix.cpp, USelectionWatchWin32.cpp);
// `there` is false when the name holds no file that can be looked at.
FileStamp LookAtFile(const SystemPath& path);

// Whether the file's last write is so recent (under two seconds before now)
// that another write may yet come with the same times: a file system keeps
// them in ticks of a few milliseconds, so a second save of the same size
// within a tick looks the same.
bool JustWritten(const FileStamp& stamp);

class SelectionWatch {
 public:
  explicit SelectionWatch(std::string path);

  const std::string& Path() const { return path_; }

  // The file at start, as LoadSelectionFile (no path: an empty selection);
  // its look and bytes are the ones later rounds are held to.
  tools::Result<Selection> Load();

  // Once a round, with the latest round of the sources for the checks that
  // need readings. True when the file changed and loads and checks cleanly:
  // `selection` is then the file's new one (its `warn` kept), and the
  // caller starts the slots afresh (StartSlotsAfresh, USlotTable.h). `news` gets what to
  // say, a line each: "selection FILE applied" and the new file's warnings;
  // a mistake with "; the last good selection stays", once until the file
  // says another or is applied; a file gone for two rounds in a row, once
  // (an editor may remove the file a moment while it saves). A file back
  // with the bytes in effect after either is said applied too.
  bool Poll(Selection& selection, const SourceRound& round, std::string& news);

 private:
  bool PollFile(Selection& selection, const SourceRound& round, std::string& news);

  std::string path_;
  SystemPath systemPath_;
  FileStamp stamp_;           // the look whose bytes were read last
  bool recheck_ = false;      // that look was JustWritten: the file is read again
  std::string applied_;       // the bytes of the selection in effect
  std::string keptSaid_;      // what was said last of a file not applied (a mistake, gone); empty: none
  int goneRounds_ = 0;        // rounds in a row the file was not there, up to 2
  bool emptiedOnce_ = false;  // the file was read empty once, in place of a selection
};

}  // namespace mbmbridge
