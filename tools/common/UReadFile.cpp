#include "common/UReadFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "resource/UUniqueResource.h"

namespace tools {
namespace {

class ReadFileErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "read file"; }
  std::string message(int code) const override {
    switch (static_cast<ReadFileError>(code)) {
      case ReadFileError::NotRegular:
        return "not a regular file";
      case ReadFileError::TooLarge:
        return "too large";
    }
    return "error " + std::to_string(code);
  }
};

Failure Refused(ReadFileError error) {
  Failure failure;
  failure.error = error;
  failure.message = failure.error.message();
  return failure;
}

Failure FromErrno() {
  const int code = errno;
  return Failure::FromErrno(code, std::strerror(code));
}

// The file's bytes up to `maxBytes`. The errno of a failed read is taken at
// once, before anything (the close among them) can change it.
Result<std::string> ReadAll(const std::string& path, std::size_t maxBytes) {
  const platform::UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return FromErrno();
  std::string text;
  char buffer[16384];
  for (;;) {
    errno = 0;
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    if (count < sizeof buffer && std::ferror(file.get()) != 0) {
      if (errno == 0) errno = EIO;
      return FromErrno();
    }
    if (count > maxBytes - text.size()) return Refused(ReadFileError::TooLarge);  // text.size() <= maxBytes
    text.append(buffer, count);
    if (count < sizeof buffer) return text;
  }
}

}  // namespace

const std::error_category& ReadFileCategory() noexcept {
  static const ReadFileErrors category;
  return category;
}

Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
  // A path whose type cannot be told (it does not exist, say) goes on to the
  // open, whose errno names the fault. Bounded whatever the file claims: it
  // may grow, or be something that never ends, after the check.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && status.type() != std::filesystem::file_type::regular &&
      status.type() != std::filesystem::file_type::not_found) {
    return Refused(ReadFileError::NotRegular);
  }
  return ReadAll(path, maxBytes);
}

Result<std::string> ReadWholeFile(const std::string& path) {
  return ReadAll(path, std::string().max_size());
}

}  // namespace tools
