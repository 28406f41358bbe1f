#include "common/USlotMap.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace tools {
namespace {

constexpr char Magic[8] = {'M', 'B', 'M', 'S', 'L', 'O', 'T', 'S'};
constexpr char StampMagic[8] = {'M', 'B', 'M', 'S', 'T', 'A', 'M', 'P'};
constexpr std::uint32_t StampSlotMapFlag = 1;
constexpr std::size_t SequenceOffset = 16;
constexpr int ReadAttempts = 8;

constexpr std::size_t SourceAt = 4;
constexpr std::size_t DeviceAt = SourceAt + SlotMapSourceBytes;
constexpr std::size_t LabelAt = DeviceAt + SlotMapDeviceBytes;
constexpr std::size_t NameAt = LabelAt + SlotMapLabelBytes;
constexpr std::size_t KeyAt = NameAt + SlotMapNameBytes;
static_assert(KeyAt + SlotMapKeyBytes == SlotMapEntrySize);

constexpr std::uint8_t FilledFlag = 1;
constexpr std::uint8_t KeyCutFlag = 2;
constexpr std::uint32_t PublishedFlag = 1;
constexpr std::uint32_t WordsCutFlag = 2;

constexpr std::size_t UnplacedAt = 40;
constexpr std::size_t EntriesAt = SlotMapHeaderSize;
constexpr std::size_t WordsAt = EntriesAt + SlotMapEntries * SlotMapEntrySize;
static_assert(WordsAt + SlotMapWordsBytes == SlotMapSize);

// The units an entry's unit byte stands for, by code (0: none).
constexpr std::string_view Units[] = {"", "C", "V", "RPM", "MHz", "W", "A", "%", "x", "FPS"};
constexpr std::uint8_t OtherUnit = 255;
constexpr std::string_view OtherUnitText = "?";

std::uint8_t UnitCode(std::string_view unit) {
  for (std::size_t code = 0; code < std::size(Units); ++code) {
    if (Units[code] == unit) return static_cast<std::uint8_t>(code);
  }
  return OtherUnit;
}

std::string UnitText(std::uint8_t code) {
  if (code < std::size(Units)) return std::string(Units[code]);
  return std::string(OtherUnitText);
}

void PutU32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(value >> (8 * i));
}

std::uint32_t GetU32(const std::byte* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(at[i]) << (8 * i);
  return value;
}

void PutU64(std::byte* at, std::uint64_t value) {
  PutU32(at, static_cast<std::uint32_t>(value));
  PutU32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

void PutU16(std::byte* at, std::uint16_t value) {
  at[0] = static_cast<std::byte>(value);
  at[1] = static_cast<std::byte>(value >> 8);
}

std::uint16_t GetU16(const std::byte* at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) | std::to_integer<unsigned>(at[1]) << 8);
}

std::uint64_t GetU64(const std::byte* at) {
  return GetU32(at) | static_cast<std::uint64_t>(GetU32(at + 4)) << 32;
}

// Writes `text` into a field of `size` bytes, cut at a character's start;
// true when it was cut.
bool PutText(std::byte* at, std::size_t size, const std::string& text) {
  std::size_t length = text.size();
  const bool cut = length > size;
  if (cut) {
    length = size;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(at, text.data(), length);
  std::memset(at + length, 0, size - length);
  return cut;
}

std::string GetText(const std::byte* at, std::size_t size) {
  const char* const text = reinterpret_cast<const char*>(at);
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return std::string(text, length);
}

// The map is shared with another process that may write it meanwhile: every
// access to it is a 4-byte atomic one, so a copy is never undefined, only
// possibly torn (which the sequence tells).
std::atomic_ref<std::uint32_t> Word(std::span<const std::byte> map, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(
      *reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(map.data() + offset)));
}

}  // namespace

void EncodeSlotMap(const SlotMapContents& contents, std::span<std::byte, SlotMapSize> image) {
  std::byte* const base = image.data();
  std::memset(base, 0, SlotMapSize);
  std::memcpy(base, Magic, sizeof Magic);
  PutU32(base + 8, SlotMapVersion);
  PutU32(base + 12, static_cast<std::uint32_t>(SlotMapSize));
  PutU32(base + 20, contents.pid);
  // The words whole (each with its NUL), or none of them.
  std::size_t wordBytes = 0;
  for (const std::string& word : contents.words) wordBytes += word.size() + 1;
  const bool wordsFit = wordBytes <= SlotMapWordsBytes;
  PutU32(base + 24,
         (contents.published ? PublishedFlag : 0) | (contents.wordsCut || !wordsFit ? WordsCutFlag : 0));
  PutU32(base + 28, static_cast<std::uint32_t>(SlotMapEntrySize));
  PutU64(base + 32, contents.started);
  for (std::size_t k = 0; k < contents.unplaced.size(); ++k)
    PutU16(base + UnplacedAt + 2 * k, contents.unplaced[k]);
  if (wordsFit) {
    std::byte* at = base + WordsAt;
    for (const std::string& word : contents.words) {
      std::memcpy(at, word.data(), word.size());
      at += word.size() + 1;
    }
  }
  for (std::size_t i = 0; i < SlotMapEntries; ++i) {
    const SlotMapEntry& entry = contents.entries[i];
    std::byte* const at = base + EntriesAt + i * SlotMapEntrySize;
    at[0] = static_cast<std::byte>(entry.kind);
    at[1] = static_cast<std::byte>(entry.slot);
    PutText(at + SourceAt, SlotMapSourceBytes, entry.source);
    PutText(at + DeviceAt, SlotMapDeviceBytes, entry.device);
    PutText(at + LabelAt, SlotMapLabelBytes, entry.label);
    PutText(at + NameAt, SlotMapNameBytes, entry.name);
    const bool keyCut = PutText(at + KeyAt, SlotMapKeyBytes, entry.key) || entry.keyCut;
    at[2] = static_cast<std::byte>((entry.filled ? FilledFlag : 0) | (keyCut ? KeyCutFlag : 0));
    at[3] = static_cast<std::byte>(UnitCode(entry.unit));
  }
}

