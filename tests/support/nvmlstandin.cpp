// A stand-in for the NVIDIA driver's management library, for the tests of
// the nvml source: a shared library (Linux) or DLL (Windows) exporting the
// library's calls the source makes, with what they answer scripted by the
// file nvml-standin.txt beside the library itself, read again at every call
// (a test copies the library into a folder of its own and writes the file
// there). Lines:
//
//   init N        every call answers N (9: the driver is not loaded), until
//                 the line goes
//   log           every call is appended to nvml-standin.log beside it:
//                 "CALL" or "CALL BUSID" for a call on a GPU
//   gpu BUSID [lost] [rawname] [FIELD=VALUE]... [name=NAME TO THE LINE'S END]
//
// one GPU per `gpu` line, in the library's order, known by its bus id
// (handles stay the same for a bus id while the library is loaded). FIELDs:
// temp, graphics, sm, memory, rpm, fan, power (mW), util; VALUE a number or
// !CODE, the error that call answers; a field not given is not supported.
// `lost`: every call on the GPU answers that it is lost (so does a handle of
// a GPU whose line went). `rawname`: the name fills the caller's whole
// buffer with no NUL, as a faulty library might. Built with
// NVML_STANDIN_OLDER, it has no nvmlDeviceGetFanSpeedRPM, as older drivers.
// Any bytes in the file are some script.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int Success = 0;
constexpr int Uninitialized = 1;
constexpr int InvalidArgument = 2;
constexpr int NotSupported = 3;
constexpr int InsufficientSize = 7;
constexpr int GpuIsLost = 15;

enum Field { Temp, Graphics, Sm, Memory, Rpm, Fan, Power, Util, FieldCount };
constexpr const char* FieldNames[FieldCount] = {"temp", "graphics", "sm",    "memory",
                                                "rpm",  "fan",      "power", "util"};

struct Value {
  bool given = false;
  int error = 0;  // the call's answer when not 0
  unsigned value = 0;
};

constexpr int MaxGpus = 16;
constexpr int BusIdSize = 32;
constexpr int NameSize = 256;

struct Gpu {
  char busId[BusIdSize];
  char name[NameSize];
  bool lost = false;
  bool rawName = false;
  Value fields[FieldCount];
};

struct Script {
  int init = 0;
  bool log = false;
  int gpus = 0;
  Gpu gpu[MaxGpus];
};

Script gScript;
int gInitialised = 0;
// A handle is the address of a bus id in this table: the same for a bus id
// while the library is loaded.
char gHandles[MaxGpus][BusIdSize];
int gHandleCount = 0;

// The path beside this library with `file` as its name.
bool Beside(const char* file, char* path, std::size_t size) {
#ifdef _WIN32
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&Beside), &self))
    return false;
  char module[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, module, sizeof module);
  if (length == 0 || length >= sizeof module) return false;
  char* slash = std::strrchr(module, '\\');
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Beside), &info) == 0 || info.dli_fname == nullptr) return false;
  char module[4096];
  if (std::strlen(info.dli_fname) >= sizeof module) return false;
  std::strcpy(module, info.dli_fname);
  char* slash = std::strrchr(module, '/');
#endif
  if (slash == nullptr) return false;
  slash[1] = '\0';
  return std::snprintf(path, size, "%s%s", module, file) < static_cast<int>(size);
}

// Copies the word at `text` (up to a blank or the line's end) into `into`.
const char* Word(const char* text, const char* end, char* into, std::size_t size) {
  std::size_t n = 0;
  while (text < end && *text != ' ' && *text != '\t') {
    if (n + 1 < size) into[n++] = *text;
    ++text;
  }
  into[n] = '\0';
  return text;
}

void ParseGpu(const char* at, const char* end) {
  if (gScript.gpus == MaxGpus) return;
  Gpu& gpu = gScript.gpu[gScript.gpus++];
  gpu = Gpu{};
  at = Word(at, end, gpu.busId, sizeof gpu.busId);
  for (;;) {
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    if (at >= end) return;
    if (end - at >= 5 && std::strncmp(at, "name=", 5) == 0) {
      const std::size_t length = static_cast<std::size_t>(end - at - 5);
      const std::size_t kept = length < NameSize - 1 ? length : NameSize - 1;
      std::memcpy(gpu.name, at + 5, kept);
      gpu.name[kept] = '\0';
      return;
    }
    char word[64];
    at = Word(at, end, word, sizeof word);
    if (std::strcmp(word, "lost") == 0) gpu.lost = true;
    if (std::strcmp(word, "rawname") == 0) gpu.rawName = true;
    char* const equals = std::strchr(word, '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    for (int f = 0; f < FieldCount; ++f) {
      if (std::strcmp(word, FieldNames[f]) != 0) continue;
      Value& value = gpu.fields[f];
      value.given = true;
      const char* number = equals + 1;
      if (*number == '!') {
        value.error = std::atoi(number + 1);
      } else {
        value.value = static_cast<unsigned>(std::strtoul(number, nullptr, 10));
      }
    }
  }
}

