// The two sensor macros: the name of a sensor, and one of its three values.
#pragma once

#include <cstddef>
#include <span>

#include "macros/UNumberText.h"
#include "plugin/UDataProvider.h"
#include "plugin/UHostCalls.h"
#include "sensors/USensorSnapshot.h"

namespace macros {

// What an evaluation works with besides its parameters: where the monitor's
// block is read from, and the decimal separator of voltage texts. The plug-in
// binds the named block and the separator it read when it was loaded.
struct MacroEnvironment {
  sensors::BlockSource block;
  char decimalSeparator = '.';
};

// Room for any text a macro makes.
inline constexpr std::size_t MacroTextCapacity = NumberTextCapacity;
using MacroText = std::span<char, MacroTextCapacity>;

// Both read their parameters from `params`, naming `held` (what the
// dispatcher holds) on every call into the host.

// "MBMSENSORNAME": parameters 0 (sensor number) and 1 (kind letter).
std::size_t SensorNameMacro(const MacroEnvironment& environment, tbp::ITBPDataProvider* params,
                            tbp::CallHoldings& held, MacroText text);

// "MBMSENSORVAL": parameters 0 (sensor number), 2 (selector letter) and
// 1 (kind letter), read in this order.
std::size_t SensorValueMacro(const MacroEnvironment& environment, tbp::ITBPDataProvider* params,
                             tbp::CallHoldings& held, MacroText text);

}  // namespace macros
