#include "mbmbridge/base/USourceText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mbmbridge {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The length of the blank at the start of `text`: a space, a tab, U+00A0
// (C2 A0) or U+202F (E2 80 AF), the last two being what several cultures
// group digits with. 0 when there is none.
std::size_t BlankAt(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] == ' ' || text[0] == '\t') return 1;
  if (text.starts_with("\xC2\xA0")) return 2;
  if (text.starts_with("\xE2\x80\xAF")) return 3;
  return 0;
}

// A blank or an apostrophe (' or U+2019, the Swiss grouping marks).
std::size_t GroupMarkAt(std::string_view text) {
  if (const std::size_t blank = BlankAt(text)) return blank;
  if (!text.empty() && text[0] == '\'') return 1;
  if (text.starts_with("\xE2\x80\x99")) return 3;
  return 0;
}

std::string_view TrimBlanks(std::string_view text) {
  while (const std::size_t n = BlankAt(text)) text.remove_prefix(n);
  for (;;) {
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    } else if (text.ends_with("\xC2\xA0")) {
      text.remove_suffix(2);
    } else if (text.ends_with("\xE2\x80\xAF")) {
      text.remove_suffix(3);
    } else {
      return text;
    }
  }
}

// The units whose values are written as whole numbers of four digits and
// more: a lone mark before three digits groups them.
bool IsWholeNumberUnit(std::string_view unit) {
  return SameLetters(unit, "RPM") || SameLetters(unit, "MHz");
}

// A degree unit: `letter` after one or two non-ASCII bytes (the degree sign
// in UTF-8 or a code page), or the one-character signs U+2103 and U+2109.
bool IsDegreeUnit(std::string_view unit, char letter) {
  if (letter == 'C' && unit == "\xE2\x84\x83") return true;
  if (letter == 'F' && unit == "\xE2\x84\x89") return true;
  if (unit.size() < 2 || unit.size() > 3 || unit.back() != letter) return false;
  unit.remove_suffix(1);
  for (const char c : unit) {
    if (static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

constexpr std::size_t MaxDigits = 40;  // more is no reading
constexpr std::size_t MaxMarks = 16;

// Left unset until written: a number's marks are set one by one.
struct Mark {
  char kind;           // '.', ',' or 'g' (a blank or an apostrophe)
  std::size_t before;  // digits before it
};

// The scanned number: its digits, the marks between them, its exponent.
struct Scanned {
  bool negative = false;
  std::array<char, MaxDigits> digits;  // the first digitCount are set
  std::size_t digitCount = 0;
  std::array<Mark, MaxMarks> marks;  // the first markCount are set
  std::size_t markCount = 0;
  bool hasExponent = false;
  bool negativeExponent = false;
  long exponent = 0;  // clamped: far beyond any double's range either way
  bool tooLong = false;
};

bool StartsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && SameLetters(text.substr(0, word.size()), word);
}

// Scans the number at the start of `text`; returns where it ends.
std::size_t Scan(std::string_view text, Scanned& scanned) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    scanned.negative = text[i] == '-';
    ++i;
  } else if (text.substr(i).starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
    scanned.negative = true;
    i += 3;
  }
  while (i < text.size()) {
    const char c = text[i];
    if (IsDigit(c)) {
      if (scanned.digitCount == MaxDigits) {
        scanned.tooLong = true;
      } else {
        scanned.digits[scanned.digitCount++] = c;
      }
      ++i;
      continue;
    }
    // A mark counts only with a digit after it, a group mark only between
    // digits: otherwise the number ends before it.
    std::size_t length = 0;
    char kind = 0;
    if (c == '.' || c == ',') {
      length = 1;
      kind = c;
    } else if (scanned.digitCount > 0 && IsDigit(text[i - 1])) {
      length = GroupMarkAt(text.substr(i));
      kind = 'g';
    }
    if (length == 0 || i + length >= text.size() || !IsDigit(text[i + length])) break;
    if (scanned.markCount == MaxMarks) {
      scanned.tooLong = true;
    } else {
      scanned.marks[scanned.markCount++] = {kind, scanned.digitCount};
    }
    i += length;
  }
  // An exponent: e or E, an optional sign, digits.
  if (scanned.digitCount > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) negative = text[j++] == '-';
    if (j < text.size() && IsDigit(text[j])) {
      scanned.hasExponent = true;
      scanned.negativeExponent = negative;
      for (; j < text.size() && IsDigit(text[j]); ++j) {
        if (scanned.exponent < 100000) scanned.exponent = scanned.exponent * 10 + (text[j] - '0');
      }
      i = j;
    }
  }
  return i;
}

