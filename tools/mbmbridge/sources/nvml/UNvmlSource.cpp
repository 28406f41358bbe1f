/*
 * Takes one round of temperature, clock, fan, power and load readings from the GPUs that the NVML
 * library lists. ReadNvml is the way in each round: it opens the session if there is none, asks
 * for the count, enumerates the GPUs when needed, then fills the round GPU by GPU. NvmlState
 * carries the library, its bound calls, the GPU list and the names given from round to round.
 * Opening goes load, bind, init and closing runs it backwards, since the bound pointers lead into
 * the loaded module. A result code that ends the session closes it, and a later round opens it
 * anew.
 */
#include "mbmbridge/sources/nvml/UNvmlSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mbmbridge/base/USourceFill.h"
#include "mbmbridge/base/USourceText.h"

namespace mbmbridge {
namespace {

using tools::Failure;

// The texts are fragments that follow a subject or a call's name, as in "GPU 1 needs a reset" or
// "nvmlInit_v2: no permission", so a new one must read well after both.
std::string ErrorText(nvml::Return code) {
  switch (code) {
    case nvml::Uninitialized:
      return "the library is not initialised";
    case nvml::NotSupported:
      return "not supported";
    case nvml::NoPermission:
      return "no permission";
    case nvml::DriverNotLoaded:
      return "the NVIDIA driver is not loaded";
    case nvml::Timeout:
      return "no answer in time";
    case nvml::LibraryNotFound:
      return "the library found none of its parts";
    case nvml::GpuIsLost:
      return "lost";
    case nvml::ResetRequired:
      return "needs a reset";
    case nvml::GpuNotFound:
      return "not found";
    default:
      return "NVML error " + std::to_string(code);
  }
}

// Codes after which the session is of no more use: it is closed and opened
// again at a later round.
bool EndsSession(nvml::Return code) {
  return code == nvml::Uninitialized || code == nvml::DriverNotLoaded || code == nvml::LibraryNotFound;
}

// Codes after which a GPU gives nothing more this round.
bool EndsGpu(nvml::Return code) {
  return code == nvml::GpuIsLost || code == nvml::ResetRequired || code == nvml::GpuNotFound;
}

// A missing symbol leaves the call null and gives false; whether that matters is for the caller to
// decide.
template <typename Call>
bool Bind(const NvmlLibrary& library, Call& call, const char* name) {
  // The cast takes its type from the field bound, and nothing checks it against the library: name
  // and field type must agree, or the call is made with the wrong signature.
  call = reinterpret_cast<Call>(library.Symbol(name));
  return call != nullptr;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the GPU's runtime_status says it sleeps (or is on its way).
bool Asleep(const NvmlGpu& gpu) {
  // No status path, as when no PCI folder is set, means the GPU is taken to be awake. A file that
  // cannot be read counts the same, so the GPU is then queried.
  if (gpu.status.empty()) return false;
  char text[16];
  std::size_t read = 0;
  if (!ReadStatusFile(gpu.status, text, sizeof text, read)) return false;
  // The bytes read carry no NUL, so the view is bounded by the count read. Comparing beginnings
  // lets the newline after "suspended" pass.
  const std::string_view status(text, read);
  return status.starts_with("suspended") || status.starts_with("suspending");
}

// The GPU's name from a buffer of the library's size, NUL forced at its
// end: up to the first NUL, bytes that are not UTF-8 replaced.
std::string GpuName(const NvmlApi& api, nvml::Device device) {
  char name[nvml::NameBufferSize] = {};
  // A GPU without a usable name still gives readings, under this general one.
  if (api.name(device, name, sizeof name) != nvml::Success) return "NVIDIA GPU";
  name[sizeof name - 1] = '\0';
  const std::size_t length = std::strlen(name);
  ReplaceInvalidUtf8(name, length);
  return length == 0 ? std::string("NVIDIA GPU") : std::string(name, length);
}

// The device name a bus id has in this state: given once, the first of a
// name bare, later ones NAME#2, NAME#3, ...
const std::string& DeviceName(NvmlState& state, const std::string& busId, const std::string& name) {
  // With X and X#2 given already, a third X finds same == 2 and becomes X#3. The '#' test keeps a
  // longer name that merely begins alike, such as X Ti, from being counted as another X.
  std::size_t same = 0;
  for (const auto& [id, given] : state.named) {
    // The bus id decides, whatever name the library gives now. Close leaves this list alone, so a
    // GPU keeps its name when the session is opened again.
    if (id == busId) return given;
    same +=
        given == name || (given.starts_with(name) && given.size() > name.size() && given[name.size()] == '#')
            ? 1
            : 0;
  }
  state.named.emplace_back(busId, same == 0 ? name : name + "#" + std::to_string(same + 1));
  return state.named.back().second;
}

// The GPUs of `count` in the library's order. A handle the session knew
// already keeps what was learnt of it, so that only a GPU new to it is
// asked for its bus id and name.
void Enumerate(const NvmlSettings& settings, NvmlState& state, unsigned count) {
  // One entry for each index, also for a GPU that fails, so that the list's size can be compared
  // with the next round's count.
  std::vector<NvmlGpu> gpus(count);
  for (unsigned index = 0; index < count; ++index) {
    NvmlGpu& gpu = gpus[index];
    const nvml::Return found = state.api.handleByIndex(index, &gpu.handle);
    if (found != nvml::Success) {
      gpu.handle = nullptr;
      gpu.failure = "GPU " + std::to_string(index) + " " + ErrorText(found);
      continue;
    }
    // An entry whose bus id could not be had is passed over here although its handle matches, so
    // it is asked again.
    const auto known = std::find_if(state.gpus.begin(), state.gpus.end(), [&](const NvmlGpu& before) {
      return before.handle == gpu.handle && !before.busId.empty();
    });
    if (known != state.gpus.end()) {
      gpu = *known;
      continue;
    }
    nvml::PciInfo pci{};
    const nvml::Return asked = state.api.pciInfo(gpu.handle, &pci);
    pci.busId[sizeof pci.busId - 1] = '\0';
    gpu.busId = asked == nvml::Success ? PciDeviceName(pci.busId) : std::string();
    if (gpu.busId.empty()) {
      gpu.failure = "GPU " + std::to_string(index) +
                    (asked == nvml::Success ? " has no PCI bus id" : " " + ErrorText(asked));
      continue;
    }
    gpu.device = DeviceName(state, gpu.busId, GpuName(state.api, gpu.handle));
    // For example /sys/bus/pci/devices/0000:01:00.0/power/runtime_status; this needs the bus id in
    // just the form PciDeviceName gives.
    if (!settings.pciDevices.empty())
      gpu.status = settings.pciDevices / gpu.busId / "power" / "runtime_status";
  }
  // Replaced only now, because the loop above looks up known handles in the old list.
  state.gpus = std::move(gpus);
  state.enumerated = true;
}

// Names and keys of one GPU's readings, in buffers of their own.
struct Key {
  char text[64];
  std::size_t length = 0;
  std::string_view View() const { return {text, length}; }
};

// Gives keys such as 0000:01:00.0/clock-graphics. The longest bus id PciDeviceName returns has 16
// characters, and with the slash and the longest name here that makes 31 of the 64.
Key KeyOf(const std::string& busId, std::string_view what) {
  Key key;
  char* const end = key.text + sizeof key.text;
  key.length = static_cast<std::size_t>(
      fill::Append(fill::Append(fill::Append(key.text, end, busId), end, "/"), end, what) - key.text);
  return key;
}

// One GPU's readings into `filler`; the code that ended it early (the GPU
// gone, or the session), else Success.
nvml::Return ReadGpu(const NvmlApi& api, const NvmlGpu& gpu, fill::RoundFiller& filler) {
  const nvml::Device device = gpu.handle;
  // The library call is an argument and so has run before emit reads its result. A code that ends
  // neither GPU nor session, such as NotSupported, becomes Success: that reading is left out and
  // the next one is asked for.
  auto take = [&](nvml::Return code, auto&& emit) {
    if (code == nvml::Success) emit();
    return EndsGpu(code) || EndsSession(code) ? code : nvml::Success;
  };
  auto next = [&](Quantity quantity, std::string_view label, std::string_view what, double value,
                  std::string_view klass = {}, std::string_view unit = {}) {
    filler.Next(quantity, label, gpu.device, KeyOf(gpu.busId, what).View(), value, klass, unit);
  };

  unsigned value = 0;
  if (const auto ended = take(api.temperature(device, nvml::TemperatureGpu, &value),
                              [&] { next(Quantity::Temperature, "GPU Core", "temperature", value); }))
    return ended;
  struct ClockRow {
    unsigned type;
    const char* label;
    const char* what;
  };
  constexpr ClockRow Clocks[] = {{nvml::ClockGraphics, "GPU Graphics", "clock-graphics"},
                                 {nvml::ClockSm, "GPU SM", "clock-sm"},
                                 {nvml::ClockMemory, "GPU Memory", "clock-memory"}};
  for (const ClockRow& row : Clocks) {
    if (const auto ended = take(api.clock(device, row.type, &value),
                                [&] { next(Quantity::Clock, row.label, row.what, value); }))
      return ended;
  }
  // The fan in rpm where the driver has the call and the GPU gives it;
  // otherwise its share of full speed.
  bool fanGiven = false;
  if (api.fanSpeedRpm != nullptr) {
    // The version goes in before the call, since NVML reads it to learn which layout of the struct
    // it was handed.
    nvml::FanSpeedInfo fan{nvml::FanSpeedInfoVersion, 0, 0};
    if (const auto ended = take(api.fanSpeedRpm(device, &fan), [&] {
          next(Quantity::Fan, "GPU Fan", "fan", fan.speed);
          fanGiven = true;
        }))
      return ended;
  }
  // Also reached when the rpm call exists but this GPU does not support it, so a GPU gives one fan
  // reading at most.
  if (!fanGiven) {
    if (const auto ended = take(api.fanSpeed(device, &value),
                                [&] { next(Quantity::Load, "GPU Fan", "fan-percent", value, "fan", "%"); }))
      return ended;
  }
  // NVML answers in milliwatts: 65432 becomes 65.432 W.
  if (const auto ended = take(api.powerUsage(device, &value), [&] {
        next(Quantity::Power, "GPU Power", "power", value / 1000.0, "power", "W");
      }))
    return ended;
  nvml::Utilization rates{};
  return take(api.utilization(device, &rates),
              [&] { next(Quantity::Load, "GPU Load", "load", rates.gpu, "load", "%"); });
}

void AddReason(std::string& why, std::string_view reason) {
  if (!why.empty()) why += "; ";
  why += reason;
}

}  // namespace

NvmlLibrary::~NvmlLibrary() {
  Unload();
}

// The other side is left with null, so its destructor does not unload the module now held here.
// Without the self test, assigning an object to itself would unload its own module.
NvmlLibrary& NvmlLibrary::operator=(NvmlLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

// The table binds every needed call first; the loop then names the first one missing. On failure
// api is cleared again, so no pointer is left into a library that Open goes on to unload.
bool BindNvml(const NvmlLibrary& library, NvmlApi& api, std::string& why) {
  api = {};
  const std::pair<bool, const char*> needed[] = {
      {Bind(library, api.init, "nvmlInit_v2"), "nvmlInit_v2"},
      {Bind(library, api.shutdown, "nvmlShutdown"), "nvmlShutdown"},
      {Bind(library, api.deviceCount, "nvmlDeviceGetCount_v2"), "nvmlDeviceGetCount_v2"},
      {Bind(library, api.handleByIndex, "nvmlDeviceGetHandleByIndex_v2"), "nvmlDeviceGetHandleByIndex_v2"},
      {Bind(library, api.name, "nvmlDeviceGetName"), "nvmlDeviceGetName"},
      {Bind(library, api.pciInfo, "nvmlDeviceGetPciInfo_v3"), "nvmlDeviceGetPciInfo_v3"},
      {Bind(library, api.temperature, "nvmlDeviceGetTemperature"), "nvmlDeviceGetTemperature"},
      {Bind(library, api.clock, "nvmlDeviceGetClockInfo"), "nvmlDeviceGetClockInfo"},
      {Bind(library, api.fanSpeed, "nvmlDeviceGetFanSpeed"), "nvmlDeviceGetFanSpeed"},
      {Bind(library, api.powerUsage, "nvmlDeviceGetPowerUsage"), "nvmlDeviceGetPowerUsage"},
      {Bind(library, api.utilization, "nvmlDeviceGetUtilizationRates"), "nvmlDeviceGetUtilizationRates"},
  };
  // Kept out of the table because it may be missing: ReadGpu tests the pointer and falls back to
  // the percentage.
  Bind(library, api.fanSpeedRpm, "nvmlDeviceGetFanSpeedRPM");
  for (const auto& [bound, name] : needed) {
    if (bound) continue;
    why = std::string("the library has no ") + name + " (a driver too old?)";
    api = {};
    return false;
  }
  return true;
}

// Splits the argument at commas. The library may only be the first part and may be left empty, so
// "/opt/libnvml.so", "sysfs=/tmp/pci" and ",sysfs=/tmp/pci" all pass on Linux, while an empty
// later part, as after a trailing comma, is refused. If sysfs= is given twice, the last one holds.
tools::Result<NvmlSettings> ParseNvmlSettings(const SourceChoice& choice) {
  NvmlSettings settings;
#ifndef _WIN32
  settings.pciDevices = "/sys/bus/pci/devices";
#endif
  if (!choice.argGiven) return settings;
  std::string_view rest = choice.arg;
  for (bool first = true;; first = false) {
    const std::size_t comma = rest.find(',');
    // Without a comma the count is npos and the part is all that remains; the loop then returns
    // after handling it.
    const std::string_view part = rest.substr(0, comma);
    if (part.starts_with("sysfs=")) {
#ifdef _WIN32
      return Failure::Because("--source nvml: sysfs=DIR is for Linux");
#endif
      const std::string_view folder = part.substr(6);
      if (folder.empty()) return Failure::Because("--source nvml: sysfs= needs a folder");
      settings.pciDevices = std::filesystem::path(std::string(folder));
    } else if (first && !part.empty()) {
      settings.library = std::string(part);
      if (!std::filesystem::path(settings.library).is_absolute()) {
        return Failure::Because("--source nvml=LIBRARY needs the library's absolute path, not \"" +
                                settings.library + "\"");
      }
    } else if (!(first && part.empty())) {
      return Failure::Because("--source nvml: unknown part \"" + std::string(part) +
                              "\" (nvml=[LIBRARY][,sysfs=DIR])");
    }
    if (comma == std::string_view::npos) return settings;
    rest.remove_prefix(comma + 1);
  }
}

std::string PciDeviceName(std::string_view busId) {
  // DOMAIN:BB:DD.F, every part hex, the domain of 1 to 8 digits.
  const std::size_t colon = busId.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 8) return {};
  const std::string_view domain = busId.substr(0, colon);
  // The rest keeps its leading colon, so ":01:00.0" has to be exactly 8 characters with its marks
  // at 0, 3 and 6.
  const std::string_view rest = busId.substr(colon);
  if (rest.size() != 8 || rest[0] != ':' || rest[3] != ':' || rest[6] != '.') return {};
  for (const std::size_t at : {1, 2, 4, 5, 7}) {
    if (!IsHex(rest[at])) return {};
  }
  if (!std::all_of(domain.begin(), domain.end(), IsHex)) return {};
  std::size_t skip = 0;
  while (domain.size() - skip > 4 && domain[skip] == '0') ++skip;
  // The domain comes out with at least four digits, as Linux names its PCI folders:
  // 00000000:01:00.0 becomes 0000:01:00.0, domain 1 becomes 0001, and 00010000 keeps five digits
  // as 10000.
  std::string name(domain.size() - skip < 4 ? 4 - (domain.size() - skip) : 0, '0');
  name += domain.substr(skip);
  name += rest;
  std::transform(name.begin(), name.end(), name.begin(), Lower);
  return name;
}

NvmlState::~NvmlState() {
  Close();
}

// Each failing step undoes those before it and leaves its reason in the round, so the next try
// starts from nothing. The open flag is set only after init succeeded, which is what lets Close
// call shutdown for a started session alone.
bool NvmlState::Open(const NvmlSettings& settings, SourceRound& round) {
  std::string why;
  if (!library.Load(settings.library, why)) {
    fill::SetAbsent(round, Absence::NotThere, why);
    return false;
  }
  if (!BindNvml(library, api, why)) {
    library.Unload();
    fill::SetAbsent(round, Absence::Malformed, why);
    return false;
  }
  const nvml::Return started = api.init();
  if (started != nvml::Success) {
    api = {};
    library.Unload();
    fill::SetAbsent(round,
                    started == nvml::DriverNotLoaded || started == nvml::LibraryNotFound ? Absence::NotThere
                                                                                         : Absence::Failed,
                    "nvmlInit_v2: " + ErrorText(started));
    return false;
  }
  open = true;
  enumerated = false;
  // Handles belong to the session that gave them; none from an earlier one may be matched in
  // Enumerate.
  gpus.clear();
  return true;
}

// The shutdown has to come before api is cleared and the library unloaded, as its code lies in
// that library. A second call finds nothing open and no module, and changes nothing.
void NvmlState::Close() noexcept {
  // What the shutdown answers changes nothing: the session ends either way.
  if (open) api.shutdown();
  open = false;
  enumerated = false;
  gpus.clear();
  api = {};
  library.Unload();
}

void ReadNvml(const NvmlSettings& settings, NvmlState& state, SourceRound& round) {
  if (!state.open && !state.Open(settings, round)) return;
  unsigned count = 0;
  const nvml::Return counted = state.api.deviceCount(&count);
  if (counted != nvml::Success) {
    const bool ends = EndsSession(counted);
    if (ends) state.Close();
    return fill::SetAbsent(round, ends ? Absence::NotThere : Absence::Failed,
                           "nvmlDeviceGetCount_v2: " + ErrorText(counted));
  }
  // Bounds the number before it sizes the list in Enumerate.
  count = std::min(count, NvmlMaxGpus);
  if (count == 0) return fill::SetAbsent(round, Absence::NotThere, "no NVIDIA GPU");
  // The list is kept while the count stays the same and no GPU failed to be identified, which
  // saves asking for handles each round.
  if (!state.enumerated || count != state.gpus.size()) Enumerate(settings, state, count);

  std::string why;
  fill::RoundFiller filler(round);
  for (const NvmlGpu& gpu : state.gpus) {
    if (gpu.handle == nullptr || gpu.busId.empty()) {
      AddReason(why, gpu.failure);
      // Asked again next round: a GPU that comes back may be known then.
      state.enumerated = false;
      continue;
    }
    // Must come before ReadGpu, whose queries would wake the GPU.
    if (Asleep(gpu)) {
      AddReason(why, gpu.busId + " asleep (runtime_status suspended), not woken");
      continue;
    }
    // If 4 readings are in and this GPU adds 2 before it is lost, the count goes back from 6 to 4.
    const std::size_t before = filler.readings;
    const nvml::Return ended = ReadGpu(state.api, gpu, filler);
    if (ended == nvml::Success) {
      if (filler.readings == before) AddReason(why, gpu.busId + " gives no reading");
      continue;
    }
    filler.readings = before;  // what it gave before it ended is not this round's
    if (EndsSession(ended)) {
      state.Close();
      // Returns at once: Close has emptied the list this loop walks, and gpu no longer refers to
      // anything.
      return fill::SetAbsent(round, Absence::NotThere, ErrorText(ended));
    }
    AddReason(why, gpu.busId + " " + ErrorText(ended));
  }
  filler.Finish();
  // The reasons gathered are told only when no GPU gave a reading; one that did is enough for the
  // round to count as answered.
  if (round.readings.empty()) fill::SetAbsent(round, Absence::NoAnswer, why.empty() ? "no reading" : why);
}

}  // namespace mbmbridge
