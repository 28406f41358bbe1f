// Backslash escapes in the tools' text arguments and sensor names, so that a
// test can pass any byte (a NUL included) through a command line or a text file.
//
//   \xHH  the byte with hexadecimal value HH (exactly two digits, any case)
//   \0    a NUL byte (not followed by further octal digits: "\01" is NUL, '1')
//   \\    a backslash
//   \"    a double quote
//
// Any other character after a backslash, or a backslash at the end, is an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/UFailure.h"

namespace tools {

// Decodes the escape whose backslash is at text[pos], appends its byte to
// `out` and returns the position just after it; fails, naming the sequence,
// when it is not one of the escapes above.
Result<std::size_t> DecodeEscapeAt(std::string_view text, std::size_t pos, std::string& out);

// Decodes every escape in `text`; fails, naming the offending sequence, when
// one is malformed.
Result<std::string> DecodeEscapes(std::string_view text);

}  // namespace tools
