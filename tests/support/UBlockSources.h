// Where the core reads the block from in tests that link it directly: bytes
// in memory. (UNamedBlockSource.h: the monitor's named block.)
#pragma once

#include <cstddef>
#include <span>

#include "macros/USensorMacros.h"
#include "sensors/USensorSnapshot.h"

namespace testing_support {

// An environment over `*bytes` (empty: no monitor); the span must outlive it.
inline macros::MacroEnvironment MemoryEnvironment(const std::span<const std::byte>* bytes,
                                                  char separator = '.') {
  return {sensors::MemoryBlockSource(bytes), separator};
}

}  // namespace testing_support
