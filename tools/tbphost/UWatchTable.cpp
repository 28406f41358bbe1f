/*
 * Reads a single watch round through the caller's macro call, then picks the output: a formatted
 * table, or one line of text when the round has no block.
 */
#include "tbphost/UWatchTable.h"

#include "platform/UOwnedSlotMap.h"

namespace tbphost {

std::string NoBlockSaying() {
  if (const std::uint32_t bridge = tools::BridgeWithoutBlock(); bridge != 0) {
    return "no sensor block: mbmbridge (pid " + std::to_string(bridge) +
           ") runs, but none of its sources is there (mbmbridge --list tells why)";
  }
  return NoBlockLine;
}

std::string WatchTable(const MacroCall& call) {
  const WatchRound round = ReadWatchRound(call);
  if (!RoundHasNoBlock(round)) return FormatWatchTable(round, WatchSlotSources());
  return NoBlockSaying() + "\n";
}

}  // namespace tbphost
