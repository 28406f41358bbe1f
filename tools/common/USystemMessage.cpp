#include "common/USystemMessage.h"

#ifdef _WIN32

#include "resource/UUniqueResource.h"

namespace tools {

std::string SystemMessage(DWORD code) {
  platform::UniqueLocalMemory text;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(text.put()), 0, nullptr);
  std::string message =
      length != 0 && text ? std::string(static_cast<const char*>(text.get()), length) : std::string();
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace tools

#endif