// Reads the script again; no file is a script of no lines.
void Reread() {
  gScript.init = 0;
  gScript.log = false;
  gScript.gpus = 0;
  char path[4200];
  if (!Beside("nvml-standin.txt", path, sizeof path)) return;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return;
  static char text[65536];
  const std::size_t size = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  for (const char* line = text; line < text + size;) {
    const char* end =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(text + size - line)));
    if (end == nullptr) end = text + size;
    const char* last = end;
    if (last > line && last[-1] == '\r') --last;
    char word[16];
    const char* rest = Word(line, last, word, sizeof word);
    while (rest < last && (*rest == ' ' || *rest == '\t')) ++rest;
    if (std::strcmp(word, "init") == 0) gScript.init = std::atoi(rest < last ? rest : "0");
    if (std::strcmp(word, "log") == 0) gScript.log = true;
    if (std::strcmp(word, "gpu") == 0) ParseGpu(rest, last);
    line = end + 1;
  }
}

void Log(const char* call, const char* busId = nullptr) {
  if (!gScript.log) return;
  char path[4200];
  if (!Beside("nvml-standin.log", path, sizeof path)) return;
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s%s%s\n", call, busId != nullptr ? " " : "", busId != nullptr ? busId : "");
  std::fclose(file);
}

// The script read again and the call logged; the answer every call gives
// before its own (not initialised, the driver gone), or Success.
int Enter(const char* call) {
  Reread();
  Log(call);
  if (gScript.init != 0) return gScript.init;
  return gInitialised > 0 ? Success : Uninitialized;
}

void* HandleOf(const char* busId) {
  for (int i = 0; i < gHandleCount; ++i) {
    if (std::strcmp(gHandles[i], busId) == 0) return gHandles[i];
  }
  if (gHandleCount == MaxGpus) return nullptr;
  std::snprintf(gHandles[gHandleCount], BusIdSize, "%s", busId);
  return gHandles[gHandleCount++];
}

// The GPU of a handle in the current script, with the call logged; null,
// with the answer in `answer`, when there is none to answer.
Gpu* Enter(const char* call, void* handle, int& answer) {
  Reread();
  const char* busId = nullptr;
  for (int i = 0; i < gHandleCount; ++i) {
    if (handle == gHandles[i]) busId = gHandles[i];
  }
  Log(call, busId != nullptr ? busId : "?");
  answer = gScript.init != 0 ? gScript.init : gInitialised > 0 ? Success : Uninitialized;
  if (answer != Success) return nullptr;
  if (busId == nullptr) {
    answer = InvalidArgument;
    return nullptr;
  }
  for (int i = 0; i < gScript.gpus; ++i) {
    Gpu& gpu = gScript.gpu[i];
    if (std::strcmp(gpu.busId, busId) != 0) continue;
    if (!gpu.lost) return &gpu;
    break;
  }
  answer = GpuIsLost;
  return nullptr;
}

int Answer(const Gpu& gpu, Field field, unsigned* into) {
  const Value& value = gpu.fields[field];
  if (!value.given) return NotSupported;
  if (value.error != 0) return value.error;
  if (into == nullptr) return InvalidArgument;
  *into = value.value;
  return Success;
}

struct PciInfo {
  char busIdLegacy[16];
  unsigned domain;
  unsigned bus;
  unsigned device;
  unsigned pciDeviceId;
  unsigned pciSubSystemId;
  char busId[32];
};

struct FanSpeedInfo {
  unsigned version;
  unsigned fan;
  unsigned speed;
};

struct Utilization {
  unsigned gpu;
  unsigned memory;
};

}  // namespace

STANDIN_EXPORT int nvmlInit_v2() {
  Reread();
  Log("nvmlInit_v2");
  if (gScript.init != 0) return gScript.init;
  ++gInitialised;
  return Success;
}

STANDIN_EXPORT int nvmlShutdown() {
  const int entered = Enter("nvmlShutdown");
  if (entered != Success) return entered;
  --gInitialised;
  return Success;
}

