#include <windows.h>

#include "UConsoleCodePage.h"

namespace mbmbridge {

std::optional<std::string> ConsoleCodePageBytes(std::u16string_view text) {
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetOEMCP();
  if (codePage == CP_UTF8 || text.empty() || text.size() > 0x7FFFFFFF) return std::nullopt;
  const auto* const wide = reinterpret_cast<const wchar_t*>(text.data());
  const int units = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  const int size =
      WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units, nullptr, 0, nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units, bytes.data(), size, nullptr,
                          &usedDefault) != size ||
      usedDefault) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace mbmbridge
