// The host's side of an evaluation for tests, tools' tests and benchmarks:
// a data provider that answers parameters set in advance and keeps the
// result it is handed, counting references and logging every call.
//
// Nothing on the evaluation path touches the heap (fixed parameter and log
// buffers, a result buffer reserved up front), so the programs that count
// allocations, handles and memory can use it: the host side adds nothing to
// what they measure. A result longer than ResultReserve grows the buffer once.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/UDataProvider.h"

namespace testing_support {

class TestProvider : public tbp::ITBPDataProvider {
 public:
  static constexpr std::size_t ParamCount = 4;
  static constexpr std::size_t ParamCapacity = 15;
  static constexpr std::size_t LogCapacity = 64;
  static constexpr std::size_t ResultReserve = 4096;

  TestProvider() { stored_.reserve(ResultReserve); }
  // Parameters 0, 1, ... as texts, each read as an integer the way strtol does.
  TestProvider(std::initializer_list<std::string_view> params)
      : TestProvider(std::span<const std::string_view>(params.begin(), params.size())) {}
  explicit TestProvider(std::span<const std::string_view> params) : TestProvider() {
    for (std::size_t item = 0; item < params.size(); ++item) SetParam(item, params[item]);
  }
  explicit TestProvider(const std::vector<std::string>& params) : TestProvider() {
    for (std::size_t item = 0; item < params.size(); ++item) SetParam(item, params[item]);
  }
  virtual ~TestProvider() = default;
  TestProvider(const TestProvider&) = delete;
  TestProvider& operator=(const TestProvider&) = delete;

  // Parameter `item` as text (empty: absent), its integer read from the text.
  void SetParam(std::size_t item, std::string_view text) {
    SetParam(item, text, 0);
    params_[item].integer = static_cast<std::int32_t>(std::strtol(params_[item].text, nullptr, 10));
  }
  // Parameter `item` with an integer of its own.
  void SetParam(std::size_t item, std::string_view text, std::int32_t integer) {
    if (item >= ParamCount) return;
    Param& p = params_[item];
    p.length = text.size() < ParamCapacity ? text.size() : ParamCapacity;
    std::memcpy(p.text, text.data(), p.length);
    p.text[p.length] = '\0';
    p.integer = integer;
  }

  std::int32_t TBP_STDCALL QueryInterface(const tbp::InterfaceId& iid, void** object) override {
    if (object == nullptr) return static_cast<std::int32_t>(0x80004003u);  // E_POINTER
    if (std::memcmp(&iid, &tbp::IID_ITBPDataProvider, sizeof iid) != 0) {
      *object = nullptr;
      return static_cast<std::int32_t>(0x80004002u);  // E_NOINTERFACE
    }
    *object = this;
    AddRef();
    return 0;
  }
  std::int32_t TBP_STDCALL AddRef() override {
    Note(Call::AddRef, 0, 0);
    ++addRefs;
    return ++refs;
  }
  std::int32_t TBP_STDCALL Release() override {
    Note(Call::Release, 0, 0);
    ++releases;
    return --refs;
  }
  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override {
    Note(Call::FetchData, item, size);
    if (item < 0 || static_cast<std::size_t>(item) >= ParamCount || buffer == nullptr || size <= 0) return 0;
    const Param& p = params_[static_cast<std::size_t>(item)];
    const std::size_t n =
        p.length < static_cast<std::size_t>(size) ? p.length : static_cast<std::size_t>(size);
    std::memcpy(buffer, p.text, n);
    return static_cast<std::int32_t>(n);
  }
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override {
    Note(Call::StoreData, id, length);
    ++stores;
    storedId = id;
    storedNull = data == nullptr;
    terminated = false;
    stored_.clear();
    if (data != nullptr && length >= 0) {
      const char* bytes = static_cast<const char*>(data);
      stored_.assign(bytes, static_cast<std::size_t>(length));
      terminated = bytes[length] == '\0';
    }
    return 0;
  }
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override {
    Note(Call::FetchInteger, item, 0);
    if (item < 0 || static_cast<std::size_t>(item) >= ParamCount) return 0;
    return params_[static_cast<std::size_t>(item)].integer;
  }
  std::int32_t TBP_STDCALL Reserved4() override { return 0; }
  std::int32_t TBP_STDCALL Reserved5() override { return 0; }
  std::int32_t TBP_STDCALL Reserved6() override { return 0; }
  std::int32_t TBP_STDCALL Reserved7() override { return 0; }

  // The text of the last StoreData.
  std::string_view Result() const { return stored_; }

  // The first LogCapacity calls since the last ClearLog, in order:
  // "AddRef", "Release", "FetchData(1,1)", "StoreData(123257,2)", "FetchInteger(0)".
  std::vector<std::string> Log() const {
    std::vector<std::string> log;
    for (std::size_t i = 0; i < logLength_ && i < LogCapacity; ++i) log.push_back(Text(log_[i]));
    return log;
  }
  // The log without the reference counting, to see the order of reads.
  std::vector<std::string> Reads() const {
    std::vector<std::string> reads;
    for (const std::string& entry : Log()) {
      if (entry != "AddRef" && entry != "Release") reads.push_back(entry);
    }
    return reads;
  }
  void ClearLog() { logLength_ = 0; }

  int refs = 0;  // AddRef calls less Release calls
  long addRefs = 0;
  long releases = 0;
  long stores = 0;
  std::int32_t storedId = 0;
  bool storedNull = false;
  bool terminated = false;

 private:
  struct Param {
    char text[ParamCapacity + 1] = {};
    std::size_t length = 0;
    std::int32_t integer = 0;
  };
  enum class Call { AddRef, Release, FetchData, StoreData, FetchInteger };
  struct Entry {
    Call call;
    std::int32_t first;
    std::int32_t second;
  };

  void Note(Call call, std::int32_t first, std::int32_t second) {
    if (logLength_ < LogCapacity) log_[logLength_] = {call, first, second};
    ++logLength_;
  }
  static std::string Text(const Entry& e) {
    const std::string a = std::to_string(e.first);
    const std::string b = std::to_string(e.second);
    switch (e.call) {
      case Call::AddRef:
        return "AddRef";
      case Call::Release:
        return "Release";
      case Call::FetchData:
        return "FetchData(" + a + "," + b + ")";
      case Call::StoreData:
        return "StoreData(" + a + "," + b + ")";
      case Call::FetchInteger:
        return "FetchInteger(" + a + ")";
    }
    return {};
  }

  std::array<Param, ParamCount> params_{};
  std::array<Entry, LogCapacity> log_{};
  std::size_t logLength_ = 0;
  std::string stored_;
};

}  // namespace testing_support
