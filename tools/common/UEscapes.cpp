#include "common/UEscapes.h"

namespace tools {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::size_t> DecodeEscapeAt(std::string_view text, std::size_t pos, std::string& out) {
  if (pos + 1 >= text.size()) {
    return Failure::Because("backslash at the end (write \\\\ for a backslash)");
  }
  const char kind = text[pos + 1];
  switch (kind) {
    case '\\':
    case '"':
      out.push_back(kind);
      return pos + 2;
    case '0':
      out.push_back('\0');
      return pos + 2;
    case 'x': {
      const int high = pos + 2 < text.size() ? HexDigitValue(text[pos + 2]) : -1;
      const int low = pos + 3 < text.size() ? HexDigitValue(text[pos + 3]) : -1;
      if (high < 0 || low < 0) {
        return Failure::Because("bad escape \"" + std::string(text.substr(pos, 4)) +
                                "\" (\\x needs two hexadecimal digits)");
      }
      out.push_back(static_cast<char>(high * 16 + low));
      return pos + 4;
    }
    default:
      return Failure::Because("unknown escape \"" + std::string(text.substr(pos, 2)) +
                              "\" (use \\xHH, \\0, \\\\ or \\\")");
  }
}

Result<std::string> DecodeEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '\\') {
      out.push_back(text[pos++]);
      continue;
    }
    const auto next = DecodeEscapeAt(text, pos, out);
    if (!next) return next.failure();
    pos = *next;
  }
  return out;
}

}  // namespace tools
