// Drives the dispatcher as a host would: any macro name bytes with any length
// (negative and huge ones included, always against a real buffer of that
// many bytes), and a parameter provider that answers whatever bytes and
// integers the input gives. The sensor block comes from the input, through
// the same block source seam the plug-in binds to the named block: absent,
// empty, short, full or longer than the records need.
//
// Each call must answer 123257, call StoreData exactly once with 123257, a
// pointer and a NUL after the text, release every reference it took, read
// the parameters only while holding one and in the macro's order, and
// deliver the very text that the reference model gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzReference.h"
#include "macros/UMacroDispatcher.h"
#include "macros/USensorMacros.h"
#include "plugin/UDataProvider.h"
#include "plugin/UVersion.h"
#include "sensors/USensorSnapshot.h"

using fuzzref::Check;
using fuzzref::Fail;

namespace {

// The macro names, written here again so the reference stays independent.
constexpr std::string_view kVersionMacro = "VOQ_MBM_VER";
constexpr std::string_view kSensorMacros[] = {"MBMSENSORNAME", "MBMSENSORVAL"};
constexpr std::string_view kMacroNames[] = {kVersionMacro, kSensorMacros[0], kSensorMacros[1]};
constexpr std::int32_t kHugeName = 1 << 20;

// A host's provider whose parameters come from the fuzz input.
class FuzzProvider final : public tbp::ITBPDataProvider {
 public:
  std::array<std::string, 3> params;  // empty: the parameter is absent
  std::array<std::int32_t, 3> integers{};

  int refs = 0;
  std::string reads;  // "I0" for FetchInteger(0), "D2" for FetchData(2, ...), in call order
  int stores = 0;
  std::int32_t storedId = 0;
  std::string stored;

  std::int32_t TBP_STDCALL QueryInterface(const tbp::InterfaceId&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return static_cast<std::int32_t>(0x80004002u);  // E_NOINTERFACE
  }
  std::int32_t TBP_STDCALL AddRef() override { return ++refs; }
  std::int32_t TBP_STDCALL Release() override {
    Check(refs > 0, "Release without a reference held");
    return --refs;
  }
  std::int32_t TBP_STDCALL FetchData(std::int32_t item, void* buffer, std::int32_t size) override {
    Held();
    reads += 'D';
    reads += ItemChar(item);
    if (item < 0 || item > 2 || size <= 0) return 0;
    const std::string& value = params[static_cast<std::size_t>(item)];
    if (value.empty()) return 0;
    Check(buffer != nullptr, "FetchData with a null buffer");
    // Fill as much of the buffer as the parameter has: the plug-in's size
    // must be the truth about its buffer.
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, value.data(), n);
    return static_cast<std::int32_t>(n);
  }
  std::int32_t TBP_STDCALL StoreData(std::int32_t id, const void* data, std::int32_t length) override {
    Held();
    ++stores;
    storedId = id;
    Check(data != nullptr, "StoreData with a null pointer");
    Check(length >= 0, "StoreData with a negative length");
    const char* bytes = static_cast<const char*>(data);
    Check(bytes[length] == '\0', "no NUL after the result text");
    stored.assign(bytes, static_cast<std::size_t>(length));
    return 0;
  }
  std::int32_t TBP_STDCALL FetchInteger(std::int32_t item) override {
    Held();
    reads += 'I';
    reads += ItemChar(item);
    return (item >= 0 && item <= 2) ? integers[static_cast<std::size_t>(item)] : 0;
  }
  std::int32_t TBP_STDCALL Reserved4() override { Fail("Reserved4 called"); }
  std::int32_t TBP_STDCALL Reserved5() override { Fail("Reserved5 called"); }
  std::int32_t TBP_STDCALL Reserved6() override { Fail("Reserved6 called"); }
  std::int32_t TBP_STDCALL Reserved7() override { Fail("Reserved7 called"); }

  char Letter(std::size_t item) const { return params[item].empty() ? ' ' : params[item][0]; }

 private:
  void Held() const { Check(refs > 0, "provider called while no reference was held"); }
  static char ItemChar(std::int32_t item) {
    return (item >= 0 && item <= 9) ? static_cast<char>('0' + item) : '?';
  }
};

