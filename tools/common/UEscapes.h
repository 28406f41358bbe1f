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
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Decodes the escape whose backslash is at text[pos], appends its byte to
// `out` and returns the position just after it. Returns std::nullopt and sets
// `error` when the sequence is not one of the escapes above.
std::optional<std::size_t> DecodeEscapeAt(std::string_view text, std::size_t pos, std::string& out,
                                          std::string& error);

// Decodes every escape in `text`. Returns std::nullopt and sets `error` (which
// names the offending sequence) when one is malformed.
std::optional<std::string> DecodeEscapes(std::string_view text, std::string& error);

}  // namespace tools
