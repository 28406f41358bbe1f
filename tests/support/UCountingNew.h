// The global operator new and delete of a program linking voq_counting_new:
// malloc and free, with every allocation counted. Natively the replacements
// are exported, so a plug-in loaded with dlopen binds to them too.
#pragma once

#include <cstdint>

namespace testing_support {

// Heap allocations through operator new since the program started.
std::uint64_t AllocationCount();

}  // namespace testing_support
