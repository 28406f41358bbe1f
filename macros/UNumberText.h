// Number texts of the sensor macros. Both functions write into `out` and
// return the length; `out` must hold NumberTextCapacity bytes. A value with no
// sound text (not finite, or an integer outside the 64-bit range) gives the
// placeholder "---".
#pragma once

#include <cstddef>
#include <span>

namespace macros {

// The widest text is a voltage near the largest double: a sign, 309 integer
// digits, the separator and two decimals.
inline constexpr std::size_t NumberTextCapacity = 320;

inline constexpr char NotAvailableText[] = "---";

// Rounded to the nearest integer, halfway going to the even neighbour, in
// decimal with a leading "-" when negative.
std::size_t FormatRoundedInteger(double value, std::span<char, NumberTextCapacity> out);

// Fixed point with two decimals: the value brought to 18 significant digits,
// then rounded at the second decimal with halves going away from zero;
// `separator` between the integer part and the decimals.
std::size_t FormatTwoDecimals(double value, char separator, std::span<char, NumberTextCapacity> out);

}  // namespace macros
