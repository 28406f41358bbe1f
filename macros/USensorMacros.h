// The two sensor macros: the name of a sensor, and one of its three values.
#pragma once

#include <cstddef>
#include <span>

#include "macros/UNumberText.h"
#include "plugin/UDataProvider.h"

namespace macros {

// Room for any text a sensor macro makes.
inline constexpr std::size_t SensorTextCapacity = NumberTextCapacity;

// The decimal separator of voltage texts, read once when the library loads.
void SetDecimalSeparator(char separator);
char DecimalSeparator();

// Both read their parameters from `params`, holding `held` (what the
// dispatcher holds) while they are in the host.

// "MBMSENSORNAME": parameters 0 (sensor number) and 1 (kind letter).
std::size_t SensorNameMacro(tbp::ITBPDataProvider* params, tbp::CallHoldings& held,
                            std::span<char, SensorTextCapacity> text);

// "MBMSENSORVAL": parameters 0 (sensor number), 2 (selector letter) and
// 1 (kind letter), read in this order.
std::size_t SensorValueMacro(tbp::ITBPDataProvider* params, tbp::CallHoldings& held,
                             std::span<char, SensorTextCapacity> text);

}  // namespace macros
