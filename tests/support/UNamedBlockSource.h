// The monitor's named block as the core's source, opened the way the plug-in
// opens it, for tests that link the core and the platform.
#pragma once

#include "macros/USensorMacros.h"
#include "platform/UPlatform.h"
#include "sensors/USensorSnapshot.h"
#include "sensors/UTypes.h"

namespace testing_support {

// An environment that opens the named block afresh for every refresh.
inline macros::MacroEnvironment NamedBlockEnvironment(char separator = '.') {
  constexpr auto read = [](const void*, sensors::SensorSnapshot& snapshot) {
    platform::SharedBlockView view;
    return view.Open(sensors::SensorBlockName) && sensors::FillSnapshot(view.Bytes(), snapshot);
  };
  return {{read, nullptr}, separator};
}

}  // namespace testing_support
