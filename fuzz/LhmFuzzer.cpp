// The LibreHardwareMonitor source's two readers of outside text. The first
// byte chooses: even, the rest is a data.json body for the tree walk; odd,
// the rest is a Value text for the culture-blind number reader.
//
// The walk must give either an absent round with a reason and no readings,
// or a present one whose readings have finite values, texts within their
// bound and well-formed UTF-8, and keys unique in the round; a second parse
// of the same body with the state kept must give the same round. The number
// reader must give a finite value when it says Ok, and a unit that
// is a part of the text; the same text with the unit given apart must give
// the same result.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzReference.h"
#include "mbmbridge/base/USourceText.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"

using fuzzref::Check;

namespace {

bool WellFormed(const std::string& text) {
  std::string copy = text;
  return mbmbridge::ReplaceInvalidUtf8(copy.data(), copy.size()) == 0;
}

void CheckRound(const mbmbridge::SourceRound& round) {
  if (!round.present) {
    Check(!round.why.empty() && round.readings.empty(), "an absent round has a reason and no readings");
    return;
  }
  std::set<std::string> keys;
  for (const auto& reading : round.readings) {
    Check(std::isfinite(reading.current), "a reading's value is finite");
    Check(!reading.low || std::isfinite(*reading.low), "a low is finite");
    Check(!reading.high || std::isfinite(*reading.high), "a high is finite");
    Check(reading.label.size() <= mbmbridge::LhmMaxTextBytes &&
              reading.device.size() <= mbmbridge::LhmMaxTextBytes,
          "texts within their bound");
    Check(WellFormed(reading.label) && WellFormed(reading.device) && WellFormed(reading.key),
          "texts are well-formed UTF-8");
    Check(keys.insert(reading.key).second, "keys are unique in a round");
  }
}

bool SameRound(const mbmbridge::SourceRound& a, const mbmbridge::SourceRound& b) {
  return a.present == b.present && a.why == b.why && a.readings == b.readings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    mbmbridge::LhmParseState parse;
    mbmbridge::SourceRound first, second;
    std::string body(text);
    mbmbridge::ParseLhm(body, parse, first);
    CheckRound(first);
    body.assign(text);
    mbmbridge::ParseLhm(body, parse, second);
    Check(SameRound(first, second), "a kept state parses the same body to the same round");
    return 0;
  }
  const mbmbridge::CultureNumber number = mbmbridge::ReadCultureNumber(text);
  if (number.status == mbmbridge::CultureNumberStatus::Ok)
    Check(std::isfinite(number.value), "an Ok number is finite");
  Check(number.unit.empty() || (number.unit.data() >= text.data() &&
                                number.unit.data() + number.unit.size() <= text.data() + text.size()),
        "the unit is a part of the text");
  const std::size_t numberEnd = number.unit.empty() ? text.size() : number.unit.data() - text.data();
  const mbmbridge::CultureNumber apart = mbmbridge::ReadCultureNumber(text.substr(0, numberEnd), number.unit);
  if (number.status == mbmbridge::CultureNumberStatus::Ok) {
    Check(apart.status == number.status && apart.value == number.value,
          "the unit given apart reads the same");
  }
  return 0;
}
