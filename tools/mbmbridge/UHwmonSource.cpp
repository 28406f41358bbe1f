#include "mbmbridge/UHwmonSource.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mbmbridge {
namespace {

namespace fs = std::filesystem;

// sysfs attributes are short; a longer file is not one of them.
constexpr std::size_t MaxAttributeBytes = 256;

// The whole content of a small file, or nothing when it cannot be opened or
// read: a directory, a dangling link, a driver answering EIO or ENODATA.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::FILE* const file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  char buffer[MaxAttributeBytes + 1];
  const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
  const bool failed = std::ferror(file) != 0 || count > MaxAttributeBytes;
  std::fclose(file);
  if (failed) return std::nullopt;
  return std::string(buffer, count);
}

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> ReadInteger(const fs::path& path) {
  const auto text = ReadAttribute(path);
  if (!text) return std::nullopt;
  const std::string_view value = TrimLine(*text);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::optional<std::string> ReadText(const fs::path& path) {
  const auto text = ReadAttribute(path);
  if (!text) return std::nullopt;
  return std::string(TrimLine(*text));
}

// The number N of a name PREFIX + N (digits only), or nothing.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

// The entries of `folder` named PREFIX + N, sorted by N.
std::vector<std::pair<unsigned, std::string>> NumberedEntries(const fs::path& folder, std::string_view prefix,
                                                              std::error_code& error) {
  std::vector<std::pair<unsigned, std::string>> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const auto number = NumberAfter(name, prefix)) entries.emplace_back(*number, name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct ChannelType {
  const char* prefix;
  sensors::SensorKind kind;
  double divisor;  // from the file's unit to the block's
};

constexpr ChannelType ChannelTypes[] = {
    {"temp", sensors::SensorKind::Temperature, 1000.0},
    {"in", sensors::SensorKind::Voltage, 1000.0},
    {"fan", sensors::SensorKind::Fan, 1.0},
};

// The channel numbers N for which the chip's folder has PREFIX N _input.
std::vector<unsigned> Channels(const std::vector<std::string>& files, std::string_view prefix) {
  std::vector<unsigned> channels;
  for (std::string_view name : files) {
    if (!name.ends_with("_input")) continue;
    name.remove_suffix(6);
    if (const auto number = NumberAfter(name, prefix)) channels.push_back(*number);
  }
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  return channels;
}

void ReadChip(const fs::path& chip, const std::string& chipId, std::vector<SourceReading>& readings) {
  // Older kernels keep the attributes in the chip's device folder.
  fs::path folder = chip;
  std::vector<std::string> files;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::error_code error;
    files.clear();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      files.push_back(it->path().filename().string());
    }
    const bool hasInputs =
        std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with("_input"); });
    if (hasInputs || attempt == 1) break;
    folder = chip / "device";
  }
  // Only files the listing shows are opened: most chips keep no label or
  // extremes for most channels, and every failed open is a system call.
  std::sort(files.begin(), files.end());
  auto listed = [&](const std::string& name) { return std::binary_search(files.begin(), files.end(), name); };
  auto readIf = [&](const std::string& name, auto read) -> decltype(read(folder)) {
    if (!listed(name)) return std::nullopt;
    return read(folder / name);
  };
  std::string device = ReadText(chip / "name").value_or("");
  if (device.empty()) device = ReadText(chip / "device" / "name").value_or(chipId);

  for (const ChannelType& type : ChannelTypes) {
    for (const unsigned channel : Channels(files, type.prefix)) {
      const std::string base = type.prefix + std::to_string(channel);
      const auto input = ReadInteger(folder / (base + "_input"));
      if (!input) continue;
      SourceReading reading;
      reading.kind = type.kind;
      reading.label = readIf(base + "_label", ReadText).value_or("");
      if (reading.label.empty()) reading.label = base;
      reading.device = device;
      reading.key = chipId + "/" + base;
      reading.current = static_cast<double>(*input) / type.divisor;
      if (const auto lowest = readIf(base + "_lowest", ReadInteger)) {
        reading.low = static_cast<double>(*lowest) / type.divisor;
      }
      if (const auto highest = readIf(base + "_highest", ReadInteger)) {
        reading.high = static_cast<double>(*highest) / type.divisor;
      }
      readings.push_back(std::move(reading));
    }
  }
}

}  // namespace

SourceRound ReadHwmon(const fs::path& hwmonRoot, const fs::path& cpuRoot) {
  SourceRound round;
  bool anyChip = false;
  bool anyClock = false;
  std::string why;
  if (!hwmonRoot.empty()) {
    std::error_code error;
    const auto chips = NumberedEntries(hwmonRoot, "hwmon", error);
    if (error) {
      why = "cannot read " + hwmonRoot.string() + ": " + error.message();
    } else if (chips.empty()) {
      why = "no hwmon chips in " + hwmonRoot.string();
    }
    for (const auto& [number, name] : chips) {
      std::error_code kindError;
      if (!fs::is_directory(hwmonRoot / name, kindError)) continue;
      anyChip = true;
      ReadChip(hwmonRoot / name, name, round.readings);
    }
  }
  if (!cpuRoot.empty()) {
    std::error_code error;
    const auto cpus = NumberedEntries(cpuRoot, "cpu", error);
    for (const auto& [number, name] : cpus) {
      const auto khz = ReadInteger(cpuRoot / name / "cpufreq" / "scaling_cur_freq");
      if (!khz) continue;
      anyClock = true;
      SourceReading reading;
      reading.kind = sensors::SensorKind::Clock;
      reading.label = name;
      reading.device = "cpufreq";
      reading.key = name;
      reading.current = static_cast<double>(*khz) / 1000.0;
      round.readings.push_back(std::move(reading));
    }
    if (!anyClock) {
      why += why.empty() ? "" : "; ";
      why += "no cpufreq clocks in " + cpuRoot.string();
    }
  }
  round.present = anyChip || anyClock;
  if (!round.present) {
    round.why = why.empty() ? "no hwmon or cpufreq folder given" : why;
    round.readings.clear();
  }
  return round;
}

}  // namespace mbmbridge
