// NVIDIA's management library for the suite over every source: the
// stand-in library with one GPU (temperature, clocks, fan, power and
// utilisation), read through the source's own loading and session; absent,
// the driver not loaded. As bytes, the stand-in's script: any bytes are some
// script, and so some answers of the library.

#include <filesystem>
#include <memory>
#include <string>

#include "UNvmlStandin.h"
#include "USourceFixture.h"
#include "mbmbridge/sources/nvml/UNvmlSource.h"

namespace {

namespace fs = std::filesystem;

constexpr char PresentScript[] =
    "gpu 00000000:01:00.0 temp=52 graphics=1830 sm=1830 memory=7001 rpm=1420 fan=38 power=123456 util=41 "
    "name=NVIDIA GeForce RTX 3060\n";

class NvmlLibraryFixture : public bridgetest::SourceFixture {
 public:
  explicit NvmlLibraryFixture(const fs::path& scratch) : standin_(scratch / "nvml") {
    settings_.library = standin_.Library();
#ifndef _WIN32
    // No GPU of the machine's: a folder of the test's own, with none in it.
    settings_.pciDevices = scratch / "pci";
#endif
  }

  void Present() override {
    standin_.Script(PresentScript);
  }
  bool Absent() override {
    standin_.Script("init 9\n");
    return true;
  }
  bridgetest::SourceBytes Bytes() const override {
    return bridgetest::BytesOf(PresentScript);
  }
  void Put(std::span<const std::byte> bytes) override {
    standin_.Script(bridgetest::TextOf(bytes));
  }
  void Read(mbmbridge::SourceRound& round) override {
    mbmbridge::ReadNvml(settings_, state_, round);
  }

 private:
  bridgetest::NvmlStandin standin_;
  mbmbridge::NvmlSettings settings_;
  mbmbridge::NvmlState state_;
};

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture(
    "nvml", [](const fs::path& scratch) { return std::make_unique<NvmlLibraryFixture>(scratch); });

}  // namespace
