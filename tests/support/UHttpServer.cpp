#include "support/UHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/tcp.h>
#endif
#include <stdexcept>
#include <vector>

namespace testing_support {
namespace {

namespace net = mbmbridge::net;
using net::Clock;

constexpr auto Tick = std::chrono::milliseconds(50);

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

unsigned short BoundPort(net::SocketValue socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("http server: getsockname failed");
  }
  return ntohs(address.sin_port);
}

// A socket bound to `port` on 127.0.0.1 (0: a free one), with SO_REUSEADDR:
// the connections a server closed wait out their TIME_WAIT on its port, and
// a server that comes back there must be able to bind it (POSIX lets it
// only when the sockets that had the port were marked so as well).
net::UniqueSocket BoundLoopbackSocket(unsigned short port = 0) {
  if (!net::StartSockets()) throw std::runtime_error("http server: no sockets");
  net::UniqueSocket socket = net::OpenStreamSocket(AF_INET);
  if (!socket) throw std::runtime_error("http server: socket failed");
  const int reuse = 1;
  setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  const sockaddr_in address = Loopback(port);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("http server: bind failed");
  }
  return socket;
}

// Sends all of `data` unless the peer goes or the server stops.
bool SendAll(net::SocketValue socket, std::string_view data, const std::atomic<bool>& stop) {
  while (!data.empty()) {
    if (stop) return false;
    const long sent = net::SendSome(socket, data.data(), data.size());
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && net::IsInProgress(net::LastSocketError())) {
      net::WaitSocket(socket, true, Clock::now() + Tick);
    } else {
      return false;
    }
  }
  return true;
}

// Waits up to `time` or until the peer closes the connection (or sends).
// False once the peer has gone.
bool PeerStays(net::SocketValue socket, std::chrono::milliseconds time) {
  if (net::WaitSocket(socket, false, Clock::now() + time) != net::Wait::Ready) return true;
  char byte[256];
  const long got = net::ReceiveSome(socket, byte, sizeof byte);
  return got > 0 || (got < 0 && net::IsInProgress(net::LastSocketError()));
}

// Waits `delay`, unless the peer goes or the server stops first. False when
// one of them did.
bool WaitOut(net::SocketValue socket, std::chrono::milliseconds delay, const std::atomic<bool>& stop) {
  for (const auto end = Clock::now() + delay; Clock::now() < end;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (stop || !PeerStays(socket, std::min<std::chrono::milliseconds>(left, Tick))) return false;
  }
  return true;
}

// Sends `piece` again and again, a few KB at a time, until the peer goes or
// the server stops.
void SendForever(net::SocketValue socket, std::string_view piece, const std::atomic<bool>& stop) {
  std::string batch;
  while (batch.size() < 65536) batch += piece;
  while (SendAll(socket, batch, stop)) {
  }
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + (status == 200 ? "OK" : "Status") + "\r\n";
}

}  // namespace

HttpServer::HttpServer() : HttpServer(0) {}

