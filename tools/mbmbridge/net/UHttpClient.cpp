#include "mbmbridge/net/UHttpClient.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include "common/UAsciiCase.h"
#include "common/UExitCodes.h"

namespace mbmbridge {
namespace {

using net::Clock;

bool SameLetters(std::string_view a, std::string_view b) {
  return tools::SameAsciiLetters(a, b);
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Printable ASCII but the blank: what a request line and a Host header may carry.
bool IsPlainText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string MsText(std::chrono::milliseconds budget) {
  return std::to_string(budget.count()) + " ms";
}

std::string Endpoint(const HttpUrl& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
}

// The addresses getaddrinfo gives for `host`, `flags` added to its hints.
bool AddressesOf(const std::string& host, const std::string& port, int flags,
                 std::vector<ResolvedAddress>& found) {
  found.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  for (const addrinfo* entry = list; entry && found.size() < HttpMaxAddresses; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress& address = found.emplace_back();
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<int>(entry->ai_addrlen);
  }
  freeaddrinfo(list);
  return !found.empty();
}

// An address literal's address: getaddrinfo reads it without a lookup.
bool LiteralAddress(const std::string& host, const std::string& port, std::vector<ResolvedAddress>& found) {
  return AddressesOf(host, port, AI_NUMERICHOST | AI_NUMERICSERV, found);
}

bool SameAddress(const ResolvedAddress& a, const ResolvedAddress& b) {
  return a.length == b.length && a.length > 0 &&
         std::memcmp(&a.address, &b.address, static_cast<std::size_t>(a.length)) == 0;
}

// Connects to the first of the addresses that accepts before the deadline:
// the one that took the last connection first, then the others in the
// lookup's order, each given an even share of the time left, so that one
// that never answers leaves the others their turn.
net::UniqueSocket Connect(const HttpUrl& url, const std::vector<ResolvedAddress>& addresses,
                          HttpClientState& state, Clock::time_point deadline,
                          std::chrono::milliseconds budget, std::string& why) {
  std::vector<const ResolvedAddress*> order;
  for (const ResolvedAddress& address : addresses) {
    if (SameAddress(address, state.connected)) {
      order.insert(order.begin(), &address);
    } else {
      order.push_back(&address);
    }
  }
  bool refused = false;
  bool late = false;
  int otherError = 0;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const ResolvedAddress& address = *order[at];
    const auto now = Clock::now();
    if (now >= deadline) {
      late = true;
      break;
    }
    const auto turnEnds = now + (deadline - now) / static_cast<long>(order.size() - at);
    net::UniqueSocket socket = net::OpenStreamSocket(address.address.ss_family);
    if (!socket) {
      otherError = net::LastSocketError();
      continue;
    }
    int result = 0;
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
      result = net::LastSocketError();
      if (net::IsInProgress(result)) {
        const net::Wait waited = net::WaitSocket(socket.get(), true, turnEnds);
        if (waited == net::Wait::Timeout) {
          late = true;
          continue;
        }
        result = waited == net::Wait::Ready ? net::ConnectResult(socket.get()) : net::LastSocketError();
      }
    }
    if (result == 0) {
      state.connected = address;
      return socket;
    }
    if (net::IsConnectRefused(result)) {
      refused = true;
    } else {
      otherError = result;
    }
  }
  if (late) {
    why = "no connection to " + Endpoint(url) + " within " + MsText(budget);
  } else if (otherError != 0) {
    why = "cannot connect to " + Endpoint(url) + ": " + net::SocketErrorText(otherError);
  } else if (refused) {
    why = "nothing listens on " + Endpoint(url);
  } else {
    why = "cannot connect to " + Endpoint(url);
  }
  return {};
}

// The budget ran out once connected: the server took the connection but
// has not answered, or not the whole answer. Either way it is too slow for
// its budget, not gone.
bool TooSlow(bool answering, std::chrono::milliseconds budget, std::string& why, HttpFailure& failure) {
  why = answering ? "answered too slowly: the response was not complete within " + MsText(budget)
                  : "connected, but no answer within " + MsText(budget);
  failure = HttpFailure::Slow;
  return false;
}

bool SendAll(net::SocketValue socket, std::string_view data, Clock::time_point deadline,
             std::chrono::milliseconds budget, std::string& why, HttpFailure& failure) {
  while (!data.empty()) {
    if (Clock::now() >= deadline) return TooSlow(false, budget, why, failure);
    const long sent = net::SendSome(socket, data.data(), data.size());
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int error = net::LastSocketError();
    if (sent < 0 && net::IsInProgress(error)) {
      if (net::WaitSocket(socket, true, deadline) == net::Wait::Timeout) {
        return TooSlow(false, budget, why, failure);
      }
      continue;
    }
    why = "the connection failed while sending: " + net::SocketErrorText(error);
    return false;
  }
  return true;
}

// How the body's end is known.
enum class Framing { Length, Chunked, Close };

struct Head {
  int status = 0;
  Framing framing = Framing::Close;
  std::uint64_t length = 0;
  bool http11 = false;  // "HTTP/1.1": the connection stays open unless the server says close
  bool close = false;   // "Connection: close"
};

// Whether a comma-separated header value names `token` (in any case).
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (SameLetters(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Takes apart a complete head (status line and header lines, the blank line
// not included). False, with `why`, when it is malformed.
bool ParseHead(std::string_view head, Head& parsed, std::string& why) {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  // "HTTP/1.x NNN reason"
  if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || statusLine[8] != ' ' ||
      !IsDigits(statusLine.substr(9, 3)) || (statusLine.size() > 12 && statusLine[12] != ' ')) {
    why = "not an HTTP response";
    return false;
  }
  parsed.status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
  parsed.http11 = statusLine[7] == '1';
  bool haveLength = false;
  std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      why = "malformed response header";
      return false;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameLetters(name, "Content-Length")) {
      std::uint64_t length = 0;
      const auto [end2, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (!IsDigits(value) || ec != std::errc() || end2 != value.data() + value.size() ||
          (haveLength && length != parsed.length)) {
        why = "malformed Content-Length";
        return false;
      }
      haveLength = true;
      parsed.length = length;
    } else if (SameLetters(name, "Transfer-Encoding")) {
      // The last coding must be chunked for the length to be known; any
      // other coding is not one this client undoes.
      const std::size_t comma = value.rfind(',');
      const std::string_view last = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
      if (!SameLetters(last, "chunked") || comma != std::string_view::npos) {
        why = "unsupported Transfer-Encoding";
        return false;
      }
      parsed.framing = Framing::Chunked;
    } else if (SameLetters(name, "Connection")) {
      parsed.close = parsed.close || HasToken(value, "close");
    }
  }
  if (parsed.framing != Framing::Chunked && haveLength) parsed.framing = Framing::Length;
  return true;
}

// Chunked transfer coding, undone as the bytes arrive.
struct Dechunker {
  enum class Step { Size, Data, DataEnd, Trailer, Done } step = Step::Size;
  std::uint64_t left = 0;        // of the current chunk
  std::size_t trailerBytes = 0;  // of the trailer so far
};

enum class Progress { More, Done, Malformed, TooLarge, LongTrailer };

// Takes what it can from `raw` (removing it) into `body`.
Progress Dechunk(Dechunker& chunks, std::string& raw, std::string& body, std::size_t maxBody) {
  std::size_t at = 0;
  Progress progress = Progress::More;
  while (progress == Progress::More) {
    if (chunks.step == Dechunker::Step::Data) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunks.left, raw.size() - at));
      body.append(raw, at, take);
      at += take;
      chunks.left -= take;
      if (chunks.left != 0) break;
      chunks.step = Dechunker::Step::DataEnd;
      continue;
    }
    if (chunks.step == Dechunker::Step::DataEnd) {
      if (raw.size() - at < 2) break;
      if (raw.compare(at, 2, "\r\n") != 0) {
        progress = Progress::Malformed;
        break;
      }
      at += 2;
      chunks.step = Dechunker::Step::Size;
      continue;
    }
    // A size line or a trailer line: a whole line is needed.
    const std::size_t end = raw.find("\r\n", at);
    if (end == std::string::npos) {
      if (raw.size() - at > 4096) progress = Progress::Malformed;
      break;
    }
    const std::string_view line(raw.data() + at, end - at);
    at = end + 2;
    if (chunks.step == Dechunker::Step::Trailer) {
      chunks.trailerBytes += line.size() + 2;
      if (line.empty()) {
        progress = Progress::Done;
      } else if (chunks.trailerBytes > HttpMaxHeaderBytes) {
        progress = Progress::LongTrailer;
      }
      continue;
    }
    // "HEX[;extension]"
    const std::string_view hex = Trim(line.substr(0, line.find(';')));
    std::uint64_t size = 0;
    const auto [hexEnd, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
    if (hex.empty() || ec != std::errc() || hexEnd != hex.data() + hex.size()) {
      progress = Progress::Malformed;
    } else if (size > maxBody - body.size()) {
      progress = Progress::TooLarge;
    } else if (size == 0) {
      chunks.step = Dechunker::Step::Trailer;
    } else {
      chunks.left = size;
      chunks.step = Dechunker::Step::Data;
    }
  }
  raw.erase(0, at);
  return progress;
}

}  // namespace

