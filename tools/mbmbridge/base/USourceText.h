// What the sources that hand the bridge formatted texts share: numbers read
// whatever the culture that wrote them, the block's kind from a unit, texts
// cut to a bound at a character's edge, and keys made unique in a round.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

enum class CultureNumberStatus {
  Ok,
  NoNumber,   // no number at the start of the text, or a malformed one ("1.2.3", "1,23,456")
  NotFinite,  // "NaN", "Infinity", "1e999": a number outside the doubles
};

struct CultureNumber {
  CultureNumberStatus status = CultureNumberStatus::NoNumber;
  double value = 0.0;
  std::string_view unit;  // what follows the number, blanks around it dropped
};

// Reads a number as a monitor formats it in its own culture, then its unit:
// "0,564 V", "45.0 °C", "1.234,5 MHz", "1 234,5 RPM", "1'234.5 W", "-5,0 °C".
//
// Blanks (space, tab, U+00A0, U+202F) and apostrophes (' and U+2019) between
// digits group them. Of the two marks '.' and ',':
//   - both present: the last one is the decimal mark, the other groups;
//   - one of them more than once: it groups, there is no decimal part;
//   - one of them once: it is the decimal mark, except when it could only
//     be grouping in the value's unit: one to three digits with no leading
//     zero before it, exactly three after it, and the unit one whose values
//     the monitors write as whole numbers of at least four digits (RPM,
//     MHz). So "1,234 V" is 1.234 volts and "1,234 RPM" is 1234 rpm.
// The reason for the exception: the monitors write fans with no decimal and
// clocks with one, so three digits after the mark cannot be their decimals,
// while a reading of one or two rpm or MHz would not be a fan or a clock.
// Volts come with three decimals and would be misread by the opposite rule.
// Grouping is checked: every group after the first has three digits, the
// first one to three. An exponent ("1e999", "2.5E-3") is read after the
// digits; non-finite results (and "NaN", "inf", "Infinity", "∞") are
// NotFinite, so that a caller skips them like a text with no number.
CultureNumber ReadCultureNumber(std::string_view text);

// The same with the unit given apart (a raw value without its unit, read by
// the rule of the unit of its formatted twin).
CultureNumber ReadCultureNumber(std::string_view text, std::string_view unit);

// The block's kind of a unit: °C and °F (the degree sign in UTF-8), V, RPM,
// MHz. Others (%, W, A, GB, ...) have none.
std::optional<sensors::SensorKind> KindOfUnit(std::string_view unit);

// The value in the block's unit: Fahrenheit to Celsius for a °F
// temperature, the rest as read.
double InBlockUnit(sensors::SensorKind kind, std::string_view unit, double value);

// Bytes replaced by '?' where they are not well-formed UTF-8 (a stray
// continuation byte, a cut or overlong sequence, a surrogate, past U+10FFFF):
// in place, the length kept. The count of replaced bytes.
std::size_t ReplaceInvalidUtf8(char* text, std::size_t size);

// `text` cut to at most `maxBytes` bytes, never inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// Later readings whose key an earlier one of the round has get "#2", "#3",
// ... appended, so that two devices of one name keep distinct keys: first
// the readings of the block's quantities in order, then the others, so that
// a reading of another quantity whose key one of those has is told apart
// from it.
void MakeKeysUnique(std::vector<SourceReading>& readings);

// True when a temperature's unit text says Fahrenheit: "F" after an optional
// degree sign in any of the usual encodings, blanks around it ignored.
bool IsFahrenheitUnit(std::string_view unit);

// The length of the well-formed UTF-8 sequence that starts at text[at] (1
// for an ASCII byte), or 0 when none does: a stray continuation byte, a cut
// or overlong sequence, a surrogate, a character past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace mbmbridge
