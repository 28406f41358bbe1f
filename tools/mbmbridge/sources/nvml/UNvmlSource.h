// NVIDIA GPUs through the driver's management library (NVML), loaded at run
// time, never linked: on Windows nvml.dll from the system folder, else from
// the older drivers' NVSMI folder under Program Files; on Linux
// libnvidia-ml.so.1 by the system loader's search; or exactly the library
// ARG names by its absolute path. Nothing is loaded from the current folder,
// PATH or an environment variable.
//
// The library is initialised once per session and shut down when the source
// closes (or when the driver goes: then the session is closed and opened
// again at a later round). Each GPU is known by its PCI bus id, so it keeps
// its readings' keys when another is added or the driver numbers the GPUs
// anew. A GPU the system has put to sleep is not woken: where a PCI device
// folder is known (Linux), its power/runtime_status is read before any call
// on the GPU, and a GPU that is suspended is left alone for the round.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"

namespace mbmbridge {

// The library's interface, declared from its public reference: C calls
// (cdecl on 32-bit Windows) returning an nvmlReturn_t.
namespace nvml {
using Return = int;
inline constexpr Return Success = 0;
inline constexpr Return Uninitialized = 1;
inline constexpr Return NotSupported = 3;
inline constexpr Return NoPermission = 4;
inline constexpr Return InsufficientSize = 7;
inline constexpr Return DriverNotLoaded = 9;
inline constexpr Return Timeout = 10;
inline constexpr Return LibraryNotFound = 12;
inline constexpr Return FunctionNotFound = 13;
inline constexpr Return GpuIsLost = 15;
inline constexpr Return ResetRequired = 16;
inline constexpr Return GpuNotFound = 28;
inline constexpr Return Unknown = 999;

struct DeviceHandle;  // opaque: the library's own
using Device = DeviceHandle*;

inline constexpr unsigned TemperatureGpu = 0;  // nvmlTemperatureSensors_t
inline constexpr unsigned ClockGraphics = 0;   // nvmlClockType_t
inline constexpr unsigned ClockSm = 1;
inline constexpr unsigned ClockMemory = 2;

inline constexpr std::size_t NameBufferSize = 96;  // the library's name buffer, NUL included
inline constexpr std::size_t BusIdSize = 32;

struct PciInfo {  // nvmlPciInfo_t
  char busIdLegacy[16];
  unsigned domain;
  unsigned bus;
  unsigned device;
  unsigned pciDeviceId;
  unsigned pciSubSystemId;
  char busId[BusIdSize];  // "00000000:01:00.0"
};
static_assert(sizeof(PciInfo) == 68);

struct Utilization {  // nvmlUtilization_t, in %
  unsigned gpu;
  unsigned memory;
};

struct FanSpeedInfo {  // nvmlFanSpeedInfo_t, version 1
  unsigned version;
  unsigned fan;
  unsigned speed;  // rpm
};
// A versioned structure's version: its size with the version in the top byte.
inline constexpr unsigned FanSpeedInfoVersion = sizeof(FanSpeedInfo) | (1u << 24);
}  // namespace nvml

// The library's calls the source makes. All but fanSpeedRpm (newer
// drivers only, null where the library has none) are needed.
struct NvmlApi {
  nvml::Return (*init)();
  nvml::Return (*shutdown)();
  nvml::Return (*deviceCount)(unsigned* count);
  nvml::Return (*handleByIndex)(unsigned index, nvml::Device* device);
  nvml::Return (*name)(nvml::Device device, char* name, unsigned length);
  nvml::Return (*pciInfo)(nvml::Device device, nvml::PciInfo* pci);
  nvml::Return (*temperature)(nvml::Device device, unsigned sensor, unsigned* degrees);
  nvml::Return (*clock)(nvml::Device device, unsigned type, unsigned* megahertz);
  nvml::Return (*fanSpeed)(nvml::Device device, unsigned* percent);
  nvml::Return (*fanSpeedRpm)(nvml::Device device, nvml::FanSpeedInfo* fan);
  nvml::Return (*powerUsage)(nvml::Device device, unsigned* milliwatts);
  nvml::Return (*utilization)(nvml::Device device, nvml::Utilization* rates);
};

// A loaded library, freed with its owner. Defined for each platform.
class NvmlLibrary {
 public:
  NvmlLibrary() = default;
  ~NvmlLibrary();
  NvmlLibrary(NvmlLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  NvmlLibrary& operator=(NvmlLibrary&& other) noexcept;

  // Loads the library at `path` (absolute), or with an empty path the
  // system's own; false, with the reason in `why`, when there is none.
  bool Load(const std::string& path, std::string& why);
  void Unload() noexcept;
  bool Loaded() const { return module_ != nullptr; }
  void* Symbol(const char* name) const;

 private:
  void* module_ = nullptr;
};

// The calls of a loaded library; false, naming the first needed call it
// lacks in `why`, when it is no NVML of today.
bool BindNvml(const NvmlLibrary& library, NvmlApi& api, std::string& why);

// What the source opens with: ARG [LIBRARY][,sysfs=DIR].
struct NvmlSettings {
  std::string library;               // absolute; empty: the system's
  std::filesystem::path pciDevices;  // the folder of PCI devices (Linux /sys/bus/pci/devices); empty: none
};
tools::Result<NvmlSettings> ParseNvmlSettings(const SourceChoice& choice);

// The bus id as the PCI device folders name it: "0000:01:00.0" (the domain
// in 4 hex digits, or more where it needs them), lower case; empty for a
// text that is no bus id, so that nothing else becomes part of a path.
std::string PciDeviceName(std::string_view busId);

// The first bytes of a small file (runtime_status), at most `size`; false
// when it cannot be read. Defined for each platform.
bool ReadStatusFile(const std::filesystem::path& path, char* into, std::size_t size, std::size_t& read);

struct NvmlGpu {
  nvml::Device handle = nullptr;
  std::string busId;             // PciDeviceName's form; empty while unknown
  std::string device;            // its name as the readings' device
  std::filesystem::path status;  // its runtime_status; empty: not looked at
  std::string failure;           // why it could not be known this session
};

// What the source keeps: the library and its session, the GPUs as the
// session last enumerated them, and the names given to every bus id seen.
struct NvmlState {
  NvmlState() = default;
  ~NvmlState();
  NvmlState(const NvmlState&) = delete;
  NvmlState& operator=(const NvmlState&) = delete;