bool LookUpHost(const std::string& host, const std::string& port, std::vector<ResolvedAddress>& found) {
  return AddressesOf(host, port, 0, found);
}

// A lookup under way: what its thread writes and the resolver reads once it
// has ended. Shared by both, so that a thread left behind by a resolver
// that has gone writes into memory of its own.
struct HostResolver::Job {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool found = false;
  std::vector<ResolvedAddress> addresses;
};

HostResolver::HostResolver(HostLookup lookup, Clock::duration retryNotFoundAfter)
    : lookup_(std::move(lookup)), retryNotFoundAfter_(retryNotFoundAfter) {}

HostResolver::~HostResolver() {
  Abandon();
}

void HostResolver::Abandon() {
  if (thread_.joinable()) {
    bool done = false;
    {
      const std::lock_guard lock(job_->mutex);
      done = job_->done;
    }
    if (done) {
      thread_.join();
    } else {
      thread_.detach();  // in a lookup that may never end: its Job outlives the resolver
    }
  }
  job_.reset();
}

void HostResolver::Take() {
  thread_.join();
  {
    const std::lock_guard lock(job_->mutex);
    addresses_ = std::move(job_->addresses);
    found_ = job_->found;
  }
  job_.reset();
  looked_ = true;
  lookedAt_ = Clock::now();
}

