// What PowerShell 5 makes of a program's UTF-8 output that it writes to a
// file: it decodes each byte as a character of the console's code page and
// writes those characters as UTF-16. Turning the characters back into that
// code page's bytes gives the output again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mbmbridge {

#ifdef _WIN32
// `text` in the console's output code page (else the OEM code page, which
// a console starts with); none where a character has no byte there or the
// code page is UTF-8 itself.
std::optional<std::string> ConsoleCodePageBytes(std::u16string_view text);
#else
// No console code page stands between a POSIX program and a file.
inline std::optional<std::string> ConsoleCodePageBytes(std::u16string_view /*text*/) {
  return std::nullopt;
}
#endif

}  // namespace mbmbridge
