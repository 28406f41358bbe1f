// A real HTTP server on 127.0.0.1 for the tests of the HTTP sources: it
// listens on a port of its own, answers each path as it was told, and can
// misbehave the ways a server in the wild does (never answer, trickle its
// header, never end its body, send more than the client takes, never stop
// sending, redirect, ask for credentials). By default it serves one
// connection at a time on a thread of its own and closes it after the
// answer, saying so; told to keep connections, it serves each on a thread of
// its own and answers request after request on it, as a persistent HTTP/1.1
// server does.
// POSIX sockets and Winsock alike.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mbmbridge/net/USocket.h"

namespace testing_support {

struct HttpReply {
  enum class Behaviour {
    Length,       // the body with a Content-Length
    Chunked,      // the body in chunks of 1000 bytes
    ToClose,      // the body, then the connection closed (no length)
    Silent,       // reads the request and never answers
    SlowHeader,   // the status line, then a byte of header every 50 ms, never its end
    EndlessBody,  // the header, then a chunk of 16 bytes every 10 ms, never the last
    CloseAtOnce,  // closes the connection without a byte
    // Servers that never stop sending, each as fast as the client takes it:
    EndlessContinue,  // "100 Continue" heads, never the answer
    EndlessTrailer,   // a chunked body's last chunk, then trailer lines without end
    ByteChunks,       // chunks of one byte, never the last
    Trickle,          // a head with a 1 MB Content-Length, then a byte of the body every millisecond
    // A slow machine's server, that answers in the end:
    Late,      // waits `delay`, then the body with a Content-Length
    LateBody,  // the head with the body's Content-Length at once, the body after `delay`
  };
  // Length and Chunked answers leave a kept connection open (unless
  // extraHeaders says "Connection: close"); every other behaviour closes it.
  Behaviour behaviour = Behaviour::Length;
  int status = 200;
  std::string body;
  std::string extraHeaders;   // lines, each ending with CRLF ("Location: ...\r\n")
  std::string authorization;  // when set: 401 unless the request's Authorization header is exactly this
  std::chrono::milliseconds delay{0};  // Late, LateBody
};

class HttpServer {
 public:
  HttpServer();  // throws when it cannot listen
  // On the port `port` of one that has gone: a server that comes back where
  // its clients look for it. Throws when it cannot listen there.
  explicit HttpServer(unsigned short port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short Port() const { return port_; }
  std::string Url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path

  // How `path` is answered from now on (an unknown path: 404).
  void Answer(const std::string& path, HttpReply reply);
  // Connections accepted from now on stay open after each answer that may
  // keep them, without "Connection: close"; `dropAfter` > 0: each is closed
  // after that many answers all the same, without a word, as a server that
  // drops idle connections does.
  void KeepConnections(int dropAfter = 0);
  // The head of the last request received (request line and headers), and
  // how many requests came.
  std::string LastRequest();
  int Requests();
  int Connections();  // how many connections it accepted

 private:
  void Serve();
  // Serves one connection: one request, or while `keep`, request after
  // request (`dropAfter` of them at most, 0: no limit).
  void Handle(mbmbridge::net::SocketValue client, bool keep, int dropAfter);
  // Answers one request's head; true when the connection stays open for
  // another (`keep`, and an answer that may keep it).
  bool Respond(mbmbridge::net::SocketValue client, const std::string& request, bool keep);

  mbmbridge::net::UniqueSocket listener_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const HttpReply>>
      replies_;  // shared: a 16 MB body is not copied per request
  std::string lastRequest_;
  int requests_ = 0;
  int connections_ = 0;
  std::atomic<int> keep_{-1};  // -1: close each; else the dropAfter of KeepConnections
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that is bound but listens not: a connection to it is
// refused. Held while the object lives.
struct RefusingPort {
  RefusingPort();
  mbmbridge::net::UniqueSocket socket;
  unsigned short port = 0;
};

// A loopback port (127.0.0.1, or ::1 with `v6`; `port` 0: a free one) whose
// listener takes no more connections: a backlog of 0 and its queue filled,
// so that a further connect waits (the kernel drops its SYN) as one to a
// host that does not answer does. `port` stays 0 when it cannot be made
// (no ::1 on this machine, the port taken).
struct FullPort {
  explicit FullPort(bool v6 = false, unsigned short wanted = 0);
  mbmbridge::net::UniqueSocket listener;
  mbmbridge::net::UniqueSocket clients[3];
  unsigned short port = 0;
};

}  // namespace testing_support
