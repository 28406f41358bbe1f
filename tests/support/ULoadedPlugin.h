// The plug-in file loaded the way a host loads it (LoadLibrary on Windows,
// dlopen natively), its exports looked up by name.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/UDataProvider.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testing_support {

using ExecMacroFn = std::int32_t(TBP_STDCALL*)(const char*, std::int32_t, tbp::ITBPDataProvider*,
                                               tbp::ITBPDataProvider*);
using TextExportFn = std::int32_t(TBP_STDCALL*)(char*, std::int32_t);
using IntExportFn = std::int32_t(TBP_STDCALL*)();
using VoidExportFn = void(TBP_STDCALL*)();

// A path the platform opens: under Wine an absolute POSIX path of the build
// tree is the same file on drive Z:.
inline std::string PlatformPath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(PlatformPath(path).c_str());
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~LoadedPlugin() {
#ifdef _WIN32
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_ != nullptr) dlclose(handle_);
#endif
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool loaded() const {
    return handle_ != nullptr;
  }

  // The export `name`, or null when the library lacks it.
  template <typename F>
  F Get(const char* name) const {
    if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
#else
    return reinterpret_cast<F>(dlsym(handle_, name));
#endif
  }

#ifdef _WIN32
  // The export at `ordinal`, or null.
  void* ByOrdinal(int ordinal) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(
        static_cast<HMODULE>(handle_), reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(ordinal))));
  }
#endif

 private:
  void* handle_ = nullptr;
};

}  // namespace testing_support
