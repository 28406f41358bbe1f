// The NVML stand-in (tests/support/nvmlstandin.cpp) in a folder of a test's
// own: a copy of the library under the name the system's has, its script
// beside it (written whole, by a rename, so that a reader never sees half of
// one) and its log of calls. Natively and under Wine (the library's path as
// Windows sees it).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "UChildProcess.h"

namespace bridgetest {

class NvmlStandin {
 public:
  // `older`: the stand-in without the newer call of the fan's rpm.
  explicit NvmlStandin(const std::filesystem::path& folder, bool older = false) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string built = older ? BRIDGETEST_NVML_STANDIN_OLDER : BRIDGETEST_NVML_STANDIN;
#ifdef _WIN32
    library_ = folder_ / "nvml.dll";
#else
    library_ = folder_ / "libnvidia-ml.so.1";
#endif
    std::filesystem::copy_file(tooltest::HostPath(built), library_,
                               std::filesystem::copy_options::overwrite_existing);
  }

  std::string Library() const {
    return library_.string();
  }
  const std::filesystem::path& Folder() const {
    return folder_;
  }

  // The script, in place at once for the library's next call. Windows
  // refuses the rename for the moment the library has the file open: then
  // it is tried again.
  void Script(const std::string& text) const {
    const std::filesystem::path next = folder_ / "nvml-standin.txt.new";
    tooltest::WriteFile(next.string(), text);
    for (int attempt = 0;; ++attempt) {
      std::error_code error;
      std::filesystem::rename(next, folder_ / "nvml-standin.txt", error);
      if (!error || attempt == 500) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string Log() const {
    std::ifstream file(folder_ / "nvml-standin.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  void ClearLog() const {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "nvml-standin.log", ignored);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path library_;
};

}  // namespace bridgetest
