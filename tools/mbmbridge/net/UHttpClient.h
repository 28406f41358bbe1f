// A small HTTP/1.1 client for the monitors' built-in web servers: one GET
// per round over a plain TCP connection, kept open for the next round where
// the server keeps it (a persistent connection: each answer framed by its
// length or its chunks), with one deadline over connect, send and receive
// together and a bound on the size of what comes back. Plain HTTP only; a
// redirect is refused, not followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/net/USocket.h"

namespace mbmbridge {

// Where a request goes: "http://HOST[:PORT][/PATH]".
struct HttpUrl {
  std::string host;        // a name, an IPv4 address or an IPv6 one (without its brackets)
  std::string port;        // digits; the default port unless the URL names one
  std::string path;        // from the first '/', at least "/"
  std::string hostHeader;  // what the Host header says: the host as written, ":PORT" when not 80
};

// Reads a URL ("http://" may be left out). Refused: another scheme than
// http (https among them: the monitors serve plain HTTP), credentials in
// the URL (they go in a file, never on a command line), a port outside
// 1..65535, blanks, control bytes and bytes outside ASCII. The fragment is
// dropped. A URL without a path gets `defaultPath`, one without a port
// `defaultPort` (the server's own, where it has one: a monitor's web server
// listens on its port, not HTTP's 80).
tools::Result<HttpUrl> ParseHttpUrl(std::string_view text, std::string_view defaultPath,
                                    std::string_view defaultPort = "80");

// The HTTP Basic credentials value of an Authorization header for
// "user:password".
std::string BasicAuthorization(std::string_view userAndPassword);

// One address of a host, as the lookup gave it.
struct ResolvedAddress {
  sockaddr_storage address{};
  int length = 0;
};

// Looks up the addresses of `host` for TCP port `port`, at most
// HttpMaxAddresses of them in the order the system gives them. False when
// the name has none. May take as long as the system's resolver does.
bool LookUpHost(const std::string& host, const std::string& port, std::vector<ResolvedAddress>& found);
using HostLookup = std::function<bool(const std::string& host, const std::string& port,
                                      std::vector<ResolvedAddress>& found)>;
inline constexpr std::size_t HttpMaxAddresses = 8;

// The addresses of one host, looked up so that no round waits on the
// lookup past its own deadline. An address literal is read at once; a name
// is looked up on a thread of the resolver's own, whose answer the round
// that started it waits for until its deadline and later rounds pick up.
// A name found is kept, and looked up again only when the connection to
// it failed and the lookup is over HttpKeepFoundFor old; a name not found
// is looked up again once HttpRetryNotFoundAfter has passed (the rounds in
// between are told so at once).
inline constexpr std::chrono::seconds HttpKeepFoundFor{30};
inline constexpr std::chrono::seconds HttpRetryNotFoundAfter{10};
class HostResolver {
 public:
  explicit HostResolver(HostLookup lookup = LookUpHost,
                        net::Clock::duration retryNotFoundAfter = HttpRetryNotFoundAfter);
  // Joins a lookup that has ended. One still under way (a resolver that
  // does not answer) is left to end on its own: what it writes is its own,
  // shared with nothing that goes with the resolver.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  enum class Answer { Found, LookingUp, NotFound };
  // The addresses of `host`:`port` (in `addresses()`), waiting for a lookup
  // this call starts until `deadline` at most. `connectFailed`: the last
  // connection to the addresses kept failed. While a lookup runs, LookingUp,
  // with the addresses found before (if any) still in `addresses()`.
  Answer Find(const std::string& host, const std::string& port, bool connectFailed,
              net::Clock::time_point deadline);
  const std::vector<ResolvedAddress>& addresses() const { return addresses_; }

 private:
  struct Job;
  void Take();  // the ended lookup's answer into the resolver
  void Abandon();

  HostLookup lookup_;
  net::Clock::duration retryNotFoundAfter_;
  std::string target_;  // "HOST PORT" the addresses are of
  std::vector<ResolvedAddress> addresses_;
  bool looked_ = false;   // a lookup for target_ has ended
  bool found_ = false;    // and found addresses
  bool literal_ = false;  // target_'s host is an address literal: never looked up
  net::Clock::time_point lookedAt_{};
  std::shared_ptr<Job> job_;  // the lookup under way, shared with its thread
  std::thread thread_;
};

// What the client keeps from request to request: the host's addresses, the
// one that took the last connection (tried first, so that a host with a
// dead address costs its wait once, not every round), the connection the
// last answer left open, and the buffers of the response's bytes.
struct HttpClientState {
  HttpClientState() = default;
  explicit HttpClientState(HostLookup lookup) : resolver(std::move(lookup)) {}  // a test's lookup
  HostResolver resolver;
  bool lastConnectFailed = false;
  ResolvedAddress connected;  // length 0: none yet
  // Open only after an answer that was whole, exactly framed and left the
  // connection open (HTTP/1.1 without "Connection: close"); closed at any
  // error, timeout or partial answer.
  net::UniqueSocket kept;
  std::string keptHost, keptPort;  // where `kept` goes
  std::string received;            // raw bytes not yet taken apart
  std::vector<char> buffer;        // what one receive takes; grows to hold a whole answer
};

// The receive buffer's first and largest size: a receive takes all that
// has arrived up to it, so that an answer that has come whole is taken in
// one call.
inline constexpr std::size_t HttpFirstReceiveBytes = std::size_t{64} * 1024;
inline constexpr std::size_t HttpMaxReceiveBytes = std::size_t{1024} * 1024;

// The most a response's head may take, and a chunked body's trailer; the
// most interim (1xx) heads before the answer.
inline constexpr std::size_t HttpMaxHeaderBytes = std::size_t{64} * 1024;
inline constexpr int HttpMaxInterimResponses = 8;

// One GET of `url`, all of it within `budget`: over the connection the last
// call kept, where there is one for the same host and port, and once more
// on a new connection, within the same budget, when that connection turns
// out to be closed by the server (the request cannot be sent, or it ends or
// fails before the first byte of the answer). True when the server answered
// 200 with a complete body of at most `maxBody` bytes, in `body` (read by
// Content-Length, by chunks, or to the end of the connection; a buffer kept
// from call to call). Otherwise it fails, with the reason: the name not
// found or still being looked up, nothing listens, no connection within the
// budget, connected but no answer within it, an answer not complete within
// it, a response over the bound, a redirect, a status other than 200, a
// malformed response. No byte a server sends keeps the call past its budget. A host of several
// addresses is tried at each in turn, each given its share of what is left
// of the budget. `authorization` (empty: none) is the value of the
// Authorization header; it appears in no reason.
// `failure`, when given, gets what kind of failure it was.
enum class HttpFailure {
  Unreached,     // the server was not reached: no address, nothing listens, no connection in time, the
                 // connection closed
  Slow,          // connected, but its answer did not come, or not whole, within the budget
  Unauthorized,  // it answered 401
  Other,         // any other: a response refused or malformed, a socket's error
};
tools::Status HttpGet(const HttpUrl& url, std::string_view authorization, std::chrono::milliseconds budget,
                      std::size_t maxBody, HttpClientState& state, std::string& body,
                      HttpFailure* failure = nullptr);

// "16 MB" for 16 MiB, "1234 bytes" for sizes that are no whole MiB.
std::string SizeText(std::size_t bytes);

}  // namespace mbmbridge
