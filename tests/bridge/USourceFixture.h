// What the suite over every source (EverySourceTest.cpp) needs of one
// source: a test-side stand-in for its monitor that puts the monitor's
// input before the source's own parse or read (a mapping's bytes, a folder
// tree, a data.json text, a registry key's values) and reads one round of
// it. Each source of the build's list registers one under its name, in a
// file of its own named after the source's id (HwinfoSourceFixture.cpp);
// the suite fails for a source that has none.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mbmbridge/base/USourceReading.h"

namespace bridgetest {

using SourceBytes = std::vector<std::byte>;

class SourceFixture {
 public:
  virtual ~SourceFixture() = default;
  // The monitor running, with readings of the block's quantities and at
  // least one of another quantity.
  virtual void Present() = 0;
  // What the source is absent for: the monitor stopped or gone. False when
  // the source's read can tell no such input from a present one.
  virtual bool Absent() = 0;
  // The present input as one string of bytes, in a layout of the fixture's
  // own, and any string of bytes put in its place: every one of them is
  // some input the monitor could give.
  virtual SourceBytes Bytes() const = 0;
  virtual void Put(std::span<const std::byte> bytes) = 0;
  // One round of the source over what was put last, refilling `round`;
  // what the source keeps from round to round the fixture keeps.
  virtual void Read(mbmbridge::SourceRound& round) = 0;
};

// Makes a source's fixture; its files, where it has any, go under
// `scratch`, a folder of the test's own.
using MakeSourceFixture = std::function<std::unique_ptr<SourceFixture>(const std::filesystem::path& scratch)>;

inline std::map<std::string, MakeSourceFixture, std::less<>>& SourceFixtures() {
  static std::map<std::string, MakeSourceFixture, std::less<>> fixtures;
  return fixtures;
}

// `[[maybe_unused]] const bool registered = RegisterSourceFixture("NAME", ...);`
// at namespace scope in the source's fixture file.
inline bool RegisterSourceFixture(std::string name, MakeSourceFixture make) {
  return SourceFixtures().emplace(std::move(name), std::move(make)).second;
}

// A source whose input is one string of bytes and whose read is a parse of
// it (a mapping's copy, a data.json body): the fixture is its present
// bytes, its absent bytes (none: the parse tells none) and the parse. What
// is put is held in a buffer of its own size, so that the sanitizers see a
// read past its end.
class ParsedBytesFixture : public SourceFixture {
 public:
  using Parse = std::function<void(std::span<const std::byte> bytes, mbmbridge::SourceRound& round)>;
  ParsedBytesFixture(SourceBytes present, std::optional<SourceBytes> absent, Parse parse)
      : present_(std::move(present)), absent_(std::move(absent)), parse_(std::move(parse)), put_(present_) {}

  void Present() override { Put(present_); }
  bool Absent() override {
    if (!absent_) return false;
    Put(*absent_);
    return true;
  }
  SourceBytes Bytes() const override { return present_; }
  void Put(std::span<const std::byte> bytes) override { put_ = SourceBytes(bytes.begin(), bytes.end()); }
  void Read(mbmbridge::SourceRound& round) override { parse_(put_, round); }

 private:
  SourceBytes present_;
  std::optional<SourceBytes> absent_;
  Parse parse_;
  SourceBytes put_;
};

inline SourceBytes BytesOf(std::string_view text) {
  const auto* const begin = reinterpret_cast<const std::byte*>(text.data());
  return {begin, begin + text.size()};
}

inline std::string TextOf(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace bridgetest
