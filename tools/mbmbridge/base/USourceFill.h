// What the parsers of the shared-memory sources share: reading little-endian
// fields out of a copy whose size was checked first, the text of a char
// field, and refilling a kept round in place, so that a round parsed into
// the round of the last cycle reuses its readings and their strings.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge::fill {

static_assert(std::endian::native == std::endian::little, "the monitors write their fields in this order");

// Callers check the range first.
inline std::uint32_t U32At(const std::byte* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline float FloatAt(const std::byte* at) {
  float value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The first `byte` in text[from, end), or npos. A machine word at a time
// rather than through memchr: on Windows that is a call into msvcrt.dll,
// whose plain byte loop costs more than the rest of a parse.
inline std::size_t FindByte(std::string_view text, std::size_t from, unsigned char byte) {
  using Word = std::size_t;
  constexpr Word LowBits = ~Word{0} / 0xFF;  // 0x0101...
  constexpr Word HighBits = LowBits * 0x80;  // 0x8080...
  const Word pattern = LowBits * byte;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = from;
  for (; n + sizeof(Word) <= text.size(); n += sizeof(Word)) {
    Word word = 0;
    std::memcpy(&word, bytes + n, sizeof word);  // of a constant size: one load
    word ^= pattern;
    // A word holds a zero byte exactly when this leaves a bit set.
    if (((word - LowBits) & ~word & HighBits) != 0) break;
  }
  for (; n < text.size(); ++n) {
    if (bytes[n] == byte) return n;
  }
  return std::string_view::npos;
}

// A char field's text: up to its first NUL, or the whole field when it has none.
inline std::string_view FieldText(const std::byte* at, std::size_t fieldSize) {
  const char* text = reinterpret_cast<const char*>(at);
  const void* nul = std::memchr(text, 0, fieldSize);
  return {text, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : fieldSize};
}

// Appending to a name or key made in a buffer of its own (no heap): what
// does not fit is cut.
inline char* Append(char* at, char* end, std::string_view text) {
  for (const char c : text) {
    if (at == end) break;
    *at++ = c;
  }
  return at;
}

inline char* Append(char* at, char* end, std::uint64_t number) {
  const auto [next, ec] = std::to_chars(at, end, number);
  return ec == std::errc() ? next : at;
}

// Writes `text` only when it changed, so that a kept string keeps its
// buffer. Compared here, not through memcmp (a call into msvcrt.dll).
// `value` never lies in `text`: sized and copied rather than assigned, whose
// inlined overlap handling GCC 12 at -O3 takes for a restrict violation.
inline void SetText(std::string& text, std::string_view value) {
  bool same = text.size() == value.size();
  for (std::size_t n = 0; same && n < value.size(); ++n) same = text[n] == value[n];
  if (same) return;
  text.resize(value.size());
  std::copy_n(value.data(), value.size(), text.data());
}

inline void SetAbsent(SourceRound& round, Absence code, std::string_view why) {
  round.present = false;
  round.absence = code;
  round.why.assign(why);
  round.readings.clear();
}

// Fills a round from the front: Next hands out the next reading (the kept
// one when there is one), Finish drops what this round did not fill.
struct RoundFiller {
  explicit RoundFiller(SourceRound& r) : round(r) {
    round.present = true;
    round.why.clear();
  }
  // `what` and `unit` for a quantity the block has no kind for.
  SourceReading& Next(Quantity quantity, std::string_view label, std::string_view device,
                      std::string_view key, double current, std::string_view what = {},
                      std::string_view unit = {}) {
    if (readings == round.readings.size()) round.readings.emplace_back();
    SourceReading& reading = round.readings[readings++];
    reading.quantity = quantity;
    SetText(reading.label, label);
    SetText(reading.device, device);
    SetText(reading.key, key);
    SetText(reading.what, what);
    SetText(reading.unit, unit);
    reading.current = current;
    reading.low.reset();
    reading.high.reset();
    return reading;
  }
  void Finish() { round.readings.resize(readings); }

  SourceRound& round;
  std::size_t readings = 0;
};

inline double FahrenheitToCelsius(double f) {
  return (f - 32.0) * 5.0 / 9.0;
}

}  // namespace mbmbridge::fill
