// Holds the two number texts against the C library's own formatting for any
// double: the rounded integer against nearbyint, the two-decimal text
// against "%.17e" digits rounded at the second decimal by string arithmetic.
//
// Input: one byte that says how to make the double, then its bytes. Most
// doubles drawn from raw bits are huge or tiny, so the other ways make
// values of a few digits, where the halfway cases and the carries are.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "FuzzReference.h"
#include "macros/UNumberText.h"

namespace {

double ValueFrom(const std::uint8_t* data, std::size_t size) {
  std::uint8_t mode = 0;
  std::uint64_t bits = 0;
  if (size > 0) {
    mode = data[0];
    std::memcpy(&bits, data + 1, std::min<std::size_t>(size - 1, sizeof bits));
  }
  const auto integer = static_cast<std::int64_t>(bits);
  switch (mode % 4) {
    case 0: {
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 1: {
      // A decimal fraction: integer / 10^k.
      double scale = 1;
      for (int k = (mode >> 2) % 20; k > 0; --k) scale *= 10;
      return static_cast<double>(integer % 100000000000000000LL) / scale;
    }
    case 2:
      // A binary fraction, exact: the halfway cases of both roundings.
      return std::ldexp(static_cast<double>(integer % (1LL << 53)), -((mode >> 2) % 64));
    default:
      // Next to a multiple of 0.005: the ties at the second decimal and the
      // doubles one step away from them.
      return std::nextafter(static_cast<double>(integer % 10000000000LL) * 0.005,
                            (mode & 4) != 0 ? 1e300 : -1e300);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const double value = ValueFrom(data, size);
  const char separator = size > 9 ? static_cast<char>(data[9]) : '.';

  std::array<char, macros::NumberTextCapacity> out{};
  const std::size_t rounded = macros::FormatRoundedInteger(value, out);
  fuzzref::Check(rounded <= out.size(), "rounded integer text longer than its buffer");
  if (std::string_view(out.data(), rounded) != fuzzref::RoundedIntegerText(value)) {
    std::fprintf(stderr, "value %a: got \"%.*s\", want \"%s\"\n", value, static_cast<int>(rounded),
                 out.data(), fuzzref::RoundedIntegerText(value).c_str());
    fuzzref::Fail("rounded integer text");
  }

  const std::size_t fixed = macros::FormatTwoDecimals(value, separator, out);
  fuzzref::Check(fixed <= out.size(), "two-decimal text longer than its buffer");
  const std::string want = fuzzref::TwoDecimalsText(value, separator);
  if (std::string_view(out.data(), fixed) != want) {
    std::fprintf(stderr, "value %a (%.17e): got \"%.*s\", want \"%s\"\n", value, value,
                 static_cast<int>(fixed), out.data(), want.c_str());
    fuzzref::Fail("two-decimal text");
  }
  return 0;
}
