#include "mbmbridge/bridge/URunningSlots.h"

#include "platform/UOwnedSlotMap.h"

namespace mbmbridge {
namespace {

bool SameReading(const tools::SlotMapEntry& entry, const SourceReading& reading) {
  if (!entry.keyCut) return entry.key == reading.key;
  // A key too long for the map is told by its start and what the reading is
  // (the texts cut as the map cuts them).
  return reading.key.starts_with(entry.key) && entry.source == reading.source &&
         reading.device.starts_with(entry.device) && reading.label.starts_with(entry.label);
}

}  // namespace

RunningSlots ReadRunningSlots(tools::SlotMapContents& contents) {
  switch (tools::ReadOwnedSlotMap(contents)) {
    case tools::OwnedSlotMap::Read:
      return RunningSlots::Read;
    case tools::OwnedSlotMap::Unreadable:
      return RunningSlots::Unreadable;
    case tools::OwnedSlotMap::None:
      break;
  }
  return RunningSlots::None;
}

void UseRunningSlots(const tools::SlotMapContents& contents, const std::vector<SourceReading>& readings,
                     std::vector<Placement>& placements) {
  for (std::size_t i = 0; i < placements.size() && i < readings.size(); ++i) {
    Placement& placement = placements[i];
    if (!placement.chosen) continue;
    placement.slot = 0;
    for (const tools::SlotMapEntry& entry : contents.entries) {
      if (!entry.filled || entry.key.empty() || !SameReading(entry, readings[i])) continue;
      placement.kind = static_cast<sensors::SensorKind>(entry.kind);
      placement.slot = entry.slot;
      placement.name = entry.name;
      break;
    }
  }
}

std::string RunningSlotsLine(const tools::SlotMapContents& contents) {
  return "# slots of the running bridge (pid " + std::to_string(contents.pid) +
         "): " + (contents.published ? "what the plug-in shows now" : "none, its block is withdrawn") + "\n";
}

}  // namespace mbmbridge
