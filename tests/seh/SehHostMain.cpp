// A Windows host whose data providers raise structured exceptions, as a
// Delphi-style host (code 0x0EEDFADE) or an MSVC one (0xE06D7363, its C++
// exceptions) does, and which catches them itself around its TBP_ExecMacro
// call (UHostGuard.h):
//
//   voq_seh_host [--calls N] PLUGIN
//
// The plug-in file is loaded with LoadLibrary. For StoreData, FetchData and
// FetchInteger in turn, under every macro that reaches them, one of them
// raises; the host's handler must see its own exception unchanged, both
// providers must be back at the host's own reference (every AddRef of the
// plug-in matched by one Release), and the next ordinary call must answer.
// Then N raising calls (default 10,000) must leave the references, the
// handles, the views and the committed memory where they were.
//
//   voq_seh_host --foreign-cpp PLUGIN
//
// StoreData throws a C++ exception of this program's own runtime instead,
// caught by try/catch around the call (see ForeignCpp).
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/UPublishedBlock.h"
#include "plugin/UDataProvider.h"
#include "plugin/UExports.h"
#include "seh/UHostGuard.h"
#include "support/UBlockImage.h"
#include "support/ULoadedPlugin.h"
#include "support/UProcessResources.h"
#include "support/UTestProvider.h"

namespace {

constexpr DWORD DelphiCode = 0x0EEDFADE;
constexpr DWORD MsvcCode = 0xE06D7363;
constexpr ULONG_PTR MsvcMagic = 0x19930520;

enum class Method { None, FetchData, StoreData, FetchInteger };

// The host's provider: the kit's, with the parameters "2", "T", "H", and the
// `raiseAt`-th call of method `raiseIn` raising `code` (or, with `throwCpp`,
// throwing a C++ exception) before it does its work.
class RaisingProvider final : public testing_support::TestProvider {
 public:
  RaisingProvider() : TestProvider({"2", "T", "H"}) {}

  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override {
    Called(Method::FetchData);
    return TestProvider::FetchData(item, buffer, size);
  }
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override {
    Called(Method::StoreData);
    return TestProvider::StoreData(id, data, length);
  }
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override {
    Called(Method::FetchInteger);
    return TestProvider::FetchInteger(item);
  }

  void Arm(Method method, int at, DWORD exceptionCode) {
    raiseIn = method;
    raiseAt = at;
    code = exceptionCode;
    calls = 0;
    stores = 0;
  }

  // No more raising; what the last call did stays readable.
  void Disarm() { raiseIn = Method::None; }

  // The arguments every raised exception carries: an MSVC host's magic
  // number first, this object, a marker.
  ULONG_PTR Argument(int i) const {
    const ULONG_PTR arguments[3] = {code == MsvcCode ? MsvcMagic : 0x600DF00D,
                                    reinterpret_cast<ULONG_PTR>(this), 0xA5A5};
    return arguments[i];
  }

  bool throwCpp = false;

 private:
  void Called(Method method) {
    if (method != raiseIn || ++calls != raiseAt) return;
    if (throwCpp) throw std::runtime_error("the host's own C++ exception");
    const ULONG_PTR arguments[3] = {Argument(0), Argument(1), Argument(2)};
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 3, arguments);
  }

  Method raiseIn = Method::None;
  int raiseAt = 0;
  DWORD code = 0;
  int calls = 0;
};

#ifdef __i386__
// Real Windows calls a handler on the i686 handler chain only when the image
// holding it allows that: not marked NO_SEH, and no SafeSEH table in its
// load configuration (the table would have to list the handler, and this
// toolchain writes none). Wine checks neither, so the plug-in file is checked
// here. Null when allowed, else why not.
const char* WhyHandlersAreRefused(HMODULE module) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if ((nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH) != 0)
    return "the image is marked NO_SEH";
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  if (entry.VirtualAddress == 0 || entry.Size == 0) return nullptr;
  const auto* config = reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY32*>(base + entry.VirtualAddress);
  if (config->Size >=
          offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerCount) + sizeof config->SEHandlerCount &&
      config->SEHandlerTable != 0)
    return "its load configuration has a SafeSEH table";
  return nullptr;
}
#endif

// One TBP_ExecMacro call, as the host's guard runs it.
struct Evaluation {
  tbp::ExecMacroFn exec;
  std::string_view macro;
  RaisingProvider* result;
  RaisingProvider* params;
  std::int32_t answer;
};

void Evaluate(void* context) {
  auto* e = static_cast<Evaluation*>(context);
  e->answer = e->exec(e->macro.data(), static_cast<std::int32_t>(e->macro.size()), e->result, e->params);
}

struct Case {
  const char* what;
  std::string_view macro;
  Method method;
  int raiseAt;
};

const std::string& LongName() {
  // Longer than any text the dispatcher makes on its stack.
  static const std::string name(2000, 'q');
  return name;
}

