// The lhm source's reader: its settings from ARG
// [URL][,auth=FILE][,timeout=MS], its requests kept within the bridge's
// interval. An auth file that cannot be read when the source opens, and a
// timeout longer than the interval, are mistakes in the options, said
// before the bridge runs; once it runs, an auth file that cannot be read
// leaves the source absent for the round.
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
  auto settings = ParseLhmSettings(choice.arg);
  if (!settings) return std::move(settings.failure());
  auto source = std::make_unique<LhmSource>();
  source->settings = std::move(*settings);
  source->settings.interval = std::chrono::milliseconds(choice.every);
  if (auto fits = LhmTimeoutFits(source->settings); !fits) return std::move(fits.failure());
  if (auto refreshed = RefreshLhmAuthorization(source->settings, source->state); !refreshed) {
    refreshed.failure().message.insert(0, std::string(LhmDescriptor.name) + ": ");
    return std::move(refreshed.failure());
  }
  return std::unique_ptr<SourceReader>(std::move(source));
}

}  // namespace

const SourceOpening LhmOpening = {OpenLhm};

}  // namespace mbmbridge
