// The constant texts the plug-in describes itself with, and the one rule by
// which each of them is copied into a buffer of the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugin/UVersion.h"

namespace plugin {

inline constexpr std::string_view VersionText = VOQ_VERSION_TEXT;
inline constexpr std::string_view DisplayName = "V.O.Q.: MBM";

// Three lines joined by CR LF; the authorship notice and the contact address
// come from the build.
std::string_view InfoText();

// Copies `text` to the host's buffer. A null buffer or a negative size asks
// for the text's length. Otherwise copies min(size, length) bytes with no
// terminating NUL and answers that count, or 0 when the buffer cannot be
// written.
std::int32_t CopyTextOut(std::string_view text, char* buffer, std::int32_t size);

}  // namespace plugin
