// The socket calls on Winsock.
#include <algorithm>
#include <climits>

#include "common/USystemMessage.h"
#include "mbmbridge/net/USocket.h"

namespace mbmbridge::net {

bool StartSockets() {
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
  // When the mode cannot be set, the local owner closes the socket on return and the caller gets
  // an empty one, never a blocking socket that could outlast a deadline.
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
  // Winsock answers a non-blocking connect under way with WSAEWOULDBLOCK, the same code as for a
  // send or receive that would block.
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
  // Seconds and microseconds: 1500 ms becomes 1 and 500000. Once the deadline has passed both are
  // 0, and select still checks the socket once without waiting.
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  const int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &timeout);
  if (n < 0) return Wait::Failed;
  if (n == 0) return Wait::Timeout;
  return Wait::Ready;  // a failure shows in the next call (ConnectResult, recv)
}

int ConnectResult(SocketValue socket) {
  int error = 0;
  int size = sizeof error;
  // Two kinds of error share the return value: the connect's own, or the one from getsockopt if
  // the query itself fails. Either way, nonzero means not connected.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return WSAGetLastError();
  }
  return error;
}

long SendSome(SocketValue socket, const char* data, std::size_t size) {
  return send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

long ReceiveSome(SocketValue socket, char* data, std::size_t size) {
  // Capping the size only shortens this one receive; what is left stays queued in the socket for
  // the next call.
  return recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

}  // namespace mbmbridge::net