struct Host {
  tbp::ExecMacroFn exec;
  RaisingProvider result;
  RaisingProvider params;
  long failures = 0;

  void Fail(const char* what, const char* why) {
    ++failures;
    std::fprintf(stderr, "seh-host: FAILED: %s: %s\n", what, why);
  }

  // Every AddRef of both providers matched by a Release.
  bool Balanced() const {
    return result.refs == 0 && params.refs == 0 && result.addRefs == result.releases &&
           params.addRefs == params.releases;
  }

  // One raising call; false (and counted) when anything is off.
  bool Raise(const Case& c, DWORD code, bool report) {
    RaisingProvider& raiser = c.method == Method::StoreData ? result : params;
    result.Arm(Method::None, 0, 0);
    params.Arm(Method::None, 0, 0);
    raiser.Arm(c.method, c.raiseAt, code);
    const long addRefsBefore = result.addRefs + params.addRefs;
    Evaluation e{exec, c.macro, &result, &params, 0};
    seh_host::CaughtException caught;
    const bool wasCaught = seh_host::CallCatching(&Evaluate, &e, caught);
    const long plugInRefs = result.addRefs + params.addRefs - addRefsBefore;
    raiser.Disarm();
    if (report) {
      std::printf(
          "seh-host: %-44s 0x%08lX: caught 0x%08lX (%lu arguments); the plug-in took %ld references; now "
          "result refs %d (AddRef %ld, Release %ld), params refs %d (AddRef %ld, Release %ld)\n",
          c.what, static_cast<unsigned long>(code), static_cast<unsigned long>(caught.code),
          static_cast<unsigned long>(caught.parameterCount), plugInRefs, result.refs, result.addRefs,
          result.releases, params.refs, params.addRefs, params.releases);
    }
    bool ok = true;
    const auto check = [&](bool condition, const char* why) {
      if (!condition) {
        Fail(c.what, why);
        ok = false;
      }
    };
    check(wasCaught, "the host's handler did not catch its exception");
    check(caught.code == code, "the host's handler saw another exception code");
    check((caught.flags & EXCEPTION_NONCONTINUABLE) != 0, "the exception lost its noncontinuable flag");
    check(caught.parameterCount == 3 && caught.parameters[0] == raiser.Argument(0) &&
              caught.parameters[1] == raiser.Argument(1) && caught.parameters[2] == raiser.Argument(2),
          "the exception's arguments changed");
    check(plugInRefs >= 1, "the plug-in took no reference: the call never got to the raising method");
    check(Balanced(), "the providers are not back at the host's own reference");
    check(result.stores == 0, "a text was stored after the raise");
    return ok;
  }

  // Ordinary calls: MBMSENSORVAL 2, T, H, MBMSENSORNAME 2, T and the version.
  bool Ordinary(const char* after) {
    bool ok = true;
    const struct {
      std::string_view macro, text;
    } calls[] = {{"MBMSENSORVAL", "52"},
                 {"MBMSENSORNAME", "Board"},
                 {"VOQ_MBM_VER", "Voquarin: MBM " VOQ_TEST_VERSION}};
    for (const auto& call : calls) {
      result.Arm(Method::None, 0, 0);
      Evaluation e{exec, call.macro, &result, &params, 0};
      seh_host::CaughtException caught;
      if (seh_host::CallCatching(&Evaluate, &e, caught)) {
        Fail(after, "an ordinary call raised");
        ok = false;
        continue;
      }
      if (e.answer != tbp::MacroResultId || result.stores != 1 || result.storedId != tbp::MacroResultId ||
          result.Result() != call.text || !Balanced()) {
        Fail(after, "the next ordinary call answered wrongly or kept a reference");
        ok = false;
      }
    }
    return ok;
  }
};

