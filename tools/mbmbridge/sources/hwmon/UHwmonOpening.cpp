// The hwmon source's reader: its folders, chosen when it opens, and the
// state of the folders it keeps open from round to round; the root of the
// system's trees it reads without ARG.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mbmbridge/sources/hwmon/UHwmonSource.h"

namespace mbmbridge {
namespace {

class HwmonSource final : public SourceReader {
 public:
  HwmonSource(std::filesystem::path hwmonRoot, std::filesystem::path cpuRoot)
      : hwmonRoot_(std::move(hwmonRoot)), cpuRoot_(std::move(cpuRoot)) {}
  void Read(SourceRound& round) override { ReadHwmon(hwmonRoot_, cpuRoot_, state_, round); }

 private:
  std::filesystem::path hwmonRoot_;
  std::filesystem::path cpuRoot_;
  HwmonState state_;  // the open folders and listings
};

std::vector<std::string> SplitParts(std::string_view arg) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t comma = arg.find(',', at);
    parts.emplace_back(arg.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return parts;
    at = comma + 1;
  }
}

}  // namespace

namespace {
std::string gSystemTreeRoot;
}  // namespace

void SetSystemTreeRoot(std::string unixRoot) {
  gSystemTreeRoot = std::move(unixRoot);
}

const std::string& SystemTreeRoot() {
  return gSystemTreeRoot;
}

OpenedSource OpenHwmonAt(const SourceChoice& choice, const std::optional<HwmonFolders>& system) {
  std::filesystem::path hwmon;
  std::filesystem::path cpu;
  if (!choice.argGiven) {
    if (!system) {
      return tools::Failure::Because(
          "--source hwmon needs its folders outside Wine: hwmon=HWMONDIR[,CPUFREQDIR]");
    }
    hwmon = system->hwmon;
    cpu = system->cpu;
  } else {
    const std::vector<std::string> parts = choice.folders.empty() ? SplitParts(choice.arg) : choice.folders;
    if (parts.size() > 2 || (parts[0].empty() && (parts.size() == 1 || parts[1].empty()))) {
      return tools::Failure::Because("--source hwmon=HWMONDIR[,CPUFREQDIR] needs a folder");
    }
    hwmon = std::filesystem::path(parts[0]);
    if (parts.size() == 2) cpu = std::filesystem::path(parts[1]);
  }
  return std::unique_ptr<SourceReader>(std::make_unique<HwmonSource>(std::move(hwmon), std::move(cpu)));
}

}  // namespace mbmbridge
