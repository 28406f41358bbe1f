// Stands in for pdh.dll: the five functions the bridge's Windows source
// calls, serving two counters by their English paths, the thermal zones'
// temperature and the processors' performance, with values from a script.
//
// The script is the file pdh-standin.txt beside this DLL, else the file the
// environment variable VOQ_PDH_STANDIN names; it is read again at a
// collection when its size or time of writing changed, so a test changes
// the values of a running bridge by writing it anew. Its lines:
//
//   zone NAME KELVIN      an instance of \Thermal Zone Information(*)\Temperature
//   cpu NAME PERCENT      an instance of \Processor Information(*)\% Processor Performance
//                         ("-": the instance's data is not valid this collection)
//   cpus N PERCENT        N processors more, "0,0" to "0,N-1"
//   no-zones, no-cpus     the object is not there: adding its counter fails
//   invalid-until N       the processors' array is PDH_INVALID_DATA while the
//                         query has had fewer than N collections (default 2:
//                         a rate counter has no value after its first)
//
// Each query keeps the values of its last collection, as PDH does.
#include <windows.h>
// After windows.h:
#include <pdh.h>
#include <pdhmsg.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Instance {
  std::wstring name;
  bool valid = true;
  double value = 0;
};

struct Script {
  std::vector<Instance> zones, cpus;
  bool noZones = false, noCpus = false;
  long invalidUntil = 2;
};

enum class Which { Zones, Cpus };

struct Query;
struct Counter {
  Query* query;
  Which which;
};

struct Query {
  long collections = 0;
  Script values;  // as at the last collection
  std::vector<std::unique_ptr<Counter>> counters;
};

std::wstring Widened(const std::string& text) {
  return {text.begin(), text.end()};
}

Script Parse(const std::string& text) {
  Script script;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string what, name, number;
    words >> what >> name >> number;
    if (what == "no-zones") script.noZones = true;
    if (what == "no-cpus") script.noCpus = true;
    if (what == "invalid-until") script.invalidUntil = std::strtol(name.c_str(), nullptr, 10);
    if (what == "cpus") {
      const long count = std::strtol(name.c_str(), nullptr, 10);
      for (long n = 0; n < count; ++n) {
        script.cpus.push_back({L"0," + std::to_wstring(n), true, std::strtod(number.c_str(), nullptr)});
      }
    }
    if (what != "zone" && what != "cpu") continue;
    Instance instance{Widened(name), number != "-", std::strtod(number.c_str(), nullptr)};
    (what == "zone" ? script.zones : script.cpus).push_back(instance);
  }
  return script;
}

HMODULE gSelf = nullptr;

std::wstring ScriptPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(gSelf, path, MAX_PATH);
  if (length != 0 && length < MAX_PATH) {
    std::wstring beside(path, length);
    beside.resize(beside.find_last_of(L'\\') + 1);
    beside += L"pdh-standin.txt";
    if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
  }
  wchar_t named[MAX_PATH];
  const DWORD size = GetEnvironmentVariableW(L"VOQ_PDH_STANDIN", named, MAX_PATH);
  return size != 0 && size < MAX_PATH ? std::wstring(named, size) : std::wstring();
}

// The script as last read, read again when its file changed.
const Script& CurrentScript() {
  static Script script;
  static WIN32_FILE_ATTRIBUTE_DATA seen{};
  const std::wstring path = ScriptPath();
  WIN32_FILE_ATTRIBUTE_DATA now{};
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &now)) return script;
  if (std::memcmp(&now.ftLastWriteTime, &seen.ftLastWriteTime, sizeof now.ftLastWriteTime) == 0 &&
      now.nFileSizeLow == seen.nFileSizeLow) {
    return script;
  }
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return script;
  std::string text(now.nFileSizeLow, '\0');
  DWORD read = 0;
  const BOOL ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  if (!ok || read != text.size()) return script;  // being written: the next collection reads it
  script = Parse(text);
  seen = now;
  return script;
}

bool SamePath(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) gSelf = instance;
  return TRUE;
}