HostResolver::Answer HostResolver::Find(const std::string& host, const std::string& port, bool connectFailed,
                                        Clock::time_point deadline) {
  std::string target = host + " " + port;
  if (target != target_) {
    Abandon();
    target_ = std::move(target);
    addresses_.clear();
    looked_ = found_ = literal_ = false;
    if (LiteralAddress(host, port, addresses_)) looked_ = found_ = literal_ = true;
  }
  if (literal_) return Answer::Found;
  bool started = false;
  if (!job_) {
    const auto now = Clock::now();
    const bool due = !looked_ || (found_ ? connectFailed && now - lookedAt_ > HttpKeepFoundFor
                                         : now - lookedAt_ >= retryNotFoundAfter_);
    if (due) {
      auto job = std::make_shared<Job>();
      try {
        thread_ = std::thread([job, lookup = lookup_, host, port] {
          std::vector<ResolvedAddress> found;
          bool ok = false;
          try {
            ok = lookup(host, port, found) && !found.empty();
          } catch (const std::exception&) {
            found.clear();  // out of memory in the lookup: as a name not found
          }
          {
            const std::lock_guard lock(job->mutex);
            job->found = ok;
            job->addresses = std::move(found);
            job->done = true;
          }
          job->ended.notify_all();
        });
        job_ = std::move(job);
        started = true;
      } catch (const std::system_error&) {
        // No thread for it: as a name not found, tried again after the pause.
        addresses_.clear();
        looked_ = true;
        found_ = false;
        lookedAt_ = now;
      }
    }
  }
  if (job_) {
    bool done = false;
    {
      std::unique_lock lock(job_->mutex);
      // The round that starts a first lookup waits for it, within its
      // deadline; a lookup again, with addresses to go on with, is not waited for.
      if (started && addresses_.empty()) {
        job_->ended.wait_until(lock, deadline, [this] { return job_->done; });
      }
      done = job_->done;
    }
    if (!done) return Answer::LookingUp;
    Take();
  }
  return found_ ? Answer::Found : Answer::NotFound;
}

