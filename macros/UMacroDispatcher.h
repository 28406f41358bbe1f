// TBP_ExecMacro's work: picks the macro by its upper-cased name, makes the
// result text and hands it to the host once.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "plugin/UDataProvider.h"

namespace macros {

// The macro table, in the order the macro list reports it.
inline constexpr std::array<std::string_view, 3> MacroNames = {"VOQ_MBM_VER", "MBMSENSORNAME",
                                                               "MBMSENSORVAL"};

inline constexpr std::string_view VersionMacroText = "Voquarin: MBM 1.0.292";
inline constexpr std::string_view BadResultPrefix = "Bad result ";

// Delivers the result of macro `name` (exactly `nameLength` bytes; null or a
// length of 0 or below is the empty name) through `result` and answers
// MacroResultId. A null result provider gets nothing; a null parameter
// provider reads as one whose every parameter is absent.
std::int32_t ExecMacro(const char* name, std::int32_t nameLength, tbp::ITBPDataProvider* result,
                       tbp::ITBPDataProvider* params);

}  // namespace macros
