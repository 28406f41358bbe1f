// The few socket calls the HTTP sources and their tests' server need, the
// same on POSIX and Winsock: an owned socket, non-blocking mode, a wait
// against a deadline, send and receive that never raise a signal.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/UUniqueResource.h"

namespace mbmbridge::net {

#ifdef _WIN32
struct SocketPolicy {
  using Value = SOCKET;
  static Value Empty() noexcept { return INVALID_SOCKET; }
  static bool Owns(Value value) noexcept { return value != INVALID_SOCKET; }
  static void Release(Value value) noexcept { closesocket(value); }
};
#else
using SocketPolicy = platform::FdPolicy;
#endif
using SocketValue = SocketPolicy::Value;
using UniqueSocket = platform::UniqueResource<SocketPolicy>;
using Clock = std::chrono::steady_clock;

// Starts Winsock once for the process (nothing on POSIX); false when it
// cannot be started.
bool StartSockets();

// A new non-blocking, non-inherited stream socket of `family`; empty on failure.
UniqueSocket OpenStreamSocket(int family);

// The last socket call's error code (errno, WSAGetLastError) and its text.
int LastSocketError();
std::string SocketErrorText(int code);
bool IsConnectRefused(int code);
bool IsInProgress(int code);  // a non-blocking connect under way, or a call that would block

// Waits until the socket can be read (or written), or the deadline passes.
enum class Wait { Ready, Timeout, Failed };
Wait WaitSocket(SocketValue socket, bool forWrite, Clock::time_point deadline);

// The error a non-blocking connect ended with (0: connected).
int ConnectResult(SocketValue socket);

// One send or receive; the count, 0 at the peer's end (receive), -1 on an
// error (LastSocketError: IsInProgress when it would block).
long SendSome(SocketValue socket, const char* data, std::size_t size);
long ReceiveSome(SocketValue socket, char* data, std::size_t size);

}  // namespace mbmbridge::net