tools::Result<HttpUrl> ParseHttpUrl(std::string_view text, std::string_view defaultPath,
                                    std::string_view defaultPort) {
  const std::size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) {
    const std::string_view name = text.substr(0, scheme);
    if (SameLetters(name, "https")) {
      return tools::Failure::WithCode(tools::ExitFailed,
                                      "https is not supported: the monitors serve plain HTTP");
    }
    if (!SameLetters(name, "http")) {
      return tools::Failure::WithCode(tools::ExitFailed, "not an http URL");
    }
    text.remove_prefix(scheme + 3);
  }
  text = text.substr(0, text.find('#'));
  if (!IsPlainText(text)) {
    return tools::Failure::WithCode(tools::ExitFailed,
                                    "the URL has a blank, a control byte or a byte outside ASCII");
  }
  const std::size_t slash = text.find('/');
  const std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  if (authority.find('@') != std::string_view::npos) {
    return tools::Failure::WithCode(tools::ExitFailed,
                                    "credentials do not go in the URL: name a file with auth=FILE");
  }
  std::string_view host = authority;
  std::string_view port = defaultPort;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return tools::Failure::WithCode(tools::ExitFailed, "the URL's IPv6 address has no ']'");
    }
    const std::string_view rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (rest.starts_with(':')) {
      port = rest.substr(1);
    } else if (!rest.empty()) {
      return tools::Failure::WithCode(tools::ExitFailed, "the URL's host is malformed");
    }
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  unsigned portNumber = 0;
  const auto [portEnd, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  if (!IsDigits(port) || ec != std::errc() || portEnd != port.data() + port.size() || portNumber == 0 ||
      portNumber > 65535) {
    return tools::Failure::WithCode(tools::ExitFailed, "the URL's port is not a number from 1 to 65535");
  }
  if (host.empty()) {
    return tools::Failure::WithCode(tools::ExitFailed, "the URL has no host");
  }
  if (path.empty() || path == "/") path = defaultPath;
  HttpUrl url;
  url.host.assign(host);
  url.port = std::to_string(portNumber);
  url.path.assign(path);
  url.hostHeader = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (portNumber != 80) url.hostHeader += ":" + url.port;
  return url;
}

std::string BasicAuthorization(std::string_view userAndPassword) {
  static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "Basic ";
  const auto* bytes = reinterpret_cast<const unsigned char*>(userAndPassword.data());
  const std::size_t size = userAndPassword.size();
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned b0 = bytes[i];
    const unsigned b1 = i + 1 < size ? bytes[i + 1] : 0;
    const unsigned b2 = i + 2 < size ? bytes[i + 2] : 0;
    const unsigned triple = b0 << 16 | b1 << 8 | b2;
    text += Digits[triple >> 18 & 63];
    text += Digits[triple >> 12 & 63];
    text += i + 1 < size ? Digits[triple >> 6 & 63] : '=';
    text += i + 2 < size ? Digits[triple & 63] : '=';
  }
  return text;
}

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t Mebibyte = std::size_t{1024} * 1024;
  if (bytes % Mebibyte == 0) return std::to_string(bytes / Mebibyte) + " MB";
  return std::to_string(bytes) + " bytes";
}

