// The slot map's layout and seqlock: what the bridge writes is what a reader
// gets back (texts cut to their fields), a copy taken while the writer is at
// work is never taken for a map, and a map of another layout is refused.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/USlotMap.h"

namespace {

using tools::SlotMapContents;
using tools::SlotMapRead;

SlotMapContents Contents(const std::string& label) {
  SlotMapContents contents;
  contents.pid = 4242;
  contents.started = 0x0123456789ABCDEFu;
  contents.published = true;
  for (std::size_t i = 0; i < tools::SlotMapEntries; ++i) {
    contents.entries[i].kind = static_cast<std::uint8_t>(i / 10 + 1);
    contents.entries[i].slot = static_cast<std::uint8_t>(i % 10 + 1);
  }
  tools::SlotMapEntry& entry = contents.entries[2];  // T 3
  entry.filled = true;
  entry.source = "lhm";
  entry.device = "Nuvoton NCT6798D";
  entry.label = label;
  entry.name = "CPU Core";
  entry.key = "lhm:/lpc/nct6798d/temperature/0";
  contents.unplaced = {1, 0, 2, 65535};
  contents.words = {"--source=lhm=http://pc:8085/", "--every=1000"};
  return contents;
}

// A view's alignment, as the mapping gives it.
struct MapBuffer {
  alignas(8) std::byte bytes[tools::SlotMapSize];
  std::span<std::byte> Span() { return bytes; }
};

TEST(SlotMap, WhatIsWrittenIsReadBackWithLongTextsCut) {
  MapBuffer map{};
  SlotMapContents contents = Contents("CPU Core");
  contents.entries[39].key = std::string(1, 'k');  // C 10, held but not shown now
  // é across the field's end
  const std::string cutDevice = "ddddddddddddddddddddddddddddddddddddddddddddddd";  // 47 bytes
  contents.entries[39].device = cutDevice + "\xC3\xA9";
  contents.entries[39].label = std::string(48, 'l');  // fills its field, no NUL
  contents.entries[39].source = "hwinfo_registry";
  tools::WriteSlotMap(map.Span(), contents);
  contents.entries[39].device = cutDevice;

  SlotMapContents read;
  ASSERT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Ok);
  EXPECT_EQ(read, contents);

  // A key longer than its field is kept as its start, marked as cut.
  contents.entries[2].key = std::string(100, 'x');
  tools::WriteSlotMap(map.Span(), contents);
  ASSERT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Ok);
  EXPECT_EQ(read.entries[2].key, std::string(tools::SlotMapKeyBytes, 'x'));
  EXPECT_TRUE(read.entries[2].keyCut);
  EXPECT_FALSE(read.entries[1].keyCut);

  // The reading's own unit, where an any-kind line put it in another kind's
  // slot; a unit the map has no code for reads back as "?".
  const std::pair<std::size_t, std::string> units[] = {
      {13, "W"}, {32, "%"}, {24, "C"}, {25, "GB"}};  // V 4, C 3, F 5 (a temperature), F 6
  for (const auto& [entry, unit] : units) contents.entries[entry].unit = unit;
  tools::WriteSlotMap(map.Span(), contents);
  ASSERT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Ok);
  EXPECT_EQ(read.entries[13].unit, "W");
  EXPECT_EQ(read.entries[32].unit, "%");
  EXPECT_EQ(read.entries[24].unit, "C");
  EXPECT_EQ(read.entries[25].unit, "?");
  EXPECT_EQ(read.entries[2].unit, "");
}

TEST(SlotMap, ATornOrForeignMapIsNotTaken) {
  struct Case {
    const char* what;
    std::size_t offset;  // of the 4-byte field spoilt
    std::uint32_t value;
    SlotMapRead expected;
  };
  const Case cases[] = {
      {"odd sequence: a writer at work (or one that ended there)", 16, 7, SlotMapRead::Torn},
      {"the version before (no owner's start)", 8, 1, SlotMapRead::Malformed},
      {"another size", 12, 4096, SlotMapRead::Malformed},
      {"another entry size", 28, 320, SlotMapRead::Malformed},
      {"bad magic", 0, 0, SlotMapRead::Malformed},
      {"an entry out of its place", tools::SlotMapHeaderSize, 0x0202, SlotMapRead::Malformed},
  };
  for (const Case& c : cases) {
    MapBuffer map{};
    tools::WriteSlotMap(map.Span(), Contents("CPU Core"));
    std::memcpy(map.bytes + c.offset, &c.value, sizeof c.value);
    SlotMapContents read;
    read.pid = 1;
    EXPECT_EQ(tools::ReadSlotMap(map.Span(), read), c.expected) << c.what;
    EXPECT_EQ(read.pid, 1u) << c.what << ": the contents were changed";
  }
  MapBuffer map{};
  tools::WriteSlotMap(map.Span(), Contents("CPU Core"));
  SlotMapContents read;
  EXPECT_EQ(tools::ReadSlotMap(map.Span().first(tools::SlotMapSize - 4), read), SlotMapRead::Malformed);
  // A last word that runs past the end of its field.
  std::memset(map.bytes + tools::SlotMapSize - tools::SlotMapWordsBytes, 'w', tools::SlotMapWordsBytes);
  EXPECT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Malformed);
}

