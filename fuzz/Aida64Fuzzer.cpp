// Parses any bytes as a copy of AIDA64's shared memory. The result must match
// a plain reading of the same text with std::string: the elements closed
// before the first NUL (the first one not closed ends the text), each with an
// id and a value that is a whole decimal number, temp, volt, fan and the sys
// clocks as readings, every other class apart, in the text's order.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzReference.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"

using fuzzref::Check;
using fuzzref::SameBits;

namespace {

struct Expected {
  bool reading;
  int kind;
  std::string element, id, label;
  double value;
};

bool Child(const std::string& content, const std::string& tag, std::string& text) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const std::size_t a = content.find(open);
  if (a == std::string::npos) return false;
  const std::size_t b = content.find(close, a + open.size());
  if (b == std::string::npos) return false;
  text = content.substr(a + open.size(), b - a - open.size());
  return true;
}

// -?digits[.digits][(e|E)[+-]digits], at least one digit before the exponent.
bool IsDecimal(const std::string& t) {
  std::size_t i = 0, digits = 0;
  if (i < t.size() && t[i] == '-') ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == t.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mbmbridge::SourceRound round;
  const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
  mbmbridge::ParseAida64(bytes, round);
  Check(round.present, "a copy of the mapping was refused");
  // What the reader copies of a mapping of these bytes: the text and its
  // NUL within 1 MiB, all of a shorter mapping without one, else nothing.
  mbmbridge::SourceRound refused;
  const auto extent = mbmbridge::Aida64Extent(bytes, refused);
  constexpr std::size_t Bound = std::size_t{1} << 20;
  const std::size_t nul = strnlen(reinterpret_cast<const char*>(data), std::min(size, Bound));
  if (nul < std::min(size, Bound)) {
    Check(extent == nul + 1, "the extent is not the text's and its NUL");
  } else if (size < Bound) {
    Check(extent == size, "a text cut by the mapping's end is not taken whole");
  } else {
    Check(!extent && !refused.present && !refused.why.empty(),
          "a text with no end within the bound was taken");
  }

  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  std::vector<Expected> expected;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string::npos) break;
    std::string name;
    std::size_t j = lt + 1;
    while (j < text.size() && name.size() <= 16 &&
           ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= '0' && text[j] <= '9'))) {
      name += text[j++];
    }
    if (j == text.size()) break;
    if (text[j] != '>' || name.empty() || name.size() > 16) {
      pos = lt + 1;
      continue;
    }
    const std::string close = "</" + name + ">";
    const std::size_t end = text.find(close, j + 1);
    if (end == std::string::npos) break;
    pos = end + close.size();
    const std::string content = text.substr(j + 1, end - j - 1);
    std::string id, valueText, label;
    if (!Child(content, "id", id) || !Child(content, "value", valueText)) continue;
    Child(content, "label", label);
    std::size_t first = valueText.find_first_not_of(" \t\r\n");
    std::size_t last = valueText.find_last_not_of(" \t\r\n");
    const std::string number = first == std::string::npos ? "" : valueText.substr(first, last - first + 1);
    if (!IsDecimal(number)) continue;
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    // Beyond a double's range: whether the text is taken is the unit tests'
    // question (1e999); this input is not compared.
    if (errno == ERANGE) return 0;
    Expected e;
    e.element = name;
    e.id = id;
    e.label = label;
    e.value = value;
    const bool clock = id.rfind("SCC-", 0) == 0 || id == "SCPUFSB" ||
                       (id.size() > 4 && id[0] == 'S' && id.compare(id.size() - 3, 3, "CLK") == 0);
    e.kind = name == "temp" ? 1 : name == "volt" ? 2 : name == "fan" ? 3 : name == "sys" && clock ? 4 : 0;
    e.reading = e.kind != 0;
    expected.push_back(e);
  }

  std::size_t n = 0;
  for (const Expected& e : expected) {
    Check(n < round.readings.size(), "fewer values than the text's elements");
    const mbmbridge::SourceReading& got = round.readings[n++];
    const auto gotKind = mbmbridge::BlockKind(got.quantity);
    if (e.reading) {
      Check(gotKind && static_cast<int>(*gotKind) == e.kind, "a reading's kind differs from its class");
      Check(got.key == e.id && got.label == e.label && got.device == e.element,
            "a reading's id, label or class differs from its element's");
      Check(SameBits(got.current, e.value), "a reading's value differs from its text");
      Check(!got.low && !got.high, "a reading has a lowest or highest");
    } else {
      Check(!gotKind && got.what == e.element && got.key == e.id && got.label == e.label,
            "another value's class, id or label differs from its element's");
      Check(SameBits(got.current, e.value), "another value differs from its text");
    }
  }
  Check(n == round.readings.size(), "more values than the text's elements");
  return 0;
}
