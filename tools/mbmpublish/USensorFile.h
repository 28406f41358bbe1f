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

#include "common/UBlockWriter.h"
#include "common/UFailure.h"

namespace mbmpublish {

using tools::SensorLine;

// Parses one line (without its LF): its record, std::nullopt for a blank or
// comment-only line, a failure saying what is wrong for a malformed one.
tools::Result<std::optional<SensorLine>> ParseSensorLine(std::string_view line);

// Parses a whole file's text. A failure names the line and what is wrong
// (its file left for the caller to set).
tools::Result<std::vector<SensorLine>> ParseSensorText(std::string_view text);

}  // namespace mbmpublish
