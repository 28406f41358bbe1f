// The plug-in file loaded the way a host loads it (LoadLibrary on Windows,
// dlopen natively), with its ten exports looked up by name and typed by the
// plug-in's own prototypes (plugin/UExports.h).
#pragma once

#include <cstdint>
#include <string>

#include "plugin/UExports.h"
#include "resource/UUniqueResource.h"

namespace testing_support {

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

// The exports of a loaded plug-in; null where the library lacks one.
struct PluginExports {
  decltype(&TBP_GetInfo) getInfo = nullptr;
  decltype(&TBP_ExecMacro) execMacro = nullptr;
  decltype(&TBP_GetMacroList) getMacroList = nullptr;
  decltype(&TBP_NeedCOM) needCom = nullptr;
  decltype(&TBP_Initialize) initialize = nullptr;
  decltype(&TBP_Finalize) finalize = nullptr;
  decltype(&TBP_GetName) getName = nullptr;
  decltype(&TBP_GetVersion) getVersion = nullptr;
  decltype(&TBP_GetStatus) getStatus = nullptr;
  decltype(&TBP_NeedConfig) needConfig = nullptr;

  bool Complete() const {
    return getInfo && execMacro && getMacroList && needCom && initialize && finalize && getName &&
           getVersion && getStatus && needConfig;
  }
};

// The loaded library, unloaded when the object goes out of scope.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& path) {
#ifdef _WIN32
    module_.reset(LoadLibraryA(PlatformPath(path).c_str()));
    if (!module_) error_ = "error " + std::to_string(GetLastError());
#else
    module_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module_) error_ = dlerror();
#endif
    if (!module_) return;
// NOLINTNEXTLINE(bugprone-macro-parentheses): member names a field, which takes no parentheses
#define VOQ_FIND_EXPORT(member, name) exports_.member = reinterpret_cast<decltype(&name)>(Find(#name))
    // Each name and its type come from the one declaration of the export.
    VOQ_FIND_EXPORT(getInfo, TBP_GetInfo);
    VOQ_FIND_EXPORT(execMacro, TBP_ExecMacro);
    VOQ_FIND_EXPORT(getMacroList, TBP_GetMacroList);
    VOQ_FIND_EXPORT(needCom, TBP_NeedCOM);
    VOQ_FIND_EXPORT(initialize, TBP_Initialize);
    VOQ_FIND_EXPORT(finalize, TBP_Finalize);
    VOQ_FIND_EXPORT(getName, TBP_GetName);
    VOQ_FIND_EXPORT(getVersion, TBP_GetVersion);
    VOQ_FIND_EXPORT(getStatus, TBP_GetStatus);
    VOQ_FIND_EXPORT(needConfig, TBP_NeedConfig);
#undef VOQ_FIND_EXPORT
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool loaded() const {
    return static_cast<bool>(module_);
  }
  // Why the library did not load.
  const std::string& error() const {
    return error_;
  }

  const PluginExports& exports() const {
    return exports_;
  }

  // The address of the export `name`, or null.
  void* Find(const char* name) const {
    if (!module_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(module_.get(), name));
#else
    return dlsym(module_.get(), name);
#endif
  }

#ifdef _WIN32
  // The address of the export at `ordinal`, or null.
  void* FindOrdinal(int ordinal) const {
    if (!module_) return nullptr;
    return reinterpret_cast<void*>(
        GetProcAddress(module_.get(), reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(ordinal))));
  }
#endif

 private:
  platform::UniqueModule module_;
  std::string error_;
  PluginExports exports_;
};

}  // namespace testing_support