// The stamp in the bridge's block: read back as written, its slot-map flag
// set in place; bytes that are not a stamp (a block of mbmpublish or of a
// monitor has zeros there) are none.
TEST(SlotMap, ThePublishersStampIsReadBackAndItsFlagSetInPlace) {
  alignas(8) std::byte block[tools::PublisherStampOffset + tools::PublisherStampSize] = {};
  const auto stampBytes = [&] {
    return std::span<std::byte, tools::PublisherStampSize>(block + tools::PublisherStampOffset,
                                                           tools::PublisherStampSize);
  };
  tools::PublisherStamp read;
  EXPECT_FALSE(tools::DecodePublisherStamp(stampBytes(), read)) << "zeros";

  const tools::PublisherStamp written{4242, 0x0123456789ABCDEFu, false};
  tools::EncodePublisherStamp(written, stampBytes());
  ASSERT_TRUE(tools::DecodePublisherStamp(stampBytes(), read));
  EXPECT_EQ(read, written);
  tools::MarkSlotMapMade(block);
  ASSERT_TRUE(tools::DecodePublisherStamp(stampBytes(), read));
  EXPECT_EQ(read, (tools::PublisherStamp{4242, 0x0123456789ABCDEFu, true}));
  // A block too short for a stamp is left as it is.
  tools::MarkSlotMapMade(std::span<std::byte>(block, tools::PublisherStampOffset));

  tools::EncodePublisherStamp({0, 1, true}, stampBytes());
  EXPECT_FALSE(tools::DecodePublisherStamp(stampBytes(), read)) << "process id 0";
  tools::EncodePublisherStamp(written, stampBytes());
  block[tools::PublisherStampOffset] = std::byte{'X'};
  EXPECT_FALSE(tools::DecodePublisherStamp(stampBytes(), read)) << "another magic";
}

// A writer rewrites the map between two contents as fast as it can; every
// copy the reader takes is one of them whole, never a mix.
TEST(SlotMap, AReaderNeverTakesACopyOfTwoWrites) {
  MapBuffer map{};
  const SlotMapContents a = Contents(std::string(48, 'a'));
  const SlotMapContents b = Contents(std::string(48, 'b'));
  tools::WriteSlotMap(map.Span(), a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      tools::WriteSlotMap(map.Span(), i % 2 == 0 ? b : a);
      if (i % 16 == 0) std::this_thread::yield();
    }
    done = true;
  });
  int mixed = 0;
  int taken = 0;
  while (!done) {
    SlotMapContents read;
    if (tools::ReadSlotMap(map.Span(), read) != SlotMapRead::Ok) continue;
    ++taken;
    if (read != a && read != b) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << taken << " copies taken";
  SlotMapContents read;
  ASSERT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Ok);
  EXPECT_EQ(read, a);
}

// The words that chose the bridge's sources: kept whole while they fit
// their field, and none kept, said by a flag, once they do not.
TEST(SlotMap, TheSourceWordsAreKeptWholeOrNotAtAll) {
  MapBuffer map{};
  SlotMapContents contents = Contents("CPU Core");
  SlotMapContents read;
  contents.words = {std::string(tools::SlotMapWordsBytes - 6, 'w'), "abcd"};
  tools::WriteSlotMap(map.Span(), contents);
  ASSERT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Ok);
  EXPECT_EQ(read, contents);
  contents.words.back() += "e";
  tools::WriteSlotMap(map.Span(), contents);
  ASSERT_EQ(tools::ReadSlotMap(map.Span(), read), SlotMapRead::Ok);
  EXPECT_TRUE(read.words.empty());
  EXPECT_TRUE(read.wordsCut);
  EXPECT_EQ(read.entries, contents.entries);
}

}  // namespace
