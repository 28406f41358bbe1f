#include "common/ULineFields.h"

#include <cstdio>

#include "common/UEscapes.h"

namespace tools {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

Result<std::optional<LineField>> NextLineField(std::string_view line, std::size_t& pos) {
  using Field = std::optional<LineField>;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] == '#') return Field();
  const std::size_t start = pos;
  if (line[pos] == '"') {
    ++pos;
    while (pos < line.size() && line[pos] != '"') {
      pos += line[pos] == '\\' && pos + 1 < line.size() ? 2 : 1;
    }
    if (pos >= line.size()) return Failure::Because("unterminated quoted name");
    ++pos;
    if (pos < line.size() && !IsBlank(line[pos]))
      return Failure::Because("text right after the closing quote");
    return Field(LineField{line.substr(start, pos - start), true});
  }
  while (pos < line.size() && !IsBlank(line[pos])) {
    if (line[pos] == '"') {
      return Failure::Because("stray double quote inside \"" +
                              std::string(line.substr(start, pos + 1 - start)) + "\" (quote the whole name)");
    }
    pos += line[pos] == '\\' && pos + 1 < line.size() && !IsBlank(line[pos + 1]) ? 2 : 1;
  }
  return Field(LineField{line.substr(start, pos - start), false});
}

Result<std::string> DecodeField(const LineField& field) {
  return DecodeEscapes(field.quoted ? field.raw.substr(1, field.raw.size() - 2) : field.raw);
}

std::optional<sensors::SensorKind> ParseKindField(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  const char letter = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
  return sensors::KindFromLetter(letter);
}

std::string_view TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

Status CleanLine(std::string_view& line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return Failure::Because(std::string("control byte ") + hex + " in the line (use \\xHH in a name)");
    }
  }
  return Done{};
}

}  // namespace tools
