// A host-side provider for tests: parameters from a list of strings, results
// recorded, every call logged in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugin/UDataProvider.h"

namespace testing_support {

class RecordingProvider : public tbp::ITBPDataProvider {
 public:
  RecordingProvider() = default;
  explicit RecordingProvider(std::vector<std::string> params) : params_(std::move(params)) {}
  virtual ~RecordingProvider() = default;

  std::int32_t TBP_STDCALL QueryInterface(const tbp::InterfaceId&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return static_cast<std::int32_t>(0x80004002u);  // E_NOINTERFACE
  }
  std::int32_t TBP_STDCALL AddRef() override {
    log.push_back("AddRef");
    return ++refs;
  }
  std::int32_t TBP_STDCALL Release() override {
    log.push_back("Release");
    return --refs;
  }
  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override {
    log.push_back("FetchData(" + std::to_string(item) + "," + std::to_string(size) + ")");
    if (item < 0 || static_cast<std::size_t>(item) >= params_.size() || size <= 0) return 0;
    const std::string& value = params_[static_cast<std::size_t>(item)];
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, value.data(), n);
    return static_cast<std::int32_t>(n);
  }
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override {
    log.push_back("StoreData(" + std::to_string(id) + "," + std::to_string(length) + ")");
    ++stores;
    storedId = id;
    storedNull = data == nullptr;
    if (data != nullptr && length >= 0) {
      const char* bytes = static_cast<const char*>(data);
      stored.assign(bytes, static_cast<std::size_t>(length));
      terminated = bytes[length] == '\0';
    }
    return 0;
  }
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override {
    log.push_back("FetchInteger(" + std::to_string(item) + ")");
    if (item < 0 || static_cast<std::size_t>(item) >= params_.size()) return 0;
    return static_cast<std::int32_t>(
        std::strtol(params_[static_cast<std::size_t>(item)].c_str(), nullptr, 10));
  }
  std::int32_t TBP_STDCALL Reserved4() override { return 0; }
  std::int32_t TBP_STDCALL Reserved5() override { return 0; }
  std::int32_t TBP_STDCALL Reserved6() override { return 0; }
  std::int32_t TBP_STDCALL Reserved7() override { return 0; }

  // The log without the reference counting, to see the order of reads.
  std::vector<std::string> Reads() const {
    std::vector<std::string> reads;
    for (const auto& entry : log) {
      if (entry != "AddRef" && entry != "Release") reads.push_back(entry);
    }
    return reads;
  }

  std::vector<std::string> log;
  int refs = 0;
  int stores = 0;
  std::int32_t storedId = 0;
  bool storedNull = false;
  bool terminated = false;
  std::string stored;

 private:
  std::vector<std::string> params_;
};

}  // namespace testing_support
