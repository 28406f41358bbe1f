// The host's data providers: one object gives a macro's parameters, another
// takes its result. Both keep a record of how the plug-in used them, so that
// the host can check the calling contract once TBP_ExecMacro returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/UDataProvider.h"

namespace tbphost {

// A parameter read as a decimal integer: optional blanks, an optional sign,
// digits, optional blanks. Anything else (an empty or absent item included)
// reads as 0. Values beyond the 32-bit range saturate at INT32_MIN / INT32_MAX.
std::int32_t ParseItemInteger(std::string_view text);

enum class ProviderRole { Parameters, Result };

class HostProvider final : public tbp::ITBPDataProvider {
 public:
  // `items` are the parameters (item n = items[n]); a result provider has
  // none. With a `trace` stream every call is written to it, one per line.
  HostProvider(ProviderRole role, std::vector<std::string> items, std::FILE* trace);
  HostProvider(const HostProvider&) = delete;
  HostProvider& operator=(const HostProvider&) = delete;

  std::int32_t TBP_STDCALL QueryInterface(const tbp::InterfaceId& iid, void** object) override;
  std::int32_t TBP_STDCALL AddRef() override;
  std::int32_t TBP_STDCALL Release() override;
  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override;
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override;
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override;
  std::int32_t TBP_STDCALL Reserved4() override;
  std::int32_t TBP_STDCALL Reserved5() override;
  std::int32_t TBP_STDCALL Reserved6() override;
  std::int32_t TBP_STDCALL Reserved7() override;

  const char* Label() const { return role_ == ProviderRole::Result ? "result" : "params"; }
  int AddRefCalls() const { return addRefCalls_; }
  int ReleaseCalls() const { return releaseCalls_; }
  // StoreData calls with the macro result identifier, and the last text stored.
  int ResultStores() const { return resultStores_; }
  const std::string& ResultText() const { return resultText_; }
  // Every way the plug-in broke the contract, one sentence each.
  std::vector<std::string> Problems() const;

 private:
  const std::string* Item(std::int32_t item) const;
  void Trace(const char* format, ...) const;
  void NotExpected(const char* method);

  ProviderRole role_;
  std::vector<std::string> items_;
  std::FILE* trace_;
  // The host holds one reference of its own for the whole call.
  std::int32_t references_ = 1;
  int addRefCalls_ = 0;
  int releaseCalls_ = 0;
  bool releasedTooOften_ = false;
  int resultStores_ = 0;
  std::string resultText_;
  std::vector<std::string> problems_;
};

// The common interface identifier of every COM-style object.
inline constexpr tbp::InterfaceId IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr std::int32_t S_Ok = 0;
inline constexpr std::int32_t E_NotImpl = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t E_NoInterface = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t E_Pointer = static_cast<std::int32_t>(0x80004003u);

}  // namespace tbphost
