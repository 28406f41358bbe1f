// The few socket calls the HTTP sources and their tests' server need, the
// same on POSIX and Winsock: an owned socket, non-blocking mode, a wait
// against a deadline, send and receive that never raise a signal.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <string>

// The system's socket headers and the owner of its socket (SocketPolicy):
// USocketSystemWin32.h or USocketSystemPosix.h, as the build chooses.
#include "mbmbridge/net/USocketSystem.h"

namespace mbmbridge::net {

using SocketValue = SocketPolicy::Value;
using UniqueSocket = platform::UniqueResource<SocketPolicy>;
using Clock = std::chrono::steady_clock;

// Whole milliseconds until the deadline, rounded up, 0 once it has passed.
inline int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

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