STANDIN_EXPORT int nvmlDeviceGetCount_v2(unsigned* count) {
  const int entered = Enter("nvmlDeviceGetCount_v2");
  if (entered != Success) return entered;
  if (count == nullptr) return InvalidArgument;
  *count = static_cast<unsigned>(gScript.gpus);
  return Success;
}

STANDIN_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
  const int entered = Enter("nvmlDeviceGetHandleByIndex_v2");
  if (entered != Success) return entered;
  if (device == nullptr || index >= static_cast<unsigned>(gScript.gpus)) return InvalidArgument;
  const Gpu& gpu = gScript.gpu[index];
  Log("handle", gpu.busId);
  if (gpu.lost) return GpuIsLost;
  *device = HandleOf(gpu.busId);
  return *device != nullptr ? Success : InvalidArgument;
}

STANDIN_EXPORT int nvmlDeviceGetName(void* device, char* name, unsigned length) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetName", device, answer);
  if (gpu == nullptr) return answer;
  if (name == nullptr) return InvalidArgument;
  const std::size_t size = std::strlen(gpu->name);
  if (gpu->rawName) {
    for (unsigned n = 0; n < length; ++n) name[n] = size != 0 ? gpu->name[n % size] : 'x';
    return Success;
  }
  if (size + 1 > length) return InsufficientSize;
  std::memcpy(name, gpu->name, size + 1);
  return Success;
}

STANDIN_EXPORT int nvmlDeviceGetPciInfo_v3(void* device, PciInfo* pci) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetPciInfo_v3", device, answer);
  if (gpu == nullptr) return answer;
  if (pci == nullptr) return InvalidArgument;
  *pci = PciInfo{};
  std::snprintf(pci->busId, sizeof pci->busId, "%s", gpu->busId);
  std::memcpy(pci->busIdLegacy, gpu->busId, sizeof pci->busIdLegacy - 1);
  unsigned domain = 0, bus = 0, slot = 0;
  if (std::sscanf(gpu->busId, "%x:%x:%x", &domain, &bus, &slot) == 3) {
    pci->domain = domain;
    pci->bus = bus;
    pci->device = slot;
  }
  pci->pciDeviceId = 0x250310DE;
  return Success;
}

STANDIN_EXPORT int nvmlDeviceGetTemperature(void* device, unsigned sensor, unsigned* degrees) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetTemperature", device, answer);
  if (gpu == nullptr) return answer;
  return sensor == 0 ? Answer(*gpu, Temp, degrees) : InvalidArgument;
}

STANDIN_EXPORT int nvmlDeviceGetClockInfo(void* device, unsigned type, unsigned* megahertz) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetClockInfo", device, answer);
  if (gpu == nullptr) return answer;
  constexpr Field Clocks[] = {Graphics, Sm, Memory};
  return type < 3 ? Answer(*gpu, Clocks[type], megahertz) : InvalidArgument;
}

STANDIN_EXPORT int nvmlDeviceGetFanSpeed(void* device, unsigned* percent) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetFanSpeed", device, answer);
  if (gpu == nullptr) return answer;
  return Answer(*gpu, Fan, percent);
}

#ifndef NVML_STANDIN_OLDER
STANDIN_EXPORT int nvmlDeviceGetFanSpeedRPM(void* device, FanSpeedInfo* fan) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetFanSpeedRPM", device, answer);
  if (gpu == nullptr) return answer;
  if (fan == nullptr) return InvalidArgument;
  constexpr int ArgumentVersionMismatch = 25;
  if (fan->version != (sizeof(FanSpeedInfo) | (1u << 24))) return ArgumentVersionMismatch;
  if (fan->fan != 0) return InvalidArgument;
  return Answer(*gpu, Rpm, &fan->speed);
}
#endif

STANDIN_EXPORT int nvmlDeviceGetPowerUsage(void* device, unsigned* milliwatts) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetPowerUsage", device, answer);
  if (gpu == nullptr) return answer;
  return Answer(*gpu, Power, milliwatts);
}

STANDIN_EXPORT int nvmlDeviceGetUtilizationRates(void* device, Utilization* rates) {
  int answer = Success;
  const Gpu* const gpu = Enter("nvmlDeviceGetUtilizationRates", device, answer);
  if (gpu == nullptr) return answer;
  if (rates == nullptr) return InvalidArgument;
  unsigned busy = 0;
  const int got = Answer(*gpu, Util, &busy);
  if (got != Success) return got;
  rates->gpu = busy;
  rates->memory = 0;
  return Success;
}
