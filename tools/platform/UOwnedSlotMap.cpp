#include "platform/UOwnedSlotMap.h"

#include <array>

#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace tools {

OwnedSlotMap ReadOwnedSlotMap(SlotMapContents& contents) {
  std::array<std::byte, PublisherStampSize> bytes{};
  PublisherStamp stamp;
  if (!CopyFromNamed(sensors::SensorBlockName, PublisherStampOffset, bytes) ||
      !DecodePublisherStamp(bytes, stamp) || !stamp.slotMap) {
    return OwnedSlotMap::None;
  }
  PublishedView view;
  if (!view.Open(SlotMapName)) return OwnedSlotMap::None;
  SlotMapContents read;
  if (ReadSlotMap(view.Bytes(), read) != SlotMapRead::Ok) return OwnedSlotMap::Unreadable;
  // The map the stamp speaks of is the one its publisher made: a map of
  // another owner under the name is not it, whatever it holds.
  if (read.pid != stamp.pid || read.started != stamp.started || !ProcessRuns({stamp.pid, stamp.started})) {
    return OwnedSlotMap::None;
  }
  contents = std::move(read);
  return OwnedSlotMap::Read;
}

std::uint32_t BridgeWithoutBlock() {
  PublishedView view;
  if (!view.Open(SlotMapName)) return 0;
  SlotMapContents read;
  if (ReadSlotMap(view.Bytes(), read) != SlotMapRead::Ok || read.published || read.pid == 0) return 0;
  return ProcessRuns({read.pid, read.started}) ? read.pid : 0;
}

}  // namespace tools
