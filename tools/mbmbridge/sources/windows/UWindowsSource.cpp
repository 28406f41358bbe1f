#include "mbmbridge/sources/windows/UWindowsSource.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "mbmbridge/base/USourceFill.h"

namespace mbmbridge {
namespace {

constexpr std::string_view ZoneDevice = "Thermal Zone Information";
constexpr std::string_view ProcessorDevice = "Processor Information";
constexpr double ZeroCelsiusInKelvin = 273.15;

// A processor instance as PDH names it: "_Total" (the whole CPU),
// "G,_Total" (a group's total), "G,N" (processor N of group G) or a name
// of another form, kept as it is.
struct Processor {
  enum Kind : unsigned char { Whole, Numbered, Other, GroupTotal } kind = Other;
  std::uint32_t group = 0;
  std::uint32_t number = 0;
};

bool ParseNumber(std::string_view text, std::uint32_t& number) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && end == text.data() + text.size();
}

Processor ProcessorOf(std::string_view name) {
  Processor processor;
  if (name == "_Total") {
    processor.kind = Processor::Whole;
    return processor;
  }
  const std::size_t comma = name.find(',');
  if (comma == std::string_view::npos || !ParseNumber(name.substr(0, comma), processor.group))
    return processor;
  const std::string_view rest = name.substr(comma + 1);
  if (rest == "_Total") {
    processor.kind = Processor::GroupTotal;
  } else if (ParseNumber(rest, processor.number)) {
    processor.kind = Processor::Numbered;
  }
  return processor;
}

// The whole CPU first, then the processors by group and number, then any
// other instance by its name: the first clock slots are the whole CPU's
// and the first processors'.
bool ProcessorBefore(const CounterInstance& a, const CounterInstance& b) {
  const Processor pa = ProcessorOf(a.Name());
  const Processor pb = ProcessorOf(b.Name());
  if (pa.kind != pb.kind) return pa.kind < pb.kind;
  if (pa.kind == Processor::Numbered) {
    if (pa.group != pb.group) return pa.group < pb.group;
    if (pa.number != pb.number) return pa.number < pb.number;
  }
  return a.Name() < b.Name();
}

// A label and a key made in buffers of their own: no heap.
struct Names {
  char label[WindowsMaxNameBytes + 16];
  std::size_t labelLength = 0;
  char key[WindowsMaxNameBytes + 16];
  std::size_t keyLength = 0;

  std::string_view Label() const { return {label, labelLength}; }
  std::string_view Key() const { return {key, keyLength}; }
  void SetKey(std::string_view prefix, std::string_view name) {
    char* const end = key + sizeof key;
    keyLength = static_cast<std::size_t>(fill::Append(fill::Append(key, end, prefix), end, name) - key);
  }
};

Names ProcessorNames(std::string_view name, const Processor& processor) {
  Names names;
  char* const end = names.label + sizeof names.label;
  char* at = names.label;
  switch (processor.kind) {
    case Processor::Whole:
      at = fill::Append(at, end, "CPU");
      break;
    case Processor::Numbered:
      at = fill::Append(at, end, "CPU ");
      if (processor.group != 0) at = fill::Append(fill::Append(at, end, processor.group), end, ":");
      at = fill::Append(at, end, processor.number);
      break;
    default:
      at = fill::Append(at, end, name);
      break;
  }
  names.labelLength = static_cast<std::size_t>(at - names.label);
  names.SetKey("cpu/", name);
  return names;
}

std::string_view CounterName(const CounterValues& values, const WindowsCounters& counters) {
  return &values == &counters.zones ? WindowsZoneCounter : WindowsProcessorCounter;
}

}  // namespace

void CounterInstance::SetName(std::string_view text) {
  nameLength = std::min(text.size(), sizeof name);
  std::copy_n(text.data(), nameLength, name);
}

void FillWindowsRound(WindowsCounters& counters, SourceRound& round) {
  if (counters.zones.state == CounterState::Missing && counters.processors.state == CounterState::Missing) {
    return fill::SetAbsent(
        round, Absence::NotThere,
        std::string("neither ") + WindowsZoneCounter + " nor " + WindowsProcessorCounter + " is there");
  }
  for (const CounterValues* values : {&counters.zones, &counters.processors}) {
    if (values->state != CounterState::TooMany && values->state != CounterState::Failed) continue;
    return fill::SetAbsent(round,
                           values->state == CounterState::TooMany ? Absence::Malformed : Absence::Failed,
                           std::string(CounterName(*values, counters)) + ": " + std::string(values->why));
  }

  fill::RoundFiller filler(round);
  if (counters.zones.state == CounterState::Read) {
    for (const CounterInstance& zone : counters.zones.instances) {
      if (!zone.valid) continue;
      Names names;
      names.SetKey("zone/", zone.Name());
      filler.Next(Quantity::Temperature, zone.Name(), ZoneDevice, names.Key(),
                  zone.value - ZeroCelsiusInKelvin);
    }
  }
  const bool processors = counters.processors.state == CounterState::Read;
  if (processors)
    std::sort(counters.processors.instances.begin(), counters.processors.instances.end(), ProcessorBefore);
  // The clocks first, then the performance in % of each: a clock's slot
  // follows the same order as the load's.
  for (const bool clocks : {true, false}) {
    if (!processors || (clocks && !counters.nominalMhz)) continue;
    for (const CounterInstance& instance : counters.processors.instances) {
      const Processor processor = ProcessorOf(instance.Name());
      if (!instance.valid || processor.kind == Processor::GroupTotal) continue;
      const Names names = ProcessorNames(instance.Name(), processor);
      if (clocks) {
        filler.Next(Quantity::Clock, names.Label(), ProcessorDevice, names.Key(),
                    instance.value * *counters.nominalMhz / 100.0);
      } else {
        filler.Next(Quantity::Load, names.Label(), ProcessorDevice, names.Key(), instance.value,
                    "performance", "%");
      }
    }
  }
  filler.Finish();
  if (counters.processors.state != CounterState::Missing && !counters.nominalMhz) {
    fill::SetText(round.note,
                  std::string_view("no nominal clock (no ~MHz under HKEY_LOCAL_MACHINE\\HARDWARE\\"
                                   "DESCRIPTION\\System\\CentralProcessor\\0): the processors' "
                                   "clocks are left out, their performance is there in %"));
  } else {
    round.note.clear();
  }
}

}  // namespace mbmbridge