PDH_STATUS WINAPI PdhOpenQueryW(LPCWSTR source, DWORD_PTR, PDH_HQUERY* query) {
  if (source != nullptr || query == nullptr) return static_cast<PDH_STATUS>(PDH_INVALID_ARGUMENT);
  *query = new Query;
  return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhAddEnglishCounterW(PDH_HQUERY handle, LPCWSTR path, DWORD_PTR, PDH_HCOUNTER* counter) {
  auto* const query = static_cast<Query*>(handle);
  if (query == nullptr || path == nullptr || counter == nullptr)
    return static_cast<PDH_STATUS>(PDH_INVALID_ARGUMENT);
  const Script& script = CurrentScript();
  Which which;
  if (SamePath(path, L"\\Thermal Zone Information(*)\\Temperature")) {
    if (script.noZones) return static_cast<PDH_STATUS>(PDH_CSTATUS_NO_OBJECT);
    which = Which::Zones;
  } else if (SamePath(path, L"\\Processor Information(*)\\% Processor Performance")) {
    if (script.noCpus) return static_cast<PDH_STATUS>(PDH_CSTATUS_NO_OBJECT);
    which = Which::Cpus;
  } else {
    return static_cast<PDH_STATUS>(PDH_CSTATUS_NO_OBJECT);
  }
  query->counters.push_back(std::make_unique<Counter>(Counter{query, which}));
  *counter = query->counters.back().get();
  return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhCollectQueryData(PDH_HQUERY handle) {
  auto* const query = static_cast<Query*>(handle);
  if (query == nullptr) return static_cast<PDH_STATUS>(PDH_INVALID_HANDLE);
  if (query->counters.empty()) return static_cast<PDH_STATUS>(PDH_NO_DATA);
  query->values = CurrentScript();
  ++query->collections;
  return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhGetFormattedCounterArrayW(PDH_HCOUNTER handle, DWORD format, LPDWORD size, LPDWORD count,
                                               PPDH_FMT_COUNTERVALUE_ITEM_W items) {
  auto* const counter = static_cast<Counter*>(handle);
  if (counter == nullptr) return static_cast<PDH_STATUS>(PDH_INVALID_HANDLE);
  if (size == nullptr || count == nullptr || (format & PDH_FMT_DOUBLE) == 0) {
    return static_cast<PDH_STATUS>(PDH_INVALID_ARGUMENT);
  }
  const Query& query = *counter->query;
  if (query.collections == 0) return static_cast<PDH_STATUS>(PDH_NO_DATA);
  const bool cpus = counter->which == Which::Cpus;
  if (cpus && query.collections < query.values.invalidUntil) return static_cast<PDH_STATUS>(PDH_INVALID_DATA);
  const std::vector<Instance>& instances = cpus ? query.values.cpus : query.values.zones;
  DWORD needed = static_cast<DWORD>(instances.size()) * DWORD{sizeof(PDH_FMT_COUNTERVALUE_ITEM_W)};
  for (const Instance& instance : instances)
    needed += static_cast<DWORD>((instance.name.size() + 1) * sizeof(wchar_t));
  if (*size < needed || (items == nullptr && needed != 0)) {
    *size = needed;
    *count = 0;
    return static_cast<PDH_STATUS>(PDH_MORE_DATA);
  }
  auto* names = reinterpret_cast<wchar_t*>(items + instances.size());
  for (std::size_t n = 0; n < instances.size(); ++n) {
    const Instance& instance = instances[n];
    std::wmemcpy(names, instance.name.c_str(), instance.name.size() + 1);
    items[n].szName = names;
    names += instance.name.size() + 1;
    items[n].FmtValue.CStatus = instance.valid ? PDH_CSTATUS_VALID_DATA : PDH_CSTATUS_INVALID_DATA;
    items[n].FmtValue.doubleValue = instance.value;
    if ((format & PDH_FMT_NOCAP100) == 0 && items[n].FmtValue.doubleValue > 100)
      items[n].FmtValue.doubleValue = 100;
  }
  *size = needed;
  *count = static_cast<DWORD>(instances.size());
  return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhCloseQuery(PDH_HQUERY handle) {
  auto* const query = static_cast<Query*>(handle);
  if (query == nullptr) return static_cast<PDH_STATUS>(PDH_INVALID_HANDLE);
  delete query;
  return ERROR_SUCCESS;
}

}  // extern "C"
