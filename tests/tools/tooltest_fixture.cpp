// A small macro plug-in for tbphost's own tests: it exports the ten TBP_
// functions and has macros that use the host's providers in known ways, some
// of them on purpose against the contract, so each of the host's checks can
// be seen to fire. Built three ways:
//   (default)             a well-behaved plug-in
//   FIXTURE_PARTIAL       lacks TBP_Finalize and TBP_NeedConfig
//   FIXTURE_SLOPPY        text exports that break the copy rule, and on
//                         32-bit Windows a TBP_GetName that is cdecl

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "plugin/UDataProvider.h"

#ifdef _WIN32
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(FIXTURE_SLOPPY) && defined(_WIN32) && !defined(_WIN64)
#define FIXTURE_NAME_CONVENTION __attribute__((cdecl))
#else
#define FIXTURE_NAME_CONVENTION TBP_STDCALL
#endif

using std::int32_t;

namespace {

constexpr std::string_view Info = "Fixture plug-in\r\nfor the host's tests";
constexpr std::string_view Name = "Fixture";
constexpr std::string_view Version = "0.1";
constexpr std::string_view Macros = "ECHO\r\nQI\r\n";

int gInitializeCalls = 0;
int gFinalizeCalls = 0;

int32_t CopyOut(std::string_view text, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return static_cast<int32_t>(text.size());
  const auto count = std::min(static_cast<std::size_t>(size), text.size());
#ifdef FIXTURE_SLOPPY
  // Wrong on purpose: a terminating NUL written after the count.
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
#else
  std::memcpy(buffer, text.data(), count);
#endif
  return static_cast<int32_t>(count);
}

void Store(tbp::ITBPDataProvider* result, const std::string& text) {
  result->StoreData(tbp::MacroResultId, text.c_str(), static_cast<int32_t>(text.size()));
}

std::string Echo(tbp::ITBPDataProvider* params) {
  const int32_t number = params->FetchInteger(0);
  char second = ' ';
  params->FetchData(2, &second, 1);
  char first = ' ';
  params->FetchData(1, &first, 1);
  char window[8];
  std::memset(window, '.', sizeof window);
  params->FetchData(1, window, 4);
  return "n=" + std::to_string(number) + " p2=" + second + " p1=" + first + " w=" + std::string(window, 8);
}

std::string QueryInterfaces(tbp::ITBPDataProvider* provider) {
  constexpr tbp::InterfaceId unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  constexpr tbp::InterfaceId other = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* object = nullptr;
  if (provider->QueryInterface(tbp::IID_ITBPDataProvider, &object) != 0 || object != provider) {
    return "qi bad: ITBPDataProvider";
  }
  static_cast<tbp::ITBPDataProvider*>(object)->Release();
  object = nullptr;
  if (provider->QueryInterface(unknown, &object) != 0 || object == nullptr) return "qi bad: IUnknown";
  static_cast<tbp::ITBPDataProvider*>(object)->Release();
  object = provider;
  if (provider->QueryInterface(other, &object) == 0 || object != nullptr) return "qi bad: other";
  return "qi ok";
}

}  // namespace

FIXTURE_EXPORT int32_t TBP_STDCALL TBP_GetInfo(char* buffer, int32_t size) {
#ifdef FIXTURE_SLOPPY
  // Wrong on purpose: one byte short.
  if (buffer != nullptr && size > 0) return CopyOut(Info.substr(0, Info.size() - 1), buffer, size);
#endif
  return CopyOut(Info, buffer, size);
}

FIXTURE_EXPORT int32_t TBP_STDCALL TBP_ExecMacro(const char* name, int32_t nameLength,
                                                 tbp::ITBPDataProvider* result,
                                                 tbp::ITBPDataProvider* params) {
  const tbp::ProviderRef resultRef(result);
  const tbp::ProviderRef paramsRef(params);
  const std::string_view macro(name, static_cast<std::size_t>(nameLength));
  int32_t answer = tbp::MacroResultId;
  if (macro == "ECHO") {
    Store(result, Echo(params));
  } else if (macro == "QI") {
    Store(result, QueryInterfaces(result));
  } else if (macro == "COUNTS") {
    Store(result, "init=" + std::to_string(gInitializeCalls) + " final=" + std::to_string(gFinalizeCalls));
  } else if (macro == "CRLF") {
    Store(result, std::string("a\r\nb\0c", 6));
  } else if (macro == "OTHERID") {
    result->StoreData(5, "x", 1);
    Store(result, "ok");
  } else if (macro == "TWICE") {
    Store(result, "one");
    Store(result, "two");
  } else if (macro == "NOSTORE") {
  } else if (macro == "NONUL") {
    result->StoreData(tbp::MacroResultId, "abc", 2);
  } else if (macro == "NULLDATA") {
    result->StoreData(tbp::MacroResultId, nullptr, 0);
  } else if (macro == "LEAK") {
    params->AddRef();
    Store(result, "leak");
  } else if (macro == "OVERRELEASE") {
    result->Release();
    Store(result, "over");
  } else if (macro == "RETURN0") {
    Store(result, "zero");
    answer = 0;
  } else if (macro == "PARAMSTORE") {
    Store(params, "wrong");
    Store(result, "right");
  } else if (macro == "RESERVED") {
    params->Reserved4();
    Store(result, "reserved");
  } else if (macro == "READRESULT") {
    result->FetchInteger(0);
    Store(result, "read");
  } else if (macro == "MBMSENSORVAL") {
    // So that tbphost watch meets a broken contract.
    Store(result, "1");
    Store(result, "2");
  } else {
    Store(result, "Bad result " + std::string(macro));
  }
  return answer;
}

FIXTURE_EXPORT int32_t TBP_STDCALL TBP_GetMacroList(char* buffer, int32_t size) {
  return CopyOut(Macros, buffer, size);
}

FIXTURE_EXPORT int32_t TBP_STDCALL TBP_NeedCOM() {
  return 11;
}

FIXTURE_EXPORT void TBP_STDCALL TBP_Initialize() {
  ++gInitializeCalls;
}

#ifndef FIXTURE_PARTIAL
FIXTURE_EXPORT void TBP_STDCALL TBP_Finalize() {
  ++gFinalizeCalls;
}
#endif

FIXTURE_EXPORT int32_t FIXTURE_NAME_CONVENTION TBP_GetName(char* buffer, int32_t size) {
#ifdef FIXTURE_SLOPPY
  // Only the calling convention is wrong here.
  if (buffer == nullptr || size < 0) return static_cast<int32_t>(Name.size());
  const auto count = std::min(static_cast<std::size_t>(size), Name.size());
  std::memcpy(buffer, Name.data(), count);
  return static_cast<int32_t>(count);
#else
  return CopyOut(Name, buffer, size);
#endif
}

FIXTURE_EXPORT int32_t TBP_STDCALL TBP_GetVersion(char* buffer, int32_t size) {
  return CopyOut(Version, buffer, size);
}

FIXTURE_EXPORT int32_t TBP_STDCALL TBP_GetStatus() {
  return 22;
}

#ifndef FIXTURE_PARTIAL
FIXTURE_EXPORT int32_t TBP_STDCALL TBP_NeedConfig() {
  return 33;
}
#endif

#ifndef FIXTURE_SLOPPY
// The well-behaved builds are checked against the plug-in's own prototypes
// (the sloppy one breaks them on purpose): a redeclaration that differs from
// the definition above does not compile. They come after the definitions,
// as an export's first declaration must be the one that exports it.
#include "plugin/UExports.h"
#endif
