// The slot map a running bridge keeps beside the sensor block: for each of
// the block's 40 kind records, the reading that holds it (its source, device,
// label, block name and key), so that other programs of the same user and
// session (mbmbridge --list, tbphost watch) can tell which reading the
// plug-in shows in which slot.
//
// Any program of the user may make an object of the map's name, and a map
// outlives a bridge that was killed (POSIX: its object stays; Windows: while
// a reader has it open). So a map is taken only when it names as its owner
// the process that publishes the block now, while that process runs, and
// that process says in its block that it made the map itself (the
// publisher's stamp below): a map whose name another program held first is
// then never taken, whatever it holds.
//
// Layout, little-endian, fixed size (SlotMapSize bytes):
//   offset 0   char[8]  magic "MBMSLOTS"
//          8   u32      version (SlotMapVersion)
//         12   u32      size of the whole map in bytes (SlotMapSize)
//         16   u32      sequence: odd while the writer rewrites the entries
//         20   u32      process id of the bridge
//         24   u32      flags: bit 0 set while the bridge's block is published,
//                       bit 1 the bridge's source words did not fit their field
//         28   u32      size of one entry (SlotMapEntrySize)
//         32   u64      when the bridge's process started (ProcessStamp)
//         40   u16[4]   per kind (T, V, F, C), how many readings of the latest
//                       round found no slot
//         48   entry[40], entry i for record i (kind k, slot s at (k-1)*10+s-1)
//       7728   char[2048] the words that chose the bridge's sources, each
//                       ended by a NUL ("--source=lhm=http://pc:8085", ...)
// An entry:
//          0   u8       kind (1 T, 2 V, 3 F, 4 C)
//          1   u8       slot (1 to 10)
//          2   u8       flags: bit 0 the slot shows its reading now, bit 1 the
//                       key was cut to its field
//          3   u8       the reading's own unit where it is not the slot's
//                       kind's (an any-kind line put it there): 0 none, 1 C,
//                       2 V, 3 RPM, 4 MHz, 5 W, 6 A, 7 %, 8 x, 9 FPS, 255
//                       another unit
//          4   char[16] source's name ("hwmon", "lhm")
//         20   char[48] device
//         68   char[48] label
//        116   char[12] name in the block
//        128   char[64] key
// Texts are padded with NUL bytes; one that fills its field has none. Longer
// texts are cut at a UTF-8 character's start. An entry with an empty key is a
// slot no reading holds. The whole map (9,776 bytes) takes three pages.
//
// The source words let `mbmbridge --list` read the sources the running bridge
// reads; they are the bridge's own options, never a credential (an option
// that would carry one is refused on the command line already).
//
// The writer bumps the sequence to odd, rewrites, then bumps it to even; a
// reader copies the map and takes the copy only when the sequence was even
// and the same before and after (a seqlock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sensors/UTypes.h"

namespace tools {

// Beside the block, in the same namespace (Windows: the session's; POSIX:
// /dev/shm).
inline constexpr const char* SlotMapName = "$M$B$M$5$S$D$.slots";

inline constexpr std::uint32_t SlotMapVersion = 3;
inline constexpr std::size_t SlotMapHeaderSize = 48;
inline constexpr std::size_t SlotMapEntrySize = 192;
inline constexpr std::size_t SlotMapEntries = 40;
inline constexpr std::size_t SlotMapWordsBytes = 2048;
inline constexpr std::size_t SlotMapSize =
    SlotMapHeaderSize + SlotMapEntries * SlotMapEntrySize + SlotMapWordsBytes;
static_assert(SlotMapSize % 4 == 0 && SlotMapSize <= 12288);  // three pages

inline constexpr std::size_t SlotMapSourceBytes = 16;
inline constexpr std::size_t SlotMapDeviceBytes = 48;
inline constexpr std::size_t SlotMapLabelBytes = 48;
inline constexpr std::size_t SlotMapNameBytes = 12;
inline constexpr std::size_t SlotMapKeyBytes = 64;

struct SlotMapEntry {
  std::uint8_t kind = 0;
  std::uint8_t slot = 0;
  bool filled = false;  // the slot shows this reading now
  bool keyCut = false;  // `key` is the start of a longer key
  std::string source;
  std::string device;
  std::string label;
  std::string name;
  std::string key;  // empty: no reading holds the slot
  // The reading's own unit ("W", "%", "C") where it differs from the slot's
  // kind's; empty where it is the kind's own. One the map has no code for
  // reads back as "?".
  std::string unit = {};
  // (source, device, label and name are cut to their fields when read back)

  bool operator==(const SlotMapEntry&) const = default;
};

struct SlotMapContents {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // with pid, the bridge's process (ProcessStamp)
  bool published = false;     // the bridge's block is there
  // Per kind (index KindIndex), the readings of the latest round that found
  // no slot (at most 65535 are told).
  std::array<std::uint16_t, sensors::KindCount> unplaced{};
  std::array<SlotMapEntry, SlotMapEntries> entries{};
  // The words that chose the bridge's sources; none, with wordsCut, when
  // they did not fit the map (no word is ever cut).
  std::vector<std::string> words;
  bool wordsCut = false;

  bool operator==(const SlotMapContents&) const = default;
};

// The whole map, sequence 0. Texts longer than their fields are cut (the key
// then marked keyCut); words that do not fit their field are left out
// whole (marked wordsCut).
void EncodeSlotMap(const SlotMapContents& contents, std::span<std::byte, SlotMapSize> image);

// Rewrites a map of SlotMapSize bytes (4-byte aligned, as a mapped view is)
// under the seqlock.
void WriteSlotMap(std::span<std::byte> map, const SlotMapContents& contents);

enum class SlotMapRead { Ok, Torn, Malformed };

// Copies the map and decodes it, trying again a few times while the writer
// is at work. Torn: every copy was taken while the map changed. Malformed:
// too small, another version or layout, or a field out of range.
SlotMapRead ReadSlotMap(std::span<const std::byte> map, SlotMapContents& contents);

// The publisher's stamp: past the monitor's layout, in the block's last page
// (which no reader of the layout reads: the plug-in copies the layout's
// bytes only, and on Windows sees the same whole pages), the bridge writes
// which process it is and whether it made the slot map itself. Layout,
// little-endian, at PublisherStampOffset:
//   offset 0   char[8]  magic "MBMSTAMP"
//          8   u32      process id
//         12   u32      flags: bit 0 set once the publisher has made the slot
//                       map under its name (never while another program holds
//                       the name)
//         16   u64      when the process started
// A block without one (mbmpublish's, a monitor's) keeps no slot map.
inline constexpr std::size_t PublisherStampOffset = sensors::BlockSize;
inline constexpr std::size_t PublisherStampSize = 24;
inline constexpr std::size_t PublisherStampFlagsOffset = PublisherStampOffset + 12;

struct PublisherStamp {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;
  bool slotMap = false;  // the publisher made the slot map beside the block

  bool operator==(const PublisherStamp&) const = default;
};

void EncodePublisherStamp(const PublisherStamp& stamp, std::span<std::byte, PublisherStampSize> bytes);
// False for bytes that are no stamp (another magic, a process id of 0).
bool DecodePublisherStamp(std::span<const std::byte, PublisherStampSize> bytes, PublisherStamp& stamp);

// Sets the stamp's slot-map flag in a mapped block that holds a stamp (one
// 4-byte store, 4-byte aligned as a view is), while readers may read it.
void MarkSlotMapMade(std::span<std::byte> block);

}  // namespace tools
