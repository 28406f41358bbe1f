// A host's data provider that never touches the heap: up to three parameters
// of a few bytes each, and the result copied into a fixed buffer. One object
// per thread; the programs that count allocations, handles and memory use it
// so that the host side adds nothing to what they measure.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "plugin/UDataProvider.h"

namespace stress {

class FixedProvider final : public tbp::ITBPDataProvider {
 public:
  static constexpr std::size_t ResultCapacity = 512;

  // Parameter `item` (0 to 2) as text (empty: absent) and as integer.
  void SetParam(std::size_t item, std::string_view text, std::int32_t integer = 0) {
    Param& p = params_[item];
    p.length = text.size() < sizeof p.text ? text.size() : sizeof p.text;
    std::memcpy(p.text, text.data(), p.length);
    p.integer = integer;
  }
  void ClearParams() {
    for (Param& p : params_) p = Param{};
  }

  std::int32_t TBP_STDCALL QueryInterface(const tbp::InterfaceId&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return static_cast<std::int32_t>(0x80004002u);  // E_NOINTERFACE
  }
  std::int32_t TBP_STDCALL AddRef() override { return ++refs; }
  std::int32_t TBP_STDCALL Release() override { return --refs; }
  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override {
    ++fetches;
    if (item < 0 || item > 2 || size <= 0 || buffer == nullptr) return 0;
    const Param& p = params_[static_cast<std::size_t>(item)];
    const std::size_t n =
        p.length < static_cast<std::size_t>(size) ? p.length : static_cast<std::size_t>(size);
    std::memcpy(buffer, p.text, n);
    return static_cast<std::int32_t>(n);
  }
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override {
    ++stores;
    storedId = id;
    resultLength = 0;
    terminated = false;
    if (data == nullptr || length < 0) return 0;
    const auto n = static_cast<std::size_t>(length);
    resultLength = n < ResultCapacity ? n : ResultCapacity;
    std::memcpy(result.data(), data, resultLength);
    terminated = static_cast<const char*>(data)[n] == '\0';
    return 0;
  }
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override {
    ++fetches;
    return (item >= 0 && item <= 2) ? params_[static_cast<std::size_t>(item)].integer : 0;
  }
  std::int32_t TBP_STDCALL Reserved4() override { return 0; }
  std::int32_t TBP_STDCALL Reserved5() override { return 0; }
  std::int32_t TBP_STDCALL Reserved6() override { return 0; }
  std::int32_t TBP_STDCALL Reserved7() override { return 0; }

  std::string_view Result() const { return {result.data(), resultLength}; }

  int refs = 0;
  long fetches = 0;
  long stores = 0;
  std::int32_t storedId = 0;
  bool terminated = false;
  std::array<char, ResultCapacity> result{};
  std::size_t resultLength = 0;

 private:
  struct Param {
    char text[8] = {};
    std::size_t length = 0;
    std::int32_t integer = 0;
  };
  std::array<Param, 3> params_{};
};

}  // namespace stress