// A C++ exception of this program's own runtime, thrown by StoreData and
// caught around the call. 0 when it arrives and the references balance.
// On x64 GCC's exceptions are structured exceptions and the plug-in's frames
// take part; on i686 the DWARF-2 unwinder of this program finds no unwind
// information for the plug-in's frames (they are known only to the plug-in's
// own copy of the runtime) and calls std::terminate.
int ForeignCpp(Host& host) {
  host.result.throwCpp = true;
  host.result.Arm(Method::StoreData, 1, 0);
  std::printf("seh-host: StoreData throws a C++ exception of the host's runtime through VOQ_MBM_VER\n");
  std::fflush(stdout);
  try {
    host.exec("VOQ_MBM_VER", 11, &host.result, &host.params);
    std::printf("seh-host: FAILED: the call returned\n");
    return 1;
  } catch (const std::exception& e) {
    std::printf(
        "seh-host: caught by the host: %s; result refs %d (AddRef %ld, Release %ld), params refs %d "
        "(AddRef %ld, Release %ld)\n",
        e.what(), host.result.refs, host.result.addRefs, host.result.releases, host.params.refs,
        host.params.addRefs, host.params.releases);
  }
  if (!host.Balanced()) {
    std::printf("seh-host: FAILED: the providers are not back at the host's own reference\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 10000;
  bool foreignCpp = false;
  std::string pluginPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--calls" && i + 1 < argc) {
      calls = std::atol(argv[++i]);
    } else if (argument == "--foreign-cpp") {
      foreignCpp = true;
    } else {
      pluginPath = argv[i];
    }
  }
  if (pluginPath.empty() || calls < 1) {
    std::fprintf(stderr, "usage: voq_seh_host [--calls N] [--foreign-cpp] PLUGIN\n");
    return 2;
  }
  const testing_support::LoadedPlugin plugin(pluginPath);
  Host host{plugin.exports().execMacro, {}, {}, 0};
  if (host.exec == nullptr) {
    std::fprintf(stderr, "seh-host: cannot load %s or find TBP_ExecMacro\n", pluginPath.c_str());
    return 1;
  }
  if (foreignCpp) return ForeignCpp(host);
#ifdef __i386__
  const std::string fileName = pluginPath.substr(pluginPath.find_last_of("/\\:") + 1);
  if (const char* why = WhyHandlersAreRefused(GetModuleHandleA(fileName.c_str()))) {
    std::fprintf(stderr, "seh-host: FAILED: Windows would refuse the plug-in's exception handler: %s\n", why);
    return 1;
  }
  std::printf("seh-host: the plug-in file allows its exception handler (no NO_SEH flag, no SafeSEH table)\n");
#endif

  tools::PublishedBlock block;
  if (!testing_support::Publish(block, testing_support::BlockImage({{1, "CPU", 45.0, 40.0, 50.0},
                                                                    {1, "Board", 47.25, 30.0, 51.6}}))) {
    std::fprintf(stderr, "seh-host: cannot publish the sensor block (another publisher running?)\n");
    return 1;
  }

  const Case cases[] = {
      {"StoreData under VOQ_MBM_VER", "VOQ_MBM_VER", Method::StoreData, 1},
      {"StoreData under MBMSENSORVAL", "MBMSENSORVAL", Method::StoreData, 1},
      {"StoreData of a long unknown name's text", LongName(), Method::StoreData, 1},
      {"FetchInteger under MBMSENSORNAME", "MBMSENSORNAME", Method::FetchInteger, 1},
      {"FetchInteger under MBMSENSORVAL", "MBMSENSORVAL", Method::FetchInteger, 1},
      {"FetchData under MBMSENSORNAME", "MBMSENSORNAME", Method::FetchData, 1},
      {"FetchData, 1st letter of MBMSENSORVAL", "MBMSENSORVAL", Method::FetchData, 1},
      {"FetchData, 2nd letter of MBMSENSORVAL", "MBMSENSORVAL", Method::FetchData, 2},
  };
  const DWORD codes[] = {DelphiCode, MsvcCode};

  if (!host.Ordinary("before any raise")) return 1;
  for (const Case& c : cases) {
    for (const DWORD code : codes) {
      if (host.Raise(c, code, true)) host.Ordinary(c.what);
    }
  }
  if (host.failures != 0) return 1;

  // Many raising calls, after a warm-up for the one-time allocations of the
  // runtime and of Wine.
  constexpr std::size_t Cases = sizeof cases / sizeof cases[0];
  long next = 0;
  const auto raiseMany = [&](long count) {
    for (long i = 0; i < count; ++i, ++next)
      host.Raise(cases[static_cast<std::size_t>(next) % Cases], codes[(next / Cases) % 2], false);
  };
  raiseMany(200);
  const long addRefsBefore = host.result.addRefs + host.params.addRefs;
  const testing_support::Resources before = testing_support::CountResources();
  raiseMany(calls);
  const testing_support::Resources after = testing_support::CountResources();
  std::printf(
      "seh-host: %ld raising calls: the plug-in took %ld references and gave back %ld; result refs %d, "
      "params refs %d\n",
      calls, host.result.addRefs + host.params.addRefs - addRefsBefore,
      host.result.releases + host.params.releases - addRefsBefore, host.result.refs, host.params.refs);
  bool ok = host.failures == 0 && host.Balanced();
  ok &= testing_support::Within("seh-host", "handles (GetProcessHandleCount)", before.handles, after.handles,
                                4, calls, "a handle is not closed");
  ok &= testing_support::Within("seh-host", "handles in the handle table", before.handleTable,
                                after.handleTable, 4, calls, "a handle is not closed");
  ok &= testing_support::Within("seh-host", "mapped views", before.views, after.views, 1, calls,
                                "a view is not unmapped");
  ok &= testing_support::Within("seh-host", "committed bytes (PagefileUsage)", before.pagefile,
                                after.pagefile, 1 << 20, calls, "memory is leaked");
  ok &= testing_support::Within("seh-host", "committed private pages", before.committed, after.committed,
                                1 << 20, calls, "memory is leaked");
  ok &= host.Ordinary("after the raising calls");
  return ok ? 0 : 1;
}
