/*
 * Reads the single fixed structure Core Temp shares and emits its readings in a set order: for
 * each processor the values of its cores, then its TDP and power, and last the values that exist
 * once. All offsets are constants, so the size and count checks at the top of ParseCoreTemp are
 * what keep the later reads inside the bytes. CoreNames and CpuNames build the labels and keys
 * that tell the readings apart. CoreTempExtent only limits how much is copied and leaves judging
 * the content to the parser.
 */
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "mbmbridge/base/USourceFill.h"

namespace mbmbridge {
namespace {

namespace ct = coretemp;

// "CPU #<cpu> Core <core>[ <What>]" or "CPU #<cpu> <what>", and a key
// "cpu<cpu>/core<core>[/<what>]", in buffers of their own: no heap. A
// core's load and multiplier get labels of their own beside its
// temperature's, since a selection line names a reading by its label.
struct Names {
  // Even "CPU #127 Core 255 Multiplier" takes only 28 characters, and its key 25, so 48 is ample
  // for the counts ParseCoreTemp accepts.
  char label[48];
  // Kept as a length, not a pointer or view, so that a Names returned by value or copied still
  // describes its own buffer.
  std::size_t labelLength = 0;
  char key[48];
  std::size_t keyLength = 0;

  // The view points into this object and is valid only while it lives.
  std::string_view Label() const { return {label, labelLength}; }
  std::string_view Key() const { return {key, keyLength}; }
};

// CoreNames(0, 3, " Load", "/load") gives the label "CPU #0 Core 3 Load" and the key
// "cpu0/core3/load". The suffixes bring their own separator, so empty ones leave the plain core
// name.
Names CoreNames(std::uint64_t cpu, std::uint64_t core, std::string_view labelSuffix,
                std::string_view keySuffix) {
  Names names;
  char* const labelEnd = names.label + sizeof names.label;
  char* at = fill::Append(fill::Append(fill::Append(names.label, labelEnd, "CPU #"), labelEnd, cpu), labelEnd,
                          " Core ");
  names.labelLength = static_cast<std::size_t>(
      fill::Append(fill::Append(at, labelEnd, core), labelEnd, labelSuffix) - names.label);
  char* const keyEnd = names.key + sizeof names.key;
  at = fill::Append(fill::Append(fill::Append(names.key, keyEnd, "cpu"), keyEnd, cpu), keyEnd, "/core");
  names.keyLength =
      static_cast<std::size_t>(fill::Append(fill::Append(at, keyEnd, core), keyEnd, keySuffix) - names.key);
  return names;
}

// The separators are added here, unlike in CoreNames: CpuNames(0, "TDP", "tdp") gives "CPU #0 TDP"
// and "cpu0/tdp".
Names CpuNames(std::uint64_t cpu, std::string_view labelWhat, std::string_view keyWhat) {
  Names names;
  char* const labelEnd = names.label + sizeof names.label;
  char* at =
      fill::Append(fill::Append(fill::Append(names.label, labelEnd, "CPU #"), labelEnd, cpu), labelEnd, " ");
  names.labelLength = static_cast<std::size_t>(fill::Append(at, labelEnd, labelWhat) - names.label);
  char* const keyEnd = names.key + sizeof names.key;
  at = fill::Append(fill::Append(fill::Append(names.key, keyEnd, "cpu"), keyEnd, cpu), keyEnd, "/");
  names.keyLength = static_cast<std::size_t>(fill::Append(at, keyEnd, keyWhat) - names.key);
  return names;
}

}  // namespace

void ParseCoreTemp(std::span<const std::byte> bytes, SourceRound& round) {
  // No bytes means the source is not there; bytes too few for the older structure are reported as
  // malformed instead.
  if (bytes.empty()) return fill::SetAbsent(round, Absence::NotThere, "no shared memory");
  char why[160];
  if (bytes.size() < ct::Size) {
    std::snprintf(why, sizeof why, "bad structure: %zu bytes, shorter than its %zu", bytes.size(), ct::Size);
    return fill::SetAbsent(round, Absence::Malformed, why);
  }
  const std::byte* const base = bytes.data();
  // In 64 bits: two 32-bit counts multiply without overflow there.
  const std::uint64_t cores = fill::U32At(base + ct::CoreCountAt);
  const std::uint64_t cpus = fill::U32At(base + ct::CpuCountAt);
  // Both limits are needed: 200 processors of one core fit the 256 per-core entries but overrun
  // the 128 per-processor ones. 2 x 128 cores is accepted, 2 x 129 is not.
  if (cpus == 0 || cores == 0 || cpus > ct::MaxCpus || cpus * cores > ct::MaxCores) {
    std::snprintf(why, sizeof why,
                  "bad counts: %llu processors x %llu cores (at most 128 processors, 256 cores)",
                  static_cast<unsigned long long>(cpus), static_cast<unsigned long long>(cores));
    return fill::SetAbsent(round, Absence::Malformed, why);
  }
  const bool fahrenheit = base[ct::FahrenheitAt] != std::byte{0};
  const bool deltaToTjMax = base[ct::DeltaToTjMaxAt] != std::byte{0};
  // The newer structure's fields only when it is whole in the bytes and
  // says it is one: the older mapping's view is zero past its structure.
  const bool ex = bytes.size() >= ct::ExSize && fill::U32At(base + ct::StructVersionAt) >= 2;
  const std::string_view device = fill::FieldText(base + ct::NameAt, ct::NameSize);

  fill::RoundFiller filler(round);
  for (std::uint64_t cpu = 0; cpu < cpus; ++cpu) {
    const double tjMax = fill::U32At(base + ct::TjMaxAt + 4 * cpu);
    for (std::uint64_t core = 0; core < cores; ++core) {
      // Cores are packed by the actual core count, not at a fixed stride: with 8 cores each, core
      // 2 of processor 1 is entry 10, its temperature at byte 1544 + 40.
      const std::uint64_t index = core + cpu * cores;
      // Temperatures in the unit the monitor shows; as a distance, the
      // distance below TjMax in that unit.
      double temperature = fill::FloatAt(base + ct::TempAt + 4 * index);
      // The subtraction has to precede the Fahrenheit conversion, which is for temperatures and
      // not for differences. With TjMax 212 and a distance of 90, 122 °F becomes 50 °C; converting
      // the distance first would give about 32.
      if (deltaToTjMax) temperature = tjMax - temperature;
      if (fahrenheit) temperature = fill::FahrenheitToCelsius(temperature);
      const Names names = CoreNames(cpu, core, "", "");
      filler.Next(Quantity::Temperature, names.Label(), device, names.Key(), temperature);
      const Names load = CoreNames(cpu, core, " Load", "/load");
      filler.Next(Quantity::Load, load.Label(), device, load.Key(),
                  fill::U32At(base + ct::LoadAt + 4 * index), "load", "%");
      // The per-core multipliers start at byte 3716, well past the older structure's 2688 bytes,
      // so they may be read only when `ex` holds.
      if (ex) {
        const Names multiplier = CoreNames(cpu, core, " Multiplier", "/multiplier");
        filler.Next(Quantity::Other, multiplier.Label(), device, multiplier.Key(),
                    fill::FloatAt(base + ct::MultipliersAt + 4 * index), "multiplier", "x");
      }
    }
    // The support flags lie within the older structure's size, but the values they announce do
    // not, hence the test of `ex` as well.
    if (ex && base[ct::TdpSupportedAt] != std::byte{0}) {
      const Names names = CpuNames(cpu, "TDP", "tdp");
      filler.Next(Quantity::Power, names.Label(), device, names.Key(),
                  fill::U32At(base + ct::TdpAt + 4 * cpu), "tdp", "W");
    }
    // Tested apart from TDP, as either may be supported without the other. Power is stored as a
    // float, TDP as an integer.
    if (ex && base[ct::PowerSupportedAt] != std::byte{0}) {
      const Names names = CpuNames(cpu, "Power", "power");
      filler.Next(Quantity::Power, names.Label(), device, names.Key(),
                  fill::FloatAt(base + ct::PowerAt + 4 * cpu), "power", "W");
    }
  }
  // These exist once in the structure, so they stay outside the loops and have fixed keys. The
  // plain "multiplier" key cannot clash with the per-core ones, which start with "cpu".
  filler.Next(Quantity::Voltage, "CPU VID", device, "vid", fill::FloatAt(base + ct::VidAt));
  filler.Next(Quantity::Clock, "CPU Clock", device, "cpu-clock", fill::FloatAt(base + ct::CpuSpeedAt));
  filler.Next(Quantity::Clock, "FSB Clock", device, "fsb-clock", fill::FloatAt(base + ct::FsbSpeedAt));
  filler.Next(Quantity::Other, "CPU Multiplier", device, "multiplier", fill::FloatAt(base + ct::MultiplierAt),
              "multiplier", "x");
  filler.Finish();
}

std::optional<std::size_t> CoreTempExtent(std::span<const std::byte> view, SourceRound&) {
  // A view may be longer than the structure, so the copy stops at 4740 bytes. A shorter view is
  // copied whole, and ParseCoreTemp decides whether it is the older structure or too short.
  return std::min(view.size(), ct::ExSize);
}

SourceRound ParseCoreTemp(std::span<const std::byte> bytes) {
  SourceRound round;
  ParseCoreTemp(bytes, round);
  return round;
}

}  // namespace mbmbridge
