// The library's main module: load and unload, and the ten exports the host
// calls. Every export is stdcall with undecorated names; on Windows the
// export definition file fixes the names and ordinals.
#include <cstdint>

#include "macros/UMacroDispatcher.h"
#include "macros/USensorMacros.h"
#include "platform/UPlatform.h"
#include "plugin/UDataProvider.h"
#include "plugin/UPluginTexts.h"

#ifdef _WIN32
#include <windows.h>
#define TBP_EXPORT extern "C"
#else
#define TBP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

void OnProcessAttach() {
  macros::SetDecimalSeparator(platform::ReadDecimalSeparator());
}

}  // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) OnProcessAttach();
  return TRUE;
}
#else
__attribute__((constructor)) static void LibraryLoaded() {
  OnProcessAttach();
}
#endif

TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetInfo(char* buffer, std::int32_t size) {
  return plugin::CopyTextOut(plugin::InfoText(), buffer, size);
}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_ExecMacro(const char* name, std::int32_t nameLength,
                                                  tbp::ITBPDataProvider* result,
                                                  tbp::ITBPDataProvider* params) {
  return macros::ExecMacro(name, nameLength, result, params);
}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetMacroList(char* buffer, std::int32_t size) {
  return plugin::CopyTextOut(plugin::MacroListText, buffer, size);
}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_NeedCOM() {
  return 1;
}

TBP_EXPORT void TBP_STDCALL TBP_Initialize() {}

TBP_EXPORT void TBP_STDCALL TBP_Finalize() {}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetName(char* buffer, std::int32_t size) {
  return plugin::CopyTextOut(plugin::DisplayName, buffer, size);
}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetVersion(char* buffer, std::int32_t size) {
  return plugin::CopyTextOut(plugin::VersionText, buffer, size);
}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_GetStatus() {
  return 0;
}

TBP_EXPORT std::int32_t TBP_STDCALL TBP_NeedConfig() {
  return 0;
}
