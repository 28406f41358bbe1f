// The socket calls on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "mbmbridge/net/USocket.h"

namespace mbmbridge::net {

bool StartSockets() {
  return true;
}

UniqueSocket OpenStreamSocket(int family) {
  // Both flags are set as the socket is created, so no other thread can fork and exec between
  // creation and a later fcntl and leak the descriptor.
  return UniqueSocket(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

int LastSocketError() {
  return errno;
}

std::string SocketErrorText(int code) {
  return std::strerror(code);
}

bool IsConnectRefused(int code) {
  return code == ECONNREFUSED;
}

bool IsInProgress(int code) {
  // EINPROGRESS comes from connect, EAGAIN or EWOULDBLOCK from send and receive. EINTR counts too,
  // as an interrupted call is no broken connection.
  return code == EINPROGRESS || code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

Wait WaitSocket(SocketValue socket, bool forWrite, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = poll(&entry, 1, MillisecondsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Failed;
    if (n == 0) return Wait::Timeout;
    return Wait::Ready;  // POLLERR and POLLHUP too: the next call says what happened
  }
}

int ConnectResult(SocketValue socket) {
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR also clears it, so a second call after a failed connect can return 0; keep
  // the first result.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

long SendSome(SocketValue socket, const char* data, std::size_t size) {
  // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which ends the
  // process by default; with it the call fails with EPIPE.
  return send(socket, data, size, MSG_NOSIGNAL);
}

long ReceiveSome(SocketValue socket, char* data, std::size_t size) {
  return recv(socket, data, size, 0);
}

}  // namespace mbmbridge::net
