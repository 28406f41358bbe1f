// Heap allocations per sensor-macro evaluation, counted by replacing the
// global operator new: there must be none, with the block there, too short
// to read or absent. A host polling a dozen values a second should not
// churn its heap, and a text of at most a few hundred bytes has no need to.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "macros/UMacroDispatcher.h"
#include "stress/UFixedProvider.h"
#include "support/SensorBlock.h"
#include "support/UNamedBlockSource.h"

#ifdef _WIN32
#include <malloc.h>
#endif

namespace {

std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
#ifdef _WIN32
  return _aligned_malloc(rounded == 0 ? align : rounded, align);
#else
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
#endif
}

void FreeAligned(void* pointer) {
#ifdef _WIN32
  _aligned_free(pointer);
#else
  std::free(pointer);
#endif
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = AllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = AllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}

namespace {

// Heap allocations made by one dispatcher call.
long AllocationsOf(std::string_view name, stress::FixedProvider& result, stress::FixedProvider& params) {
  const long before = gAllocations.load();
  macros::ExecMacro(testing_support::NamedBlockEnvironment(), name.data(),
                    static_cast<std::int32_t>(name.size()), &result, &params);
  return gAllocations.load() - before;
}

testing_support::BlockBytes Board() {
  testing_support::BlockBytes image;
  const char letters[] = "TVFC";
  for (std::size_t i = 0; i < 40; ++i) {
    const double value = 12.345 * static_cast<double>(i) - 100.0;
    const std::string name = std::string(1, letters[i % 4]) + "-SENSOR-" + std::to_string(i / 4 + 1);
    image.Set(i, {static_cast<std::uint8_t>(i % 4 + 1), name, value, value - 1, value + 1});
  }
  return image;
}

// Every sensor question there is, give or take: both macros, the four kind
// letters and one that is none, numbers in and out of range, all selectors.
void ExpectNoAllocations(const char* block) {
  stress::FixedProvider result;
  stress::FixedProvider params;
  long calls = 0;
  for (std::string_view macro : {std::string_view("MBMSENSORNAME"), std::string_view("mbmsensorval")}) {
    for (std::string_view kind : {"T", "V", "F", "C", "x", ""}) {
      for (std::int32_t number : {-3, 0, 1, 4, 10, 11}) {
        for (std::string_view selector : {"", "L", "H", "h"}) {
          params.SetParam(0, "", number);
          params.SetParam(1, kind);
          params.SetParam(2, selector);
          const long allocations = AllocationsOf(macro, result, params);
          EXPECT_EQ(allocations, 0) << macro << " " << number << " " << kind << " " << selector
                                    << " with the block " << block << " gave \"" << result.Result() << "\"";
          ++calls;
        }
      }
    }
  }
  EXPECT_EQ(result.stores, calls);
}

TEST(Allocations, NoneForSensorMacrosWithTheBlock) {
  const testing_support::PublishedBlock block(Board(), sensors::BlockSize);
  ASSERT_TRUE(block.ok()) << "cannot publish the sensor block";
  ExpectNoAllocations("present");
}

TEST(Allocations, NoneForSensorMacrosWithATooShortBlock) {
  const testing_support::PublishedBlock block(Board(), 4096);
  ASSERT_TRUE(block.ok()) << "cannot publish the sensor block";
  ExpectNoAllocations("too short");
}

TEST(Allocations, NoneForSensorMacrosWithoutTheBlock) {
  ExpectNoAllocations("absent");
}

TEST(Allocations, NoneForTheVersionAndShortUnknownNames) {
  stress::FixedProvider result;
  stress::FixedProvider params;
  EXPECT_EQ(AllocationsOf("VOQ_MBM_VER", result, params), 0);
  EXPECT_EQ(AllocationsOf("no such macro", result, params), 0);
}

// Shows that the count sees the plug-in's allocations at all: a "Bad result"
// text too long for the stack is the one text made on the heap.
TEST(Allocations, CountedForALongUnknownName) {
  stress::FixedProvider result;
  stress::FixedProvider params;
  const std::string name(1000, 'q');
  EXPECT_GE(AllocationsOf(name, result, params), 1);
}

}  // namespace
