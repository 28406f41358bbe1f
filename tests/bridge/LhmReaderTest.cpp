// The HTTP source against a real server on 127.0.0.1 (natively and under
// Wine): the fixture trees served by length, by chunks and to the close,
// over a connection kept from round to round and over new ones,
// every way a server can fail or misbehave (servers that never stop sending
// among them), each within the round's time, names of the test's own
// (natively, in namespaces of the test's), and credentials from a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "ULhmFixtures.h"
#include "UOwnNames.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"
#include "support/UHttpServer.h"

namespace {

using bridgetest::BlockReadings;
using bridgetest::LhmFixture;
using bridgetest::OtherReadings;
using mbmbridge::LhmSettings;
using mbmbridge::LhmState;
using mbmbridge::ReadLhm;
using mbmbridge::SourceRound;
using testing_support::HttpReply;
using testing_support::HttpServer;
using Behaviour = HttpReply::Behaviour;
using Clock = std::chrono::steady_clock;

LhmSettings Settings(const std::string& url, int intervalMs = 1000, const std::string& auth = {}) {
  const std::string text = auth.empty() ? url : url + ",auth=" + auth;
  auto parsed = mbmbridge::ParseLhmSettings(text);
  if (!parsed) throw std::runtime_error(parsed.failure().message);
  LhmSettings settings = std::move(*parsed);
  settings.interval = std::chrono::milliseconds(intervalMs);
  return settings;
}

struct Timed {
  SourceRound round;
  std::chrono::milliseconds took{};
};

Timed Read(const LhmSettings& settings, LhmState& state) {
  Timed timed;
  const auto start = Clock::now();
  ReadLhm(settings, state, timed.round);
  timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return timed;
}

Timed Read(const LhmSettings& settings) {
  LhmState state;
  return Read(settings, state);
}

TEST(LhmReader, ReadsTheTreeByLengthChunksAndClose) {
  HttpServer server;
  const std::string body = LhmFixture("lhm-de.json");
  server.Answer("/data.json", {Behaviour::Length, 200, body, "", ""});
  server.Answer("/chunked.json", {Behaviour::Chunked, 200, body, "", ""});
  server.Answer("/close.json", {Behaviour::ToClose, 200, body, "", ""});
  LhmState state;  // one state for all: nothing of one round leaks into the next
  for (const char* path : {"/data.json", "/chunked.json", "/close.json", "/data.json"}) {
    const Timed timed = Read(Settings(server.Url(path)), state);
    ASSERT_TRUE(timed.round.present) << path << ": " << timed.round.why;
    ASSERT_EQ(BlockReadings(timed.round).size(), 13u) << path;
    EXPECT_EQ(BlockReadings(timed.round)[0].key, "/lpc/nct6798d/voltage/0");
    EXPECT_DOUBLE_EQ(BlockReadings(timed.round)[0].current, 1.234);
    EXPECT_EQ(OtherReadings(timed.round).size(), 4u);
  }
  const std::string request = server.LastRequest();
  EXPECT_TRUE(request.starts_with("GET /data.json HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
  EXPECT_EQ(request.find("\r\nConnection:"), std::string::npos);  // the connection may stay open
  EXPECT_EQ(request.find("Authorization"), std::string::npos);
}

// Rounds over one connection where the server keeps it, and a new one each
// time it does not; a connection the server drops between rounds costs no
// round: the request goes again on a new connection, unseen.
TEST(LhmReader, RoundsKeepTheConnectionWhereTheServerKeepsIt) {
  const std::string body = LhmFixture("lhm-de.json");
  constexpr int Rounds = 5;
  const struct {
    const char* what;
    int keep;  // -1: the server closes each connection, saying so; else KeepConnections(keep)
    Behaviour behaviour;
    const char* extraHeaders;
    int connections;
  } cases[] = {
      {"kept, by length", 0, Behaviour::Length, "", 1},
      {"kept, by chunks", 0, Behaviour::Chunked, "", 1},
      {"dropped after every second answer", 2, Behaviour::Length, "", 3},
      {"dropped after every answer, without a word", 1, Behaviour::Chunked, "", Rounds},
      {"closed after every answer, as it says", -1, Behaviour::Length, "", Rounds},
      {"kept by the server, but it answers Connection: close", 0, Behaviour::Length, "Connection: close\r\n",
       Rounds},
      {"kept by the server, but the body goes to the close", 0, Behaviour::ToClose, "", Rounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    if (c.keep >= 0) server.KeepConnections(c.keep);
    server.Answer("/data.json", {c.behaviour, 200, body, c.extraHeaders, ""});
    LhmState state;
    for (int round = 0; round < Rounds; ++round) {
      const Timed timed = Read(Settings(server.Url("/data.json")), state);
      ASSERT_TRUE(timed.round.present) << "round " << round << ": " << timed.round.why;
      ASSERT_EQ(BlockReadings(timed.round).size(), 13u);
      EXPECT_DOUBLE_EQ(BlockReadings(timed.round)[0].current, 1.234);
    }
    EXPECT_EQ(server.Requests(), Rounds);  // a dropped connection's request never reached an answer
    EXPECT_EQ(server.Connections(), c.connections);
  }
}

// A kept connection is given up at a timeout, an error or a refused answer:
// whatever the server still sends on it can never be taken for the next
// round's answer.
TEST(LhmReader, AConnectionIsNotKeptPastATimeoutOrAnError) {
  HttpServer server;
  server.KeepConnections();
  server.Answer("/data.json", {Behaviour::Length, 200, LhmFixture("lhm-de.json"), "", ""});
  // 9 readings, later than the round that asks for them waits.
  server.Answer("/late",
                {Behaviour::Late, 200, LhmFixture("ohm.json"), "", "", std::chrono::milliseconds(300)});
  server.Answer("/text", {Behaviour::Length, 200, "not json", "", ""});
  LhmState state;
  const auto expectTree = [&] {
    const Timed timed = Read(Settings(server.Url("/data.json")), state);
    ASSERT_TRUE(timed.round.present) << timed.round.why;
    EXPECT_EQ(BlockReadings(timed.round).size(), 13u);
  };
  expectTree();
  const Timed late = Read(Settings(server.Url("/late"), 200), state);
  EXPECT_EQ(late.round.why, "connected, but no answer within 100 ms");
  expectTree();
  EXPECT_EQ(server.Connections(), 2);
  // A body that is not the tree is the parser's failure, not the
  // connection's: it stays.
  EXPECT_FALSE(Read(Settings(server.Url("/text")), state).round.present);
  expectTree();
  EXPECT_EQ(server.Connections(), 2);
  // A 404 closes the connection; the next round opens another.
  EXPECT_EQ(Read(Settings(server.Url("/unknown")), state).round.why, "HTTP 404");
  expectTree();
  EXPECT_EQ(server.Connections(), 3);
}

TEST(LhmReader, FailuresAreAbsentRoundsWithinTheBudget) {
  HttpServer server;
  const std::string over(mbmbridge::LhmMaxBody + 1, ' ');
  const std::string exact =
      LhmFixture("ohm.json") + std::string(mbmbridge::LhmMaxBody - LhmFixture("ohm.json").size(), ' ');
  // A case's request has 100 ms when its answer is about time, so that the
  // test stays short; the others have the 500 ms of a 1 s round, so that a
  // loaded machine (two cores, Wine) still moves their bytes in time and
  // the reason is the one the case is about. A server that sends its header
  // slowly, or a body that never ends, may not have been heard from at all
  // within 100 ms on such a machine: then "no answer" is as right.
  struct Case {
    const char* path;
    HttpReply reply;
    std::string why;
    int intervalMs = 1000;
    std::string orWhy = "";
  };
  const std::string ms = std::to_string(100) + " ms";
  const Case cases[] = {
      {"/silent", {Behaviour::Silent, 200, "", "", ""}, "connected, but no answer within " + ms, 200},
      {"/slow-header",
       {Behaviour::SlowHeader, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + ms,
       200,
       "connected, but no answer within " + ms},
      {"/endless",
       {Behaviour::EndlessBody, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + ms,
       200,
       "connected, but no answer within " + ms},
      {"/closed", {Behaviour::CloseAtOnce, 200, "", "", ""}, "the connection closed with no answer"},
      {"/over-length", {Behaviour::Length, 200, over, "", ""}, "response over 16 MB"},
      {"/over-chunked", {Behaviour::Chunked, 200, over, "", ""}, "response over 16 MB"},
      {"/redirect",
       {Behaviour::Length, 302, "", "Location: http://elsewhere.example/data.json\r\n", ""},
       "redirect refused (HTTP 302)"},
      {"/same-host-redirect",
       {Behaviour::Length, 307, "", "Location: /data.json\r\n", ""},
       "redirect refused (HTTP 307)"},
      {"/error", {Behaviour::Length, 500, "oops", "", ""}, "HTTP 500"},
      {"/not-json", {Behaviour::Length, 200, "<html></html>", "", ""}, "not JSON (syntax error at byte 1)"},
      {"/bad-length",
       {Behaviour::ToClose, 200, "", "Content-Length: 12x\r\n", ""},
       "malformed Content-Length"},
      // Servers that never stop sending: the bounds end the first two, the
      // deadline (whatever keeps coming) the others.
      {"/endless-continue",
       {Behaviour::EndlessContinue, 200, "", "", ""},
       "more than 8 interim responses (HTTP 1xx)"},
      {"/endless-trailer",
       {Behaviour::EndlessTrailer, 200, "", "", ""},
       "chunked response's trailer over 64 KB"},
      {"/byte-chunks",
       {Behaviour::ByteChunks, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + ms,
       200,
       "connected, but no answer within " + ms},
      {"/trickle",
       {Behaviour::Trickle, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + ms,
       200,
       "connected, but no answer within " + ms},
  };
  for (const Case& c : cases) server.Answer(c.path, c.reply);
  for (const Case& c : cases) {
    const Timed timed = Read(Settings(server.Url(c.path), c.intervalMs));
    EXPECT_FALSE(timed.round.present) << c.path;
    if (c.orWhy.empty() || timed.round.why != c.orWhy) {
      EXPECT_EQ(timed.round.why, c.why) << c.path;
    }
    EXPECT_TRUE(BlockReadings(timed.round).empty()) << c.path;
    // The budget (half the interval, at most 500 ms), and room for a loaded
    // machine's scheduling.
    EXPECT_LT(timed.took.count(), std::min(c.intervalMs / 2, 500) + 500) << c.path;
  }
  EXPECT_EQ(Read(Settings(server.Url("/unknown"))).round.why, "HTTP 404");

#ifndef _WIN32
  // Exactly 16 MB is taken (natively only: under Wine the loopback moves it
  // slower than the 500 ms a round may take).
  // A loaded two-core machine running a sanitized build beside the other
  // presets has been seen to move it slower than that too: a round that runs
  // out of time is tried again, and where every try does the bound cannot be
  // seen here.
  server.Answer("/exact", {Behaviour::Length, 200, exact, "", ""});
  const std::string late = "answered too slowly: the response was not complete within 500 ms";
  Timed big = Read(Settings(server.Url("/exact"), 2000));
  for (int again = 0; again < 2 && big.round.why == late; ++again)
    big = Read(Settings(server.Url("/exact"), 2000));
  if (big.round.why == late) GTEST_SKIP() << "16 MB did not cross the loopback within 500 ms in three tries";
  ASSERT_TRUE(big.round.present) << big.round.why;
  EXPECT_EQ(BlockReadings(big.round).size(), 9u);
#endif
}

TEST(HttpClient, TheBoundHoldsHoweverTheBodyIsFramed) {
  // A bound of 1 MB, so that the body that only the close ends comes within
  // the time under Wine too.
  HttpServer server;
  constexpr std::size_t Bound = std::size_t{1024} * 1024;
  const std::string exact(Bound, 'x');
  const std::string over(Bound + 1, 'x');
  for (const Behaviour behaviour : {Behaviour::Length, Behaviour::Chunked, Behaviour::ToClose}) {
    server.Answer("/exact", {behaviour, 200, exact, "", ""});
    server.Answer("/over", {behaviour, 200, over, "", ""});
    mbmbridge::HttpClientState state;
    std::string body;
    auto url = mbmbridge::ParseHttpUrl(server.Url("/exact"), "/");
    ASSERT_TRUE(url) << url.failure().message;
    const tools::Status exactGot =
        mbmbridge::HttpGet(*url, "", std::chrono::milliseconds(2000), Bound, state, body);
    ASSERT_TRUE(exactGot) << exactGot.failure().message;
    EXPECT_EQ(body.size(), Bound);
    url = mbmbridge::ParseHttpUrl(server.Url("/over"), "/");
    ASSERT_TRUE(url) << url.failure().message;
    const tools::Status overGot =
        mbmbridge::HttpGet(*url, "", std::chrono::milliseconds(2000), Bound, state, body);
    ASSERT_FALSE(overGot);
    EXPECT_EQ(overGot.failure().message, "response over 1 MB");
  }
}

TEST(LhmReader, NothingListensIsSaidAtOnce) {
  const testing_support::RefusingPort port;
  const Timed timed = Read(Settings("http://127.0.0.1:" + std::to_string(port.port) + "/data.json"));
  EXPECT_FALSE(timed.round.present);
  EXPECT_EQ(timed.round.why, "nothing listens on 127.0.0.1:" + std::to_string(port.port));
  EXPECT_LT(timed.took.count(), 400);
}

// What the bridge decides by (the hint after the reason, the credentials
// read again) is the round's code, whatever the reason's words.
TEST(LhmReader, AnAbsentRoundsCodeSaysWhatKindOfFailureItWas) {
  using mbmbridge::Absence;
  HttpServer server;
  server.Answer("/missing", {Behaviour::Length, 404, "", "", ""});
  server.Answer("/locked", {Behaviour::Length, 401, "", "", ""});
  server.Answer("/text", {Behaviour::Length, 200, "not json", "", ""});
  server.Answer("/closed", {Behaviour::CloseAtOnce, 200, "", "", ""});
  server.Answer("/silent", {Behaviour::Silent, 200, "", "", ""});
  server.Answer("/endless", {Behaviour::EndlessBody, 200, "", "", ""});
  const testing_support::RefusingPort port;
  const struct {
    std::string url;
    Absence code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port.port) + "/data.json", Absence::NoAnswer},
      {server.Url("/closed"), Absence::NoAnswer},
      // Connected and slow, whether nothing came or not all of it.
      {server.Url("/silent"), Absence::Slow},
      {server.Url("/endless"), Absence::Slow},
      {server.Url("/locked"), Absence::Refused},
      {server.Url("/missing"), Absence::Malformed},
      {server.Url("/text"), Absence::Malformed},
  };
  for (const auto& c : cases) {
    const Timed timed = Read(Settings(c.url));
    EXPECT_FALSE(timed.round.present) << c.url;
    EXPECT_EQ(timed.round.absence, c.code) << c.url << ": " << timed.round.why;
  }
}

// A server that answers, but later than the budget of a round: too slow,
// whether its head or only its body is late, until timeout=MS gives it the
// time it needs.
TEST(LhmReader, ALateServerIsTooSlowUntilItsTimeoutGivesItTheTime) {
  HttpServer server;
  const std::string body = LhmFixture("ohm.json");
  server.Answer("/late", {Behaviour::Late, 200, body, "", "", std::chrono::milliseconds(400)});
  server.Answer("/late-body", {Behaviour::LateBody, 200, body, "", "", std::chrono::milliseconds(400)});
  const struct {
    const char* path;
    std::string why;
    std::string orWhy;  // the head not yet there within 100 ms on a loaded machine
  } cases[] = {
      {"/late", "connected, but no answer within 100 ms", ""},
      {"/late-body", "answered too slowly: the response was not complete within 100 ms",
       "connected, but no answer within 100 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Timed slow = Read(Settings(server.Url(c.path), 200));
    EXPECT_FALSE(slow.round.present);
    EXPECT_EQ(slow.round.absence, mbmbridge::Absence::Slow);
    if (c.orWhy.empty() || slow.round.why != c.orWhy) {
      EXPECT_EQ(slow.round.why, c.why);
    }
    EXPECT_LT(slow.took.count(), 100 + 500);

    const Timed allowed = Read(Settings(server.Url(c.path) + ",timeout=1900", 2000));
    ASSERT_TRUE(allowed.round.present) << allowed.round.why;
    EXPECT_EQ(BlockReadings(allowed.round).size(), 9u);
    EXPECT_GE(allowed.took.count(), 400);
  }
}

TEST(LhmReader, AConnectThatIsNeverTakenTakesNoLongerThanTheBudget) {
  const testing_support::FullPort full;
  ASSERT_NE(full.port, 0);
  const std::string where = "127.0.0.1:" + std::to_string(full.port);
  const Timed timed = Read(Settings("http://" + where + "/data.json", 100));
  EXPECT_FALSE(timed.round.present);
  // Waiting for the connection; or, where the kernel takes it after all,
  // waiting for an answer the listener never gives.
  EXPECT_TRUE(timed.round.why == "no connection to " + where + " within 50 ms" ||
              timed.round.why == "connected, but no answer within 50 ms")
      << timed.round.why;
  EXPECT_LT(timed.took.count(), 550);
}
#ifndef _WIN32

// Names of the test's own through the system's lookup, in namespaces of the
// test's own (see UOwnNames.h; skipped where they cannot be made).
class LhmOwnNames : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = tooltest::MakeScratchDirectory(
        std::string("lhm-names-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    names_ = std::make_unique<bridgetest::OwnNames>(std::filesystem::path(directory_) / "etc",
                                                    "::1 both.test\n127.0.0.1 both.test\n");
    if (!names_->Why().empty()) GTEST_SKIP() << names_->Why();
  }
  void TearDown() override {
    names_.reset();
    std::filesystem::remove_all(directory_);
  }

  std::string directory_;
  std::unique_ptr<bridgetest::OwnNames> names_;
};

// A name of ::1 and 127.0.0.1, where only 127.0.0.1 has the server: ::1
// refuses, or never answers; every round reads the tree within its budget.
TEST_F(LhmOwnNames, ANameOfADeadAndAGoodAddressIsReadEveryRound) {
  HttpServer server;
  server.Answer("/data.json", {Behaviour::Length, 200, LhmFixture("ohm.json"), "", ""});
  const std::string port = std::to_string(server.Port());
  std::vector<mbmbridge::ResolvedAddress> found;
  ASSERT_TRUE(mbmbridge::LookUpHost("both.test", port, found));
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[0].address.ss_family, AF_INET6) << "::1 comes first";
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "::1 never answers" : "::1 refuses");
    std::unique_ptr<testing_support::FullPort> full;
    if (answers) {
      full = std::make_unique<testing_support::FullPort>(true, server.Port());
      ASSERT_NE(full->port, 0) << "no listener on [::1]:" << port;
    }
    LhmState state;
    for (int round = 0; round < 4; ++round) {
      const Timed timed = Read(Settings("http://both.test:" + port + "/data.json", 600), state);
      EXPECT_TRUE(timed.round.present) << round << ": " << timed.round.why;
      EXPECT_LT(timed.took.count(), 300 + 500) << round;
    }
  }
}

// A name no resolver knows (nothing listens on the namespace's port 53),
// and one whose resolver never answers: each round is absent at once, or
// at its budget, saying why, until the lookup gives up.
TEST_F(LhmOwnNames, ANameNotFoundOrSlowToLookUpHoldsNoRoundPastItsBudget) {
  const auto settings = [](const std::string& host) { return Settings("http://" + host + ":8085/", 200); };
  LhmState failing;
  for (int round = 0; round < 3; ++round) {
    const Timed timed = Read(settings("fail.test"), failing);
    EXPECT_EQ(timed.round.why, "cannot find the address of fail.test");
    EXPECT_LT(timed.took.count(), 100 + 500);
  }

  const bridgetest::SilentNameServer silent;
  ASSERT_TRUE(silent.listening);
  LhmState slow;
  std::vector<std::string> seen;
  const auto end = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < end && (seen.empty() || seen.back() != "cannot find the address of slow.test")) {
    const Timed timed = Read(settings("slow.test"), slow);
    EXPECT_FALSE(timed.round.present);
    EXPECT_LT(timed.took.count(), 100 + 500) << timed.round.why;
    if (seen.empty() || seen.back() != timed.round.why) seen.push_back(timed.round.why);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::vector<std::string> expected = {"still looking up slow.test",
                                             "cannot find the address of slow.test"};
  EXPECT_EQ(seen, expected);
}
#endif

class LhmCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = tooltest::MakeScratchDirectory("lhm-auth");
    // "bridge:s3cr:et": a colon in the password stays the password's.
    server_.Answer("/data.json",
                   {Behaviour::Length, 200, LhmFixture("ohm.json"), "", "Basic YnJpZGdlOnMzY3I6ZXQ="});
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string AuthFile(const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    tooltest::WriteFile(path, text);
    return tooltest::HostPath(path);
  }

  std::string directory_;
  HttpServer server_;
};

TEST_F(LhmCredentials, GoodCredentialsFromAFileAreTaken) {
  // With the byte order mark Notepad writes at the start of a UTF-8 file.
  for (const char* text : {"bridge:s3cr:et", "bridge:s3cr:et\n", "bridge:s3cr:et\r\nsecond line\n",
                           "\xEF\xBB\xBF"
                           "bridge:s3cr:et\r\n"}) {
    const Timed timed = Read(Settings(server_.Url("/data.json"), 1000, AuthFile("auth.txt", text)));
    ASSERT_TRUE(timed.round.present) << timed.round.why;
    EXPECT_EQ(BlockReadings(timed.round).size(), 9u);
  }
}

TEST_F(LhmCredentials, EveryRequestOverAKeptConnectionCarriesThem) {
  server_.KeepConnections();
  LhmState state;
  const LhmSettings settings =
      Settings(server_.Url("/data.json"), 1000, AuthFile("auth.txt", "bridge:s3cr:et"));
  for (int round = 0; round < 3; ++round) {
    const Timed timed = Read(settings, state);
    ASSERT_TRUE(timed.round.present) << timed.round.why;
  }
  EXPECT_EQ(server_.Requests(), 3);
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(LhmCredentials, MissingOrWrongCredentialsAreRefusedAndNeverShown) {
  EXPECT_EQ(Read(Settings(server_.Url("/data.json"))).round.why,
            "the server wants credentials (HTTP 401): name a file with auth=FILE");
  const std::string wrong = AuthFile("wrong.txt", "bridge:guess\n");
  const Timed refused = Read(Settings(server_.Url("/data.json"), 1000, wrong));
  EXPECT_EQ(refused.round.why, "credentials refused (HTTP 401)");
  EXPECT_EQ(refused.round.why.find("guess"), std::string::npos);

  const std::string noColon = AuthFile("nocolon.txt", "bridge-secret\n");
  EXPECT_EQ(Read(Settings(server_.Url("/data.json"), 1000, noColon)).round.why,
            "auth file " + noColon + " has no line user:password");
  const std::string missing = tooltest::HostPath(directory_ + "/none.txt");
  const SourceRound none = Read(Settings(server_.Url("/data.json"), 1000, missing)).round;
  EXPECT_FALSE(none.present);
  EXPECT_TRUE(none.why.starts_with("cannot read auth file " + missing + ": ")) << none.why;
  EXPECT_EQ(server_.Requests(), 2);  // no request goes out without its credentials
}

// A running source takes a corrected auth file without a restart: after a
// refusal it reads the file again, though a correction of one letter keeps
// its size and may keep its time (within a second); and a file that changes
// is read again before the next request, so new credentials on the server
// and in the file cost no refused round. A file that goes leaves the source
// absent until it is back.
TEST_F(LhmCredentials, AnAuthFileIsReadAgainAfterARefusalAndWhenItChanges) {
  LhmState state;
  const std::string file = AuthFile("auth.txt", "bridge:s3cr:eX");
  const LhmSettings settings = Settings(server_.Url("/data.json"), 1000, file);
  const std::string local = directory_ + "/auth.txt";
  const auto written = std::filesystem::last_write_time(local);
  EXPECT_EQ(Read(settings, state).round.why, "credentials refused (HTTP 401)");
  EXPECT_EQ(Read(settings, state).round.why, "credentials refused (HTTP 401)");
  AuthFile("auth.txt", "bridge:s3cr:et");
  std::filesystem::last_write_time(local, written);  // only the refusal tells
  SourceRound round = Read(settings, state).round;
  EXPECT_TRUE(round.present) << round.why;

  server_.Answer("/data.json", {Behaviour::Length, 200, LhmFixture("ohm.json"), "",
                                "Basic YnJpZGdlOm5ldy1wYXNzd29yZA=="});  // bridge:new-password
  AuthFile("auth.txt", "bridge:new-password\n");
  const int requests = server_.Requests();
  round = Read(settings, state).round;
  EXPECT_TRUE(round.present) << round.why;
  EXPECT_EQ(server_.Requests(), requests + 1);

  std::filesystem::remove(local);
  round = Read(settings, state).round;
  EXPECT_FALSE(round.present);
  EXPECT_TRUE(round.why.starts_with("cannot read auth file " + file + ": ")) << round.why;
  EXPECT_EQ(server_.Requests(), requests + 1);
  AuthFile("auth.txt", "bridge:new-password");
  round = Read(settings, state).round;
  EXPECT_TRUE(round.present) << round.why;
}

}  // namespace