void WriteSlotMap(std::span<std::byte> map, const SlotMapContents& contents) {
  if (map.size() < SlotMapSize) return;
  std::vector<std::byte> image(SlotMapSize);
  EncodeSlotMap(contents, std::span<std::byte, SlotMapSize>(image.data(), SlotMapSize));
  const auto sequence = Word(map, SequenceOffset);
  const std::uint32_t before = sequence.load(std::memory_order_relaxed);
  const std::uint32_t writing = before | 1;  // odd
  sequence.store(writing, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t offset = 0; offset < SlotMapSize; offset += 4) {
    if (offset == SequenceOffset) continue;
    Word(map, offset).store(GetU32(image.data() + offset), std::memory_order_relaxed);
  }
  sequence.store(writing + 1, std::memory_order_release);
}

SlotMapRead ReadSlotMap(std::span<const std::byte> map, SlotMapContents& contents) {
  if (map.size() < SlotMapSize) return SlotMapRead::Malformed;
  std::vector<std::byte> copy(SlotMapSize);
  bool whole = false;
  for (int attempt = 0; attempt < ReadAttempts && !whole; ++attempt) {
    const auto sequence = Word(map, SequenceOffset);
    const std::uint32_t before = sequence.load(std::memory_order_acquire);
    for (std::size_t offset = 0; offset < SlotMapSize; offset += 4) {
      PutU32(copy.data() + offset, Word(map, offset).load(std::memory_order_relaxed));
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    whole = (before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before;
  }
  if (!whole) return SlotMapRead::Torn;

  const std::byte* const base = copy.data();
  if (std::memcmp(base, Magic, sizeof Magic) != 0 || GetU32(base + 8) != SlotMapVersion ||
      GetU32(base + 12) != SlotMapSize || GetU32(base + 28) != SlotMapEntrySize) {
    return SlotMapRead::Malformed;
  }
  SlotMapContents read;
  read.pid = GetU32(base + 20);
  read.started = GetU64(base + 32);
  const std::uint32_t flags = GetU32(base + 24);
  read.published = (flags & PublishedFlag) != 0;
  read.wordsCut = (flags & WordsCutFlag) != 0;
  for (std::size_t k = 0; k < read.unplaced.size(); ++k) read.unplaced[k] = GetU16(base + UnplacedAt + 2 * k);
  // Words up to the first empty one; the last must end within the field.
  const char* const words = reinterpret_cast<const char*>(base + WordsAt);
  for (std::size_t at = 0; at < SlotMapWordsBytes && words[at] != '\0';) {
    const void* const end = std::memchr(words + at, '\0', SlotMapWordsBytes - at);
    if (end == nullptr) return SlotMapRead::Malformed;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - (words + at));
    read.words.emplace_back(words + at, length);
    at += length + 1;
  }
  for (std::size_t i = 0; i < SlotMapEntries; ++i) {
    const std::byte* const at = base + EntriesAt + i * SlotMapEntrySize;
    SlotMapEntry& entry = read.entries[i];
    entry.kind = std::to_integer<std::uint8_t>(at[0]);
    entry.slot = std::to_integer<std::uint8_t>(at[1]);
    // Each entry stands at its record's place.
    if (entry.kind != i / 10 + 1 || entry.slot != i % 10 + 1) return SlotMapRead::Malformed;
    const auto entryFlags = std::to_integer<std::uint8_t>(at[2]);
    entry.filled = (entryFlags & FilledFlag) != 0;
    entry.keyCut = (entryFlags & KeyCutFlag) != 0;
    entry.source = GetText(at + SourceAt, SlotMapSourceBytes);
    entry.device = GetText(at + DeviceAt, SlotMapDeviceBytes);
    entry.label = GetText(at + LabelAt, SlotMapLabelBytes);
    entry.name = GetText(at + NameAt, SlotMapNameBytes);
    entry.key = GetText(at + KeyAt, SlotMapKeyBytes);
    entry.unit = UnitText(std::to_integer<std::uint8_t>(at[3]));
  }
  contents = std::move(read);
  return SlotMapRead::Ok;
}

void EncodePublisherStamp(const PublisherStamp& stamp, std::span<std::byte, PublisherStampSize> bytes) {
  std::byte* const at = bytes.data();
  std::memcpy(at, StampMagic, sizeof StampMagic);
  PutU32(at + 8, stamp.pid);
  PutU32(at + 12, stamp.slotMap ? StampSlotMapFlag : 0);
  PutU64(at + 16, stamp.started);
}

bool DecodePublisherStamp(std::span<const std::byte, PublisherStampSize> bytes, PublisherStamp& stamp) {
  const std::byte* const at = bytes.data();
  if (std::memcmp(at, StampMagic, sizeof StampMagic) != 0 || GetU32(at + 8) == 0) return false;
  stamp.pid = GetU32(at + 8);
  stamp.slotMap = (GetU32(at + 12) & StampSlotMapFlag) != 0;
  stamp.started = GetU64(at + 16);
  return true;
}

void MarkSlotMapMade(std::span<std::byte> block) {
  if (block.size() < PublisherStampOffset + PublisherStampSize) return;
  const auto flags = Word(block, PublisherStampFlagsOffset);
  flags.store(flags.load(std::memory_order_relaxed) | StampSlotMapFlag, std::memory_order_release);
}

}  // namespace tools
