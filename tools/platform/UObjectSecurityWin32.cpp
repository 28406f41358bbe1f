#include <windows.h>

// sddl.h needs windows.h first.
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/UObjectSecurity.h"
#include "resource/UUniqueResource.h"

namespace tools {
namespace {

// The token's user as an SDDL string ("S-1-5-21-..."); empty when it cannot be read.
std::string UserSid() {
  platform::UniqueHandle token;
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
  token.reset(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  char* text = nullptr;
  if (!ConvertSidToStringSidA(user->User.Sid, &text)) return {};
  const platform::UniqueLocalMemory owned(text);
  return text;
}

struct OwnSecurity {
  platform::UniqueLocalMemory descriptor;
  SECURITY_ATTRIBUTES attributes{};

  OwnSecurity() {
    const std::string user = UserSid();
    if (user.empty()) return;
    // Owner the user; a protected DACL (nothing inherited) of one entry:
    // generic all for the user, which each object type maps to its own
    // rights (a mapping's read and write, an event's wait and set).
    const std::string sddl = "O:" + user + "D:P(A;;GA;;;" + user + ")";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &made,
                                                              nullptr)) {
      return;
    }
    descriptor.reset(made);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = made;
    attributes.bInheritHandle = FALSE;
  }
};

}  // namespace

SECURITY_ATTRIBUTES* OwnUserOnly() {
  static OwnSecurity security;
  return security.descriptor ? &security.attributes : nullptr;
}

bool RunsElevated() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  const platform::UniqueHandle token(opened);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

}  // namespace tools
