// The field syntax of the tools' line formats (mbmpublish's sensor files,
// mbmbridge's selection files): fields separated by blanks or tabs, each a
// bare word or a double-quoted string with the escapes of common/UEscapes.h;
// '#' where a field would begin starts a comment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/UFailure.h"
#include "sensors/UTypes.h"

namespace tools {

struct LineField {
  std::string_view raw;  // a quoted field with its quotes, so "" differs from no field
  bool quoted = false;
};

// Splits the next field off `line` at `pos`, skipping blanks and tabs first.
// No field (std::nullopt) at the end of the line or at a '#' where a field
// would begin; fails when the field's quoting is malformed.
Result<std::optional<LineField>> NextLineField(std::string_view line, std::size_t& pos);

// A field's text: quotes removed, escapes decoded. Fails, naming the
// sequence, for a malformed escape.
Result<std::string> DecodeField(const LineField& field);

// A kind field of these lines: one of the kind letters (sensors::KindLetters)
// in upper or lower case; std::nullopt for anything else.
std::optional<sensors::SensorKind> ParseKindField(std::string_view text);

// Takes the next line, without its LF, off the front of `text`.
std::string_view TakeLine(std::string_view& text);

// Strips a CR before the line end. Fails when the line holds a control byte
// other than a tab.
Status CleanLine(std::string_view& line);

}  // namespace tools
