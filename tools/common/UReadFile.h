// Reading a text file that a user names on the command line, whole. A small
// one (ReadSmallFile) is checked to be a regular file before it is opened (so
// a directory, a device or a FIFO is neither read nor waited for) and read no
// further than a size limit. A failure holds the errno of the call that
// failed, taken before the file is closed.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include "common/UFailure.h"

namespace tools {

// Why a file was not read, besides an error of the system's.
enum class ReadFileError {
  NotRegular = 1,  // a directory, a device, a FIFO, a socket
  TooLarge,        // more than the limit
};
const std::error_category& ReadFileCategory() noexcept;
inline std::error_code make_error_code(ReadFileError error) noexcept {
  return {static_cast<int>(error), ReadFileCategory()};
}

// The whole of `path` when it is a regular file of at most `maxBytes` bytes.
// A failure's `error` is a ReadFileError, or the errno of the call that could
// not open or read the file.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// The whole of whatever `path` names that can be opened and read to its end
// (a pipe too). A failure's `error` is the errno of the open or the read.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace tools

template <>
struct std::is_error_code_enum<tools::ReadFileError> : std::true_type {};
