// Comparing words that are the same in any case of their ASCII letters:
// names a user types (sources, schemes, header names, a class word), whose
// case says nothing. Bytes outside ASCII compare as they are.
#pragma once

#include <algorithm>
#include <string_view>

namespace tools {

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameAsciiLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

constexpr bool StartsWithAsciiLetters(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameAsciiLetters(text.substr(0, start.size()), start);
}

}  // namespace tools