// True when the marks other than the decimal one (at `decimal`, or none)
// are all of one kind and split the whole part into groups of three after a
// first of one to three digits.
bool GroupingHolds(const Scanned& scanned, std::size_t decimal) {
  const std::size_t wholeDigits =
      decimal < scanned.markCount ? scanned.marks[decimal].before : scanned.digitCount;
  char groupKind = 0;
  std::size_t groupStart = 0;
  bool first = true;
  for (std::size_t m = 0; m < scanned.markCount; ++m) {
    if (m == decimal) continue;
    const Mark& mark = scanned.marks[m];
    if (groupKind != 0 && mark.kind != groupKind) return false;
    groupKind = mark.kind;
    const std::size_t length = mark.before - groupStart;
    if (first ? (length < 1 || length > 3) : length != 3) return false;
    if (mark.before > wholeDigits) return false;  // a group mark after the decimal one
    first = false;
    groupStart = mark.before;
  }
  return groupKind == 0 || wholeDigits - groupStart == 3;
}

// Which mark is the decimal one (markCount: none), or false when the marks
// make no number.
bool FindDecimal(const Scanned& scanned, std::string_view unit, std::size_t& decimal) {
  std::size_t dots = 0, commas = 0, lastPoint = scanned.markCount;
  for (std::size_t m = 0; m < scanned.markCount; ++m) {
    const char kind = scanned.marks[m].kind;
    if (kind == '.') ++dots;
    if (kind == ',') ++commas;
    if (kind != 'g') lastPoint = m;
  }
  decimal = scanned.markCount;
  if (dots > 0 && commas > 0) {
    // The last of the two kinds is the decimal mark, and there is one of it.
    const char kind = scanned.marks[lastPoint].kind;
    if ((kind == '.' ? dots : commas) != 1) return false;
    decimal = lastPoint;
  } else if (dots + commas == 1) {
    const Mark& mark = scanned.marks[lastPoint];
    const bool couldGroup = scanned.markCount == 1 && mark.before >= 1 && mark.before <= 3 &&
                            scanned.digits[0] != '0' && scanned.digitCount - mark.before == 3;
    if (!(couldGroup && IsWholeNumberUnit(unit))) decimal = lastPoint;
  }
  // A decimal mark after a group mark of the other kind is fine
  // ("1 234,5"); one before a group mark is not ("1,5 234").
  if (decimal < scanned.markCount && decimal != lastPoint) return false;
  return GroupingHolds(scanned, decimal);
}

CultureNumber Interpret(const Scanned& scanned, std::string_view unit) {
  CultureNumber result;
  result.unit = unit;
  if (scanned.digitCount == 0 || scanned.tooLong) return result;
  std::size_t decimal = 0;
  if (!FindDecimal(scanned, unit, decimal)) return result;

  const std::size_t wholeDigits =
      decimal < scanned.markCount ? scanned.marks[decimal].before : scanned.digitCount;
  // Up to 15 digits and no exponent: the digits as a whole number and a
  // power of ten are both exact doubles, so their quotient is the correctly
  // rounded value, as from_chars gives it.
  if (!scanned.hasExponent && scanned.digitCount <= 15) {
    std::uint64_t whole = 0;
    for (std::size_t d = 0; d < scanned.digitCount; ++d) whole = whole * 10 + (scanned.digits[d] - '0');
    constexpr double Tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = static_cast<double>(whole) / Tens[scanned.digitCount - wholeDigits];
    result.status = CultureNumberStatus::Ok;
    result.value = scanned.negative ? -value : value;
    return result;
  }
  // "-digits.digits" and the exponent apart: from_chars reads the mantissa,
  // the exponent is applied after so that its range is ours to judge.
  char text[MaxDigits + 8];
  std::size_t n = 0;
  if (scanned.negative) text[n++] = '-';
  if (wholeDigits == 0) text[n++] = '0';
  for (std::size_t d = 0; d < scanned.digitCount; ++d) {
    if (d == wholeDigits) text[n++] = '.';
    text[n++] = scanned.digits[d];
  }
  if (scanned.hasExponent) {
    text[n++] = 'e';
    if (scanned.negativeExponent) text[n++] = '-';
    // Clamped to five digits: anything that long is far outside the doubles.
    const long exponent = scanned.exponent > 99999 ? 99999 : scanned.exponent;
    const auto end = std::to_chars(text + n, text + sizeof text, exponent).ptr;
    n = static_cast<std::size_t>(end - text);
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text, text + n, value);
  if (ec == std::errc::result_out_of_range) {
    if (scanned.hasExponent && scanned.negativeExponent) {
      value = scanned.negative ? -0.0 : 0.0;  // below the smallest double: zero
    } else {
      result.status = CultureNumberStatus::NotFinite;
      return result;
    }
  } else if (ec != std::errc() || end != text + n) {
    return result;
  }
  if (!std::isfinite(value)) {
    result.status = CultureNumberStatus::NotFinite;
    return result;
  }
  result.status = CultureNumberStatus::Ok;
  result.value = value;
  return result;
}