namespace {

// Starts the sockets, finds the host's address and connects to it. An empty
// socket, with why (and failure when the server was not reached), when any
// of that fails.
net::UniqueSocket Open(const HttpUrl& url, HttpClientState& state, Clock::time_point deadline,
                       std::chrono::milliseconds budget, std::string& why, HttpFailure& failure) {
  if (!net::StartSockets()) {
    why = "cannot start Windows Sockets";
    return {};
  }
  const HostResolver::Answer found =
      state.resolver.Find(url.host, url.port, state.lastConnectFailed, deadline);
  if (found == HostResolver::Answer::NotFound) {
    why = "cannot find the address of " + url.host;
    failure = HttpFailure::Unreached;
    return {};
  }
  if (found == HostResolver::Answer::LookingUp && state.resolver.addresses().empty()) {
    why = "still looking up " + url.host;
    return {};
  }
  net::UniqueSocket socket = Connect(url, state.resolver.addresses(), state, deadline, budget, why);
  state.lastConnectFailed = !socket;
  if (!socket) failure = HttpFailure::Unreached;
  return socket;
}

bool SendRequest(net::SocketValue socket, const HttpUrl& url, std::string_view authorization,
                 Clock::time_point deadline, std::chrono::milliseconds budget, std::string& why,
                 HttpFailure& failure) {
  std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.hostHeader +
                        "\r\nUser-Agent: mbmbridge\r\nAccept: application/json\r\n";
  if (!authorization.empty()) {
    request += "Authorization: ";
    request += authorization;
    request += "\r\n";
  }
  request += "\r\n";
  const bool sent = SendAll(socket, request, deadline, budget, why, failure);
  std::fill(request.begin(), request.end(), '\0');  // the credentials go no further than the socket
  return sent;
}

// What has come of the response so far.
struct Response {
  bool haveHead = false;
  bool anyByte = false;
  bool beyond = false;   // bytes past the end its length gives
  bool dropped = false;  // the connection failed or ended before its first byte
  int interim = 0;
  Head head;
  Dechunker chunks;
};

// Refuses a final head the client does not follow (a redirect, credentials
// wanted or refused, any other status than 200, a length over the limit).
bool AcceptHead(const Head& head, std::string_view authorization, std::size_t maxBody, std::string& why,
                HttpFailure& failure) {
  if (head.status >= 300 && head.status < 400) {
    why = "redirect refused (HTTP " + std::to_string(head.status) + ")";
    return false;
  }
  if (head.status == 401) {
    why = authorization.empty() ? "the server wants credentials (HTTP 401): name a file with auth=FILE"
                                : "credentials refused (HTTP 401)";
    failure = HttpFailure::Unauthorized;
    return false;
  }
  if (head.status != 200) {
    why = "HTTP " + std::to_string(head.status);
    return false;
  }
  if (head.framing == Framing::Length && head.length > maxBody) {
    why = "response over " + SizeText(maxBody);
    return false;
  }
  return true;
}

// Takes the heads at the front of raw, interim ones and then the final one,
// as far as they have come. False, with why, when the response is refused.
bool ReadHead(std::string& raw, Response& response, std::string_view authorization, std::size_t maxBody,
              std::string& why, HttpFailure& failure) {
  while (!response.haveHead) {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (raw.size() > HttpMaxHeaderBytes) {
        why = "response header over " + std::to_string(HttpMaxHeaderBytes / 1024) + " KB";
        return false;
      }
      break;
    }
    Head& head = response.head;
    head = Head();
    if (!ParseHead(std::string_view(raw).substr(0, end), head, why)) return false;
    raw.erase(0, end + 4);
    if (head.status >= 100 && head.status < 200) {  // an interim response: the real one follows
      if (++response.interim > HttpMaxInterimResponses) {
        // Appended, not "more than " + ...: GCC 12 warns (-Wrestrict) on that
        // prepend once this is inlined, wrongly.
        why = "more than ";
        why += std::to_string(HttpMaxInterimResponses);
        why += " interim responses (HTTP 1xx)";
        return false;
      }
      continue;
    }
    response.haveHead = true;
    if (!AcceptHead(head, authorization, maxBody, why, failure)) return false;
  }
  return true;
}

// Moves what raw holds of the body into body, as the head's framing says.
Progress TakeBody(Response& response, std::string& raw, std::string& body, std::size_t maxBody, bool closed) {
  const Head& head = response.head;
  if (head.framing == Framing::Chunked) return Dechunk(response.chunks, raw, body, maxBody);
  Progress progress = Progress::More;
  const std::size_t limit = head.framing == Framing::Length ? static_cast<std::size_t>(head.length) : maxBody;
  const std::size_t take = std::min(raw.size(), limit - body.size());
  body.append(raw, 0, take);
  const bool over = head.framing == Framing::Close && take < raw.size();
  response.beyond = response.beyond || take < raw.size();
  raw.clear();
  if (over) progress = Progress::TooLarge;
  if (head.framing == Framing::Length && body.size() == limit) progress = Progress::Done;
  if (head.framing == Framing::Close && closed && !over) progress = Progress::Done;
  return progress;
}

// Why a body that can go no further failed (Malformed, TooLarge, LongTrailer).
std::string BodyFault(Progress progress, std::size_t maxBody) {
  if (progress == Progress::TooLarge) return "response over " + SizeText(maxBody);
  if (progress == Progress::Malformed) return "malformed chunked response";
  return "chunked response's trailer over " + std::to_string(HttpMaxHeaderBytes / 1024) + " KB";
}

