// The hwmon tree for the suite over every source: two chips (a CPU's
// temperature; a Super-I/O chip's rail with its extremes, a fan, a power
// and a current) and a CPU's clock, in folders of the test's own, read with
// a state kept from round to round; absent, the chips and the CPU gone. As
// bytes, the files' contents in a fixed order, each ended by a NUL: any
// bytes are some contents of those files, and the files that get none are
// taken away.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UChildProcess.h"
#include "USourceFixture.h"
#include "mbmbridge/sources/hwmon/UHwmonSource.h"

namespace {

namespace fs = std::filesystem;

struct File {
  const char* path;
  const char* content;
};

constexpr File Tree[] = {
    {"hwmon/hwmon0/name", "coretemp\n"},
    {"hwmon/hwmon0/temp1_input", "45000\n"},
    {"hwmon/hwmon0/temp1_label", "Package id 0\n"},
    {"hwmon/hwmon1/name", "nct6798\n"},
    {"hwmon/hwmon1/in0_input", "1232\n"},
    {"hwmon/hwmon1/in0_lowest", "1096\n"},
    {"hwmon/hwmon1/in0_highest", "1392\n"},
    {"hwmon/hwmon1/fan1_input", "1250\n"},
    {"hwmon/hwmon1/fan1_label", "CPU_FAN\n"},
    {"hwmon/hwmon1/power1_input", "25000000\n"},
    {"hwmon/hwmon1/curr1_input", "1500\n"},
    {"cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n"},
};
// What is taken away when the monitor is gone.
constexpr const char* Gone[] = {"hwmon/hwmon0", "hwmon/hwmon1", "cpu/cpu0"};

class HwmonFolders : public bridgetest::SourceFixture {
 public:
  explicit HwmonFolders(const fs::path& scratch) : root_(scratch) {
    fs::create_directories(root_ / "hwmon");
    fs::create_directories(root_ / "cpu");
  }

  void Present() override {
    std::vector<std::optional<std::string>> contents;
    for (const File& file : Tree) contents.emplace_back(file.content);
    Write(contents);
  }
  bool Absent() override {
    for (const char* folder : Gone) fs::remove_all(root_ / folder);
    written_.assign(std::size(Tree), std::nullopt);
    return true;
  }
  bridgetest::SourceBytes Bytes() const override {
    std::string bytes;
    for (const File& file : Tree) (bytes += file.content) += '\0';
    return bridgetest::BytesOf(bytes);
  }
  void Put(std::span<const std::byte> bytes) override {
    const std::string text = bridgetest::TextOf(bytes);
    std::string_view rest = text;
    std::vector<std::optional<std::string>> contents;
    for (std::size_t i = 0; i < std::size(Tree); ++i) {
      if (rest.empty()) {
        contents.emplace_back(std::nullopt);
        continue;
      }
      const std::size_t end = rest.find('\0');
      contents.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    Write(contents);
  }
  void Read(mbmbridge::SourceRound& round) override {
    mbmbridge::ReadHwmon(root_ / "hwmon", root_ / "cpu", state_, round);
  }

 private:
  // Each file its content (none: no file), written only where it changed.
  void Write(const std::vector<std::optional<std::string>>& contents) {
    written_.resize(std::size(Tree));
    for (std::size_t i = 0; i < std::size(Tree); ++i) {
      if (contents[i] == written_[i]) continue;
      const fs::path path = root_ / Tree[i].path;
      if (contents[i]) {
        fs::create_directories(path.parent_path());
        tooltest::WriteFile(path.string(), *contents[i]);
      } else {
        fs::remove(path);
      }
      written_[i] = contents[i];
    }
  }

  fs::path root_;
  mbmbridge::HwmonState state_;
  std::vector<std::optional<std::string>> written_;
};

[[maybe_unused]] const bool registered = bridgetest::RegisterSourceFixture(
    "hwmon", [](const fs::path& scratch) { return std::make_unique<HwmonFolders>(scratch); });

}  // namespace
