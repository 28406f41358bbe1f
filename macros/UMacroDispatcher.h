// TBP_ExecMacro's work: picks the macro by its upper-cased name, makes the
// result text and hands it to the host once.
#pragma once

#include <cstdint>
#include <string_view>

#include "macros/USensorMacros.h"
#include "plugin/UDataProvider.h"
#include "plugin/UVersion.h"

namespace macros {

inline constexpr std::string_view VersionMacroText = "Voquarin: MBM " VOQ_VERSION_TEXT;
inline constexpr std::string_view BadResultPrefix = "Bad result ";

// The macro names, each followed by CR LF, in the order of the macro table.
std::string_view MacroListText();

// Delivers the result of macro `name` (exactly `nameLength` bytes; null or a
// length of 0 or below is the empty name) through `result` and answers
// MacroResultId. A null result provider gets nothing; a null parameter
// provider reads as one whose every parameter is absent.
std::int32_t ExecMacro(const MacroEnvironment& environment, const char* name, std::int32_t nameLength,
                       tbp::ITBPDataProvider* result, tbp::ITBPDataProvider* params);

}  // namespace macros
