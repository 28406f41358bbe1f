#include "mbmbridge/bridge/USelectionWatch.h"

#include <exception>
#include <utility>

#include "common/UExitCodes.h"
#include "common/UReadFile.h"

namespace mbmbridge {
namespace {

using tools::ExitBadSelection;

tools::Failure InFile(const std::string& path, std::string message) {
  tools::Failure failure = tools::Failure::WithCode(ExitBadSelection, std::move(message));
  failure.file = path;
  return failure;
}

// The file's bytes, within the size limit.
tools::Result<std::string> ReadSelectionBytes(const std::string& path) {
  auto read = tools::ReadSmallFile(path, MaxSelectionBytes);
  if (read) return read;
  const std::error_code error = read.failure().error;
  if (error == tools::ReadFileError::NotRegular) return InFile(path, "not a regular file");
  if (error == tools::ReadFileError::TooLarge) return InFile(path, "too large (over 1 MiB)");
  return tools::Failure::WithCode(ExitBadSelection, "cannot read " + path + ": " + read.failure().message);
}

// The selection the bytes of the file at `path` hold.
tools::Result<Selection> SelectionOfBytes(const std::string& path, std::string bytes) {
  auto text = SelectionFileText(std::move(bytes));
  if (!text) {
    text.failure().file = path;
    text.failure().exitCode = ExitBadSelection;
    return std::move(text.failure());
  }
  auto parsed = ParseSelection(*text);
  if (!parsed) {
    parsed.failure().file = path;
    parsed.failure().exitCode = ExitBadSelection;
  } else {
    parsed->file = path;
  }
  return parsed;
}

}  // namespace

tools::Result<Selection> LoadSelectionFile(const std::string& path) {
  if (path.empty()) return Selection{};
  auto bytes = ReadSelectionBytes(path);
  if (!bytes) return std::move(bytes.failure());
  return SelectionOfBytes(path, std::move(*bytes));
}

tools::Result<std::vector<tools::Failure>> CheckSelectionFile(const Selection& selection,
                                                              const SourceRound& round) {
  if (selection.file.empty() || !round.present) return std::vector<tools::Failure>{};
  auto checked = CheckSelection(selection, round.readings, round.parts.size() > 1);
  if (!checked) {
    checked.failure().file = selection.file;
    checked.failure().exitCode = ExitBadSelection;
    return checked;
  }
  for (tools::Failure& warning : *checked) warning.file = selection.file;
  return checked;
}

SelectionWatch::SelectionWatch(std::string path) : path_(std::move(path)), systemPath_(SystemPathOf(path_)) {}

tools::Result<Selection> SelectionWatch::Load() {
  if (path_.empty()) return Selection{};
  // Looked at before the read: a change while it reads is seen next round.
  stamp_ = LookAtFile(systemPath_);
  recheck_ = JustWritten(stamp_);
  auto bytes = ReadSelectionBytes(path_);
  if (!bytes) return std::move(bytes.failure());
  applied_ = *bytes;
  return SelectionOfBytes(path_, std::move(*bytes));
}

bool SelectionWatch::Poll(Selection& selection, const SourceRound& round, std::string& news) {
  // A reload never ends the bridge: with no memory for the file, the last
  // selection stays and the file is read again next round.
  try {
    return PollFile(selection, round, news);
  } catch (const std::exception&) {
    stamp_ = FileStamp{};
    news.clear();
    return false;
  }
}

bool SelectionWatch::PollFile(Selection& selection, const SourceRound& round, std::string& news) {
  news.clear();
  const FileStamp now = LookAtFile(systemPath_);
  if (!now.there) {
    if (stamp_.there) {
      stamp_ = now;
      goneRounds_ = 0;
    }
    if (goneRounds_ < 2 && ++goneRounds_ == 2) {
      news = "selection " + path_ + " is gone; the last selection stays";
      keptSaid_ = news;
    }
    return false;
  }
  goneRounds_ = 0;
  if (now == stamp_ && !recheck_) return false;
  auto bytes = ReadSelectionBytes(path_);
  // A file still being written reads as a part of it: its next look differs
  // again, and the file is read then.
  if (LookAtFile(systemPath_) != now) return false;
  // A save in place empties the file before it writes it: an empty file
  // in place of a selection is taken when the next round still finds it so.
  const bool emptied = bytes && bytes->empty() && !applied_.empty();
  if (emptied && !emptiedOnce_) {
    emptiedOnce_ = true;
    return false;
  }
  emptiedOnce_ = false;
  stamp_ = now;
  recheck_ = JustWritten(now);
  auto mistake = [&](const tools::Failure& failure) {
    std::string text = failure.Text() + "; the last good selection stays";
    if (text != keptSaid_) news = text;
    keptSaid_ = std::move(text);
    return false;
  };
  if (!bytes) return mistake(bytes.failure());
  if (*bytes == applied_) {
    // Back to the selection in effect: nothing to apply, but a mistake or
    // an absence said is over.
    if (!keptSaid_.empty()) news = "selection " + path_ + " applied";
    keptSaid_.clear();
    return false;
  }
  auto loaded = SelectionOfBytes(path_, *bytes);
  if (!loaded) return mistake(loaded.failure());
  const auto checked = CheckSelectionFile(*loaded, round);
  if (!checked) return mistake(checked.failure());
  news = "selection " + path_ + " applied";
  for (const tools::Failure& warning : *checked) {
    news += '\n';
    news += warning.Text();
  }
  keptSaid_.clear();
  applied_ = std::move(*bytes);
  loaded->warn = std::move(selection.warn);
  selection = std::move(*loaded);
  return true;
}

}  // namespace mbmbridge
