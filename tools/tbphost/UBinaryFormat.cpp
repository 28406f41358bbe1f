#include "tbphost/UBinaryFormat.h"

#include <algorithm>
#include <cstdio>

namespace tbphost {
namespace {

constexpr std::uint16_t PeMachineI386 = 0x014C;
constexpr std::uint16_t PeMachineAmd64 = 0x8664;
constexpr std::uint16_t PeMachineArm64 = 0xAA64;
constexpr std::uint16_t ElfMachineI386 = 3;
constexpr std::uint16_t ElfMachineX8664 = 62;
constexpr std::uint16_t ElfMachineAarch64 = 183;

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at, bool bigEndian = false) {
  return bigEndian ? static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1])
                   : static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint64_t ReadUnsigned(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size,
                           bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t byte = bytes[at + (bigEndian ? i : size - 1 - i)];
    value = value << 8 | byte;
  }
  return value;
}

// The end of the program header table and of the last loadable segment.
std::uint64_t ElfNeededSize(std::span<const std::uint8_t> head, bool is64, bool bigEndian) {
  const std::size_t headerSize = is64 ? 64 : 52;
  if (head.size() < headerSize) return 0;
  const std::uint64_t tableOffset = ReadUnsigned(head, is64 ? 32 : 28, is64 ? 8 : 4, bigEndian);
  const std::uint64_t entrySize = ReadUnsigned(head, is64 ? 54 : 42, 2, bigEndian);
  const std::uint64_t entries = ReadUnsigned(head, is64 ? 56 : 44, 2, bigEndian);
  const std::uint64_t tableEnd = tableOffset + entrySize * entries;
  if (entrySize < (is64 ? 56u : 32u) || tableOffset > head.size() || tableEnd > head.size()) return 0;
  std::uint64_t needed = tableEnd;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto entry = static_cast<std::size_t>(tableOffset + i * entrySize);
    if (ReadUnsigned(head, entry, 4, bigEndian) != 1) continue;  // PT_LOAD
    const std::uint64_t offset = ReadUnsigned(head, entry + (is64 ? 8 : 4), is64 ? 8 : 4, bigEndian);
    const std::uint64_t fileSize = ReadUnsigned(head, entry + (is64 ? 32 : 16), is64 ? 8 : 4, bigEndian);
    needed = std::max(needed, offset + fileSize);
  }
  return needed;
}

BinaryInfo ClassifyElf(std::span<const std::uint8_t> head) {
  // e_ident (16 bytes), e_type, e_machine.
  if (head.size() < 20) return {};
  const std::uint8_t elfClass = head[4];
  const std::uint8_t data = head[5];
  if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return {};
  const bool bigEndian = data == 2;
  BinaryInfo info;
  info.kind = BinaryKind::Elf;
  info.bits = elfClass == 1 ? 32 : 64;
  info.library = Read16(head, 16, bigEndian) == 3;  // ET_DYN
  info.machine = Read16(head, 18, bigEndian);
  info.neededSize = ElfNeededSize(head, elfClass == 2, bigEndian);
  return info;
}

BinaryInfo ClassifyPe(std::span<const std::uint8_t> head) {
  if (head.size() < 0x40) return {};
  const std::uint32_t peOffset = Read32(head, 0x3C);
  // "PE\0\0", the file header (20 bytes), then the optional header's magic.
  if (peOffset > head.size() || head.size() - peOffset < 4 + 20 + 2) return {};
  if (head[peOffset] != 'P' || head[peOffset + 1] != 'E' || head[peOffset + 2] != 0 ||
      head[peOffset + 3] != 0) {
    return {};
  }
  const std::uint16_t magic = Read16(head, peOffset + 24);
  if (magic != 0x10B && magic != 0x20B) return {};
  BinaryInfo info;
  info.kind = BinaryKind::Pe;
  info.bits = magic == 0x10B ? 32 : 64;
  info.machine = Read16(head, peOffset + 4);
  info.library = (Read16(head, peOffset + 22) & 0x2000) != 0;  // IMAGE_FILE_DLL
  return info;
}

std::string MachineName(const BinaryInfo& info) {
  if (info.kind == BinaryKind::Pe) {
    switch (info.machine) {
      case PeMachineI386:
        return "x86";
      case PeMachineAmd64:
        return "x64";
      case PeMachineArm64:
        return "ARM64";
      default:
        break;
    }
  } else {
    switch (info.machine) {
      case ElfMachineI386:
        return "x86";
      case ElfMachineX8664:
        return "x86-64";
      case ElfMachineAarch64:
        return "AArch64";
      default:
        break;
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(info.machine));
  return text;
}

}  // namespace

BinaryInfo ClassifyBinary(std::span<const std::uint8_t> head) {
  if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    return ClassifyElf(head);
  }
  if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return ClassifyPe(head);
  return {};
}

BinaryInfo ThisHost() {
  BinaryInfo host;
  host.library = true;
  host.bits = sizeof(void*) == 8 ? 64 : 32;
#ifdef _WIN32
  host.kind = BinaryKind::Pe;
#if defined(__x86_64__) || defined(_M_X64)
  host.machine = PeMachineAmd64;
#elif defined(__i386__) || defined(_M_IX86)
  host.machine = PeMachineI386;
#elif defined(__aarch64__)
  host.machine = PeMachineArm64;
#endif
#else
  host.kind = BinaryKind::Elf;
#if defined(__x86_64__)
  host.machine = ElfMachineX8664;
#elif defined(__i386__)
  host.machine = ElfMachineI386;
#elif defined(__aarch64__)
  host.machine = ElfMachineAarch64;
#endif
#endif
  return host;
}

std::string LoadProblem(const BinaryInfo& info, const BinaryInfo& host, std::string_view path) {
  const std::string file(path);
  const std::string bits = std::to_string(info.bits);
  const std::string hostBits = std::to_string(host.bits);
  if (info.kind == BinaryKind::Unknown) {
    return file + " is not a plug-in library (neither a Windows DLL nor an ELF shared object)";
  }
  if (info.kind != host.kind) {
    if (info.kind == BinaryKind::Pe) {
      return file + " is a " + bits + "-bit Windows plug-in; this tbphost is a native " + hostBits +
             "-bit build and loads ELF shared objects (use the Windows tbphost under Wine)";
    }
    return file + " is a " + bits + "-bit ELF shared object, not a Windows DLL; this tbphost is a " +
           hostBits + "-bit Windows build";
  }
  if (info.bits != host.bits) {
    return file + " is a " + bits + "-bit plug-in; this tbphost is " + hostBits + "-bit";
  }
  if (host.machine != 0 && info.machine != host.machine) {
    return file + " is built for " + MachineName(info) + "; this tbphost is for " + MachineName(host);
  }
  if (!info.library) {
    return file + " is a program, not a library";
  }
  return {};
}

}  // namespace tbphost
