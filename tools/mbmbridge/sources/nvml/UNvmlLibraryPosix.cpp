// The NVML library on Linux: libnvidia-ml.so.1 by the system loader's own
// search (the driver's package installs it there), or the absolute path
// given; a GPU's runtime_status read from its PCI device folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "mbmbridge/sources/nvml/UNvmlSource.h"
#include "resource/UUniqueResource.h"

namespace mbmbridge {

bool NvmlLibrary::Load(const std::string& path, std::string& why) {
  Unload();
  const char* const name = path.empty() ? "libnvidia-ml.so.1" : path.c_str();
  module_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (module_ != nullptr) return true;
  // dlerror's text is the loader's own; only its first line, bounded.
  const char* const error = dlerror();
  std::string_view text = error != nullptr ? error : "";
  text = text.substr(0, std::min<std::size_t>(text.find('\n'), 200));
  if (const std::string prefix = std::string(name) + ": "; text.starts_with(prefix))
    text.remove_prefix(prefix.size());
  if (path.empty() && (text.empty() || text.find("No such file") != std::string_view::npos)) {
    why = "no libnvidia-ml.so.1";
  } else {
    why = "cannot load " + std::string(path.empty() ? name : path) +
          (text.empty() ? std::string() : ": " + std::string(text));
  }
  return false;
}

void NvmlLibrary::Unload() noexcept {
  if (module_ != nullptr) dlclose(module_);
  module_ = nullptr;
}

void* NvmlLibrary::Symbol(const char* name) const {
  return module_ != nullptr ? dlsym(module_, name) : nullptr;
}

bool ReadStatusFile(const std::filesystem::path& path, char* into, std::size_t size, std::size_t& read) {
  const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return false;
  const ssize_t got = ::read(file.get(), into, size);
  if (got < 0) return false;
  read = static_cast<std::size_t>(got);
  return true;
}

}  // namespace mbmbridge
