#include "plugin/UPluginTexts.h"

#include <algorithm>

#include "platform/UPlatform.h"

#ifndef VOQ_AUTHOR_NOTICE
#define VOQ_AUTHOR_NOTICE "(c) the plug-in's authors"
#endif
#ifndef VOQ_CONTACT_ADDRESS
#define VOQ_CONTACT_ADDRESS "plugin@example.org"
#endif

namespace plugin {

namespace {
constexpr char kInfo[] = "V.O.Q.: MBM ver. " VOQ_VERSION_TEXT " " VOQ_AUTHOR_NOTICE
                         "\r\n"
                         "Build date: " VOQ_BUILD_NUMBER_TEXT
                         "\r\n"
                         "if you have any questions/suggestions, mail to " VOQ_CONTACT_ADDRESS;
}  // namespace

std::string_view InfoText() {
  return {kInfo, sizeof(kInfo) - 1};
}

std::int32_t CopyTextOut(std::string_view text, char* buffer, std::int32_t size) {
  const auto length = static_cast<std::int32_t>(text.size());
  if (buffer == nullptr || size < 0) return length;
  const std::int32_t count = std::min(size, length);
  if (count <= 0) return 0;
  if (!platform::GuardedCopy(buffer, text.data(), static_cast<std::size_t>(count))) return 0;
  return count;
}

}  // namespace plugin
