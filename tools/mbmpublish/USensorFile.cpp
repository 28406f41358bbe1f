#include "mbmpublish/USensorFile.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/ULineFields.h"
#include "sensors/UTypes.h"

namespace mbmpublish {
namespace {

using tools::CleanLine;
using tools::DecodeField;
using tools::LineField;
using tools::NextLineField;
using tools::TakeLine;

std::optional<std::uint8_t> ParseKind(std::string_view text, std::string& error) {
  if (const auto kind = tools::ParseKindField(text)) return static_cast<std::uint8_t>(*kind);
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value <= 255) {
      return static_cast<std::uint8_t>(value);
    }
    error = "kind code " + std::string(text) + " is out of range (0 to 255)";
    return std::nullopt;
  }
  error = "unknown kind \"" + std::string(text) + "\" (T, V, F, C or a code 0 to 255)";
  return std::nullopt;
}

std::optional<double> ParseValue(const LineField& field, const char* what, std::string& error) {
  std::string_view text = field.raw;
  // from_chars takes no leading '+', but "+12" is the natural way to write a rail.
  if (!field.quoted && text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (field.quoted || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    error = "bad number \"" + std::string(field.raw) + "\" for " + what;
    return std::nullopt;
  }
  if (ec == std::errc::result_out_of_range) {
    error = "number \"" + std::string(field.raw) + "\" for " + what + " is out of range";
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> DecodeName(const LineField& field, std::string& error) {
  std::string escapeError;
  auto name = DecodeField(field, escapeError);
  if (!name) {
    error = "name: " + escapeError;
    return std::nullopt;
  }
  if (name->size() > sensors::NameFieldSize) {
    error = "name is " + std::to_string(name->size()) + " bytes long; at most " +
            std::to_string(sensors::NameFieldSize) + " fit";
    return std::nullopt;
  }
  return name;
}

// The record of `line`, none for a blank one; `error` says what is wrong
// with a malformed one.
std::optional<SensorLine> ParseLine(std::string_view line, std::string& error) {
  if (!CleanLine(line, error)) return std::nullopt;

  // Each field is checked as soon as it is split off, so the first fault of
  // the line is the one reported.
  static constexpr const char* FieldNames[] = {"KIND", "NAME", "CURRENT", "LOW", "HIGH"};
  SensorLine record;
  double* const values[] = {&record.current, &record.low, &record.high};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto field = NextLineField(line, pos, error);
    if (!error.empty()) return std::nullopt;
    if (!field) {
      if (i == 0) return std::nullopt;  // blank or comment
      error = std::string("missing ") + FieldNames[i] + " (a line is KIND NAME CURRENT LOW HIGH)";
      return std::nullopt;
    }
    if (i == 0) {
      if (field->quoted) {
        error = "unknown kind " + std::string(field->raw) + " (T, V, F, C or a code 0 to 255)";
        return std::nullopt;
      }
      const auto kind = ParseKind(field->raw, error);
      if (!kind) return std::nullopt;
      record.kind = *kind;
    } else if (i == 1) {
      auto name = DecodeName(*field, error);
      if (!name) return std::nullopt;
      record.name = std::move(*name);
    } else {
      const auto value = ParseValue(*field, FieldNames[i], error);
      if (!value) return std::nullopt;
      *values[i - 2] = *value;
    }
  }
  if (const auto extra = NextLineField(line, pos, error)) {
    error = "unexpected text after HIGH: \"" + std::string(extra->raw) + "\"";
    return std::nullopt;
  }
  if (!error.empty()) return std::nullopt;
  return record;
}

}  // namespace

tools::Result<std::optional<SensorLine>> ParseSensorLine(std::string_view line) {
  std::string error;
  auto record = ParseLine(line, error);
  if (!error.empty()) return tools::Failure::Because(std::move(error));
  return record;
}

tools::Result<std::vector<SensorLine>> ParseSensorText(std::string_view text) {
  std::vector<SensorLine> records;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::string_view line = TakeLine(text);

    auto parsed = ParseSensorLine(line);
    if (!parsed) return tools::Failure::AtLine(lineNumber, std::move(parsed.failure().message));
    std::optional<SensorLine>& record = *parsed;
    if (!record) continue;
    if (records.size() == sensors::RecordCount) {
      // Appended piece by piece: GCC's -Wrestrict misreads the chain of + here.
      std::string tooMany = "more than ";
      tooMany += std::to_string(sensors::RecordCount);
      tooMany += " sensor records (the block holds no more)";
      return tools::Failure::AtLine(lineNumber, std::move(tooMany));
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace mbmpublish
