// The nvml source's reader: its library and PCI folder from ARG, the
// session opened with the source (tried again each round until it opens)
// and shut down when the source closes.
#include <memory>

#include "mbmbridge/base/USourceFill.h"
#include "mbmbridge/sources/nvml/UNvmlSource.h"

namespace mbmbridge {
namespace {

class NvmlSource final : public SourceReader {
 public:
  explicit NvmlSource(NvmlSettings settings) : settings_(std::move(settings)) {}
  void Read(SourceRound& round) override { ReadNvml(settings_, state_, round); }

  // The session at once, so that it is there from the first round; what
  // keeps it from opening now is said by that round, which tries again.
  void Start() {
    SourceRound round;
    state_.Open(settings_, round);
  }

 private:
  NvmlSettings settings_;
  NvmlState state_;
};

OpenedSource OpenNvml(const SourceChoice& choice) {
  auto settings = ParseNvmlSettings(choice);
  if (!settings) return std::move(settings.failure());
  auto source = std::make_unique<NvmlSource>(std::move(*settings));
  source->Start();
  return std::unique_ptr<SourceReader>(std::move(source));
}

}  // namespace

#ifdef _WIN32
const SourceOpening NvmlOpening = {OpenNvml};
#else
const SourceOpening NvmlOpening = {
    OpenNvml,
    "\n(DIR: the PCI devices' folder, /sys/bus/pci/devices\nwithout it: a GPU whose "
    "runtime_status says\nsuspended is not woken)"};
#endif

}  // namespace mbmbridge