// "NaN", "inf", "Infinity", "∞" after an optional sign: the length, or 0.
std::size_t NonFiniteWordAt(std::string_view text) {
  std::size_t sign = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) sign = 1;
  if (text.substr(sign).starts_with("\xE2\x88\x92")) sign = 3;
  text.remove_prefix(sign);
  if (text.empty() || IsDigit(text[0])) return 0;  // a number, the common case
  for (const std::string_view word : {"infinity", "nan", "inf", "\xE2\x88\x9E"}) {
    if (StartsWithWord(text, word)) return sign + word.size();
  }
  return 0;
}

// The common shape read directly: an optional '-', at most 15 digits, at
// most one '.' or ',' with digits after it, and then the end or a space
// that no digit follows. Any other text is left to Scan (false): the
// result is the one Scan and Interpret give such a text.
bool ReadPlain(std::string_view text, const std::string_view* givenUnit, CultureNumber& result) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::uint64_t whole = 0;
  std::size_t digits = 0, before = 0;
  char mark = 0;
  const auto readDigits = [&] {
    const std::size_t first = i;
    while (i < text.size() && IsDigit(text[i])) whole = whole * 10 + static_cast<unsigned>(text[i++] - '0');
    digits += i - first;
    return i - first;
  };
  if (readDigits() == 0) return false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    mark = text[i++];
    before = digits;
    if (readDigits() == 0) return false;
  }
  if (digits > 15) return false;
  if (i < text.size() && (text[i] != ' ' || (i + 1 < text.size() && IsDigit(text[i + 1])))) return false;
  const std::string_view unit = givenUnit ? *givenUnit : TrimBlanks(text.substr(i));
  // A lone mark before exactly three digits groups them in a unit of whole
  // numbers (see FindDecimal).
  const bool groups = mark != 0 && before <= 3 && text[negative ? 1 : 0] != '0' && digits - before == 3 &&
                      IsWholeNumberUnit(unit);
  constexpr double Tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double value =
      mark == 0 || groups ? static_cast<double>(whole) : static_cast<double>(whole) / Tens[digits - before];
  result.status = CultureNumberStatus::Ok;
  result.value = negative ? -value : value;
  result.unit = unit;
  return true;
}

CultureNumber Read(std::string_view text, const std::string_view* givenUnit) {
  if (CultureNumber plain; ReadPlain(text, givenUnit, plain)) return plain;
  text = TrimBlanks(text);
  if (const std::size_t word = NonFiniteWordAt(text)) {
    CultureNumber result;
    result.status = CultureNumberStatus::NotFinite;
    result.unit = givenUnit ? *givenUnit : TrimBlanks(text.substr(word));
    return result;
  }
  Scanned scanned;
  const std::size_t end = Scan(text, scanned);
  const std::string_view unit = givenUnit ? *givenUnit : TrimBlanks(text.substr(end));
  return Interpret(scanned, unit);
}

// A key's hash for the search for keys given twice, its bytes taken eight
// at a time.
std::uint64_t KeyHash(std::string_view key) {
  constexpr std::uint64_t Odd = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = key.size();
  std::size_t i = 0;
  for (; key.size() - i >= 8; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + i, 8);
    hash = (hash ^ word) * Odd;
    hash ^= hash >> 29;
  }
  // The last bytes: the word that ends the key when it has one (again in
  // part), else byte by byte.
  std::uint64_t rest = 0;
  if (key.size() >= 8) {
    std::memcpy(&rest, key.data() + key.size() - 8, 8);
  } else {
    for (; i < key.size(); ++i) rest = rest << 8 | static_cast<unsigned char>(key[i]);
  }
  hash = (hash ^ rest) * Odd;
  return hash ^ hash >> 32;
}

