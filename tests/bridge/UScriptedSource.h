// A source of the bridge whose rounds a test sets: each read copies the
// round it points at, or throws what the test tells it to, as a source's
// read that runs out of memory or fails does.
#pragma once

#include <exception>
#include <memory>

#include "mbmbridge/bridge/USources.h"

namespace bridgetest {

class Scripted final : public mbmbridge::SourceReader {
 public:
  void Read(mbmbridge::SourceRound& into) override {
    if (thrown) {
      into.readings.emplace_back();  // a round left half made
      std::rethrow_exception(thrown);
    }
    into = *round;
  }

  const mbmbridge::SourceRound* round = nullptr;
  std::exception_ptr thrown;  // none: the read copies the round
};

// A source of `row` that reads `round` as it stands at each read; `state`,
// when given, gets the state to tell it to throw.
inline mbmbridge::Source ScriptedSource(const mbmbridge::SourceDescriptor& row,
                                        const mbmbridge::SourceRound& round, Scripted** state = nullptr) {
  mbmbridge::Source source;
  source.row = &row;
  auto scripted = std::make_unique<Scripted>();
  scripted->round = &round;
  if (state != nullptr) *state = scripted.get();
  source.reader = std::move(scripted);
  return source;
}

}  // namespace bridgetest