double ConsumeValue(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<std::int64_t>(-10000000, 10000000) / 1000.0;
    case 1:
      return in.ConsumeIntegralInRange(-4096, 4096) / 8.0;  // exact halves and quarters
    case 2: {
      const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                -0.0,
                                9223372036854775808.0,
                                -9223372036854775808.0,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min()};
      return in.PickValueInArray(special);
    }
    default: {
      const auto bits = in.ConsumeIntegral<std::uint64_t>();
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
  }
}

enum BlockState { Absent, Full, Short, Long, Empty, BlockStateCount };

// The block image: noise from the input, then records written over it.
std::vector<std::uint8_t> ConsumeBlock(FuzzedDataProvider& in, std::size_t size) {
  std::vector<std::uint8_t> image(std::max(size, fuzzref::kBlockSize));
  const auto noise = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 256));
  if (!noise.empty()) std::memcpy(image.data(), noise.data(), noise.size());
  const int records = in.ConsumeIntegralInRange(0, 30);
  for (int r = 0; r < records; ++r) {
    std::uint8_t* record =
        image.data() + fuzzref::kHeader +
        in.ConsumeIntegralInRange<std::size_t>(0, fuzzref::kRecords - 1) * fuzzref::kRecordSize;
    record[0] =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint8_t>(1, 4) : in.ConsumeIntegral<std::uint8_t>();
    const auto name = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    std::memset(record + 1, 0, 12);
    if (!name.empty()) std::memcpy(record + 1, name.data(), name.size());
    for (std::size_t offset : {16u, 24u, 32u}) {
      const double value = ConsumeValue(in);
      std::memcpy(record + offset, &value, sizeof value);
    }
  }
  image.resize(size);
  return image;
}

