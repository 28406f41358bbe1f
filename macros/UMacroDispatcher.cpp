#include "macros/UMacroDispatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "macros/USensorMacros.h"
#include "plugin/UPluginTexts.h"

namespace macros {

namespace {

constexpr bool MacroListMatchesTable() {
  std::string_view list = plugin::MacroListText;
  for (std::string_view name : MacroNames) {
    if (list.substr(0, name.size()) != name || list.substr(name.size(), 2) != "\r\n") return false;
    list.remove_prefix(name.size() + 2);
  }
  return list.empty();
}
static_assert(MacroListMatchesTable(), "the macro list must name the macro table's entries in order");

enum class Macro { None, Version, SensorName, SensorValue };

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

Macro FindMacro(std::string_view name) {
  if (EqualsUpperCased(name, MacroNames[0])) return Macro::Version;
  if (EqualsUpperCased(name, MacroNames[1])) return Macro::SensorName;
  if (EqualsUpperCased(name, MacroNames[2])) return Macro::SensorValue;
  return Macro::None;
}

// Texts up to this size are made on the stack; only "Bad result " with a long
// name needs the heap.
constexpr std::size_t StackTextCapacity = SensorTextCapacity + 1;

}  // namespace

std::int32_t ExecMacro(const char* name, std::int32_t nameLength, tbp::ITBPDataProvider* result,
                       tbp::ITBPDataProvider* params) {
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
  std::span<char, SensorTextCapacity> sensorText{stackText.data(), SensorTextCapacity};
  std::size_t length = 0;

  switch (FindMacro(macroName)) {
    case Macro::Version:
      std::memcpy(stackText.data(), VersionMacroText.data(), VersionMacroText.size());
      length = VersionMacroText.size();
      break;
    case Macro::SensorName:
      length = SensorNameMacro(params, held, sensorText);
      break;
    case Macro::SensorValue:
      length = SensorValueMacro(params, held, sensorText);
      break;
    case Macro::None: {
      // The delivered length is a 32-bit count: a name of nearly 2 GiB is cut
      // so that "Bad result " and the name still fit in it.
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
      for (std::size_t i = 0; i < nameBytes; ++i)
        text[BadResultPrefix.size() + i] = ToUpperAscii(macroName[i]);
      length = BadResultPrefix.size() + nameBytes;
      text[length] = '\0';
      held.heapText = &heapText;
      tbp::StoreResult(result, text, static_cast<std::int32_t>(length), held);
      return tbp::MacroResultId;
    }
  }

  stackText[length] = '\0';
  tbp::StoreResult(result, stackText.data(), static_cast<std::int32_t>(length), held);
  return tbp::MacroResultId;
}

}  // namespace macros
