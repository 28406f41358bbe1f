// LibreHardwareMonitor's web server for the suite over every source: the
// data.json of a board in an English culture (loads, a power and an amount
// of data beside the block's quantities) and, for an absent source, the
// page another web server at that port answers with, through the walk of
// the body with its state kept from round to round.

#include "ULhmFixtures.h"
#include "USourceFixture.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"

namespace {

using bridgetest::BytesOf;
using bridgetest::ParsedBytesFixture;

class LhmBody : public ParsedBytesFixture {
 public:
  LhmBody()
      : ParsedBytesFixture(BytesOf(bridgetest::LhmFixture("lhm-en.json")),
                           BytesOf("<!DOCTYPE html><html><head><title>Router</title></head>"
                                   "<body>Please log in</body></html>\n"),
                           [this](std::span<const std::byte> bytes, mbmbridge::SourceRound& round) {
                             body_ = bridgetest::TextOf(bytes);  // a buffer of its size
                             mbmbridge::ParseLhm(body_, parse_, round);
                           }) {}

 private:
  std::string body_;
  mbmbridge::LhmParseState parse_;
};

[[maybe_unused]] const bool registered =
    bridgetest::RegisterSourceFixture("lhm", [](const auto&) { return std::make_unique<LhmBody>(); });

}  // namespace
