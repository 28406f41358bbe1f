// The hwmon tree's folder under Windows: its path, looked up anew each round
// (Wine reads the tree through drive Z:, where nothing is held open), so no
// stamp is kept of it.
#pragma once

#include <filesystem>

namespace mbmbridge::hwmon {

class Folder {
 public:
  bool Open(const Folder& at, const char* name) { return Open((at.path_ / name).string().c_str()); }
  bool Open(const char* path);
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool open_ = false;
};

// Nothing: every round looks at the folders anew.
struct Stamp {};

// Nothing is kept open here: every read opens its file anew.
struct KeptFile {
  void Close() {}
};

}  // namespace mbmbridge::hwmon
