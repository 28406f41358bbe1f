// Standard output and error without Windows' text-mode translation.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace tools {

// Bytes go out unchanged (CR LF and NUL included), and the tools' own lines
// end with LF as on every other platform.
inline void UseBinaryStdio() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace tools
