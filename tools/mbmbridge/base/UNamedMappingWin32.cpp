#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/USystemMessage.h"
#include "mbmbridge/base/UNamedMapping.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {

namespace {

// A buffer kept from a round that copied far more than this one (the
// mapping shrank, or another program's large one went) is given back,
// rather than held for the rest of the run.
constexpr std::size_t KeptSlack = std::size_t{1} << 20;

}  // namespace

bool CopyMapping(const char* name, const MappingExtent& extent, std::vector<std::byte>& copy,
                 SourceRound& round, const char* mutexName, unsigned long mutexWaitMs) {
  std::string& why = round.why;
  auto absent = [&round](Absence code) {
    round.present = false;
    round.absence = code;
    round.readings.clear();
    return false;
  };
  const platform::UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, name));
  if (!mapping) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      why.assign("no shared memory");
      return absent(Absence::NotThere);
    }
    why = std::string("cannot open ") + name + ": " + tools::SystemMessage(error);
    return absent(Absence::Failed);
  }
  // Only as much as any parse reads, where the parser has such a bound: a
  // mapping of hundreds of MB must not take that much of a 32-bit process's
  // address space. A view larger than the mapping cannot be made: then the
  // mapping is smaller than the bound, and the whole of it is mapped.
  platform::UniqueView view;
  if (extent.most != 0) view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, extent.most));
  if (!view) view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view) {
    why = std::string("cannot map ") + name + ": " + tools::SystemMessage(GetLastError());
    return absent(Absence::Failed);
  }
  // The view's size: the mapping's (or the bound's), rounded up to whole pages.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(view.get(), &region, sizeof region) == 0) {
    why = std::string("cannot size ") + name + ": " + tools::SystemMessage(GetLastError());
    return absent(Absence::Failed);
  }
  const std::size_t regionSize = region.RegionSize;
  const std::size_t viewSize = extent.most != 0 ? std::min(regionSize, extent.most) : regionSize;
  const std::span<const std::byte> bytes(static_cast<const std::byte*>(view.get()), viewSize);
  const std::optional<std::size_t> wanted = extent.of(bytes, round);
  if (!wanted) return false;  // the extent's reason
  const std::size_t size = std::min(*wanted, viewSize);
  if (copy.capacity() > size + KeptSlack && copy.capacity() / 2 > size) std::vector<std::byte>().swap(copy);
  try {
    copy.resize(size);
  } catch (const std::bad_alloc&) {
    std::vector<std::byte>().swap(copy);
    why = std::string("cannot copy ") + name + ": no memory for its " + std::to_string(size) + " bytes";
    return absent(Absence::Failed);
  }
  // A writer that hangs holding its mutex must not stall the bridge: after
  // the wait the copy is made anyway, and the parsers are safe on any bytes.
  const platform::UniqueHandle mutex(mutexName != nullptr ? OpenMutexA(SYNCHRONIZE, FALSE, mutexName)
                                                          : nullptr);
  const platform::HeldMutex hold =
      mutex ? platform::HoldMutex(mutex.get(), mutexWaitMs) : platform::HeldMutex();
  if (size != 0) std::memcpy(copy.data(), bytes.data(), size);
  return true;
}

tools::Status CopyNamedMapping(const char* name, const MappingExtent& extent, std::vector<std::byte>& copy,
                               const char* mutexName, unsigned long mutexWaitMs) {
  SourceRound round;
  if (CopyMapping(name, extent, copy, round, mutexName, mutexWaitMs)) return tools::Done{};
  return tools::Failure::Because(std::move(round.why));
}

void ReadNamedMapping(const NamedMapping& mapping, std::vector<std::byte>& copy, SourceRound& round) {
  for (const char* name : mapping.names) {
    if (name == nullptr) break;
    if (CopyMapping(name, mapping.extent, copy, round, mapping.mutexName, mapping.mutexWaitMs)) {
      return mapping.parse(copy, round);
    }
    // The next name only when there is no mapping of this one.
    if (round.absence != Absence::NotThere) break;
  }
}

namespace {

class MappingSource final : public SourceReader {
 public:
  explicit MappingSource(const NamedMapping& mapping) : mapping_(mapping) {}
  void Read(SourceRound& round) override { ReadNamedMapping(mapping_, copy_, round); }

 private:
  const NamedMapping& mapping_;
  std::vector<std::byte> copy_;
};

}  // namespace

OpenedSource OpenNamedMapping(const NamedMapping& mapping, const SourceChoice& choice) {
  if (auto noArg = TakesNoArg(choice); !noArg) return std::move(noArg.failure());
  return std::unique_ptr<SourceReader>(std::make_unique<MappingSource>(mapping));
}

}  // namespace mbmbridge