char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text a sensor macro owes, from the block's bytes and the parameters.
std::string SensorText(bool valueMacro, const std::array<std::vector<fuzzref::Reading>, 4>& readings,
                       const FuzzProvider* params, char separator) {
  std::int32_t number = params != nullptr ? params->integers[0] : 0;
  if (number < 1 || number > 10) number = 1;
  const char kindLetter = params != nullptr ? params->Letter(1) : ' ';
  const char selector = params != nullptr ? params->Letter(2) : ' ';
  const std::string letters = "TVFC";
  const std::size_t kind = letters.find(kindLetter);
  if (kind == std::string::npos) return "---";
  const auto& table = readings[kind];
  const auto slot = static_cast<std::size_t>(number - 1);
  const fuzzref::Reading empty;
  const fuzzref::Reading& reading = slot < table.size() ? table[slot] : empty;
  if (!valueMacro) return reading.name;
  const std::uint64_t bits = selector == 'H' ? reading.high : selector == 'L' ? reading.low : reading.current;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return kindLetter == 'V' ? fuzzref::TwoDecimalsText(value, separator) : fuzzref::RoundedIntegerText(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // The block.
  const auto state = static_cast<BlockState>(in.ConsumeIntegralInRange<int>(0, BlockStateCount - 1));
  std::size_t blockSize = 0;
  switch (state) {
    case Full:
      blockSize = fuzzref::kBlockSize;
      break;
    case Short:
      blockSize = in.ConsumeIntegralInRange<std::size_t>(1, fuzzref::kBlockSize - 1);
      break;
    case Long:
      blockSize = in.ConsumeIntegralInRange<std::size_t>(fuzzref::kBlockSize + 1, 3 * 4096);
      break;
    default:
      break;
  }
  const std::vector<std::uint8_t> block = ConsumeBlock(in, blockSize);
  const std::span<const std::byte> bytes =
      state == Absent ? std::span<const std::byte>{} : std::as_bytes(std::span(block));
  const bool blockRead = blockSize >= fuzzref::kBlockSize;

  const char separator = in.ConsumeIntegral<char>();
  const macros::MacroEnvironment environment{sensors::MemoryBlockSource(&bytes), separator};

  // The name: a macro's with some letters in lower case, one with bytes
  // after it, any bytes, or a huge one.
  std::string name;
  const int nameKind = in.ConsumeIntegralInRange(0, 31);
  if (nameKind <= 15) {
    name = kMacroNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kMacroNames) - 1)];
    const auto lower = in.ConsumeIntegral<std::uint16_t>();
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((lower >> i) & 1)
        name[i] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    }
    if (nameKind >= 12) name += in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 3));
  } else if (nameKind <= 27) {
    name = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 40));
  } else if (nameKind <= 30) {
    name = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(300, 1024));
  } else {
    const auto length = in.ConsumeIntegralInRange<std::size_t>(1024, kHugeName);
    std::string pattern = in.ConsumeBytesAsString(16);
    if (pattern.empty()) pattern = "x";
    name = pattern;
    while (name.size() < length) name += name;  // doubling: a few copies, not a million appends
    name.resize(length);
  }
  // Exactly as many bytes as the name has, so that reading one more is caught.
  const std::unique_ptr<char[]> nameBuffer(new char[std::max<std::size_t>(name.size(), 1)]);
  std::memcpy(nameBuffer.get(), name.data(), name.size());
  const char* namePointer = nameBuffer.get();
  auto nameLength = static_cast<std::int32_t>(name.size());
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 1:
      nameLength = in.ConsumeIntegralInRange(std::numeric_limits<std::int32_t>::min(), -1);
      break;
    case 2:
      nameLength = 0;
      break;
    case 3:
      namePointer = nullptr;
      nameLength = in.ConsumeIntegral<std::int32_t>();
      break;
    default:
      break;
  }
  std::string upper;
  if (namePointer != nullptr && nameLength > 0) {
    upper.assign(namePointer, static_cast<std::size_t>(nameLength));
    for (char& c : upper) c = ToUpper(c);
  }

  // The providers: null ones now and then, and one object for both.
  FuzzProvider resultProvider;
  FuzzProvider paramsProvider;
  const int providers = in.ConsumeIntegralInRange(0, 7);
  FuzzProvider* result = providers == 1 ? nullptr : &resultProvider;
  FuzzProvider* params = providers == 2 ? nullptr : providers == 3 ? &resultProvider : &paramsProvider;
  if (params != nullptr) {
    for (std::size_t i = 0; i < 3; ++i) {
      params->integers[i] =
          in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 12) : in.ConsumeIntegral<std::int32_t>();
      params->params[i] = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    }
  }

  const std::int32_t answer = macros::ExecMacro(environment, namePointer, nameLength, result, params);

  Check(answer == tbp::MacroResultId, "ExecMacro did not answer 123257");
  Check(resultProvider.refs == 0 && paramsProvider.refs == 0, "a provider reference was not released");
  Check(paramsProvider.stores == 0, "StoreData was called on the parameter provider");
  if (result == nullptr) {
    Check(resultProvider.stores == 0, "StoreData on a null result provider's stand-in");
    return 0;
  }
  Check(resultProvider.stores == 1, "StoreData not called exactly once");
  Check(resultProvider.storedId == tbp::MacroResultId, "StoreData with another id than 123257");

  std::string want;
  std::string wantReads;
  if (upper == kVersionMacro) {
    want = "Voquarin: MBM " VOQ_VERSION_TEXT;
  } else if (upper == kSensorMacros[0] || upper == kSensorMacros[1]) {
    const bool valueMacro = upper == kSensorMacros[1];
    if (!blockRead) {
      want = "---";
    } else {
      want = SensorText(valueMacro, fuzzref::ReadingsOf(block), params, separator);
      wantReads = valueMacro ? "I0D2D1" : "I0D1";
    }
  } else {
    want = "Bad result " + upper;
  }
  if (params != nullptr) Check(params->reads == wantReads, "parameters read out of order, or when not owed");
  if (resultProvider.stored != want) {
    std::fprintf(stderr, "got \"%s\" (%zu bytes), want \"%s\" (%zu bytes)\n",
                 resultProvider.stored.substr(0, 80).c_str(), resultProvider.stored.size(),
                 want.substr(0, 80).c_str(), want.size());
    Fail("the result text differs from the reference");
  }
  return 0;
}
