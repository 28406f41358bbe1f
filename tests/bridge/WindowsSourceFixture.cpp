// Windows' own counters for the suite over every source: the values of the
// two counters as the reader hands them to the fill, two thermal zones and
// a CPU of four logical processors with its total and its group's total,
// one processor without valid data this round; absent, a Windows with
// neither counter. As bytes, the values are lines "zone NAME KELVIN",
// "cpu NAME PERCENT" ("-": no valid data), "mhz MHZ", "no-zones" and
// "no-cpus", so that any bytes are some counters' values.

#include <charconv>
#include <string_view>
#include <vector>

#include "USourceFixture.h"
#include "mbmbridge/sources/windows/UWindowsSource.h"

namespace {

using mbmbridge::CounterInstance;
using mbmbridge::CounterState;

struct Values {
  std::vector<CounterInstance> zones, cpus;
  bool noZones = false, noCpus = false;
  std::optional<double> mhz;
};

std::string_view Word(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return line = {};
  line.remove_prefix(start);
  const std::size_t end = line.find(' ');
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

Values Parse(std::string_view lines) {
  Values values;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    const std::string_view what = Word(line);
    const std::string_view name = Word(line);
    const std::string_view number = Word(line);
    double value = 0;
    const bool valid = std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc();
    if (what == "no-zones") values.noZones = true;
    if (what == "no-cpus") values.noCpus = true;
    if (what == "mhz") {
      double mhz = 0;
      if (std::from_chars(name.data(), name.data() + name.size(), mhz).ec == std::errc()) values.mhz = mhz;
    }
    if (what != "zone" && what != "cpu") continue;
    CounterInstance& instance = (what == "zone" ? values.zones : values.cpus).emplace_back();
    instance.SetName(name);
    instance.valid = valid;
    instance.value = value;
  }
  return values;
}

class CounterValuesFixture : public bridgetest::SourceFixture {
 public:
  void Present() override { values_ = Parse(Board); }
  bool Absent() override {
    values_ = Parse("no-zones\nno-cpus\nmhz 3000\n");
    return true;
  }
  bridgetest::SourceBytes Bytes() const override { return bridgetest::BytesOf(Board); }
  void Put(std::span<const std::byte> bytes) override { values_ = Parse(bridgetest::TextOf(bytes)); }
  void Read(mbmbridge::SourceRound& round) override {
    mbmbridge::WindowsCounters counters;
    counters.zones = {values_.noZones ? CounterState::Missing : CounterState::Read, values_.zones};
    counters.processors = {values_.noCpus ? CounterState::Missing : CounterState::Read, values_.cpus};
    counters.nominalMhz = values_.mhz;
    mbmbridge::FillWindowsRound(counters, round);
  }

 private:
  static constexpr std::string_view Board =
      "mhz 3600\n"
      "zone \\_TZ.CPUZ 318.15\n"
      "zone \\_TZ.GPUZ 305.15\n"
      "cpu 0,0 104.5\n"
      "cpu 0,1 98.25\n"
      "cpu 0,_Total 101\n"
      "cpu 0,2 -\n"
      "cpu 0,3 101.25\n"
      "cpu _Total 101\n";
  Values values_ = Parse(Board);
};

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture(
    "windows", [](const auto&) { return std::make_unique<CounterValuesFixture>(); });

}  // namespace
