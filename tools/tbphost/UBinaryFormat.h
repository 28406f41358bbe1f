// Telling from a library file's first bytes whether this tbphost can load it
// at all, so that a plug-in of the other bitness or platform is refused with a
// clear message instead of a loader error code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tbphost {

enum class BinaryKind { Unknown, Elf, Pe };

struct BinaryInfo {
  BinaryKind kind = BinaryKind::Unknown;
  int bits = 0;               // 32 or 64
  std::uint16_t machine = 0;  // ELF e_machine or PE Machine
  bool library = false;       // ELF ET_DYN, or a PE image with the DLL flag
  // ELF: the file size its program headers and loadable segments need, 0
  // when they lie beyond the bytes read. The loader may crash on a shorter file.
  std::uint64_t neededSize = 0;
};

// Reads an ELF or PE header from the start of a file. Anything else, a
// truncated header included, is Unknown.
BinaryInfo ClassifyBinary(std::span<const std::uint8_t> head);

// What this build of tbphost is and loads.
BinaryInfo ThisHost();

// Why `host` cannot load the file described by `info`, as one sentence that
// starts with `path`; empty when it can.
std::string LoadProblem(const BinaryInfo& info, const BinaryInfo& host, std::string_view path);

// The header bytes ClassifyBinary needs at most.
inline constexpr std::size_t HeadBytes = 4096;

}  // namespace tbphost
