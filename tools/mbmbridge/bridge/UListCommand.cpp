#include "mbmbridge/bridge/UListCommand.h"

#include <cstdio>
#include <string>

#include "common/UExitCodes.h"
#include "mbmbridge/bridge/UListing.h"
#include "mbmbridge/bridge/URunningSlots.h"
#include "mbmbridge/bridge/USlotCounts.h"
#include "mbmbridge/bridge/USlotTable.h"

namespace mbmbridge {
namespace {

// The running bridge's sources in place of `sources`, when it can be told
// which they are and they open here; else `sources` stay, and stderr says so.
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

int ListCommand(const SourceChoices& given, std::vector<Source>& sources, const Selection& selection,
                const SelectionCheck& check) {
  const RunningBridge running = FindRunningBridge(given, !selection.file.empty());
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
  SourceRound round;
  ReadSources(sources, round);
  const bool several = round.parts.size() > 1;
  if (!round.present) {
    std::fprintf(stderr, "mbmbridge: %s: %s\n", several ? "no source there" : "source not there",
                 round.why.c_str());
    return tools::ExitNoSource;
  }
  const auto checked = check(round);
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.failure().Text().c_str());
    return checked.failure().exitCode;
  }
  SlotTable table;
  auto placements = PlaceReadings(table, selection, round.readings);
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
  const std::string text = RunningBridgeLine(running, selection.file) + ListingSources(round, placements) +
                           ListingUnplaced(unplaced, running.asIs) + ListingWarnings(*checked) +
                           ListingText(round.readings, placements, several, reasons) + unread;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return tools::ExitOk;
}

}  // namespace mbmbridge