HttpServer::HttpServer(unsigned short port) : listener_(BoundLoopbackSocket(port)) {
  if (listen(listener_.get(), 16) != 0) throw std::runtime_error("http server: listen failed");
  port_ = BoundPort(listener_.get());
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  thread_.join();
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Answer(const std::string& path, HttpReply reply) {
  const std::lock_guard lock(mutex_);
  replies_[path] = std::make_shared<const HttpReply>(std::move(reply));
}

std::string HttpServer::LastRequest() {
  const std::lock_guard lock(mutex_);
  return lastRequest_;
}

int HttpServer::Requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

int HttpServer::Connections() {
  const std::lock_guard lock(mutex_);
  return connections_;
}

void HttpServer::KeepConnections(int dropAfter) {
  keep_ = std::max(dropAfter, 0);
}

void HttpServer::Serve() {
  std::vector<std::thread> kept;  // the kept connections' threads, joined when the server stops
  while (!stop_) {
    if (net::WaitSocket(listener_.get(), false, Clock::now() + Tick) != net::Wait::Ready) continue;
    net::UniqueSocket client(accept(listener_.get(), nullptr, nullptr));
    if (!client) continue;
#ifdef _WIN32
    u_long nonBlocking = 1;
    ioctlsocket(client.get(), FIONBIO, &nonBlocking);
#else
    const int flags = fcntl(client.get(), F_GETFL);
    fcntl(client.get(), F_SETFL, flags | O_NONBLOCK);
#endif
    {
      const std::lock_guard lock(mutex_);
      ++connections_;
    }
    const int keep = keep_;
    if (keep >= 0) {
      // A chunked answer goes out in several sends: on a kept connection,
      // whose client acknowledges late, Nagle's algorithm would hold each
      // last segment for that acknowledgement. Servers that keep
      // connections send without the delay.
      const int noDelay = 1;
      setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
    }
    if (keep < 0) {
      Handle(client.get(), false, 0);
    } else {
      kept.emplace_back([this, keep, socket = std::move(client)] { Handle(socket.get(), true, keep); });
    }
  }
  for (std::thread& thread : kept) thread.join();
}

void HttpServer::Handle(net::SocketValue client, bool keep, int dropAfter) {
  std::string pending;  // bytes received past the last request's head
  for (int answered = 0;;) {
    // The first request's head within two seconds; on a kept connection the
    // next one whenever it comes, until the client closes or the server stops.
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (pending.find("\r\n\r\n") == std::string::npos && pending.size() < 65536) {
      if (stop_ || (answered == 0 && Clock::now() >= end)) return;
      if (net::WaitSocket(client, false, Clock::now() + Tick) != net::Wait::Ready) continue;
      char buffer[4096];
      const long got = net::ReceiveSome(client, buffer, sizeof buffer);
      if (got == 0) return;
      if (got < 0) {
        if (net::IsInProgress(net::LastSocketError())) continue;
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    const std::string request = pending.substr(0, headEnd);
    pending.erase(0, headEnd + 4);
    const bool stays = Respond(client, request, keep);
    ++answered;
    if (!stays || (dropAfter > 0 && answered >= dropAfter)) return;
  }
}

bool HttpServer::Respond(net::SocketValue client, const std::string& request, bool keep) {
  const std::size_t pathAt = request.find(' ') + 1;
  const std::string path = request.substr(pathAt, request.find(' ', pathAt) - pathAt);
  std::shared_ptr<const HttpReply> found;
  {
    const std::lock_guard lock(mutex_);
    lastRequest_ = request;
    ++requests_;
    if (const auto at = replies_.find(path); at != replies_.end()) found = at->second;
  }
  if (!found) {
    SendAll(client, StatusLine(404) + "Content-Length: 0\r\nConnection: close\r\n\r\n", stop_);
    return false;
  }
  const HttpReply& reply = *found;
  if (!reply.authorization.empty() &&
      request.find("\r\nAuthorization: " + reply.authorization + "\r\n") == std::string::npos &&
      !request.ends_with("\r\nAuthorization: " + reply.authorization)) {
    SendAll(client,
            StatusLine(401) +
                "WWW-Authenticate: Basic realm=\"sensors\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            stop_);
    return false;
  }

  using Behaviour = HttpReply::Behaviour;
  const bool stays = keep &&
                     (reply.behaviour == Behaviour::Length || reply.behaviour == Behaviour::Chunked) &&
                     reply.extraHeaders.find("Connection: close") == std::string::npos;
  const std::string closing = stays || reply.extraHeaders.find("Connection: close") != std::string::npos
                                  ? ""
                                  : "Connection: close\r\n";
  const std::string head =
      StatusLine(reply.status) + reply.extraHeaders + "Content-Type: application/json\r\n";
  const std::string lengthHead =
      head + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" + closing + "\r\n";
  bool whole = false;  // the answer went out in full
  switch (reply.behaviour) {
    case Behaviour::Late:
      WaitOut(client, reply.delay, stop_) && SendAll(client, lengthHead, stop_) &&
          SendAll(client, reply.body, stop_);
      break;
    case Behaviour::LateBody:
      SendAll(client, lengthHead, stop_) && WaitOut(client, reply.delay, stop_) &&
          SendAll(client, reply.body, stop_);
      break;
    case Behaviour::Length:
      // A server that keeps connections writes the answer at once, as
      // buffered servers do; the one that closes sends its head first.
      whole = keep ? SendAll(client, lengthHead + reply.body, stop_)
                   : SendAll(client, lengthHead, stop_) && SendAll(client, reply.body, stop_);
      break;
    case Behaviour::Chunked: {
      if (!SendAll(client, head + "Transfer-Encoding: chunked\r\n" + closing + "\r\n", stop_)) break;
      // A first chunk of up to 1000 bytes, the rest in one: a body too
      // large shows in the second chunk's size line.
      bool ok = true;
      const std::string_view body = reply.body;
      for (std::size_t at = 0; ok && at < body.size(); at += at == 0 ? 1000 : body.size()) {
        const std::string_view chunk = body.substr(at, at == 0 ? 1000 : std::string_view::npos);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        ok = SendAll(client, size, stop_) && SendAll(client, chunk, stop_) && SendAll(client, "\r\n", stop_);
      }
      whole = ok && SendAll(client, "0\r\n\r\n", stop_);
      break;
    }
    case Behaviour::ToClose:
      SendAll(client, head + "Connection: close\r\n\r\n", stop_) && SendAll(client, reply.body, stop_);
      break;
    case Behaviour::Silent:
      while (!stop_ && PeerStays(client, Tick)) {
      }
      break;
    case Behaviour::SlowHeader:
      if (!SendAll(client, StatusLine(200), stop_)) break;
      while (!stop_ && SendAll(client, "X", stop_) && PeerStays(client, Tick)) {
      }
      break;
    case Behaviour::EndlessBody:
      if (!SendAll(client, head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n", stop_)) break;
      while (!stop_ && SendAll(client, "10\r\n                \r\n", stop_) &&
             PeerStays(client, std::chrono::milliseconds(10))) {
      }
      break;
    case Behaviour::CloseAtOnce:
      break;
    case Behaviour::EndlessContinue:
      SendForever(client, "HTTP/1.1 100 Continue\r\n\r\n", stop_);
      break;
    case Behaviour::EndlessTrailer:
      if (!SendAll(client, head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n", stop_))
        break;
      SendForever(client, "X-Trailer: more\r\n", stop_);
      break;
    case Behaviour::ByteChunks:
      if (!SendAll(client, head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n", stop_)) break;
      SendForever(client, "1\r\n \r\n", stop_);
      break;
    case Behaviour::Trickle:
      if (!SendAll(client, head + "Content-Length: 1048576\r\nConnection: close\r\n\r\n", stop_)) break;
      while (!stop_ && SendAll(client, " ", stop_) && PeerStays(client, std::chrono::milliseconds(1))) {
      }
      break;
  }
  return stays && whole;
}

RefusingPort::RefusingPort() : socket(BoundLoopbackSocket()), port(BoundPort(socket.get())) {}

FullPort::FullPort(bool v6, unsigned short wanted) {
  if (!net::StartSockets()) return;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (v6) {
    auto& six = reinterpret_cast<sockaddr_in6&>(address);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(wanted);
    six.sin6_addr = in6addr_loopback;
    size = sizeof six;
  } else {
    reinterpret_cast<sockaddr_in&>(address) = Loopback(wanted);
    size = sizeof(sockaddr_in);
  }
  listener = net::OpenStreamSocket(address.ss_family);
  auto* where = reinterpret_cast<sockaddr*>(&address);
  if (!listener || bind(listener.get(), where, size) != 0 || listen(listener.get(), 0) != 0 ||
      getsockname(listener.get(), where, &size) != 0) {
    return;
  }
  // Each connect only fills the queue; one the kernel turns away does no
  // harm.
  for (net::UniqueSocket& client : clients) {
    client = net::OpenStreamSocket(address.ss_family);
    if (client) (void)connect(client.get(), where, size);
  }
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                  : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

}  // namespace testing_support
