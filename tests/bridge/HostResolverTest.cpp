// The HTTP client's name lookups (natively and under Wine) with a lookup of
// the test's own, which counts its calls and waits until the test lets it
// end: no round waits for a lookup past its deadline, a later round takes
// the answer, a name not found is not asked again before the pause, a
// resolver goes at once from a lookup that never ends; and a host of two
// addresses whose first refuses or never answers is reached at the second
// within the budget, every round.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mbmbridge/net/UHttpClient.h"
#include "support/UHttpServer.h"

namespace {

using mbmbridge::HostResolver;
using mbmbridge::ResolvedAddress;
using Answer = HostResolver::Answer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Room for a loaded machine's scheduling (two cores, Wine).
constexpr auto Slack = milliseconds(400);

ResolvedAddress Loopback(unsigned short port) {
  std::vector<ResolvedAddress> found;
  EXPECT_TRUE(mbmbridge::LookUpHost("127.0.0.1", std::to_string(port), found));
  return found.empty() ? ResolvedAddress{} : found.front();
}

// A lookup of the test's own: it counts its calls, waits while the gate is
// shut, and finds `found` (none: the name is not found). Shared with the
// resolver's thread, which may outlive the resolver.
struct Lookups {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  int ended = 0;
  bool open = true;
  std::vector<ResolvedAddress> found;

  void Open() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Until `count` lookups have ended (at most 5 s).
  bool AwaitEnded(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return ended >= count; });
  }
  int Calls() {
    const std::lock_guard lock(mutex);
    return calls;
  }
};

mbmbridge::HostLookup Controlled(const std::shared_ptr<Lookups>& lookups) {
  return [lookups](const std::string&, const std::string&, std::vector<ResolvedAddress>& found) {
    std::unique_lock lock(lookups->mutex);
    ++lookups->calls;
    lookups->changed.wait(lock, [&] { return lookups->open; });
    found = lookups->found;
    ++lookups->ended;
    lookups->changed.notify_all();
    return !found.empty();
  };
}

struct Timed {
  Answer answer;
  milliseconds took;
};

Timed Find(HostResolver& resolver, milliseconds budget, bool connectFailed = false) {
  const auto start = Clock::now();
  const Answer answer = resolver.Find("monitor.test", "8085", connectFailed, start + budget);
  return {answer, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

class HostResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mbmbridge::net::StartSockets()); }
  std::shared_ptr<Lookups> lookups_ = std::make_shared<Lookups>();
};

TEST_F(HostResolverTest, AnAddressLiteralIsReadWithoutALookup) {
  HostResolver resolver(Controlled(lookups_));
  for (const auto& [host, family] : {std::pair{"127.0.0.1", AF_INET}, {"::1", AF_INET6}}) {
    SCOPED_TRACE(host);
    ASSERT_EQ(resolver.Find(host, "8085", true, Clock::now()), Answer::Found);
    ASSERT_EQ(resolver.addresses().size(), 1u);
    EXPECT_EQ(resolver.addresses()[0].address.ss_family, family);
  }
  EXPECT_EQ(lookups_->Calls(), 0);
}