// Whether two readings have one key. Most rounds have none: an open-address
// table of the readings' places (from 1; 0 is free), at most half full,
// with no string made (its room is kept for the thread).
bool AnyKeyTwice(const std::vector<SourceReading>& readings) {
  thread_local std::vector<std::uint32_t> slots;
  std::size_t size = 16;
  while (size < 2 * readings.size()) size *= 2;
  slots.assign(size, 0);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const std::string& key = readings[i].key;
    std::size_t slot = KeyHash(key) & (size - 1);
    for (; slots[slot] != 0; slot = (slot + 1) & (size - 1)) {
      if (readings[slots[slot] - 1].key == key) return true;
    }
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
  return false;
}

}  // namespace

CultureNumber ReadCultureNumber(std::string_view text) {
  return Read(text, nullptr);
}

CultureNumber ReadCultureNumber(std::string_view text, std::string_view unit) {
  unit = TrimBlanks(unit);
  return Read(text, &unit);
}

std::optional<sensors::SensorKind> KindOfUnit(std::string_view unit) {
  unit = TrimBlanks(unit);
  if (IsDegreeUnit(unit, 'C') || IsDegreeUnit(unit, 'F')) return sensors::SensorKind::Temperature;
  if (unit == "V") return sensors::SensorKind::Voltage;
  if (SameLetters(unit, "RPM")) return sensors::SensorKind::Fan;
  if (SameLetters(unit, "MHz")) return sensors::SensorKind::Clock;
  return std::nullopt;
}

double InBlockUnit(sensors::SensorKind kind, std::string_view unit, double value) {
  unit = TrimBlanks(unit);
  if (kind == sensors::SensorKind::Temperature && (IsFahrenheitUnit(unit) || unit == "\xE2\x84\x89")) {
    return (value - 32.0) * 5.0 / 9.0;
  }
  return value;
}

std::size_t ReplaceInvalidUtf8(char* text, std::size_t size) {
  const std::string_view whole(text, size);
  std::size_t replaced = 0;
  std::size_t i = 0;
  while (i < size) {
    // The common case, ASCII, 32 bytes at a time where SSE2 is there (every
    // x86 build), else eight.
#if defined(__SSE2__)
    if (size - i >= 32) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) {
        i += 32;
        continue;
      }
    }
#endif
    std::uint64_t word = 0;
    if (size - i >= 8 && (std::memcpy(&word, text + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
    } else if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(whole, i)) {
      i += length;
    } else {
      text[i++] = '?';  // the lead alone: what follows is looked at afresh
      ++replaced;
    }
  }
  return replaced;
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void MakeKeysUnique(std::vector<SourceReading>& readings) {
  if (!AnyKeyTwice(readings)) return;

  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, unsigned> nextSuffix;
  seen.reserve(readings.size());
  auto makeUnique = [&](std::string& key) {
    if (seen.insert(key).second) return;
    unsigned& suffix = nextSuffix.try_emplace(key, 2).first->second;
    std::string candidate;
    do {
      candidate = key + "#" + std::to_string(suffix++);
    } while (seen.contains(candidate));
    key = candidate;
    seen.insert(key);
  };
  // The block's quantities keep their keys first.
  for (const bool block : {true, false}) {
    for (SourceReading& reading : readings) {
      if (IsBlockQuantity(reading.quantity) == block) makeUnique(reading.key);
    }
  }
}

bool IsFahrenheitUnit(std::string_view unit) {
  while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
  while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t')) unit.remove_suffix(1);
  if (unit.empty() || unit.back() != 'F') return false;
  unit.remove_suffix(1);
  // What may stand before the F is a degree sign: one byte in the single-byte
  // code pages (0xB0 in Windows-1252 and its kin, 0xF8 in the OEM ones), two
  // in UTF-8 (C2 B0) or the East Asian code pages. Only non-ASCII bytes, so
  // that a unit such as "RPF" or "deg F" is not taken for one.
  if (unit.size() > 2) return false;
  for (const char c : unit) {
    if (static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = bytes[at];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  }
  if (length == 0 || at + length > text.size() || bytes[at + 1] < low || bytes[at + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (bytes[at + k] < 0x80 || bytes[at + k] > 0xBF) return 0;
  }
  return length;
}

}  // namespace mbmbridge
