// The hwmon tree as the round sees it: the folders, their listings and the
// attribute files in them, and what is kept of a chip from round to round.
// The round itself (UHwmonSource.cpp) is the same on every OS; the folders
// and files are each OS's own (UHwmonTreePosix.cpp, UHwmonTreeWin32.cpp,
// with the types of UHwmonTreeSystemPosix.h or UHwmonTreeSystemWin32.h, as
// the build chooses). Natively a folder is held open and files are opened
// relative to it; under Windows (Wine reads the tree through drive Z:) a
// folder is its path and everything is looked up anew each round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Folder (a folder of the tree) and Stamp (what tells, next round, whether
// it is the one it was and whether it changed), this OS's.
#include "UHwmonTreeSystem.h"

namespace mbmbridge::hwmon {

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

// An entry PREFIX + N of a root, with the inode its listing gave (0 where
// the listing gives none).
struct Numbered {
  unsigned number = 0;
  std::string name;
  std::uint64_t inode = 0;
  bool operator<(const Numbered& other) const { return number < other.number; }
};

struct ChannelType;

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
  // Its files, held while the listing stands (natively).
  KeptFile inputFile;
  KeptFile labelFile;
  KeptFile lowestFile;
  KeptFile highestFile;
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
  KeptFile nameFile;             // its `name`, in the chip's or the device folder
  bool relist = true;            // list the folder again this round
  std::uint64_t entryInode = 0;  // the root's entry for the chip, as listed
  Stamp stamp;                   // the chip's folder when last looked at
  Stamp deviceStamp;             // its device folder then, when inDevice
  // This round's.
  std::string name;     // the chip's own name
  std::string shown;    // the device the readings give: the name, made distinct
  std::string keyBase;  // the readings' key before the channel
};

// Why a root's entry is not one of this round's chips.
enum class PassedOver { No, Gone, NotFolder, Dangling, Unreadable };

struct ChipOpening {
  PassedOver passed = PassedOver::No;
  int error = 0;  // Unreadable: the errno
};

// The number N of a name PREFIX + N (digits only), or nothing.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix);

// ---- Each OS's side.

// The folder's entries, in the order the folder gives them.
bool ListFolder(const Folder& folder, std::vector<Entry>& entries);

// Reads the file `name` (relative to the folder) into `buffer`, which holds
// MaxAttributeBytes + 1. Returns the byte count, or -1 with errno set. A
// file from a listing is known to have been a regular file; one that was
// not listed is checked. No file can hold the round up.
long ReadAt(const Folder& folder, const char* name, char* buffer, bool listed);

// ReadAt through `kept`: natively the file held open and read again from
// its start, opened (and held, within the bound) when it is not, and opened
// anew once when its device has gone (ENODEV); elsewhere ReadAt. A listed
// file that is not a regular one is never held.
long ReadKept(const Folder& folder, KeptFile& kept, const char* name, char* buffer);

// Holds `folder` open on `path`, opening it anew when the path now names
// another folder (one removed and made again). False with `error` when it
// cannot be read.
bool KeepRoot(Folder& folder, Stamp& stamp, const std::filesystem::path& path, std::error_code& error);

// The folder's entries named PREFIX + N, in the folder's order, into
// `numbered`; `scratch` is room the listing may use.
bool ListNumbered(const Folder& folder, std::string_view prefix, std::vector<Numbered>& numbered,
                  std::vector<Entry>& scratch);

// A chip of the last round whose root entry now has `inode`: true when it is
// the same chip, with chip.relist set when its folders may have changed.
bool KeepChip(Chip& chip, std::uint64_t inode);

// Opens the chip of the root's entry chip.entry: its folder, its identity
// and its stamp.
ChipOpening OpenChip(const Folder& root, const std::filesystem::path& rootPath, Chip& chip);

// Opens the chip's device folder into chip.device, with its stamp.
bool OpenDevice(Chip& chip);

// Whether a listing of the chip just taken may be kept for the rounds after
// this one: its folders have been still long enough that no change of the
// same tick of the file system's clock was missed.
bool ListingSettled(const Chip& chip);

}  // namespace mbmbridge::hwmon
