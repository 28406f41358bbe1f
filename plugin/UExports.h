// The ten exports of a TBP plug-in as the host calls them: undecorated names,
// stdcall on 32-bit Windows. The plug-in defines them; hosts and loaders take
// their function pointer types from here, so every side is checked by the
// compiler against the one set of declarations.
#pragma once

#include <cstdint>
#include <type_traits>

#include "plugin/UDataProvider.h"

#ifdef _WIN32
// On Windows the export definition file names the exports and their ordinals.
#define TBP_EXPORT extern "C"
#else
#define TBP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetInfo(char* buffer, std::int32_t size);
TBP_EXPORT std::int32_t TBP_STDCALL TBP_ExecMacro(const char* name, std::int32_t nameLength,
                                                  tbp::ITBPDataProvider* result,
                                                  tbp::ITBPDataProvider* params);
TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetMacroList(char* buffer, std::int32_t size);
TBP_EXPORT std::int32_t TBP_STDCALL TBP_NeedCOM();
TBP_EXPORT void TBP_STDCALL TBP_Initialize();
TBP_EXPORT void TBP_STDCALL TBP_Finalize();
TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetName(char* buffer, std::int32_t size);
TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetVersion(char* buffer, std::int32_t size);
TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetStatus();
TBP_EXPORT std::int32_t TBP_STDCALL TBP_NeedConfig();

namespace tbp {

// Pointer types of the exports, for a host that looks them up by name.
using TextExportFn = decltype(&TBP_GetInfo);  // GetInfo, GetMacroList, GetName, GetVersion
using ExecMacroFn = decltype(&TBP_ExecMacro);
using IntExportFn = decltype(&TBP_NeedCOM);      // NeedCOM, GetStatus, NeedConfig
using VoidExportFn = decltype(&TBP_Initialize);  // Initialize, Finalize

static_assert(std::is_same_v<TextExportFn, decltype(&TBP_GetVersion)>);
static_assert(std::is_same_v<IntExportFn, decltype(&TBP_NeedConfig)>);
static_assert(std::is_same_v<VoidExportFn, decltype(&TBP_Finalize)>);

// The export names in ordinal order: ordinal = index + 1.
inline constexpr const char* ExportNames[] = {
    "TBP_GetInfo",  "TBP_ExecMacro", "TBP_GetMacroList", "TBP_NeedCOM",   "TBP_Initialize",
    "TBP_Finalize", "TBP_GetName",   "TBP_GetVersion",   "TBP_GetStatus", "TBP_NeedConfig",
};

}  // namespace tbp
