// Reads HWiNFO's gadget values from the registry, and whether HWiNFO runs.
// The key is opened and closed again each round, so nothing is held between
// rounds.
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <cwchar>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/USystemMessage.h"
#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {
namespace {

// Bounds of what one value may hold, in UTF-16 units: a name of HWiNFO's
// "ValueRaw4095" form is short, texts are a sensor's or a reading's name.
constexpr DWORD MaxNameUnits = 64;
constexpr DWORD MaxTextUnits = 512;

bool SameIgnoringCase(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// UTF-16 to UTF-8; ill-formed units become U+FFFD.
void AssignUtf8(std::string& text, const wchar_t* units, int count) {
  text.clear();
  if (count <= 0) return;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, count, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  text.resize(static_cast<std::size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, units, count, text.data(), bytes, nullptr, nullptr);
}

// The names of HWiNFO's values start so: others take no room of the bound.
bool IsReadingName(const wchar_t* name) {
  for (const wchar_t* prefix : {L"Sensor", L"Label", L"Value"}) {
    if (std::wcsncmp(name, prefix, std::wcslen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

bool HwinfoRuns() {
  const platform::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (SameIgnoringCase(entry.szExeFile, L"HWiNFO64.exe") ||
        SameIgnoringCase(entry.szExeFile, L"HWiNFO32.exe")) {
      return true;
    }
  }
  return false;
}

tools::Status ReadHwinfoRegistryValues(std::vector<RegistryValue>& values) {
  values.clear();
  platform::UniqueRegistryKey key;
  const LONG status =
      RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\HWiNFO64\\VSB", 0, KEY_QUERY_VALUE, key.put());
  if (status != ERROR_SUCCESS) key.release();  // a failed open owns nothing, whatever it left there
  if (status != ERROR_SUCCESS) {
    tools::Failure failure =
        tools::Failure::Because(status == ERROR_FILE_NOT_FOUND
                                    ? std::string("no gadget values (no key HKEY_CURRENT_USER\\") +
                                          HwinfoRegistryKey + "): tick \"Report value in Gadget\" in HWiNFO"
                                    : std::string("cannot open HKEY_CURRENT_USER\\") + HwinfoRegistryKey +
                                          ": " + tools::SystemMessage(static_cast<DWORD>(status)));
    failure.error = std::error_code(static_cast<int>(status), std::system_category());
    return failure;
  }
  wchar_t name[MaxNameUnits + 1];
  // Room for the text and its terminating NUL, in bytes as the call counts them.
  wchar_t text[MaxTextUnits + 1];
  for (DWORD index = 0; values.size() < HwinfoRegistryMaxValues && index < 4 * HwinfoRegistryMaxValues;
       ++index) {
    DWORD nameUnits = MaxNameUnits + 1;
    DWORD type = 0;
    DWORD bytes = sizeof text;
    const LONG found = RegEnumValueW(key.get(), index, name, &nameUnits, nullptr, &type,
                                     reinterpret_cast<BYTE*>(text), &bytes);
    if (found == ERROR_NO_MORE_ITEMS) break;
    if (found == ERROR_MORE_DATA) continue;  // a name or a text over its bound
    if (found != ERROR_SUCCESS) break;
    if (type != REG_SZ || !IsReadingName(name)) continue;
    // The data need not end with a NUL, nor be a whole number of units.
    int units = static_cast<int>(bytes / sizeof(wchar_t));
    while (units > 0 && text[units - 1] == L'\0') --units;
    RegistryValue& value = values.emplace_back();
    AssignUtf8(value.name, name, static_cast<int>(nameUnits));
    AssignUtf8(value.text, text, units);
  }
  return tools::Done{};
}

void ReadHwinfoRegistry(const HwinfoRegistrySettings&, HwinfoRegistryState& state, SourceRound& round) {
  round.readings.clear();
  round.present = false;
  round.absence = Absence::NotThere;
  if (!HwinfoRuns()) {
    round.why = "HWiNFO is not running (no HWiNFO64.exe or HWiNFO32.exe)";
    return;
  }
  if (tools::Status read = ReadHwinfoRegistryValues(state.values); !read) {
    round.why = std::move(read.failure().message);
    return;
  }
  ParseHwinfoRegistry(state.values, round);
}

namespace {

class HwinfoRegistrySource final : public SourceReader {
 public:
  void Read(SourceRound& round) override { ReadHwinfoRegistry(settings, state, round); }

  HwinfoRegistrySettings settings;
  HwinfoRegistryState state;
};

OpenedSource OpenHwinfoRegistry(const SourceChoice& choice) {
  auto settings = ParseHwinfoRegistrySettings(choice.arg);
  if (!settings) return std::move(settings.failure());
  auto source = std::make_unique<HwinfoRegistrySource>();
  source->settings = *settings;
  return std::unique_ptr<SourceReader>(std::move(source));
}

}  // namespace

const SourceOpening HwinfoRegistryOpening = {OpenHwinfoRegistry};

}  // namespace mbmbridge
