// Parses any bytes as a copy of Core Temp's shared memory. The result must
// match a plain reading of the same bytes: refused exactly when they are
// shorter than the older structure or the counts do not fit the per-core
// arrays, and otherwise every core's temperature in Celsius, the VID and the
// clocks, and the loads, multipliers, TDP and power apart.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzReference.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"

using fuzzref::Check;
using fuzzref::SameBits;

namespace {

struct Expected {
  bool reading;
  std::string what, label, key;
  double value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mbmbridge::SourceRound round;
  const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
  mbmbridge::ParseCoreTemp(bytes, round);
  // What the reader copies of a mapping of these bytes: the newer structure.
  mbmbridge::SourceRound refused;
  Check(mbmbridge::CoreTempExtent(bytes, refused) == std::min<std::size_t>(size, 4740),
        "the extent is not the newer structure's");

  bool valid = size >= 2688;
  unsigned long long cores = 0, cpus = 0;
  if (valid) {
    cores = fuzzref::U32At(data + 1536);
    cpus = fuzzref::U32At(data + 1540);
    // By division: no product formed.
    valid = cpus >= 1 && cores >= 1 && cpus <= 128 && cores <= 256 / cpus;
  }
  if (!valid) {
    Check(!round.present && !round.why.empty(), "a short copy or counts that do not fit were taken");
    Check(round.readings.empty(), "a refused copy has values");
    return 0;
  }
  Check(round.present, "a well-formed copy was refused");

  const bool ex = size >= 4740 && fuzzref::U32At(data + 2688) >= 2;
  const std::string name(reinterpret_cast<const char*>(data + 2584),
                         strnlen(reinterpret_cast<const char*>(data + 2584), 100));
  std::vector<Expected> expected;
  for (unsigned long long p = 0; p < cpus; ++p) {
    for (unsigned long long c = 0; c < cores; ++c) {
      const std::size_t i = static_cast<std::size_t>(c + p * cores);
      const std::string label = "CPU #" + std::to_string(p) + " Core " + std::to_string(c);
      const std::string key = "cpu" + std::to_string(p) + "/core" + std::to_string(c);
      double t = fuzzref::F32At(data + 1544 + 4 * i);
      if (data[2685] != 0) t = static_cast<double>(fuzzref::U32At(data + 1024 + 4 * p)) - t;
      if (data[2684] != 0) t = (t - 32.0) * 5.0 / 9.0;
      expected.push_back({true, "T", label, key, t});
      expected.push_back(
          {false, "load", label + " Load", key + "/load", static_cast<double>(fuzzref::U32At(data + 4 * i))});
      if (ex)
        expected.push_back({false, "multiplier", label + " Multiplier", key + "/multiplier",
                            fuzzref::F32At(data + 3716 + 4 * i)});
    }
    const std::string cpu = "CPU #" + std::to_string(p) + " ";
    const std::string key = "cpu" + std::to_string(p) + "/";
    if (ex && data[2686] != 0) {
      expected.push_back(
          {false, "tdp", cpu + "TDP", key + "tdp", static_cast<double>(fuzzref::U32At(data + 2692 + 4 * p))});
    }
    if (ex && data[2687] != 0)
      expected.push_back({false, "power", cpu + "Power", key + "power", fuzzref::F32At(data + 3204 + 4 * p)});
  }
  expected.push_back({true, "V", "CPU VID", "vid", fuzzref::F32At(data + 2568)});
  expected.push_back({true, "C", "CPU Clock", "cpu-clock", fuzzref::F32At(data + 2572)});
  expected.push_back({true, "C", "FSB Clock", "fsb-clock", fuzzref::F32At(data + 2576)});
  expected.push_back({false, "multiplier", "CPU Multiplier", "multiplier", fuzzref::F32At(data + 2580)});

  std::size_t n = 0;
  for (const Expected& e : expected) {
    Check(n < round.readings.size(), "fewer values than the structure's");
    const mbmbridge::SourceReading& got = round.readings[n++];
    const auto gotKind = mbmbridge::BlockKind(got.quantity);
    if (e.reading) {
      const int kind = e.what == "T" ? 1 : e.what == "V" ? 2 : 4;
      Check(gotKind && static_cast<int>(*gotKind) == kind, "a reading's kind differs");
      Check(got.label == e.label && got.key == e.key && got.device == name, "a reading's names differ");
      Check(SameBits(got.current, e.value), "a reading's value differs from the fields'");
    } else {
      Check(!gotKind && got.what == e.what && got.label == e.label && got.key == e.key && got.device == name,
            "another value's names differ");
      Check(SameBits(got.current, e.value), "another value differs from its field");
    }
  }
  Check(n == round.readings.size(), "more values than the structure's");
  return 0;
}
