// The sensor description file that mbmpublish turns into a sensor block, and
// the block image built from it.
//
// One sensor per line, fields separated by blanks or tabs:
//
//   KIND NAME CURRENT LOW HIGH
//
// KIND is T, V, F or C (temperature, voltage, fan, clock: codes 1 to 4; lower
// case is accepted too) or a decimal code 0 to 255 for records of any other
// kind. NAME is a bare word or a double-quoted string; both may hold the
// escapes of common/UEscapes.h, and the decoded name is at most 12 bytes. The
// three values are decimal numbers with '.' as the decimal point whatever the
// locale, an optional sign and exponent, or nan / inf. A '#' where a field
// would begin starts a comment up to the end of the line; blank lines are
// allowed, and so are CR LF line ends. At most 100 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mbmpublish {

struct SensorLine {
  std::uint8_t kind = 0;
  std::string name;  // 0 to 12 bytes, may contain NUL bytes
  double current = 0.0;
  double low = 0.0;
  double high = 0.0;
};

struct SensorFileError {
  std::size_t line = 0;  // 1-based
  std::string message;
};

// Parses one line (without its LF). Returns std::nullopt for a blank or
// comment-only line; sets `error` and returns std::nullopt for a malformed one,
// so check `error.empty()` to tell the two apart.
std::optional<SensorLine> ParseSensorLine(std::string_view line, std::string& error);

// Parses a whole file's text. On failure returns false and fills `error` with
// the line number and what is wrong; `records` is then unspecified.
bool ParseSensorText(std::string_view text, std::vector<SensorLine>& records, SensorFileError& error);

// The full 8,088-byte block image: the header and every unused record zero,
// record i at RecordOffset(i) in file order.
std::vector<std::byte> BuildBlockImage(std::span<const SensorLine> records);

// Copies the image into a block of any size: a shorter block gets the image's
// first bytes, a longer one zeros after it.
void FillBlock(std::span<std::byte> block, std::span<const std::byte> image);

}  // namespace mbmpublish
