// The NVML library on Windows: nvml.dll from the system folder (where the
// drivers of today install it), else from the NVSMI folder under Program
// Files that older drivers use, by its absolute path; or the absolute path
// given. Never from the program's or the current folder or PATH: the
// library is looked for in those folders alone, and its own imports in the
// system folder and its own.
#include <windows.h>
// After windows.h, which these need:
#include <knownfolders.h>
#include <shlobj.h>

#include <string_view>

#include "common/USystemMessage.h"
#include "mbmbridge/sources/nvml/UNvmlSource.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {
namespace {

HMODULE Module(void* module) {
  return static_cast<HMODULE>(module);
}

std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// "%ProgramFiles%\NVIDIA Corporation\NVSMI\nvml.dll", the folder as the
// shell knows it (the process's own kind of Program Files); empty when it
// has none.
std::wstring NvsmiLibrary() {
  PWSTR folder = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder)) && folder != nullptr) {
    path = std::wstring(folder) + L"\\NVIDIA Corporation\\NVSMI\\nvml.dll";
  }
  CoTaskMemFree(folder);
  return path;
}

HMODULE LoadByPath(const std::wstring& path) {
  return LoadLibraryExW(path.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

bool NvmlLibrary::Load(const std::string& path, std::string& why) {
  Unload();
  if (!path.empty()) {
    module_ = LoadByPath(Wide(path));
    if (module_ != nullptr) return true;
    why = "cannot load " + path + ": " + tools::SystemMessage(GetLastError());
    return false;
  }
  module_ = LoadLibraryExW(L"nvml.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ != nullptr) return true;
  if (const std::wstring nvsmi = NvsmiLibrary(); !nvsmi.empty()) {
    module_ = LoadByPath(nvsmi);
    if (module_ != nullptr) return true;
  }
  why = "no nvml.dll in the system folder or NVSMI";
  return false;
}

void NvmlLibrary::Unload() noexcept {
  if (module_ != nullptr) FreeLibrary(Module(module_));
  module_ = nullptr;
}

void* NvmlLibrary::Symbol(const char* name) const {
  return module_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(Module(module_), name)) : nullptr;
}

// Windows keeps no such file: the source is given no folder to look in.
bool ReadStatusFile(const std::filesystem::path&, char*, std::size_t, std::size_t&) {
  return false;
}

}  // namespace mbmbridge
