/*
 * Holds two implementations of the same socket functions, and _WIN32 picks the Winsock or the
 * POSIX one. The connect call is left to the caller, who then waits for writability with
 * WaitSocket and reads the outcome with ConnectResult. Sends and receives follow, with another
 * wait whenever IsInProgress accepts the last error. Each wait works out its timeout from an
 * absolute deadline, so several steps can share one budget. On Windows, StartSockets has to
 * succeed before a socket is opened.
 */
#include "mbmbridge/net/USocket.h"

#ifdef _WIN32
#include "common/USystemMessage.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <climits>

namespace mbmbridge::net {
namespace {

// Whole milliseconds until the deadline, rounded up, 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding down would turn a last 0.2 ms into 0, and a caller waiting in a loop would spin until
  // the deadline; rounded up it is 1.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace

#ifdef _WIN32

bool StartSockets() {
  // The initializer runs once even if threads race here, and its result is kept: after a failed
  // start, later calls return false without trying again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

UniqueSocket OpenStreamSocket(int family) {
  UniqueSocket socket(WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) return socket;
  u_long nonBlocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) return UniqueSocket();
  return socket;
}

int LastSocketError() {
  return WSAGetLastError();
}

std::string SocketErrorText(int code) {
  return tools::SystemMessage(static_cast<DWORD>(code));
}

bool IsConnectRefused(int code) {
  return code == WSAECONNREFUSED;
}

bool IsInProgress(int code) {
  return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}

// select, not WSAPoll: WSAPoll does not report a connect that fails (before
// Windows 10 2004), which would turn a refused connection into a timeout.
Wait WaitSocket(SocketValue socket, bool forWrite, Clock::time_point deadline) {
  const int ms = MillisecondsLeft(deadline);
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  // Winsock reports a failed connect in the except set, not the write set, so without it a refusal
  // would look like a timeout. It ignores the first argument.
  const int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &timeout);
  if (n < 0) return Wait::Failed;
  if (n == 0) return Wait::Timeout;
  return Wait::Ready;  // a failure shows in the next call (ConnectResult, recv)
}

int ConnectResult(SocketValue socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return WSAGetLastError();
  }
  return error;
}

long SendSome(SocketValue socket, const char* data, std::size_t size) {
  // Winsock takes the length as an int, so a larger size is cut to INT_MAX; the caller has to go
  // on from the count returned.
  return send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

long ReceiveSome(SocketValue socket, char* data, std::size_t size) {
  return recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

#else

bool StartSockets() {
  return true;
}

UniqueSocket OpenStreamSocket(int family) {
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
  return code == EINPROGRESS || code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

Wait WaitSocket(SocketValue socket, bool forWrite, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = poll(&entry, 1, MillisecondsLeft(deadline));
    // The retry works out the time left afresh, so repeated signals cannot stretch the wait past
    // the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Failed;
    if (n == 0) return Wait::Timeout;
    return Wait::Ready;  // POLLERR and POLLHUP too: the next call says what happened
  }
}

int ConnectResult(SocketValue socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

long SendSome(SocketValue socket, const char* data, std::size_t size) {
  return send(socket, data, size, MSG_NOSIGNAL);
}

long ReceiveSome(SocketValue socket, char* data, std::size_t size) {
  return recv(socket, data, size, 0);
}

#endif

}  // namespace mbmbridge::net
