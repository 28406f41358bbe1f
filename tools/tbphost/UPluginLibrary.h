// Loading a plug-in library, finding its ten exports and calling them. On
// 32-bit Windows every call goes through a thunk that measures the stack, so a
// plug-in export that is not stdcall is caught at its first call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/UExitCodes.h"
#include "plugin/UDataProvider.h"
#include "resource/UUniqueResource.h"

namespace tbphost {

// tbphost's exit codes, from the tools' table.
using tools::ExitCannotLoad;
using tools::ExitContractBroken;
using tools::ExitMissingExport;
using tools::ExitOk;
using tools::ExitOutputFailed;
using tools::ExitStackImbalance;
using tools::ExitUsage;
using tools::ExitWrongFormat;

// A failure that ends tbphost: each message becomes one "tbphost: " line on
// stderr, and the process exits with `exitCode`. Unlike the other tools'
// tools::Result returns, it is thrown: it comes from deep in the calls of a
// plug-in's exports (a stack imbalance found in a thunk, a broken contract in
// a provider the plug-in calls back), where every frame between would
// otherwise pass it up by hand, and tbphost's main catches it in one place.
struct HostFailure {
  int exitCode;
  std::vector<std::string> messages;
};

enum class Export {
  GetInfo,
  ExecMacro,
  GetMacroList,
  NeedCom,
  Initialize,
  Finalize,
  GetName,
  GetVersion,
  GetStatus,
  NeedConfig,
};
inline constexpr std::size_t ExportCount = 10;

// The export names in ordinal order (ordinal = index + 1).
extern const std::array<const char*, ExportCount> ExportNames;

inline const char* ExportName(Export e) {
  return ExportNames[static_cast<std::size_t>(e)];
}

// The loaded library: unloaded when the object goes out of scope.
class PluginLibrary {
 public:
  PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads `path`. Throws HostFailure (ExitCannotLoad) when the loader refuses
  // it, or (ExitMissingExport) naming every one of the ten exports it lacks.
  void Load(const std::string& path);

  // The calls, each checked for a balanced stack on 32-bit Windows (throws
  // HostFailure with ExitStackImbalance).
  std::int32_t CallText(Export e, char* buffer, std::int32_t size) const;
  std::int32_t CallInteger(Export e) const;
  void CallVoid(Export e) const;
  std::int32_t CallExecMacro(const char* name, std::int32_t nameLength, tbp::ITBPDataProvider* result,
                             tbp::ITBPDataProvider* params) const;

 private:
  void* Function(Export e) const { return functions_[static_cast<std::size_t>(e)]; }

  platform::UniqueModule module_;
  std::array<void*, ExportCount> functions_{};
};

}  // namespace tbphost
