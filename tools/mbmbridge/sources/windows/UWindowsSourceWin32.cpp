// The reader of Windows' own counters. pdh.dll is loaded at run time from
// the system folder only, so that a pdh.dll in the program's own folder, the
// current one or on PATH is never the one used, and a bridge without this
// source never loads it. The query, its two counters and the buffer of each
// counter's array live as long as the source; a round is one collection and
// one formatted array of each counter, the buffer grown only when an array
// outgrows it (within its bounds).
#include <windows.h>
// After windows.h:
#include <pdh.h>
#include <pdhmsg.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/USystemMessage.h"
#include "mbmbridge/base/USourceFill.h"
#include "mbmbridge/sources/windows/UWindowsSource.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {
namespace {

using Item = PDH_FMT_COUNTERVALUE_ITEM_W;

// Values over 100 % are a processor above its nominal clock: not capped.
constexpr DWORD Format = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;
// UTF-16 units of an instance's name looked at: its UTF-8 fits a CounterInstance.
constexpr std::size_t MaxNameUnits = WindowsMaxNameBytes / 3;

struct PdhApi {
  decltype(&PdhOpenQueryW) openQuery = nullptr;
  decltype(&PdhAddEnglishCounterW) addEnglishCounter = nullptr;
  decltype(&PdhCollectQueryData) collectQueryData = nullptr;
  decltype(&PdhGetFormattedCounterArrayW) getFormattedCounterArray = nullptr;
  decltype(&PdhCloseQuery) closeQuery = nullptr;
};

template <typename Function>
bool Find(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

// "PDH_INVALID_HANDLE (0xC0000BBC)": the codes a round may meet by name.
std::string StatusText(PDH_STATUS status) {
  struct Named {
    DWORD code;
    const char* name;
  };
  static constexpr Named Names[] = {
      {PDH_INVALID_HANDLE, "PDH_INVALID_HANDLE"},
      {PDH_INVALID_ARGUMENT, "PDH_INVALID_ARGUMENT"},
      {PDH_NO_DATA, "PDH_NO_DATA"},
      {PDH_MORE_DATA, "PDH_MORE_DATA"},
      {PDH_MEMORY_ALLOCATION_FAILURE, "PDH_MEMORY_ALLOCATION_FAILURE"},
      {PDH_CSTATUS_NO_OBJECT, "PDH_CSTATUS_NO_OBJECT"},
      {PDH_CSTATUS_NO_COUNTER, "PDH_CSTATUS_NO_COUNTER"},
      {PDH_CSTATUS_BAD_COUNTERNAME, "PDH_CSTATUS_BAD_COUNTERNAME"},
  };
  char text[64];
  const char* name = "PDH status";
  for (const Named& each : Names) {
    if (each.code == static_cast<DWORD>(status)) name = each.name;
  }
  std::snprintf(text, sizeof text, "%s (0x%08lX)", name, static_cast<unsigned long>(status));
  return text;
}

bool IsNoData(PDH_STATUS status) {
  switch (static_cast<DWORD>(status)) {
    case PDH_INVALID_DATA:  // a rate counter's first collection
    case PDH_CSTATUS_INVALID_DATA:
    case PDH_NO_DATA:
    case PDH_CSTATUS_NO_INSTANCE:
    case PDH_CALC_NEGATIVE_DENOMINATOR:
    case PDH_CALC_NEGATIVE_TIMEBASE:
    case PDH_CALC_NEGATIVE_VALUE:
      return true;
    default:
      return false;
  }
}

// The nominal clock of processor 0, in MHz; none when the value is not
// there, not a DWORD or 0.
std::optional<double> NominalMhz() {
  platform::UniqueRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                    KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    key.release();  // a failed open owns nothing, whatever it left there
    return std::nullopt;
  }
  DWORD mhz = 0;
  DWORD type = 0;
  DWORD size = sizeof mhz;
  if (RegQueryValueExW(key.get(), L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof mhz || mhz == 0) {
    return std::nullopt;
  }
  return static_cast<double>(mhz);
}

std::wstring Widened(const char* text) {
  std::wstring wide(std::strlen(text), L'\0');
  for (std::size_t n = 0; n < wide.size(); ++n) wide[n] = static_cast<unsigned char>(text[n]);
  return wide;
}

// One counter of the query: its handle (null: not there) and what its
// array is read into, kept from round to round.
struct Counter {
  PDH_HCOUNTER handle = nullptr;
  std::vector<Item> items;  // PDH's array and, after it, the names it points to
  std::vector<CounterInstance> instances;
  std::string why;
};

class WindowsReader final : public SourceReader {
 public:
  ~WindowsReader() override {
    if (query_ != nullptr) api_.closeQuery(query_);
  }

  // Opens the query over `module`'s functions; what fails is said by every round.
  void Open(platform::UniqueModule module) {
    module_ = std::move(module);
    const HMODULE handle = module_.get();
    for (const auto& [name, found] :
         {std::pair{"PdhOpenQueryW", Find(handle, "PdhOpenQueryW", api_.openQuery)},
          std::pair{"PdhAddEnglishCounterW", Find(handle, "PdhAddEnglishCounterW", api_.addEnglishCounter)},
          std::pair{"PdhCollectQueryData", Find(handle, "PdhCollectQueryData", api_.collectQueryData)},
          std::pair{"PdhGetFormattedCounterArrayW",
                    Find(handle, "PdhGetFormattedCounterArrayW", api_.getFormattedCounterArray)},
          std::pair{"PdhCloseQuery", Find(handle, "PdhCloseQuery", api_.closeQuery)}}) {
      if (!found) return Fail(Absence::NotThere, std::string("pdh.dll has no ") + name);
    }
    PDH_HQUERY query = nullptr;
    if (const PDH_STATUS status = api_.openQuery(nullptr, 0, &query); status != ERROR_SUCCESS) {
      return Fail(Absence::Failed, "PdhOpenQueryW failed: " + StatusText(status));
    }
    query_ = query;
    for (auto [counter, path] :
         {std::pair{&zones_, WindowsZoneCounter}, {&processors_, WindowsProcessorCounter}}) {
      if (api_.addEnglishCounter(query_, Widened(path).c_str(), 0, &counter->handle) != ERROR_SUCCESS) {
        counter->handle = nullptr;
      }
    }
    nominalMhz_ = NominalMhz();
    // A rate counter has its first value at the second collection: the
    // first round is that one.
    if (zones_.handle != nullptr || processors_.handle != nullptr) api_.collectQueryData(query_);
  }

  void Fail(Absence code, std::string why) {
    failure_ = code;
    failureWhy_ = std::move(why);
  }

  void Read(SourceRound& round) override {
    if (!failureWhy_.empty()) return fill::SetAbsent(round, failure_, failureWhy_);
    if (zones_.handle != nullptr || processors_.handle != nullptr) {
      if (const PDH_STATUS status = api_.collectQueryData(query_); status != ERROR_SUCCESS) {
        return fill::SetAbsent(round, Absence::Failed, "PdhCollectQueryData failed: " + StatusText(status));
      }
    }
    counters_.zones = ReadArray(zones_);
    counters_.processors = ReadArray(processors_);
    counters_.nominalMhz = nominalMhz_;
    FillWindowsRound(counters_, round);
  }

 private:
  CounterValues ReadArray(Counter& counter) {
    CounterValues values;
    if (counter.handle == nullptr) return values;
    // The kept buffer first: once it is large enough, a round takes one call.
    DWORD bytes = static_cast<DWORD>(counter.items.size()) * DWORD{sizeof(Item)};
    DWORD count = 0;
    PDH_STATUS status = PDH_MORE_DATA;
    if (bytes != 0)
      status = api_.getFormattedCounterArray(counter.handle, Format, &bytes, &count, counter.items.data());
    // A buffer too small gives PDH_MORE_DATA (some versions
    // PDH_INVALID_ARGUMENT), and then a size not to rely on: the size
    // comes from a call with none.
    if (status == static_cast<PDH_STATUS>(PDH_MORE_DATA) ||
        (bytes != 0 && status == static_cast<PDH_STATUS>(PDH_INVALID_ARGUMENT))) {
      bytes = 0;
      count = 0;
      status = api_.getFormattedCounterArray(counter.handle, Format, &bytes, &count, nullptr);
      if (status == static_cast<PDH_STATUS>(PDH_MORE_DATA) && bytes == 0) {
        values.state = CounterState::NoData;  // nothing to hold: no instance
        return values;
      }
      if (status == static_cast<PDH_STATUS>(PDH_MORE_DATA)) {
        if (bytes > WindowsMaxArrayBytes) {
          counter.why = "its values take " + std::to_string(bytes) + " bytes, more than the " +
                        std::to_string(WindowsMaxArrayBytes) + " read";
          values.state = CounterState::TooMany;
          values.why = counter.why;
          return values;
        }
        counter.items.resize((bytes + sizeof(Item) - 1) / sizeof(Item));
        bytes = static_cast<DWORD>(counter.items.size()) * DWORD{sizeof(Item)};
        count = 0;
        status = api_.getFormattedCounterArray(counter.handle, Format, &bytes, &count, counter.items.data());
      }
    }
    if (IsNoData(status)) {
      values.state = CounterState::NoData;
      return values;
    }
    if (status != ERROR_SUCCESS) {
      counter.why = "PdhGetFormattedCounterArrayW failed: " + StatusText(status);
      values.state = CounterState::Failed;
      values.why = counter.why;
      return values;
    }
    if (count > WindowsMaxInstances || count > counter.items.size()) {
      counter.why = std::to_string(count) + " instances, more than the " +
                    std::to_string(count > WindowsMaxInstances ? WindowsMaxInstances : counter.items.size()) +
                    (count > WindowsMaxInstances ? " read" : " its buffer holds");
      values.state = CounterState::TooMany;
      values.why = counter.why;
      return values;
    }
    counter.instances.resize(count);
    char name[4 * MaxNameUnits];
    for (DWORD n = 0; n < count; ++n) {
      const Item& item = counter.items[n];
      CounterInstance& instance = counter.instances[n];
      const std::size_t units = item.szName != nullptr ? wcsnlen(item.szName, MaxNameUnits) : 0;
      const int length = units == 0 ? 0
                                    : WideCharToMultiByte(CP_UTF8, 0, item.szName, static_cast<int>(units),
                                                          name, sizeof name, nullptr, nullptr);
      instance.SetName({name, static_cast<std::size_t>(length > 0 ? length : 0)});
      instance.valid =
          item.FmtValue.CStatus == PDH_CSTATUS_VALID_DATA || item.FmtValue.CStatus == PDH_CSTATUS_NEW_DATA;
      instance.value = item.FmtValue.doubleValue;
    }
    values.state = CounterState::Read;
    values.instances = counter.instances;
    return values;
  }

  platform::UniqueModule module_;
  PdhApi api_;
  PDH_HQUERY query_ = nullptr;
  Counter zones_, processors_;
  std::optional<double> nominalMhz_;
  WindowsCounters counters_;
  Absence failure_ = Absence::NotThere;
  std::string failureWhy_;  // empty: opened
};

std::unique_ptr<SourceReader> ReaderOver(platform::UniqueModule module, const std::string& where) {
  auto reader = std::make_unique<WindowsReader>();
  if (!module) {
    reader->Fail(Absence::NotThere, "cannot load " + where + ": " + tools::SystemMessage(GetLastError()));
  } else {
    reader->Open(std::move(module));
  }
  return reader;
}

// pdh.dll of the system folder. LOAD_LIBRARY_SEARCH_SYSTEM32 is refused
// (ERROR_INVALID_PARAMETER) by a Windows 7 without the update that brought
// it; there the folder's full path does the same.
platform::UniqueModule SystemPdh() {
  platform::UniqueModule module(LoadLibraryExW(L"pdh.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return module;
  const std::wstring path = std::wstring(folder, length) + L"\\pdh.dll";
  module.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  return module;
}

OpenedSource OpenWindows(const SourceChoice& choice) {
  if (tools::Status taken = TakesNoArg(choice); !taken) return std::move(taken.failure());
  return ReaderOver(SystemPdh(), "pdh.dll from the system folder");
}

}  // namespace

OpenedSource OpenWindowsCountersFrom(const std::string& path) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(units > 0 ? static_cast<std::size_t>(units) : 1, L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), units);
  return ReaderOver(
      platform::UniqueModule(LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)), path);
}

const SourceOpening WindowsOpening = {OpenWindows};

}  // namespace mbmbridge
