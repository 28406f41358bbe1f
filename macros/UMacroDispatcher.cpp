#include "macros/UMacroDispatcher.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "plugin/UHostCalls.h"

namespace macros {

namespace {

std::size_t VersionMacro(const MacroEnvironment&, tbp::ITBPDataProvider*, tbp::CallHoldings&,
                         MacroText text) {
  std::memcpy(text.data(), VersionMacroText.data(), VersionMacroText.size());
  return VersionMacroText.size();
}

using MacroHandler = std::size_t (*)(const MacroEnvironment& environment, tbp::ITBPDataProvider* params,
                                     tbp::CallHoldings& held, MacroText text);

struct MacroEntry {
  std::string_view name;
  MacroHandler handler;
};

// The macro table, in the order the macro list reports it.
constexpr std::array<MacroEntry, 3> kMacros = {{
    {"VOQ_MBM_VER", VersionMacro},
    {"MBMSENSORNAME", SensorNameMacro},
    {"MBMSENSORVAL", SensorValueMacro},
}};

constexpr std::size_t MacroListLength() {
  std::size_t length = 0;
  for (const MacroEntry& entry : kMacros) length += entry.name.size() + 2;
  return length;
}

constexpr std::array<char, MacroListLength()> kMacroList = [] {
  std::array<char, MacroListLength()> list{};
  std::size_t at = 0;
  for (const MacroEntry& entry : kMacros) {
    for (const char c : entry.name) list[at++] = c;
    list[at++] = '\r';
    list[at++] = '\n';
  }
  return list;
}();

char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool EqualsUpperCased(std::string_view name, std::string_view macro) {
  if (name.size() != macro.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ToUpperAscii(name[i]) != macro[i]) return false;
  }
  return true;
}

MacroHandler FindMacro(std::string_view name) {
  for (const MacroEntry& entry : kMacros) {
    if (EqualsUpperCased(name, entry.name)) return entry.handler;
  }
  return nullptr;
}

// Texts up to this size are made on the stack; only "Bad result " with a long
// name needs the heap.
constexpr std::size_t StackTextCapacity = MacroTextCapacity + 1;

}  // namespace

std::string_view MacroListText() {
  return {kMacroList.data(), kMacroList.size()};
}

std::int32_t ExecMacro(const MacroEnvironment& environment, const char* name, std::int32_t nameLength,
                       tbp::ITBPDataProvider* result, tbp::ITBPDataProvider* params) {
  tbp::ProviderRef resultRef(result);
  tbp::ProviderRef paramsRef(params);
  tbp::CallHoldings held;
  held.result = &resultRef;
  held.params = &paramsRef;

  const std::string_view macroName = (name == nullptr || nameLength <= 0)
                                         ? std::string_view{}
                                         : std::string_view{name, static_cast<std::size_t>(nameLength)};

  // Every text ends in a NUL that its length does not count.
  std::array<char, StackTextCapacity> stackText;
  if (const MacroHandler handler = FindMacro(macroName); handler != nullptr) {
    const std::size_t length =
        handler(environment, params, held, MacroText{stackText.data(), MacroTextCapacity});
    stackText[length] = '\0';
    tbp::StoreResult(result, stackText.data(), static_cast<std::int32_t>(length), held);
    return tbp::MacroResultId;
  }

  // Any other name: "Bad result " and the name, upper-cased. The delivered
  // length is a 32-bit count: a name of nearly 2 GiB is cut so that the
  // prefix and the name still fit in it.
  constexpr std::size_t kLongestName = std::numeric_limits<std::int32_t>::max() - BadResultPrefix.size();
  std::size_t nameBytes = std::min(macroName.size(), kLongestName);
  const std::size_t needed = BadResultPrefix.size() + nameBytes;
  std::unique_ptr<char[]> heapText;
  char* text = stackText.data();
  if (needed + 1 > stackText.size()) {
    heapText.reset(new (std::nothrow) char[needed + 1]);
    if (heapText) {
      text = heapText.get();
    } else {
      // Out of memory: deliver as much of the name as the stack holds.
      nameBytes = stackText.size() - 1 - BadResultPrefix.size();
    }
  }
  std::memcpy(text, BadResultPrefix.data(), BadResultPrefix.size());
  for (std::size_t i = 0; i < nameBytes; ++i) text[BadResultPrefix.size() + i] = ToUpperAscii(macroName[i]);
  const std::size_t length = BadResultPrefix.size() + nameBytes;
  text[length] = '\0';
  held.heapText = &heapText;
  tbp::StoreResult(result, text, static_cast<std::int32_t>(length), held);
  return tbp::MacroResultId;
}

}  // namespace macros
