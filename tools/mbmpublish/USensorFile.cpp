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
using tools::Failure;
using tools::LineField;
using tools::NextLineField;
using tools::TakeLine;

tools::Result<std::uint8_t> ParseKind(std::string_view text) {
  if (const auto kind = tools::ParseKindField(text)) return static_cast<std::uint8_t>(*kind);
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value <= 255) {
      return static_cast<std::uint8_t>(value);
    }
    return Failure::Because("kind code " + std::string(text) + " is out of range (0 to 255)");
  }
  return Failure::Because("unknown kind \"" + std::string(text) + "\" (T, V, F, C or a code 0 to 255)");
}

tools::Result<double> ParseValue(const LineField& field, const char* what) {
  std::string_view text = field.raw;
  // from_chars takes no leading '+', but "+12" is the natural way to write a rail.
  if (!field.quoted && text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (field.quoted || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    return Failure::Because("bad number \"" + std::string(field.raw) + "\" for " + what);
  }
  if (ec == std::errc::result_out_of_range) {
    return Failure::Because("number \"" + std::string(field.raw) + "\" for " + what + " is out of range");
  }
  return value;
}

tools::Result<std::string> DecodeName(const LineField& field) {
  auto name = DecodeField(field);
  if (!name) return Failure::Because("name: " + name.failure().message);
  if (name->size() > sensors::NameFieldSize) {
    return Failure::Because("name is " + std::to_string(name->size()) + " bytes long; at most " +
                            std::to_string(sensors::NameFieldSize) + " fit");
  }
  return name;
}

}  // namespace

tools::Result<std::optional<SensorLine>> ParseSensorLine(std::string_view line) {
  using Record = std::optional<SensorLine>;
  if (auto clean = CleanLine(line); !clean) return std::move(clean.failure());

  // Each field is checked as soon as it is split off, so the first fault of
  // the line is the one reported.
  static constexpr const char* FieldNames[] = {"KIND", "NAME", "CURRENT", "LOW", "HIGH"};
  SensorLine record;
  double* const values[] = {&record.current, &record.low, &record.high};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    auto next = NextLineField(line, pos);
    if (!next) return std::move(next.failure());
    if (!*next) {
      if (i == 0) return Record();  // blank or comment
      return Failure::Because(std::string("missing ") + FieldNames[i] +
                              " (a line is KIND NAME CURRENT LOW HIGH)");
    }
    const LineField& field = **next;
    if (i == 0) {
      if (field.quoted) {
        return Failure::Because("unknown kind " + std::string(field.raw) +
                                " (T, V, F, C or a code 0 to 255)");
      }
      const auto kind = ParseKind(field.raw);
      if (!kind) return kind.failure();
      record.kind = *kind;
    } else if (i == 1) {
      auto name = DecodeName(field);
      if (!name) return std::move(name.failure());
      record.name = std::move(*name);
    } else {
      const auto value = ParseValue(field, FieldNames[i]);
      if (!value) return value.failure();
      *values[i - 2] = *value;
    }
  }
  auto extra = NextLineField(line, pos);
  if (!extra) return std::move(extra.failure());
  if (*extra) return Failure::Because("unexpected text after HIGH: \"" + std::string((*extra)->raw) + "\"");
  return Record(std::move(record));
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
