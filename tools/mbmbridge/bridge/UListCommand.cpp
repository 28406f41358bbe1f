#include "mbmbridge/bridge/UListCommand.h"

#include <cstdio>

#include "mbmbridge/bridge/UListing.h"
#include "mbmbridge/bridge/USlotCounts.h"

namespace mbmbridge {
namespace {

// The running bridge's sources in place of `sources`, when they open here;
// else `sources` stay, and stderr says so.
void UseItsSources(const RunningBridge& running, std::vector<Source>& sources) {
  std::string why;
  if (auto choices = ChoicesOfWords(running.map.words); !choices) {
    why = choices.failure().message;
  } else if (auto opened = OpenSources(*choices); !opened) {
    why = opened.failure().message;
  } else {
    sources = std::move(*opened);
    return;
  }
  std::fprintf(stderr,
               "mbmbridge: the running bridge's sources cannot be read here (%s); listing this command's\n",
               why.c_str());
}

}  // namespace

RunningBridge ListBesideBridge(const SourceChoices& given, std::vector<Source>& sources,
                               const Selection& selection) {
  RunningBridge running = FindRunningBridge(given, !selection.file.empty());
  if (running.found == RunningSlots::Unreadable) {
    std::fputs(
        "mbmbridge: the running bridge's slot map cannot be read; slots as a new bridge would choose\n",
        stderr);
  } else if (running.found == RunningSlots::Read && running.map.wordsCut) {
    std::fputs(
        "mbmbridge: the running bridge's slot map does not say its sources (too long); listing this "
        "command's\n",
        stderr);
  }
  if (running.itsSources) UseItsSources(running, sources);
  return running;
}

std::string ListingBeside(const RunningBridge& running, const Selection& selection, const SourceRound& round,
                          std::vector<Placement>& placements, const std::vector<tools::Failure>& warnings) {
  const bool several = round.parts.size() > 1;
  std::vector<NoSlot> reasons;
  std::string unread;
  UnplacedCounts unplaced{};
  if (running.asIs) {
    unread = UseRunningSlots(running, round.readings, placements, reasons, several);
    unplaced = RunningUnplaced(running);
  } else {
    reasons = NoSlotReasons(selection, round.readings, placements);
    unplaced = CountUnplaced(selection, round.readings, placements);
  }
  return RunningBridgeLine(running, selection.file) + ListingSources(round, placements) +
         ListingUnplaced(unplaced, running.asIs) + ListingWarnings(warnings) +
         ListingText(round.readings, placements, several, reasons) + unread;
}

}  // namespace mbmbridge