TEST_F(HostResolverTest, ALookupHoldsNoRoundPastItsDeadlineAndALaterRoundTakesItsAnswer) {
  lookups_->found = {Loopback(8085)};
  lookups_->open = false;
  HostResolver resolver(Controlled(lookups_));
  // The round that starts the lookup waits for it until its deadline, the
  // next ones not at all.
  const Timed first = Find(resolver, milliseconds(100));
  EXPECT_EQ(first.answer, Answer::LookingUp);
  EXPECT_LT(first.took, milliseconds(100) + Slack);
  for (int round = 0; round < 3; ++round) {
    const Timed later = Find(resolver, milliseconds(100));
    EXPECT_EQ(later.answer, Answer::LookingUp);
    EXPECT_LT(later.took, milliseconds(50));
  }
  lookups_->Open();
  ASSERT_TRUE(lookups_->AwaitEnded(1));
  // The lookup's thread writes its answer just after the lookup returns.
  Answer answer = Answer::LookingUp;
  for (int round = 0; round < 1000 && answer == Answer::LookingUp; ++round) {
    answer = Find(resolver, milliseconds(100)).answer;
    if (answer == Answer::LookingUp) std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(answer, Answer::Found);
  ASSERT_EQ(resolver.addresses().size(), 1u);
  EXPECT_EQ(resolver.addresses()[0].address.ss_family, AF_INET);
  // Kept: asked again neither while it connects nor after one failure
  // within the half minute.
  EXPECT_EQ(Find(resolver, milliseconds(100)).answer, Answer::Found);
  EXPECT_EQ(Find(resolver, milliseconds(100), true).answer, Answer::Found);
  EXPECT_EQ(lookups_->Calls(), 1);
}

TEST_F(HostResolverTest, ANameNotFoundIsAskedAgainOnlyAfterThePause) {
  HostResolver resolver(Controlled(lookups_), milliseconds(300));
  EXPECT_EQ(Find(resolver, milliseconds(100)).answer, Answer::NotFound);
  for (int round = 0; round < 5; ++round) {
    const Timed again = Find(resolver, milliseconds(100));
    EXPECT_EQ(again.answer, Answer::NotFound);
    EXPECT_LT(again.took, milliseconds(50));
  }
  EXPECT_EQ(lookups_->Calls(), 1);
  std::this_thread::sleep_for(milliseconds(350));
  lookups_->found = {Loopback(8085)};  // the name is there now
  EXPECT_EQ(Find(resolver, milliseconds(100) + Slack).answer, Answer::Found);
  EXPECT_EQ(lookups_->Calls(), 2);
  // The bridge's own pause.
  static_assert(mbmbridge::HttpRetryNotFoundAfter == std::chrono::seconds(10));
}

TEST_F(HostResolverTest, AResolverGoesAtOnceFromALookupThatNeverEnds) {
  lookups_->open = false;
  auto resolver = std::make_unique<HostResolver>(Controlled(lookups_));
  EXPECT_EQ(Find(*resolver, milliseconds(20)).answer, Answer::LookingUp);
  const auto start = Clock::now();
  resolver.reset();
  EXPECT_LT(Clock::now() - start, milliseconds(100));
  EXPECT_EQ(lookups_->Calls(), 1);
  // The lookup left behind ends later, in memory of its own.
  lookups_->Open();
  EXPECT_TRUE(lookups_->AwaitEnded(1));
  // One that has ended is joined, not left.
  HostResolver joined(Controlled(lookups_));
  EXPECT_EQ(Find(joined, milliseconds(100) + Slack).answer, Answer::NotFound);
}

// A host of two addresses, its first refusing or never answering: each
// round reaches the server at the second, within the budget.
TEST_F(HostResolverTest, AHostOfTwoAddressesIsReachedAtTheSecondEveryRound) {
  testing_support::HttpServer server;
  server.Answer("/data.json", {testing_support::HttpReply::Behaviour::Length, 200, "{}", "", ""});
  const testing_support::RefusingPort refusing;
  const testing_support::FullPort full;
  ASSERT_NE(full.port, 0);
  // Each address gets an even share of the budget: a second's budget leaves
  // the good address half of it, which a loaded two-core machine under Wine
  // needs for one exchange on the loopback.
  const auto budget = milliseconds(1000);
  for (const auto& [name, dead] : {std::pair{"refusing", refusing.port}, {"never answering", full.port}}) {
    SCOPED_TRACE(name);
    lookups_->found = {Loopback(dead), Loopback(server.Port())};
    mbmbridge::HttpClientState state(Controlled(lookups_));
    std::string body;
    const auto parsed = mbmbridge::ParseHttpUrl("http://monitor.test:8085/data.json", "/");
    ASSERT_TRUE(parsed) << parsed.failure().message;
    const mbmbridge::HttpUrl& url = *parsed;
    for (int round = 0; round < 4; ++round) {
      const auto start = Clock::now();
      const tools::Status got = mbmbridge::HttpGet(url, "", budget, 1024, state, body);
      EXPECT_TRUE(got) << round << ": " << (got ? "" : got.failure().message);
      EXPECT_EQ(body, "{}");
      EXPECT_LT(Clock::now() - start, budget + Slack) << round;
    }
  }
}

}  // namespace
