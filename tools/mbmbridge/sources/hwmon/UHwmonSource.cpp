#include "mbmbridge/sources/hwmon/UHwmonSource.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "resource/UUniqueResource.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace mbmbridge {
namespace {

namespace fs = std::filesystem;

// sysfs attributes are short; a longer file is not one of them.
constexpr std::size_t MaxAttributeBytes = 256;

// Room for the longest name opened in a folder: "cpuN/cpufreq/scaling_cur_freq"
// or a channel's "tempN_highest".
constexpr std::size_t MaxNameBytes = 64;

// A listed entry of a folder: its name and whether it is a regular file.
struct Entry {
  std::string name;
  bool file = false;
};

// ---- The platform's folders and files.
//
// Natively a folder is held open (a DIR*) and files are opened relative to
// it with openat: no path is built or looked up again per file, and a file
// is opened so that it cannot block (O_NONBLOCK: a FIFO opens at once and
// reads as empty), follow a link (O_NOFOLLOW) or leak into a child
// (O_CLOEXEC). Under Windows (Wine reads the tree through drive Z:) a folder
// is its path and everything is looked up anew each round.

#ifndef _WIN32

// An open folder; the one kind of handle the source keeps.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      Close();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens `name` (a path when `at` is AT_FDCWD) following links; errno says
  // why not.
  bool Open(int at, const char* name) {
    Close();
    platform::UniqueFd fd(openat(at, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    dir_ = fdopendir(fd.get());
    if (dir_ == nullptr) {
      const int error = errno;
      fd.reset();
      errno = error;
      return false;
    }
    fd.release();  // the folder's now, closed with it
    return true;
  }
  void Close() {
    if (dir_ != nullptr) closedir(dir_);
    dir_ = nullptr;
  }
  bool IsOpen() const { return dir_ != nullptr; }
  int Fd() const { return dirfd(dir_); }
  DIR* Dir() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// Calls visit(name, d_type, d_ino) for every entry of the folder, from the
// start.
template <typename Visit>
bool VisitFolder(const Folder& folder, Visit visit) {
  rewinddir(folder.Dir());
  errno = 0;
  while (const dirent* entry = readdir(folder.Dir())) {
    visit(entry->d_name, entry->d_type, static_cast<std::uint64_t>(entry->d_ino));
    errno = 0;
  }
  return errno == 0;
}

bool IsFileEntry(const Folder& folder, const char* name, unsigned char type) {
  if (type == DT_REG) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(folder.Fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

bool ListFolder(const Folder& folder, std::vector<Entry>& entries) {
  entries.clear();
  return VisitFolder(folder, [&](const char* name, unsigned char type, std::uint64_t) {
    entries.push_back({name, IsFileEntry(folder, name, type)});
  });
}

// Reads the file `name` (relative to the folder) into `buffer`, which holds
// MaxAttributeBytes + 1. Returns the byte count, or -1 with errno set. A
// file from a listing is known to have been a regular file; one that was
// not listed is checked. Whatever is there now, the open cannot block and a
// read of a FIFO or socket gives nothing; one read takes a whole attribute.
long ReadAt(const Folder& folder, const char* name, char* buffer, bool listed) {
  platform::UniqueFd file(
      openat(folder.Fd(), name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!file) return -1;
  struct stat status;
  if (!listed && (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
    file.reset();
    errno = EINVAL;
    return -1;
  }
  const long count = static_cast<long>(read(file.get(), buffer, MaxAttributeBytes + 1));
  // Closed here, and errno kept as the read left it.
  const int error = errno;
  file.reset();
  errno = error;
  return count;
}

// What tells one folder from another, and whether it changed: its device
// and inode, and its times.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;  // 0: the folder is removed
  timespec modified{};
  timespec changed{};
};

Stamp StampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_nlink, status.st_mtim, status.st_ctim};
}

bool SameFolder(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameTimes(const Stamp& a, const Stamp& b) {
  return SameFolder(a, b) && SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

// How the entry `name` of the folder is, following links.
enum class EntryState { Folder, NotFolder, Dangling, Gone, Unreadable };

EntryState StatEntry(const Folder& folder, const char* name, Stamp& stamp) {
  struct stat status;
  if (fstatat(folder.Fd(), name, &status, 0) == 0) {
    stamp = StampOf(status);
    return S_ISDIR(status.st_mode) ? EntryState::Folder : EntryState::NotFolder;
  }
  if (errno != ENOENT) return EntryState::Unreadable;
  return fstatat(folder.Fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? EntryState::Dangling
                                                                       : EntryState::Gone;
}

bool StampFolder(const Folder& folder, Stamp& stamp) {
  struct stat status;
  if (fstat(folder.Fd(), &status) != 0) return false;
  stamp = StampOf(status);
  return true;
}

// A listing taken within this long of the folder's last change may have
// missed one made in the same tick of the file system's clock, so it is
// taken again next round until the folder has been still this long.
constexpr long SettleSeconds = 2;

bool Settled(const Stamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto latest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return now.tv_sec - latest >= SettleSeconds;
}

// The chip's identity: where its `device` link leads, without /sys/devices/.
std::string DeviceIdentity(const fs::path& chipPath, const Folder& chip) {
  struct stat status;
  if (fstatat(chip.Fd(), "device", &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) return {};
  char resolved[PATH_MAX];
  if (realpath((chipPath / "device").c_str(), resolved) == nullptr) return {};
  std::string_view identity = resolved;
  if (identity.starts_with("/sys/devices/")) identity.remove_prefix(13);
  return std::string(identity);
}

#else  // _WIN32

// Through drive Z: a link is not shown as one, so where the `device` link
// leads cannot be read; but opening the device folder follows the link, and
// the folder's volume and file index (the inode, as Wine gives it) tell one
// device from another for as long as it lives. Empty without a device folder.
std::string DeviceIdentity(const fs::path& chipPath) {
  const platform::UniqueFileHandle device(CreateFileW(
      (chipPath / "device").wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!device || !GetFileInformationByHandle(device.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {};
  }
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (index == 0) return {};  // a file system that keeps no file ids
  return "id:" + std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

class Folder {
 public:
  bool Open(const Folder& at, const char* name) { return Open((at.path_ / name).string().c_str()); }
  bool Open(const char* path) {
    std::error_code error;
    path_ = path;
    open_ = fs::is_directory(path_, error);
    return open_;
  }
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  bool open_ = false;
};

bool ListFolder(const Folder& folder, std::vector<Entry>& entries, std::error_code& error) {
  entries.clear();
  for (fs::directory_iterator it(folder.Path(), error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    entries.push_back({it->path().filename().string(), it->is_regular_file(kindError)});
  }
  return !error;
}

bool ListFolder(const Folder& folder, std::vector<Entry>& entries) {
  std::error_code error;
  return ListFolder(folder, entries, error);
}

long ReadAt(const Folder& folder, const char* name, char* buffer, bool /*listed*/) {
  std::FILE* const file = std::fopen((folder.Path() / name).string().c_str(), "rb");
  if (file == nullptr) return -1;
  const std::size_t count = std::fread(buffer, 1, MaxAttributeBytes + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? -1 : static_cast<long>(count);
}

#endif

// ---- Reading attributes.

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

// The file's text without its line end, in `buffer`; nothing when it cannot
// be read or is longer than an attribute.
std::optional<std::string_view> ReadText(const Folder& folder, const char* name, char* buffer, bool listed) {
  const long count = ReadAt(folder, name, buffer, listed);
  if (count < 0 || static_cast<std::size_t>(count) > MaxAttributeBytes) return std::nullopt;
  return TrimLine(std::string_view(buffer, static_cast<std::size_t>(count)));
}

std::optional<std::int64_t> ReadInteger(const Folder& folder, const char* name, bool listed) {
  char buffer[MaxAttributeBytes + 1];
  const auto value = ReadText(folder, name, buffer, listed);
  if (!value) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return number;
}

// The number N of a name PREFIX + N (digits only), or nothing.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.front() < '0' || name.front() > '9') return std::nullopt;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

// `prefix` + `suffix` in `into` (MaxNameBytes), as a C string.
const char* Joined(char* into, std::string_view prefix, std::string_view suffix) {
  const std::size_t size = std::min(prefix.size(), MaxNameBytes - 1);
  std::memcpy(into, prefix.data(), size);
  const std::size_t more = std::min(suffix.size(), MaxNameBytes - 1 - size);
  std::memcpy(into + size, suffix.data(), more);
  into[size + more] = '\0';
  return into;
}

struct ChannelType {
  const char* prefix;
  Quantity quantity;
  double divisor;              // from the file's unit to the block's (an other reading's: to `unit`)
  const char* what = nullptr;  // an other reading's class; none for the block's kinds
  const char* unit = nullptr;  // an other reading's unit
  bool averages = false;       // PREFIX N_average stands in for a PREFIX N_input the chip lacks
};

constexpr ChannelType ChannelTypes[] = {
    {"temp", Quantity::Temperature, 1000.0},
    {"in", Quantity::Voltage, 1000.0},
    {"fan", Quantity::Fan, 1.0},
    // Kinds the block has no letter for, kept as other readings: powers in
    // microwatts (meters such as acpi_power_meter keep only an average),
    // currents in milliamperes.
    {"power", Quantity::Power, 1e6, "power", "W", true},
    {"curr", Quantity::Current, 1000.0, "current", "A"},
};

// One channel of a chip as its folder's listing showed it: the files read
// for it each round are those the listing had, so that no open is spent on
// a label or extreme the chip does not keep.
struct Channel {
  const ChannelType* type = nullptr;
  unsigned number = 0;
  std::string base;              // "temp1"
  const char* input = "_input";  // the file of its value, after `base`
  bool label = false;
  bool lowest = false;
  bool highest = false;
};

// Where a chip's `name` is read from: its folder, its device folder as
// listed (older kernels), its device folder through the link, or nowhere.
enum class NamePlace { None, Chip, Device, DeviceLink };

struct Chip {
  unsigned number = 0;
  std::string entry;      // "hwmon3"
  Folder folder;          // the chip's folder
  Folder device;          // its device folder, when the attributes are there (older kernels)
  bool inDevice = false;  // the attributes are in `device`
  // What tells the chip from every other whatever else is there, for its
  // readings' keys: natively where its `device` link leads; under Windows the
  // device folder's file id; empty when it has no device (a virtual chip),
  // and then its folder's name stands in for it.
  std::string identity;
  bool byPath = false;  // `identity` is a device path, whose order means something
  std::vector<Channel> channels;
  NamePlace namePlace = NamePlace::None;
  bool relist = true;  // list the folder again this round
#ifndef _WIN32
  std::uint64_t entryInode = 0;  // the root's entry for the chip, as listed
  Stamp stamp;                   // the chip's folder when last listed
  Stamp deviceStamp;             // its device folder then, when inDevice
#endif
  // This round's.
  std::string name;     // the chip's own name
  std::string shown;    // the device the readings give: the name, made distinct
  std::string keyBase;  // the readings' key before the channel
};

const Folder& Attributes(const Chip& chip) {
  return chip.inDevice ? chip.device : chip.folder;
}

// A file that holds a channel's value: an input, or an average that may
// stand in for one.
bool IsValueFile(std::string_view name) {
  if (name.ends_with("_input")) return true;
  return name.ends_with("_average") &&
         std::any_of(std::begin(ChannelTypes), std::end(ChannelTypes),
                     [&](const ChannelType& type) { return type.averages && name.starts_with(type.prefix); });
}

bool HasInputs(const std::vector<Entry>& files) {
  return std::any_of(files.begin(), files.end(),
                     [](const Entry& entry) { return entry.file && IsValueFile(entry.name); });
}

// Takes the chip's listing: which channels it has and which of their files.
void ListChip(Chip& chip, std::vector<Entry>& files) {
  chip.channels.clear();
  chip.namePlace = NamePlace::None;
  chip.inDevice = false;
  chip.device.Close();
  if (!ListFolder(chip.folder, files)) files.clear();
  auto hasName = [](const std::vector<Entry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& entry) { return entry.file && entry.name == "name"; });
  };
  const bool nameInChip = hasName(files);
  const bool hasDevice =
      std::any_of(files.begin(), files.end(), [](const Entry& entry) { return entry.name == "device"; });
  // Older kernels keep the attributes in the chip's device folder.
  if (!HasInputs(files) && hasDevice) {
    std::vector<Entry> deviceFiles;
#ifndef _WIN32
    const bool stamped =
        chip.device.Open(chip.folder.Fd(), "device") && StampFolder(chip.device, chip.deviceStamp);
#else
    const bool stamped = chip.device.Open(chip.folder, "device");
#endif
    if (stamped && ListFolder(chip.device, deviceFiles) && HasInputs(deviceFiles)) {
      chip.inDevice = true;
      files = std::move(deviceFiles);
    } else {
      chip.device.Close();
    }
  }
  if (nameInChip) {
    chip.namePlace = NamePlace::Chip;
  } else if (chip.inDevice && hasName(files)) {
    chip.namePlace = NamePlace::Device;
  } else if (hasDevice) {
    chip.namePlace = NamePlace::DeviceLink;
  }

  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  auto listed = [&](const std::string& name) {
    const auto it =
        std::lower_bound(files.begin(), files.end(), name,
                         [](const Entry& entry, const std::string& key) { return entry.name < key; });
    return it != files.end() && it->name == name && it->file;
  };
  for (const ChannelType& type : ChannelTypes) {
    const std::size_t first = chip.channels.size();
    for (const Entry& entry : files) {
      std::string_view name = entry.name;
      if (!entry.file) continue;
      const bool average = type.averages && name.ends_with("_average");
      if (average) {
        name.remove_suffix(8);
      } else if (name.ends_with("_input")) {
        name.remove_suffix(6);
      } else {
        continue;
      }
      const auto number = NumberAfter(name, type.prefix);
      if (!number) continue;
      Channel channel;
      channel.type = &type;
      channel.number = *number;
      channel.base = std::string(name);
      // An average only where the chip has no input.
      if (average) {
        if (listed(channel.base + "_input")) continue;
        channel.input = "_average";
      }
      channel.label = listed(channel.base + "_label");
      // An other reading keeps no lowest or highest.
      channel.lowest = type.what == nullptr && listed(channel.base + "_lowest");
      channel.highest = type.what == nullptr && listed(channel.base + "_highest");
      chip.channels.push_back(std::move(channel));
    }
    std::sort(chip.channels.begin() + static_cast<std::ptrdiff_t>(first), chip.channels.end(),
              [](const Channel& a, const Channel& b) { return a.number < b.number; });
  }
}

// The chip's name this round: its `name`, else its device's, else the
// folder's.
void ReadChipName(Chip& chip) {
  char buffer[MaxAttributeBytes + 1];
  std::optional<std::string_view> name;
  if (chip.namePlace == NamePlace::Chip) {
    name = ReadText(chip.folder, "name", buffer, true);
  } else if (chip.namePlace == NamePlace::Device) {
    name = ReadText(chip.device, "name", buffer, true);
  } else if (chip.namePlace == NamePlace::DeviceLink) {
    name = ReadText(chip.folder, "device/name", buffer, false);
  }
  if (name && !name->empty()) {
    chip.name.assign(name->data(), name->size());
  } else {
    chip.name = chip.entry;
  }
}

// The number a chip is shown with among the chips of its name (1: the name
// alone, N: NAME#N). A chip gets it the first time it is seen and keeps it
// while the source runs, and no other chip gets it after it, so that NAME#2
// goes on naming the same chip whichever others of its name go or come.
struct ChipNumber {
  std::string keyBase;  // the chip's, as its readings' keys begin
  std::string name;
  unsigned number = 0;
  bool present = false;  // among this round's chips
};

// Chips remembered at most; past it, those that are gone are forgotten (a
// tree that keeps making new chips cannot grow the list without end).
constexpr std::size_t MaxChipNumbers = 256;

// Gives every chip its key and its device. The key is the chip's name and
// identity: where its device link leads (natively), its device folder's file
// id (under Windows), or, for a chip with no device, its folder's name
// (hwmonN), which hwmon keeps while the chip lives. None depends on which
// other chips are there, so a reading keeps its key, and with it its slot
// and its extremes, when another chip goes or comes. Chips seen for the
// first time are numbered among those of their name after every number
// given so far, in the order of their device paths, then (no path to order
// by) of their hwmon numbers: on a first round, the first of a name is shown
// under the plain name, the others as NAME#2, NAME#3, ...
void NameChips(std::vector<Chip>& chips, std::vector<ChipNumber>& numbers) {
  for (ChipNumber& known : numbers) known.present = false;
  std::vector<Chip*> fresh;
  for (Chip& chip : chips) {
    chip.keyBase = chip.name;
    chip.keyBase += chip.identity.empty() ? "#" + chip.entry : "@" + chip.identity;
    chip.keyBase += '/';
    const auto known = std::find_if(numbers.begin(), numbers.end(),
                                    [&](const ChipNumber& number) { return number.keyBase == chip.keyBase; });
    if (known == numbers.end()) {
      fresh.push_back(&chip);
    } else {
      known->present = true;
    }
  }
  if (!fresh.empty() && numbers.size() + fresh.size() > MaxChipNumbers) {
    std::erase_if(numbers, [](const ChipNumber& number) { return !number.present; });
  }
  std::sort(fresh.begin(), fresh.end(), [](const Chip* a, const Chip* b) {
    if (a->byPath != b->byPath) return a->byPath;
    if (a->byPath && a->identity != b->identity) return a->identity < b->identity;
    return a->number < b->number;
  });
  for (const Chip* chip : fresh) {
    unsigned last = 0;
    for (const ChipNumber& number : numbers) {
      if (number.name == chip->name) last = std::max(last, number.number);
    }
    numbers.push_back({chip->keyBase, chip->name, last + 1, true});
  }
  for (Chip& chip : chips) {
    const auto known = std::find_if(numbers.begin(), numbers.end(),
                                    [&](const ChipNumber& number) { return number.keyBase == chip.keyBase; });
    chip.shown = chip.name;
    if (known->number > 1) chip.shown += "#" + std::to_string(known->number);
  }
}

// A reading's label, device and key: its `_label`, else the channel's name;
// the chip's device; the chip's key base and the channel's name.
void NameReading(const Chip& chip, const Channel& channel, std::string& label, std::string& device,
                 std::string& key) {
  if (channel.label) {
    char name[MaxNameBytes];
    char buffer[MaxAttributeBytes + 1];
    if (const auto text = ReadText(Attributes(chip), Joined(name, channel.base, "_label"), buffer, true))
      label.assign(text->data(), text->size());
  }
  if (label.empty()) label = channel.base;
  device = chip.shown;
  key.reserve(chip.keyBase.size() + channel.base.size());
  key = chip.keyBase;
  key += channel.base;
}

void ReadChannels(Chip& chip, std::vector<SourceReading>& readings) {
  const Folder& folder = Attributes(chip);
  char name[MaxNameBytes];
  for (const Channel& channel : chip.channels) {
    errno = 0;
    const auto input = ReadInteger(folder, Joined(name, channel.base, channel.input), true);
    if (!input) {
      // A file the listing had is gone: the listing is out of date.
      if (errno == ENOENT) chip.relist = true;
      continue;
    }
    const double divisor = channel.type->divisor;
    SourceReading& reading = readings.emplace_back();
    reading.quantity = channel.type->quantity;
    if (channel.type->what != nullptr) {
      reading.what = channel.type->what;
      reading.unit = channel.type->unit;
      NameReading(chip, channel, reading.label, reading.device, reading.key);
      reading.current = static_cast<double>(*input) / divisor;
      continue;
    }
    NameReading(chip, channel, reading.label, reading.device, reading.key);
    reading.current = static_cast<double>(*input) / divisor;
    if (channel.lowest) {
      if (const auto lowest = ReadInteger(folder, Joined(name, channel.base, "_lowest"), true))
        reading.low = static_cast<double>(*lowest) / divisor;
    }
    if (channel.highest) {
      if (const auto highest = ReadInteger(folder, Joined(name, channel.base, "_highest"), true))
        reading.high = static_cast<double>(*highest) / divisor;
    }
  }
}

// Says why one listed hwmonN is passed over; the first few go into `why`.
void Complain(std::vector<std::string>& complaints, const fs::path& root, const std::string& entry,
              const std::string& what) {
  complaints.push_back((root / entry).string() + " " + what);
}

std::string JoinComplaints(const std::vector<std::string>& complaints) {
  constexpr std::size_t Shown = 3;
  std::string text;
  for (std::size_t i = 0; i < complaints.size() && i < Shown; ++i) {
    if (i != 0) text += "; ";
    text += complaints[i];
  }
  if (complaints.size() > Shown) text += "; and " + std::to_string(complaints.size() - Shown) + " more";
  return text;
}

// An entry PREFIX + N of a root, with the inode its listing gave.
struct Numbered {
  unsigned number = 0;
  std::string name;
  std::uint64_t inode = 0;
  bool operator<(const Numbered& other) const { return number < other.number; }
};

}  // namespace

struct HwmonCache {
  fs::path hwmonRoot;
  fs::path cpuRoot;
  Folder hwmon;
  Folder cpu;
#ifndef _WIN32
  Stamp hwmonStamp;
  Stamp cpuStamp;
#endif
  std::vector<Chip> chips;          // by hwmon number
  std::vector<ChipNumber> numbers;  // every chip seen, with the number it is shown with
  // Kept only for their room.
  std::vector<Chip> nextChips;
  std::vector<Entry> entries;
  std::vector<Numbered> numbered;
  std::size_t readings = 0;  // last round's count, for the room the next takes
};

HwmonState::HwmonState() = default;
HwmonState::~HwmonState() = default;
HwmonState::HwmonState(HwmonState&&) noexcept = default;
HwmonState& HwmonState::operator=(HwmonState&&) noexcept = default;

namespace {

// Holds `folder` open on `path`, opening it anew when the path now names
// another folder (one removed and made again). False with `why` when it
// cannot be read.
#ifndef _WIN32
bool KeepRoot(Folder& folder, Stamp& stamp, const fs::path& path, std::string& why) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    why = "cannot read " + path.string() + ": " + ErrorText(errno);
    folder.Close();
    return false;
  }
  if (folder.IsOpen() && SameFolder(stamp, StampOf(status))) return true;
  if (!folder.Open(AT_FDCWD, path.c_str()) || !StampFolder(folder, stamp)) {
    why = "cannot read " + path.string() + ": " + ErrorText(errno);
    folder.Close();
    return false;
  }
  return true;
}
#else
bool KeepRoot(Folder& folder, const fs::path& path, std::string& why) {
  std::error_code error;
  fs::directory_iterator probe(path, error);
  if (error) {
    why = "cannot read " + path.string() + ": " + error.message();
    folder.Close();
    return false;
  }
  folder.Open(path.string().c_str());
  return true;
}
#endif

// The entries of the folder named PREFIX + N, sorted by N.
bool NumberedEntries(const Folder& folder, std::string_view prefix, HwmonCache& cache) {
  auto& numbered = cache.numbered;
  numbered.clear();
#ifndef _WIN32
  const bool ok = VisitFolder(folder, [&](const char* name, unsigned char, std::uint64_t inode) {
    if (const auto number = NumberAfter(name, prefix)) numbered.push_back({*number, name, inode});
  });
#else
  const bool ok = ListFolder(folder, cache.entries);
  for (const Entry& entry : cache.entries) {
    if (const auto number = NumberAfter(entry.name, prefix)) numbered.push_back({*number, entry.name, 0});
  }
#endif
  std::sort(numbered.begin(), numbered.end());
  return ok;
}

// The chips of this round, kept from the last where the folder is the same.
void FindChips(HwmonCache& cache, std::vector<std::string>& complaints) {
  std::vector<Chip>& next = cache.nextChips;
  next.clear();
  auto old = cache.chips.begin();
  for (const auto& [number, entry, inode] : cache.numbered) {
    while (old != cache.chips.end() && old->number < number) ++old;
    Chip* kept = old != cache.chips.end() && old->number == number ? &*old : nullptr;
#ifndef _WIN32
    Stamp stamp;
    // The same chip while the root's entry is the same (its inode in the
    // listing) and the folder held open is still there. sysfs makes a new
    // chip's folder and link anew, with new inodes, and makes a chip's
    // attributes with it: they stay while it lives. sysfs keeps a folder's
    // times only once someone set them, but other file systems (fixture
    // trees) change them when a file comes, goes or is renamed over, so a
    // change of times lists the folder again.
    if (kept != nullptr && kept->entryInode == inode && StampFolder(kept->folder, stamp) && stamp.links > 0) {
      Chip& chip = next.emplace_back(std::move(*kept));
      Stamp deviceNow;
      const bool deviceSame =
          !chip.inDevice || (StampFolder(chip.device, deviceNow) && SameTimes(deviceNow, chip.deviceStamp));
      if (!SameTimes(stamp, chip.stamp) || !deviceSame) chip.relist = true;
      chip.stamp = stamp;
      if (chip.inDevice) chip.deviceStamp = deviceNow;
      continue;
    }
    switch (StatEntry(cache.hwmon, entry.c_str(), stamp)) {
      case EntryState::Folder:
        break;
      case EntryState::NotFolder:
        Complain(complaints, cache.hwmonRoot, entry, "is not a folder");
        continue;
      case EntryState::Dangling:
        Complain(complaints, cache.hwmonRoot, entry, "is a link to nowhere");
        continue;
      case EntryState::Gone:
        continue;
      case EntryState::Unreadable:
        Complain(complaints, cache.hwmonRoot, entry, std::string("cannot be read: ") + ErrorText(errno));
        continue;
    }
    Chip& chip = next.emplace_back();
    chip.number = number;
    chip.entry = entry;
    chip.entryInode = inode;
    if (!chip.folder.Open(cache.hwmon.Fd(), entry.c_str()) || !StampFolder(chip.folder, chip.stamp)) {
      Complain(complaints, cache.hwmonRoot, entry, std::string("cannot be read: ") + ErrorText(errno));
      next.pop_back();
      continue;
    }
    chip.identity = DeviceIdentity(cache.hwmonRoot / entry, chip.folder);
    chip.byPath = !chip.identity.empty();
#else
    (void)kept;
    (void)inode;
    std::error_code error;
    const fs::file_status status = fs::status(cache.hwmonRoot / entry, error);
    if (status.type() == fs::file_type::not_found) {
      Complain(complaints, cache.hwmonRoot, entry, "is a link to nowhere");
      continue;
    }
    if (status.type() != fs::file_type::directory) {
      Complain(complaints, cache.hwmonRoot, entry, "is not a folder");
      continue;
    }
    Chip& chip = next.emplace_back();
    chip.number = number;
    chip.entry = entry;
    chip.folder.Open(cache.hwmon, entry.c_str());
    chip.identity = DeviceIdentity(cache.hwmonRoot / entry);
#endif
    chip.relist = true;
  }
  std::swap(cache.chips, next);
  next.clear();
}

bool ReadChips(HwmonCache& cache, SourceRound& round, std::string& why) {
#ifndef _WIN32
  if (!KeepRoot(cache.hwmon, cache.hwmonStamp, cache.hwmonRoot, why)) {
#else
  if (!KeepRoot(cache.hwmon, cache.hwmonRoot, why)) {
#endif
    cache.chips.clear();
    return false;
  }
  if (!NumberedEntries(cache.hwmon, "hwmon", cache)) {
    why = "cannot read " + cache.hwmonRoot.string() + ": " + ErrorText(errno);
    cache.chips.clear();
    return false;
  }
  if (cache.numbered.empty()) {
    why = "no hwmon chips in " + cache.hwmonRoot.string();
    cache.chips.clear();
    return false;
  }
  std::vector<std::string> complaints;
  FindChips(cache, complaints);
  for (Chip& chip : cache.chips) {
    if (chip.relist) {
      ListChip(chip, cache.entries);
      // A listing of a folder that just changed, or of a chip with no inputs
      // yet (a driver of the older layout adds its files after the chip), is
      // taken again next round.
#ifndef _WIN32
      chip.relist =
          chip.channels.empty() || !Settled(chip.stamp) || (chip.inDevice && !Settled(chip.deviceStamp));
#endif
    }
    ReadChipName(chip);
  }
  NameChips(cache.chips, cache.numbers);
  for (Chip& chip : cache.chips) ReadChannels(chip, round.readings);
  if (!round.readings.empty()) return true;

  if (!complaints.empty()) {
    why = JoinComplaints(complaints);
  } else if (cache.chips.size() == 1) {
    why = "no readable inputs in " + (cache.hwmonRoot / cache.chips.front().entry).string();
  } else {
    why = "no readable inputs in the " + std::to_string(cache.chips.size()) + " chips in " +
          cache.hwmonRoot.string();
  }
  return false;
}

bool ReadClocks(HwmonCache& cache, std::vector<SourceReading>& readings, std::string& why) {
  bool any = false;
#ifndef _WIN32
  std::string ignored;
  const bool open = KeepRoot(cache.cpu, cache.cpuStamp, cache.cpuRoot, ignored);
#else
  std::string ignored;
  const bool open = KeepRoot(cache.cpu, cache.cpuRoot, ignored);
#endif
  if (open && NumberedEntries(cache.cpu, "cpu", cache)) {
    char name[MaxNameBytes];
    for (const auto& [number, entry, inode] : cache.numbered) {
      const auto khz = ReadInteger(cache.cpu, Joined(name, entry, "/cpufreq/scaling_cur_freq"), false);
      if (!khz) continue;
      any = true;
      SourceReading& reading = readings.emplace_back();
      reading.quantity = Quantity::Clock;
      reading.label = entry;
      reading.device = "cpufreq";
      reading.key = entry;
      reading.current = static_cast<double>(*khz) / 1000.0;
    }
  }
  if (!any) why = "no cpufreq clocks in " + cache.cpuRoot.string();
  return any;
}

}  // namespace

void ReadHwmon(const fs::path& hwmonRoot, const fs::path& cpuRoot, HwmonState& state, SourceRound& round) {
  if (!state.cache || state.cache->hwmonRoot != hwmonRoot || state.cache->cpuRoot != cpuRoot) {
    state.cache = std::make_unique<HwmonCache>();
    state.cache->hwmonRoot = hwmonRoot;
    state.cache->cpuRoot = cpuRoot;
  }
  HwmonCache& cache = *state.cache;
  round.readings.clear();
  round.why.clear();
  round.readings.reserve(cache.readings);
  std::string hwmonWhy;
  std::string cpuWhy;
  const bool chips = !hwmonRoot.empty() && ReadChips(cache, round, hwmonWhy);
  const bool clocks = !cpuRoot.empty() && ReadClocks(cache, round.readings, cpuWhy);
  round.present = chips || clocks;
  if (!round.present) {
    round.absence = Absence::NotThere;
    round.readings.clear();
    round.why = hwmonWhy;
    if (!cpuWhy.empty()) round.why += (round.why.empty() ? "" : "; ") + cpuWhy;
    if (round.why.empty()) round.why = "no hwmon or cpufreq folder given";
  }
  cache.readings = round.readings.size();
}

SourceRound ReadHwmon(const fs::path& hwmonRoot, const fs::path& cpuRoot, HwmonState& state) {
  SourceRound round;
  ReadHwmon(hwmonRoot, cpuRoot, state, round);
  return round;
}

SourceRound ReadHwmon(const fs::path& hwmonRoot, const fs::path& cpuRoot) {
  HwmonState state;
  return ReadHwmon(hwmonRoot, cpuRoot, state);
}

}  // namespace mbmbridge
