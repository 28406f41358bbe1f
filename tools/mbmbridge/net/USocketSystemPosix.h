// The POSIX socket headers and the owner of a socket: a descriptor's.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "resource/UUniqueResource.h"

namespace mbmbridge::net {

using SocketPolicy = platform::FdPolicy;

}  // namespace mbmbridge::net
