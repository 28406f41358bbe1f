// Whether this Windows process runs under Wine: Wine's ntdll exports
// wine_get_version, which Windows' own has never had.
#include <windows.h>

#include "mbmbridge/base/USource.h"

namespace mbmbridge {

bool RunsUnderWine() {
  static const bool underWine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return underWine;
}

}  // namespace mbmbridge
