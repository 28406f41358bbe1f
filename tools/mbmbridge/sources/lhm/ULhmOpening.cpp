// The lhm source's reader: its settings from ARG [URL][,auth=FILE], its
// requests kept within the bridge's interval. An auth file that cannot be
// read when the source opens is a mistake in the options, said before the
// bridge runs; once it runs, one that cannot be read leaves the source
// absent for the round.
#include <chrono>
#include <memory>
#include <string>

#include "mbmbridge/sources/lhm/ULhmSource.h"

namespace mbmbridge {
namespace {

class LhmSource final : public SourceReader {
 public:
  void Read(SourceRound& round) override { ReadLhm(settings, state, round); }

  LhmSettings settings;
  LhmState state;
};

OpenedSource OpenLhm(const SourceChoice& choice) {
  auto source = std::make_unique<LhmSource>();
  std::string error;
  if (!ParseLhmSettings(choice.arg, source->settings, error)) return ArgFailure(std::move(error));
  source->settings.interval = std::chrono::milliseconds(choice.every);
  if (!RefreshLhmAuthorization(source->settings, source->state, error)) {
    return ArgFailure(std::string(LhmDescriptor.name) + ": " + error);
  }
  return std::unique_ptr<SourceReader>(std::move(source));
}

}  // namespace

const SourceOpening LhmOpening = {OpenLhm};

}  // namespace mbmbridge
