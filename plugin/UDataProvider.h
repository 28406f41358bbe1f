// The host's data-provider interface and the guard for a reference to one.
// Header-only: hosts, tools and tests use the same declaration. The
// plug-in's calls into the host: plugin/UHostCalls.h.
//
// ITBPDataProvider is a COM-style interface: the three IInterface methods
// (QueryInterface, AddRef, Release) come first, then seven methods of its own.
// Every method is stdcall with the object pointer as first argument, so the
// declaration below is laid out exactly like the host's vtable on i686 and
// x64 Windows, and like any C++ implementation on the native build.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TBP_STDCALL __attribute__((stdcall))
#else
#define TBP_STDCALL
#endif

namespace tbp {

// Identifier the plug-in uses for its macro result, also returned by
// TBP_ExecMacro.
inline constexpr std::int32_t MacroResultId = 123257;

struct InterfaceId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// {9DD91B89-A551-4180-8A81-2CCF584CD4BF}
inline constexpr InterfaceId IID_ITBPDataProvider = {
    0x9DD91B89, 0xA551, 0x4180, {0x8A, 0x81, 0x2C, 0xCF, 0x58, 0x4C, 0xD4, 0xBF}};

struct IInterface {
  virtual std::int32_t TBP_STDCALL QueryInterface(const InterfaceId& iid, void** object) = 0;
  virtual std::int32_t TBP_STDCALL AddRef() = 0;
  virtual std::int32_t TBP_STDCALL Release() = 0;

 protected:
  ~IInterface() = default;
};

struct ITBPDataProvider : IInterface {
  // Writes at most `size` bytes of item `item` into `buffer`; leaves the
  // buffer untouched when the item has nothing to give.
  virtual std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) = 0;
  // Takes `length` bytes at `data` as the result with identifier `id`. The
  // bytes are valid only until the call returns.
  virtual std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) = 0;
  // Item `item` read as an integer.
  virtual std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) = 0;
  // Part of the host's interface; the plug-in never calls them.
  virtual std::int32_t TBP_STDCALL Reserved4() = 0;
  virtual std::int32_t TBP_STDCALL Reserved5() = 0;
  virtual std::int32_t TBP_STDCALL Reserved6() = 0;
  virtual std::int32_t TBP_STDCALL Reserved7() = 0;

 protected:
  ~ITBPDataProvider() = default;
};

// Holds a reference to a provider for one scope: AddRef on entry, Release on
// every way out, exceptions included. A null provider is left alone.
class ProviderRef {
 public:
  explicit ProviderRef(ITBPDataProvider* provider) : provider_(provider) {
    if (provider_ != nullptr) provider_->AddRef();
  }
  ~ProviderRef() { Release(); }
  ProviderRef(const ProviderRef&) = delete;
  ProviderRef& operator=(const ProviderRef&) = delete;

  ITBPDataProvider* get() const { return provider_; }

  // Gives the reference back now, at most once; the destructor then leaves it
  // alone. For a host's exception that unwinds the scope without running its
  // destructors (see plugin/UHostCalls.h).
  void Release() {
    if (provider_ == nullptr || released_) return;
    released_ = true;
    provider_->Release();
  }

 private:
  ITBPDataProvider* provider_;
  bool released_ = false;
};

}  // namespace tbp