  // Loads and initialises the library; false, the round absent for why.
  bool Open(const NvmlSettings& settings, SourceRound& round);
  // Shuts the session down and frees the library.
  void Close() noexcept;

  NvmlLibrary library;
  NvmlApi api{};
  bool open = false;
  bool enumerated = false;
  std::vector<NvmlGpu> gpus;
  std::vector<std::pair<std::string, std::string>> named;  // bus id, device name
};

// At most this many GPUs are read; the library's count beyond is not.
inline constexpr unsigned NvmlMaxGpus = 64;

// One round: the session opened where it is not (its failure the round's
// absence), the GPUs enumerated when it opens and again when their count
// changes (a GPU the session knows is then asked for its handle only, not
// for its bus id and name), then for
// each GPU in the library's order: its temperature (T, "GPU Core"), its
// graphics, SM and memory clocks (C), its fan (F in rpm where the driver
// gives rpm, else a reading in %, "fan"), its power draw (W, "power") and
// its utilisation (%, "load"), device its name (NAME#2, ... for a later GPU
// of a name an earlier bus id has), keys "BUSID/what". A call the GPU does
// not support (or fails) leaves its reading out; a GPU that is lost, needs
// a reset or sleeps gives none this round; a driver that goes closes the
// session. Present when a reading came; otherwise absent, with every GPU's
// reason.
void ReadNvml(const NvmlSettings& settings, NvmlState& state, SourceRound& round);

inline constexpr SourceDescriptor NvmlDescriptor = {
    "nvml", "nvml[=[LIBRARY][,sysfs=DIR]]",
    "NVIDIA GPUs through the driver's NVML library\n(LIBRARY: its absolute path)", OnPosix | OnWindows,
    OnPosix | OnWindows, HintFor({Absence::NotThere}, "is an NVIDIA driver installed and loaded?"),
    // Said with its name alone too: a reason names a GPU by its bus id only.
    true};
extern const SourceOpening NvmlOpening;

}  // namespace mbmbridge
