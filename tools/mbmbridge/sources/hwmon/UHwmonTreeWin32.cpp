// The hwmon tree under Windows, where Wine reads it through drive Z:: a
// folder is its path, every file is opened by its path, and every chip is
// looked up and listed anew each round.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "UHwmonTree.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge::hwmon {
namespace fs = std::filesystem;

bool Folder::Open(const char* path) {
  std::error_code error;
  path_ = path;
  open_ = fs::is_directory(path_, error);
  return open_;
}

namespace {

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

}  // namespace

bool ListFolder(const Folder& folder, std::vector<Entry>& entries) {
  entries.clear();
  std::error_code error;
  for (fs::directory_iterator it(folder.Path(), error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    entries.push_back({it->path().filename().string(), it->is_regular_file(kindError)});
  }
  return !error;
}

long ReadAt(const Folder& folder, const char* name, char* buffer, bool /*listed*/) {
  std::FILE* const file = std::fopen((folder.Path() / name).string().c_str(), "rb");
  if (file == nullptr) return -1;
  const std::size_t count = std::fread(buffer, 1, MaxAttributeBytes + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? -1 : static_cast<long>(count);
}

long ReadKept(const Folder& folder, KeptFile& /*kept*/, const char* name, char* buffer) {
  return ReadAt(folder, name, buffer, true);
}

bool KeepRoot(Folder& folder, Stamp& /*stamp*/, const fs::path& path, std::error_code& error) {
  fs::directory_iterator probe(path, error);
  if (error) {
    folder.Close();
    return false;
  }
  folder.Open(path.string().c_str());
  return true;
}

bool ListNumbered(const Folder& folder, std::string_view prefix, std::vector<Numbered>& numbered,
                  std::vector<Entry>& scratch) {
  const bool ok = ListFolder(folder, scratch);
  for (const Entry& entry : scratch) {
    if (const auto number = NumberAfter(entry.name, prefix)) numbered.push_back({*number, entry.name, 0});
  }
  return ok;
}

// Nothing tells here whether a folder is the one it was: a chip is new
// every round.
bool KeepChip(Chip& /*chip*/, std::uint64_t /*inode*/) {
  return false;
}

ChipOpening OpenChip(const Folder& root, const fs::path& rootPath, Chip& chip) {
  std::error_code error;
  const fs::file_status status = fs::status(rootPath / chip.entry, error);
  if (status.type() == fs::file_type::not_found) return {PassedOver::Dangling};
  if (status.type() != fs::file_type::directory) return {PassedOver::NotFolder};
  chip.folder.Open(root, chip.entry.c_str());
  chip.identity = DeviceIdentity(rootPath / chip.entry);
  return {};
}

bool OpenDevice(Chip& chip) {
  return chip.device.Open(chip.folder, "device");
}

// A listing serves one round.
bool ListingSettled(const Chip& /*chip*/) {
  return false;
}

}  // namespace mbmbridge::hwmon
