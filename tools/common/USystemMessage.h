// The text of a Windows error code, for the tools' messages.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace tools {

// The system's text for `code` without its closing period and line end, or
// "error N" when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace tools
#endif
