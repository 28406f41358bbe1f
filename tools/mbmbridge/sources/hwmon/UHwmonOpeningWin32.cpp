// The hwmon source on Windows: under Wine, without ARG, Linux's own trees
// as Wine shows them; on Windows itself there are none, and its folders are
// always given (a copy of a tree, for tests and diagnosis).
#include <windows.h>

#include <string>

#include "mbmbridge/sources/hwmon/UHwmonSource.h"

namespace mbmbridge {
namespace {

// Wine's name of the Unix path `unixPath`: kernel32's wine_get_dos_file_name
// knows the prefix's drives (Z:\sys\class\hwmon where Z: is the Unix root,
// the default). Where it is missing, drive Z: as Wine makes it.
std::filesystem::path WinePath(const std::string& unixPath) {
  using DosFileName = WCHAR*(CDECL*)(const char*);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto dosFileName = kernel32 == nullptr ? nullptr
                                               : reinterpret_cast<DosFileName>(reinterpret_cast<void (*)()>(
                                                     GetProcAddress(kernel32, "wine_get_dos_file_name")));
  if (dosFileName != nullptr) {
    if (WCHAR* const name = dosFileName(unixPath.c_str())) {
      std::filesystem::path path(name);
      HeapFree(GetProcessHeap(), 0, name);
      return path;
    }
  }
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

OpenedSource OpenHwmon(const SourceChoice& choice) {
  return OpenHwmonAt(choice, HwmonSystemFolders());
}

}  // namespace

std::optional<HwmonFolders> HwmonSystemFolders() {
  if (!RunsUnderWine()) return std::nullopt;
  const std::string& root = SystemTreeRoot();
  return HwmonFolders{WinePath(root + "/sys/class/hwmon"), WinePath(root + "/sys/devices/system/cpu")};
}

const SourceOpening HwmonOpening = {
    OpenHwmon,
    "\n(without ARG under Wine: Z:\\sys\\class\\hwmon and\nZ:\\sys\\devices\\system\\cpu, Linux's own)"};

}  // namespace mbmbridge
