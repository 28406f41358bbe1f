// Winsock's headers and the owner of its sockets.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "resource/UUniqueResource.h"

namespace mbmbridge::net {

struct SocketPolicy {
  using Value = SOCKET;
  static Value Empty() noexcept { return INVALID_SOCKET; }
  static bool Owns(Value value) noexcept { return value != INVALID_SOCKET; }
  static void Release(Value value) noexcept { closesocket(value); }
};

}  // namespace mbmbridge::net
