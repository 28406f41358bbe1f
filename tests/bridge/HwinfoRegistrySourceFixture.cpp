// HWiNFO's gadget values for the suite over every source: the key's values
// as the reader hands them to the parser, a clock, a temperature, a
// voltage, a fan and a usage ticked; absent, the key with no value (HWiNFO
// running with none ticked). As bytes, the values are lines NAME=TEXT, so
// that any bytes are some names and texts.

#include <string>
#include <string_view>
#include <vector>

#include "USourceFixture.h"
#include "mbmbridge/sources/hwinfo-registry/UHwinfoRegistrySource.h"

namespace {

using mbmbridge::RegistryValue;

std::vector<RegistryValue> Values(std::string_view lines) {
  std::vector<RegistryValue> values;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    const std::size_t equals = line.find('=');
    values.push_back({std::string(line.substr(0, equals)), equals == std::string_view::npos
                                                               ? std::string()
                                                               : std::string(line.substr(equals + 1))});
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return values;
}

class GadgetValues : public bridgetest::SourceFixture {
 public:
  void Present() override { values_ = Values(Board); }
  bool Absent() override {
    values_.clear();
    return true;
  }
  bridgetest::SourceBytes Bytes() const override { return bridgetest::BytesOf(Board); }
  void Put(std::span<const std::byte> bytes) override { values_ = Values(bridgetest::TextOf(bytes)); }
  void Read(mbmbridge::SourceRound& round) override { mbmbridge::ParseHwinfoRegistry(values_, round); }

 private:
  static constexpr std::string_view Board =
      "Sensor0=CPU [#0]: Intel Core i7-9700K\n"
      "Label0=Core Clocks (avg)\n"
      "Value0=3,724.8 MHz\n"
      "ValueRaw0=3724.8\n"
      "Sensor1=CPU [#0]: Intel Core i7-9700K: DTS\n"
      "Label1=CPU Package\n"
      "Value1=45 \xC2\xB0"
      "C\n"
      "ValueRaw1=45\n"
      "Sensor2=ASUS PRIME Z390-A (Nuvoton NCT6798D)\n"
      "Label2=Vcore\n"
      "Value2=1.234 V\n"
      "ValueRaw2=1.234\n"
      "Sensor3=ASUS PRIME Z390-A (Nuvoton NCT6798D)\n"
      "Label3=CPU\n"
      "Value3=1,234 RPM\n"
      "ValueRaw3=1234\n"
      "Sensor4=CPU [#0]: Intel Core i7-9700K\n"
      "Label4=Total CPU Usage\n"
      "Value4=12.5 %\n"
      "ValueRaw4=12.5\n";
  std::vector<RegistryValue> values_ = Values(Board);
};

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture(
    "hwinfo-registry", [](const auto&) { return std::make_unique<GadgetValues>(); });

}  // namespace