// Receives the response until its body is complete, in raw as it comes.
// Each receive takes all that has arrived, up to the buffer's size, which
// doubles (up to HttpMaxReceiveBytes) whenever a receive fills it, so that
// from the next round on a whole answer fits in one.
bool Receive(net::SocketValue socket, std::string_view authorization, Clock::time_point deadline,
             std::chrono::milliseconds budget, std::size_t maxBody, HttpClientState& state,
             Response& response, std::string& body, std::string& why, HttpFailure& failure) {
  std::string& raw = state.received;
  std::vector<char>& buffer = state.buffer;
  if (buffer.size() < HttpFirstReceiveBytes) buffer.resize(HttpFirstReceiveBytes);
  // The deadline is checked at every turn, not only when nothing has come:
  // a server that never stops sending (interim answers, trailer lines,
  // chunks of a byte) would otherwise hold the round as long as it likes.
  const auto late = [&] { return TooSlow(response.anyByte, budget, why, failure); };
  // The answer to a request just sent is not there yet: the first receive
  // waits for it, rather than try and find nothing. Later ones try first
  // (the rest of an answer may have come meanwhile) and wait only when it
  // has not.
  if (net::WaitSocket(socket, false, deadline) == net::Wait::Timeout) return late();
  for (;;) {
    if (Clock::now() >= deadline) return late();
    const long got = net::ReceiveSome(socket, buffer.data(), buffer.size());
    if (got < 0) {
      const int error = net::LastSocketError();
      if (!net::IsInProgress(error)) {
        response.dropped = !response.anyByte;
        why = "the connection failed while receiving: " + net::SocketErrorText(error);
        return false;
      }
      if (net::WaitSocket(socket, false, deadline) == net::Wait::Timeout) return late();
      continue;
    }
    const bool closed = got == 0;
    response.anyByte = response.anyByte || got > 0;
    raw.append(buffer.data(), static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) == buffer.size() && buffer.size() < HttpMaxReceiveBytes) {
      buffer.resize(std::min(buffer.size() * 2, HttpMaxReceiveBytes));
    }

    if (!ReadHead(raw, response, authorization, maxBody, why, failure)) return false;
    if (response.haveHead) {
      const Progress progress = TakeBody(response, raw, body, maxBody, closed);
      if (progress == Progress::Done) return true;
      if (progress != Progress::More) {
        why = BodyFault(progress, maxBody);
        return false;
      }
    }
    if (closed) {
      response.dropped = !response.anyByte;
      why = response.haveHead ? "the connection closed before the end of the response"
                              : (response.anyByte ? "the connection closed inside the response header"
                                                  : "the connection closed with no answer");
      failure = HttpFailure::Unreached;
      return false;
    }
  }
}

// Whether the connection may carry the next request: the answer is whole
// and nothing follows it, its end was known from its framing, and the
// server did not say it closes.
bool Persists(const Response& response, const std::string& raw) {
  const Head& head = response.head;
  return head.http11 && !head.close && head.framing != Framing::Close && !response.beyond && raw.empty();
}

bool Get(const HttpUrl& url, std::string_view authorization, std::chrono::milliseconds budget,
         std::size_t maxBody, HttpClientState& state, std::string& body, std::string& why,
         HttpFailure& failure) {
  const auto deadline = Clock::now() + budget;
  if (state.kept && (state.keptHost != url.host || state.keptPort != url.port)) state.kept.reset();
  // A kept connection first; when the server has closed it in the meantime
  // (which a server may do to an idle connection at any time), once more
  // on a new one, as if the kept one had not been there.
  for (bool reused = static_cast<bool>(state.kept);; reused = false) {
    body.clear();
    state.received.clear();
    why.clear();
    failure = HttpFailure::Other;
    net::UniqueSocket socket =
        reused ? std::move(state.kept) : Open(url, state, deadline, budget, why, failure);
    if (!socket) return false;
    Response response;
    if (!SendRequest(socket.get(), url, authorization, deadline, budget, why, failure)) {
      if (reused && failure != HttpFailure::Slow) continue;
      return false;
    }
    if (!Receive(socket.get(), authorization, deadline, budget, maxBody, state, response, body, why,
                 failure)) {
      if (reused && response.dropped) continue;
      return false;
    }
    if (Persists(response, state.received)) {
      state.kept = std::move(socket);
      if (state.keptHost != url.host) state.keptHost = url.host;
      if (state.keptPort != url.port) state.keptPort = url.port;
    }
    return true;
  }
}

}  // namespace

tools::Status HttpGet(const HttpUrl& url, std::string_view authorization, std::chrono::milliseconds budget,
                      std::size_t maxBody, HttpClientState& state, std::string& body, HttpFailure* failure) {
  HttpFailure kind = HttpFailure::Other;
  std::string why;
  if (Get(url, authorization, budget, maxBody, state, body, why, kind)) return tools::Done{};
  if (failure != nullptr) *failure = kind;
  return tools::Failure::Because(std::move(why));
}

}  // namespace mbmbridge
