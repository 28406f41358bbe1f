// Parses any bytes as a copy of the HWiNFO sensor shared memory. The result
// must match a plain reading of the same bytes: refused (with a reason and no
// readings) exactly when the header is not a running monitor's or a section
// does not fit, and otherwise, reading by reading, the kind, names, key and
// the bits of the values the elements hold, with no name past its field; and
// the same of the other readings (current, power, usage, other), with their
// unit in UTF-8 as glibc's iconv reads Windows-1252; and the extent the
// reader copies ends with the later section, refused as the parse.
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzReference.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"

using fuzzref::Check;

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

double F64(const std::uint8_t* p) {
  double v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Text(const std::uint8_t* p, std::size_t field) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, field));
}

struct Expected {
  int kind;
  std::string label, device, key;
  double current, low, high;
};

struct ExpectedOther {
  std::string what, unit, label, device, key;
  double current;
};

// Whether the text is well-formed UTF-8: decoded character by character,
// each checked against the least a sequence of its length may hold.
bool WellFormedUtf8(const std::string& text) {
  static constexpr std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t code = n == 1 ? lead : lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (code < Least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Windows-1252 to UTF-8 by iconv, a byte at a time; one it has no
// character for becomes '?'.
std::string FromWindows1252(const std::string& text) {
  static const iconv_t convert = iconv_open("UTF-8", "WINDOWS-1252");
  Check(convert != reinterpret_cast<iconv_t>(-1), "no iconv for Windows-1252");
  std::string out;
  for (const char c : text) {
    char in[1] = {c};
    char buffer[8];
    char* from = in;
    char* to = buffer;
    std::size_t left = 1, room = sizeof buffer;
    if (iconv(convert, &from, &left, &to, &room) == static_cast<std::size_t>(-1)) {
      out += '?';
    } else {
      out.append(buffer, static_cast<std::size_t>(to - buffer));
    }
  }
  return out;
}

std::string UnitOf(const std::uint8_t* r, std::uint32_t stride) {
  if (stride >= 460) {
    const std::string utf8 = Text(r + 444, 16);
    if (!utf8.empty() && WellFormedUtf8(utf8)) return utf8;
  }
  const std::string ansi = Text(r + 268, 16);
  return WellFormedUtf8(ansi) ? ansi : FromWindows1252(ansi);
}

// Whether a section of `count` elements of `stride` bytes at `offset` lies
// inside `size` bytes: by division, so no product is formed at all.
bool Fits(std::uint32_t offset, std::uint32_t stride, std::uint32_t count, std::size_t size) {
  if (count == 0) return true;
  return offset >= 44 && offset <= size && count <= (size - offset) / stride;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One round for every input, refilled in place as the bridge refills its
  // own: nothing of an earlier input may show through.
  static mbmbridge::SourceRound round;
  const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
  mbmbridge::ParseHwinfo(bytes, round);

  bool valid = size >= 44 && U32(data) == 0x53695748;
  std::uint32_t sOff = 0, sSize = 0, sCount = 0, rOff = 0, rSize = 0, rCount = 0;
  if (valid) {
    sOff = U32(data + 20), sSize = U32(data + 24), sCount = U32(data + 28);
    rOff = U32(data + 32), rSize = U32(data + 36), rCount = U32(data + 40);
    valid =
        sSize >= 264 && rSize >= 316 && Fits(sOff, sSize, sCount, size) && Fits(rOff, rSize, rCount, size);
  }
  // What the reader copies of a mapping of these bytes: the header and both
  // sections, or nothing, for the parser's reason.
  mbmbridge::SourceRound refused;
  const auto extent = mbmbridge::HwinfoExtent(bytes, refused);
  if (!valid) {
    Check(!round.present, "a header that is not a running monitor's, or sections that do not fit, was taken");
    Check(!round.why.empty(), "a refused copy has no reason");
    Check(round.readings.empty(), "a refused copy has readings");
    Check(!extent && !refused.present && refused.why == round.why,
          "a refused header has an extent, or another reason");
    return 0;
  }
  Check(round.present, "a well-formed copy was refused");
  const auto end = [](std::uint64_t offset, std::uint64_t element, std::uint64_t count) {
    return count == 0 ? 0 : offset + element * count;
  };
  Check(
      extent && *extent == std::max({std::uint64_t{44}, end(sOff, sSize, sCount), end(rOff, rSize, rCount)}),
      "the extent is not the header's");

  std::vector<Expected> expected;
  std::vector<ExpectedOther> others;
  for (std::uint32_t i = 0; i < rCount; ++i) {
    const std::uint8_t* r = data + rOff + static_cast<std::size_t>(i) * rSize;
    const std::uint32_t type = U32(r);
    const int kind = type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 3 : type == 6 ? 4 : 0;
    const char* what = type == 4   ? "current"
                       : type == 5 ? "power"
                       : type == 7 ? "usage"
                       : type == 8 ? "other"
                                   : "";
    const std::uint32_t index = U32(r + 4);
    if ((kind == 0 && *what == '\0') || index >= sCount) continue;
    const std::uint8_t* s = data + sOff + static_cast<std::size_t>(index) * sSize;
    Expected e;
    e.kind = kind;
    e.label = Text(r + 140, 128);
    if (e.label.empty()) e.label = Text(r + 12, 128);
    e.device = Text(s + 136, 128);
    if (e.device.empty()) e.device = Text(s + 8, 128);
    e.key = std::to_string(U32(s)) + ":" + std::to_string(U32(s + 4)) + ":" + std::to_string(U32(r + 8));
    if (kind == 0) {
      others.push_back({what, UnitOf(r, rSize), e.label, e.device, e.key, F64(r + 284)});
      continue;
    }
    e.current = F64(r + 284);
    e.low = F64(r + 292);
    e.high = F64(r + 300);
    // Which unit texts say Fahrenheit has its own table of cases in the unit
    // tests; here only that the conversion is applied where it says so.
    if (kind == 1 && mbmbridge::IsFahrenheitUnit(Text(r + 268, 16))) {
      for (double* v : {&e.current, &e.low, &e.high}) *v = (*v - 32.0) * 5.0 / 9.0;
    }
    expected.push_back(e);
  }

  // The readings of the block's kinds, then the others.
  Check(round.readings.size() == expected.size() + others.size(),
        "the number of readings differs from the elements'");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const mbmbridge::SourceReading& got = round.readings[i];
    const Expected& want = expected[i];
    const auto kind = mbmbridge::BlockKind(got.quantity);
    Check(kind && static_cast<int>(*kind) == want.kind, "a reading's kind differs from its type");
    Check(got.label.size() <= 128 && got.device.size() <= 128, "a name longer than its field");
    Check(got.label == want.label, "a reading's label differs from its element's");
    Check(got.device == want.device, "a reading's device differs from its sensor's");
    Check(got.key == want.key, "a reading's key differs from its ids");
    Check(SameBits(got.current, want.current), "a reading's value differs from its element's bits");
    Check(got.low && got.high && SameBits(*got.low, want.low) && SameBits(*got.high, want.high),
          "a reading's minimum or maximum differs from its element's bits");
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    const mbmbridge::SourceReading& got = round.readings[expected.size() + i];
    const ExpectedOther& want = others[i];
    Check(!mbmbridge::IsBlockQuantity(got.quantity) && got.what == want.what,
          "an other reading's quantity or name of its type differs");
    Check(got.unit == want.unit, "an other reading's unit differs from its element's in UTF-8");
    Check(got.label == want.label && got.device == want.device, "an other reading's names differ");
    Check(got.key == want.key, "an other reading's key differs from its ids");
    Check(SameBits(got.current, want.current), "an other reading's value differs from its element's bits");
  }
  return 0;
}
