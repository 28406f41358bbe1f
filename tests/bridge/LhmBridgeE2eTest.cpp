// The HTTP source the whole way, natively and under Wine: the tests' HTTP
// server on 127.0.0.1 serves a LibreHardwareMonitor data.json, a real
// mbmbridge reads it with --source lhm=URL, and the built plug-in, loaded
// into the test as a host loads it, answers from the block. The answer
// follows the server within a round, turns to "---" when the server stops
// answering, closes or goes, and comes back with it; a hostile server costs
// only its own slots, for no longer than the round's budget, while another
// source in the same bridge goes on; and (Windows) HWiNFO's slots keep their
// numbers while the server comes and goes.
//
// A round of the bridge makes exactly one request, so the server's count of
// requests counts the bridge's rounds: a change made before the count was
// read shows once the next two requests have come (the round of the first
// has published by the time the second is sent). What no request marks (a
// server that has gone, another source's change) is held to a time instead.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UChildProcess.h"
#include "ULhmFixtures.h"
#include "ULoadedAnswers.h"
#include "UOwnNames.h"
#include "UPluginAnswers.h"
#include "UTreeFiles.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"
#include "support/UHttpServer.h"

#ifdef _WIN32
#include "UHwinfoBoard.h"
#endif

namespace {

namespace fs = std::filesystem;
using bridgetest::AwaitAnswers;
using bridgetest::LoadedAnswers;
using bridgetest::Macros;
using testing_support::HttpReply;
using testing_support::HttpServer;
using tooltest::BackgroundProcess;
using tooltest::HostPath;
using Behaviour = HttpReply::Behaviour;

const std::string Bridge = LHMBRIDGE_MBMBRIDGE;
const std::string Plugin = LHMBRIDGE_PLUGIN;

// The bridge's interval, and the budget of its request (half the interval):
// 300 ms, so that a small answer comes within it while the whole suite runs
// beside this test.
constexpr int EveryMs = 600;
const std::string Budget = std::to_string(EveryMs / 2) + " ms";
// Room for a loaded machine's scheduling (two cores, Wine) in the waits that
// are held to a time.
constexpr int SlackMs = 500;
// What `mbmbridge --stop` costs beside the bridge's own end: its start and
// its look for the bridge under Wine.
#ifdef _WIN32
constexpr int StopCommandMs = 2000;
#else
constexpr int StopCommandMs = 0;
#endif

// A data.json of one chip: two temperatures and a fan.
std::string Tree(const std::string& cpu = "45.0") {
  auto node = [](int id, const std::string& text, const std::string& rest) {
    return "{\"id\":" + std::to_string(id) + ",\"Text\":\"" + text + "\"," + rest;
  };
  auto group = [&](int id, const std::string& text, const std::string& children) {
    return node(id, text, R"("Min":"","Value":"","Max":"","ImageURL":"","Children":[)") + children + "]}";
  };
  auto sensor = [&](int id, const std::string& text, const std::string& value, const std::string& unit,
                    const std::string& type, int index) {
    return node(id, text,
                "\"Min\":\"" + value + unit + "\",\"Value\":\"" + value + unit + "\",\"Max\":\"" + value +
                    unit + "\",\"SensorId\":\"/lpc/nct6798d/" + type + "/" + std::to_string(index) +
                    "\",\"Type\":\"" + type + "\",\"ImageURL\":\"\",\"Children\":[]}");
  };
  const std::string degrees =
      " \xC2\xB0"
      "C";
  return group(0, "Sensor",
               group(1, "TEST-PC",
                     group(2, "Nuvoton NCT6798D",
                           group(3, "Temperatures",
                                 sensor(4, "CPU Core", cpu, degrees, "Temperature", 0) + "," +
                                     sensor(5, "System", "33.0", degrees, "Temperature", 1)) +
                               "," + group(6, "Fans", sensor(7, "Rear Fan", "900", " RPM", "Fan", 0)))));
}

HttpReply Serving(const std::string& body) {
  return {Behaviour::Length, 200, body, "", ""};
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Until the server has had `more` requests after the ones it has had now.
std::function<bool()> WithinRequests(HttpServer& server, int more) {
  const int until = server.Requests() + more;
  return [&server, until] { return server.Requests() < until; };
}

const Macros FirstTemperature = {{"MBMSENSORVAL", "1", "T"}};

class LhmBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.Loaded()) << plugin_.Error();
    ASSERT_EQ(plugin_.Ask(FirstTemperature), "---\n") << "a sensor block exists already";
    scratch_ = tooltest::MakeScratchDirectory(
        std::string("lhm-bridge-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    server_ = std::make_unique<HttpServer>();
    server_->Answer("/data.json", Serving(Tree()));
  }
  void TearDown() override {
    bridge_.reset();
    EXPECT_EQ(plugin_.Ask(FirstTemperature), "---\n") << "the block outlived the bridge";
    fs::remove_all(scratch_);
  }

  std::string Url() const { return "lhm=http://127.0.0.1:" + std::to_string(port()) + "/data.json"; }
  unsigned short port() const { return port_ != 0 ? port_ : server_->Port(); }

  // The bridge with `sources`, its interval, and its log and standard error
  // in the test's folder; `more` options after them.
  void StartBridge(std::vector<std::string> sources, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {Bridge};
    for (std::string& source : sources) argv.insert(argv.end(), {"--source", std::move(source)});
    argv.insert(argv.end(), {"--every", std::to_string(every_), "--log", HostPath(Log().string())});
    argv.insert(argv.end(), more.begin(), more.end());
    bridge_ = std::make_unique<BackgroundProcess>(argv, std::vector<std::string>{Bridge, "--stop"},
                                                  (scratch_ / "bridge.err").string());
    ASSERT_TRUE(bridge_->Started());
  }

  void ExpectRunning() {
    int exitCode = 0;
    EXPECT_FALSE(bridge_->Wait(0, exitCode)) << "the bridge ended, exit code " << exitCode;
  }

  // Stops the bridge the way a user does; it ends cleanly and withdraws the
  // block. How long the stop took is in stopTook_.
  void StopBridge() {
    ExpectRunning();
    const auto start = std::chrono::steady_clock::now();
    bridge_->Interrupt(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(bridge_->Wait(bridgetest::AnswerDeadlineMs, exitCode)) << "the bridge did not stop";
    stopTook_ = std::chrono::steady_clock::now() - start;
#ifdef _WIN32
    EXPECT_EQ(exitCode, 0);
#else
    EXPECT_EQ(exitCode, 128 + SIGTERM);
#endif
    bridge_.reset();
  }

  // The server goes: nothing listens on its port until Return().
  void Leave() {
    port_ = server_->Port();
    server_.reset();
  }
  void Return(const std::string& body) {
    server_ = std::make_unique<HttpServer>(port_);
    server_->Answer("/data.json", Serving(body));
  }

  fs::path Log() const {
    return scratch_ / "bridge.log";
  }

  LoadedAnswers plugin_{Plugin};
  int every_ = EveryMs;  // the bridge's interval
  fs::path scratch_;
  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
  std::unique_ptr<BackgroundProcess> bridge_;
  std::chrono::steady_clock::duration stopTook_{};
};

TEST_F(LhmBridge, TheAnswerFollowsTheServerAndIsDashesWhileItFailsOrIsGone) {
  StartBridge({Url()});
  const Macros board = {{"MBMSENSORNAME", "1", "T"},
                        {"MBMSENSORVAL", "1", "T"},
                        {"MBMSENSORVAL", "2", "T"},
                        {"MBMSENSORNAME", "1", "F"},
                        {"MBMSENSORVAL", "1", "F"}};
  EXPECT_EQ(AwaitAnswers(plugin_, board, "CPU Core\n45\n33\nRear Fan\n900\n", [] { return true; }).answers,
            "CPU Core\n45\n33\nRear Fan\n900\n");
  // A host of its own process answers the same.
  EXPECT_EQ(bridgetest::Ask(Plugin, board), "CPU Core\n45\n33\nRear Fan\n900\n");

  for (const auto& [value, answer] : {std::pair{"51.6", "52\n"}, {"-3.2", "-3\n"}}) {
    SCOPED_TRACE(value);
    server_->Answer("/data.json", Serving(Tree(value)));
    EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, answer, WithinRequests(*server_, 2)), answer);
  }

  // It stops answering, then closes each connection at once; each time it
  // answers again, the value is back.
  for (const Behaviour failing : {Behaviour::Silent, Behaviour::CloseAtOnce}) {
    SCOPED_TRACE(failing == Behaviour::Silent ? "silent" : "closing");
    server_->Answer("/data.json", {failing, 200, "", "", ""});
    EXPECT_IN_TIME(AwaitAnswers(plugin_, board, "---\n---\n---\n---\n---\n", WithinRequests(*server_, 2)),
                   "---\n---\n---\n---\n---\n");
    server_->Answer("/data.json", Serving(Tree("47.0")));
    EXPECT_IN_TIME(
        AwaitAnswers(plugin_, board, "CPU Core\n47\n33\nRear Fan\n900\n", WithinRequests(*server_, 2)),
        "CPU Core\n47\n33\nRear Fan\n900\n");
  }

  // It goes: nothing listens; it comes back on its port.
  Leave();
  EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, "---\n", bridgetest::WithinMs(EveryMs + SlackMs)),
                 "---\n");
  ExpectRunning();
  Return(Tree("48.0"));
  EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, "48\n", WithinRequests(*server_, 2)), "48\n");

  StopBridge();
  const std::string log = FileText(Log());
  for (const std::string& part :
       {std::string("mbmbridge: source there with 3 readings; block published"),
        "mbmbridge: source not there (lhm: connected, but no answer within " + Budget,
        std::string("mbmbridge: source not there (lhm: the connection closed with no answer")}) {
    EXPECT_TRUE(Contains(log, part)) << part << " in\n" << log;
  }
  // Gone: refused; or, when a round met the server while it went, a
  // connection closed with no answer.
  EXPECT_TRUE(Contains(log, "(lhm: nothing listens on 127.0.0.1:" + std::to_string(port()) + ":") ||
              Count(log, "(lhm: the connection closed with no answer:") == 2)
      << log;
}

// Credentials refused, then the auth file corrected while the bridge runs,
// as Notepad saves it (a byte order mark, CR LF): the readings come within
// two more requests, with no restart, and neither password is in the log.
TEST_F(LhmBridge, AnAuthFileCorrectedWhileTheBridgeRunsIsTaken) {
  server_->Answer("/data.json",
                  {Behaviour::Length, 200, Tree(), "", "Basic YnJpZGdlOnMzY3I6ZXQ="});  // bridge:s3cr:et
  const fs::path auth = scratch_ / "auth.txt";
  tooltest::WriteFile(auth.string(), "bridge:wrong-one\r\n");
  StartBridge({Url() + ",auth=" + HostPath(auth.string())});
  // Two refused rounds: the second is the one after the file was read again.
  const auto refused = WithinRequests(*server_, 2);
  for (const auto end =
           std::chrono::steady_clock::now() + std::chrono::milliseconds(bridgetest::AnswerDeadlineMs);
       refused() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(plugin_.Ask(FirstTemperature), "---\n");
  tooltest::WriteFile(auth.string(),
                      "\xEF\xBB\xBF"
                      "bridge:s3cr:et\r\n");
  EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, "45\n", WithinRequests(*server_, 2)), "45\n");
  StopBridge();
  const std::string log = FileText(Log());
  EXPECT_TRUE(Contains(log, "mbmbridge: source not there (lhm: credentials refused (HTTP 401))")) << log;
  EXPECT_TRUE(Contains(log, "mbmbridge: source there with 3 readings; block published")) << log;
  EXPECT_FALSE(Contains(log, "wrong-one") || Contains(log, "s3cr")) << log;
}

// Each hostile server beside an hwmon tree (natively and, through drive Z:,
// under Wine): the bridge goes on, says why in its log, the server's slots
// are empty (no value of an earlier round stays), the hwmon reading keeps
// following within a round of the interval, and the server's readings take
// their slots again once it behaves.
TEST_F(LhmBridge, AHostileServerEmptiesOnlyItsSlotsAndDelaysNoOtherSource) {
  const fs::path hwmon = scratch_ / "hwmon";
  bridgetest::SetFile(hwmon / "hwmon0/name", "coretemp\n");
  bridgetest::SetFile(hwmon / "hwmon0/temp1_input", "34000\n");
  bridgetest::SetFile(hwmon / "hwmon0/temp1_label", "Package id 0\n");
  StartBridge({"hwmon=" + HostPath(hwmon.string()), Url()});
  // hwmon comes first in the table of sources: its reading has T 1.
  const Macros slots = {{"MBMSENSORNAME", "1", "T"},
                        {"MBMSENSORNAME", "2", "T"},
                        {"MBMSENSORVAL", "2", "T"},
                        {"MBMSENSORNAME", "1", "F"},
                        {"MBMSENSORVAL", "1", "F"}};
  const std::string present = "Package id 0\nCPU Core\n45\nRear Fan\n900\n";
  const std::string empty = "Package id 0\n\n0\n\n0\n";
  ASSERT_EQ(AwaitAnswers(plugin_, slots, present, [] { return true; }).answers, present);

  struct Case {
    const char* name;
    HttpReply reply;
    std::string why;
    std::string orWhy;  // as right: see LhmReaderTest
  };
  const Case cases[] = {
      {"silent", {Behaviour::Silent, 200, "", "", ""}, "connected, but no answer within " + Budget, ""},
      {"endless body",
       {Behaviour::EndlessBody, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + Budget,
       "connected, but no answer within " + Budget},
      {"oversized body",
       {Behaviour::Length, 200, std::string(mbmbridge::LhmMaxBody + 1, ' '), "", ""},
       "response over 16 MB",
       "answered too slowly: the response was not complete within " + Budget},
      {"redirect",
       {Behaviour::Length, 302, "", "Location: http://127.0.0.1:1/data.json\r\n", ""},
       "redirect refused (HTTP 302)",
       ""},
      {"invalid JSON", {Behaviour::Length, 200, "{\"id\":0,\"Text\":\"Sensor\",", "", ""}, "not JSON", ""},
      // Servers that never stop sending.
      {"endless 100 Continue",
       {Behaviour::EndlessContinue, 200, "", "", ""},
       "more than 8 interim responses (HTTP 1xx)",
       ""},
      {"endless trailer",
       {Behaviour::EndlessTrailer, 200, "", "", ""},
       "chunked response's trailer over 64 KB",
       "answered too slowly: the response was not complete within " + Budget},
      {"one-byte chunks",
       {Behaviour::ByteChunks, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + Budget,
       "connected, but no answer within " + Budget},
      {"trickle",
       {Behaviour::Trickle, 200, "", "", ""},
       "answered too slowly: the response was not complete within " + Budget,
       "connected, but no answer within " + Budget},
  };
  int degrees = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Answer("/data.json", c.reply);
    EXPECT_IN_TIME(AwaitAnswers(plugin_, slots, empty, WithinRequests(*server_, 2)), empty);
    // A change of the other source shows within a round, its read, the
    // hostile request's budget, and the room for scheduling.
    bridgetest::SetFile(hwmon / "hwmon0/temp1_input", std::to_string(++degrees) + "000\n");
    EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, std::to_string(degrees) + "\n",
                                bridgetest::WithinMs(EveryMs + EveryMs / 2 + SlackMs)),
                   std::to_string(degrees) + "\n");
    ExpectRunning();
    server_->Answer("/data.json", Serving(Tree()));
    EXPECT_IN_TIME(AwaitAnswers(plugin_, slots, present, WithinRequests(*server_, 2)), present);
  }

  StopBridge();
  const std::string log = FileText(Log());
  for (const Case& c : cases) {
    // The bridge's line names lhm; the log says why, each time it goes.
    const std::string line = "mbmbridge: lhm not there: ";
    EXPECT_TRUE(Contains(log, line + c.why) || (!c.orWhy.empty() && Contains(log, line + c.orWhy)))
        << c.name << ": " << c.why << " in\n"
        << log;
  }
}

// A Fahrenheit temperature of 1e308 for one round, which is +inf once in
// Celsius, as LibreHardwareMonitor writes it: that round its slot is empty
// and --list gives no number for it; once a value returns, the slot shows
// it with the lowest and highest from before, though the server's highest
// stays 1e308 for good.
TEST_F(LhmBridge, AValueThatOverflowsInTheConversionIsNoValueAndLeavesTheExtremesAlone) {
  auto fahrenheit = [](const std::string& value, const std::string& low, const std::string& high) {
    auto field = [](const std::string& number) {
      return number +
             " \xC2\xB0"
             "F";
    };
    return R"({"id":0,"Text":"Sensor","Min":"","Value":"","Max":"","Children":[)"
           R"({"id":1,"Text":"TEST-PC","Min":"","Value":"","Max":"","Children":[)"
           R"({"id":2,"Text":"Nuvoton NCT6798D","Min":"","Value":"","Max":"","Children":[)"
           R"({"id":3,"Text":"Temperatures","Min":"","Value":"","Max":"","Children":[)"
           R"({"id":4,"Text":"CPU Core","Min":")" +
           field(low) + R"(","Value":")" + field(value) + R"(","Max":")" + field(high) +
           R"(","SensorId":"/lpc/nct6798d/temperature/0","Type":"Temperature","Children":[]}]}]}]}]})";
  };
  // 104, 113 and 122 degrees Fahrenheit are 40, 45 and 50 Celsius.
  server_->Answer("/data.json", Serving(fahrenheit("104.0", "104.0", "104.0")));
  StartBridge({Url()});
  const Macros slot = {{"MBMSENSORNAME", "1", "T"},
                       {"MBMSENSORVAL", "1", "T"},
                       {"MBMSENSORVAL", "1", "T", "L"},
                       {"MBMSENSORVAL", "1", "T", "H"}};
  ASSERT_EQ(AwaitAnswers(plugin_, slot, "CPU Core\n40\n40\n40\n", [] { return true; }).answers,
            "CPU Core\n40\n40\n40\n");
  server_->Answer("/data.json", Serving(fahrenheit("122.0", "104.0", "122.0")));
  EXPECT_IN_TIME(AwaitAnswers(plugin_, slot, "CPU Core\n50\n40\n50\n", WithinRequests(*server_, 2)),
                 "CPU Core\n50\n40\n50\n");

  server_->Answer("/data.json", Serving(fahrenheit("1E+308", "104.0", "1E+308")));
  EXPECT_IN_TIME(AwaitAnswers(plugin_, slot, "\n0\n0\n0\n", WithinRequests(*server_, 2)), "\n0\n0\n0\n");
  const tooltest::ProcessResult listed = tooltest::RunProcess({Bridge, "--list", "--source", Url()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "\"CPU Core\"       # - 40.000 - C (no finite value this round)\n"))
      << listed.out;
  EXPECT_FALSE(Contains(listed.out, "inf")) << listed.out;

  server_->Answer("/data.json", Serving(fahrenheit("113.0", "104.0", "1E+308")));
  EXPECT_IN_TIME(AwaitAnswers(plugin_, slot, "CPU Core\n45\n40\n50\n", WithinRequests(*server_, 2)),
                 "CPU Core\n45\n40\n50\n");
  StopBridge();
}

// LibreHardwareMonitor's labels shared by readings of several kinds ("GPU
// Core" a voltage, a temperature, a clock and a load; "CPU Package" a
// temperature and a power) through the bridge: a line's kind, or the word
// after any-kind, publishes the reading it names; any-kind alone where the
// label has several stops the bridge and --list at its line, naming the
// words that choose each; and what --list prints, read back with --select,
// lists the same and publishes each reading where it listed it, its
// suggested lines of powers and loads too once their "# " goes.
TEST_F(LhmBridge, OneLabelOfSeveralKindsIsChosenByKindOrWordAndTheListingSelectsEachReading) {
  server_->Answer("/data.json", Serving(bridgetest::LhmFixture("lhm-shared-labels.json")));
  const std::string gpu = " \"lhm:NVIDIA GeForce RTX 3060\" \"GPU Core\"";
  const std::string package = " \"Intel Core i7-12700K\" \"CPU Package\"";
  const fs::path select = scratch_ / "select.txt";
  const std::string file = HostPath(select.string());
  auto list = [&](bool selected) {
    std::vector<std::string> argv = {Bridge, "--source", Url(), "--list"};
    if (selected) argv.insert(argv.end(), {"--select", file});
    return tooltest::RunProcess(argv);
  };
  auto publishes = [&](const std::string& selection, const Macros& macros, const std::string& answers) {
    tooltest::WriteFile(select.string(), selection);
    StartBridge({Url()}, {"--select", file});
    EXPECT_EQ(AwaitAnswers(plugin_, macros, answers, [] { return true; }).answers, answers) << selection;
    StopBridge();
  };

  const struct {
    std::string file;
    Macros macros;
    std::string answers;
  } chosen[] = {
      {"T 1 GPU" + gpu + "\n", {{"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}}, "GPU\n61\n"},
      {"V 1 GPU" + gpu + "\nC 1 GPU" + gpu + "\nC 2 Load" + gpu + " any-kind %\nT 1 CPU" + package +
           "\nV 2 \"CPU W\"" + package + " any-kind W\n",
       {{"MBMSENSORVAL", "1", "V"},
        {"MBMSENSORVAL", "1", "C"},
        {"MBMSENSORNAME", "2", "C"},
        {"MBMSENSORVAL", "2", "C"},
        {"MBMSENSORVAL", "1", "T"},
        {"MBMSENSORNAME", "2", "V"},
        {"MBMSENSORVAL", "2", "V"}},
       "0.88\n1837\nLoad\n97\n55\nCPU W\n35.20\n"},
  };
  for (const auto& c : chosen) publishes(c.file, c.macros, c.answers);

  tooltest::WriteFile(select.string(), "T 1 GPU" + gpu + " any-kind\n");
  const std::string several = "mbmbridge: " + file +
                              ":1: \"NVIDIA GeForce RTX 3060\" / \"GPU Core\" has several readings any-kind "
                              "alone cannot choose among; "
                              "choose one with any-kind V (a voltage), any-kind T (a temperature), any-kind "
                              "C (a clock) or any-kind % (a "
                              "reading in %)\n";
  auto refused = list(true);
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.err, several);
  refused = tooltest::RunProcess({Bridge, "--source", Url(), "--select", file, "--cycles", "1", "--no-log"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.err, several);

  const auto listed = list(false);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  tooltest::WriteFile(select.string(), listed.out);
  const auto again = list(true);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, listed.out);
  // The GPU's load and the CPU's power, suggested as comments.
  std::string uncommented = listed.out;
  for (const std::string line :
       {"# C 7  \"GPU Core\"     \"NVIDIA GeForce RTX 3060\" \"GPU Core\"       any-kind % # 97.000 %",
        "# V 2  \"CPU Package\"  \"Intel Core i7-12700K\" \"CPU Package\"    any-kind W # 35.200 W"}) {
    const std::size_t at = uncommented.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << listed.out;
    uncommented.erase(at, 2);
  }
  publishes(uncommented,
            {{"MBMSENSORNAME", "3", "T"},
             {"MBMSENSORVAL", "3", "T"},
             {"MBMSENSORVAL", "1", "V"},
             {"MBMSENSORVAL", "3", "C"},
             {"MBMSENSORVAL", "2", "T"},
             {"MBMSENSORNAME", "7", "C"},
             {"MBMSENSORVAL", "7", "C"},
             {"MBMSENSORVAL", "2", "V"}},
            "GPU Core\n61\n0.88\n1837\n55\nGPU Core\n97\n35.20\n");
}

// Two machines at once, each an lhm source of its own: the same hardware's
// readings on both take slots of their own and follow their own server;
// --list names each machine's source and devices (LHM@... in a selection
// file as well as lhm@...: names in any case), and while one server is gone
// only its slots are empty. A second choice of one machine is refused.
TEST_F(LhmBridge, TwoMachinesAreTwoSourcesWithSlotsAndListingLinesOfTheirOwn) {
  HttpServer other;
  other.Answer("/data.json", Serving(Tree("55.0")));
  const std::string desk = "127.0.0.1:" + std::to_string(server_->Port());
  const std::string server = "127.0.0.1:" + std::to_string(other.Port());
  // The one with a scheme and a path, the other with neither; its name in capitals.
  const std::vector<std::string> sources = {Url(), "LHM=" + server};

  std::vector<std::string> list = {Bridge, "--list"};
  for (const std::string& source : sources) list.insert(list.end(), {"--source", source});
  const tooltest::ProcessResult listed = tooltest::RunProcess(list);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::string listedParts[] = {
      "# source lhm@" + desk + ": there, 3 readings\n# source lhm@" + server + ": there, 3 readings\n",
      "\"lhm@" + desk + ":Nuvoton NCT6798D\" \"CPU Core\"",
      "\"lhm@" + server + ":Nuvoton NCT6798D\" \"CPU Core\"",
      "\"lhm@" + server + ":Nuvoton NCT6798D\" \"Rear Fan\""};
  for (const std::string& part : listedParts) {
    EXPECT_TRUE(Contains(listed.out, part)) << part << " in\n" << listed.out;
  }
  list.insert(list.end(),
              {"--source", "lhm=http://127.0.0.1:" + std::to_string(other.Port()) + "/data.json"});
  const tooltest::ProcessResult twice = tooltest::RunProcess(list);
  EXPECT_EQ(twice.exitCode, 2);
  EXPECT_TRUE(Contains(twice.err, "source lhm is chosen twice for " + server)) << twice.err;

  const Macros slots = {{"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "2", "T"}, {"MBMSENSORNAME", "3", "T"},
                        {"MBMSENSORVAL", "3", "T"}, {"MBMSENSORVAL", "4", "T"}, {"MBMSENSORVAL", "1", "F"},
                        {"MBMSENSORVAL", "2", "F"}};
  StartBridge(sources);
  ASSERT_EQ(AwaitAnswers(plugin_, slots, "45\n33\nCPU Core\n55\n33\n900\n900\n", [] { return true; }).answers,
            "45\n33\nCPU Core\n55\n33\n900\n900\n");
  other.Answer("/data.json", Serving(Tree("57.0")));
  EXPECT_IN_TIME(
      AwaitAnswers(plugin_, slots, "45\n33\nCPU Core\n57\n33\n900\n900\n", WithinRequests(other, 2)),
      "45\n33\nCPU Core\n57\n33\n900\n900\n");
  Leave();
  EXPECT_IN_TIME(AwaitAnswers(plugin_, slots, "0\n0\nCPU Core\n57\n33\n0\n900\n",
                              bridgetest::WithinMs(EveryMs + SlackMs)),
                 "0\n0\nCPU Core\n57\n33\n0\n900\n");
  Return(Tree("46.0"));
  EXPECT_IN_TIME(
      AwaitAnswers(plugin_, slots, "46\n33\nCPU Core\n57\n33\n900\n900\n", WithinRequests(*server_, 2)),
      "46\n33\nCPU Core\n57\n33\n900\n900\n");
  StopBridge();
  const std::string log = FileText(Log());
  const std::string loggedParts[] = {
      "lhm@" + desk + " there with 3 readings, lhm@" + server + " there with 3 readings; block published",
      "lhm@" + desk + " not there: nothing listens on "};
  for (const std::string& part : loggedParts) {
    EXPECT_TRUE(Contains(log, part)) << part << " in\n" << log;
  }

  // A selection line names the other machine's reading, its source's name in
  // capitals.
  const fs::path select = scratch_ / "select.txt";
  tooltest::WriteFile(select.string(), "T 1 Far \"LHM@" + server + ":Nuvoton NCT6798D\" \"CPU Core\"\n");
  StartBridge(sources, {"--select", HostPath(select.string())});
  const Macros first = {{"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"}, {"MBMSENSORVAL", "2", "T"}};
  EXPECT_EQ(AwaitAnswers(plugin_, first, "Far\n57\n46\n", [] { return true; }).answers, "Far\n57\n46\n");
  StopBridge();
}

// A server that answers, but later than a round's budget: the bridge says
// it answered too slowly and how to give it more time (not that the
// monitor may not be running), --list says the same, and with timeout=MS
// its readings come. A timeout over the interval stops the bridge at
// start, saying which numbers to change.
TEST_F(LhmBridge, ASlowServerIsSaidToBeTooSlowAndIsReadWithItsAllowance) {
  every_ = 1500;  // a budget of 500 ms without an allowance
  server_->Answer("/data.json", {Behaviour::Late, 200, Tree(), "", "", std::chrono::milliseconds(800)});
  const std::string tooSlow =
      "lhm: connected, but no answer within 500 ms: the server is too slow for the time it has: give it more "
      "with lhm=URL,timeout=MS (up to the interval)";
  StartBridge({Url()});
  const auto twoRounds = WithinRequests(*server_, 2);
  while (twoRounds() && bridgetest::WithinMs(bridgetest::AnswerDeadlineMs)()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(plugin_.Ask(FirstTemperature), "---\n");
  StopBridge();
  std::string log = FileText(Log());
  EXPECT_TRUE(Contains(log, "mbmbridge: source not there (" + tooSlow + ")")) << log;
  EXPECT_FALSE(Contains(log, "is LibreHardwareMonitor")) << log;
  const tooltest::ProcessResult listed =
      tooltest::RunProcess({Bridge, "--list", "--every", "1500", "--source", Url()});
  EXPECT_EQ(listed.exitCode, 6);
  EXPECT_TRUE(Contains(listed.err, tooSlow)) << listed.err;

  StartBridge({Url() + ",timeout=1400"});
  EXPECT_EQ(AwaitAnswers(plugin_, FirstTemperature, "45\n", [] { return true; }).answers, "45\n");
  StopBridge();
  log = FileText(Log());
  EXPECT_TRUE(Contains(log, "mbmbridge: source there with 3 readings; block published")) << log;

  const tooltest::ProcessResult refused =
      tooltest::RunProcess({Bridge, "--every", "1500", "--source", Url() + ",timeout=2000", "--no-log"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(
      Contains(refused.err,
               "lhm: timeout=2000 is longer than the interval (--every 1500): give --every 2000 or more, "
               "or a shorter timeout"))
      << refused.err;
}

// A server that never stops sending holds no round past its budget, so a
// stop (SIGTERM; under Windows `mbmbridge --stop`, which waits for the
// bridge's end) ends the bridge within a round.
TEST_F(LhmBridge, AStopEndsTheBridgeAtOnceWhileAServerKeepsSending) {
  for (const Behaviour streaming :
       {Behaviour::EndlessContinue, Behaviour::EndlessTrailer, Behaviour::ByteChunks, Behaviour::Trickle}) {
    SCOPED_TRACE(static_cast<int>(streaming));
    server_->Answer("/data.json", {streaming, 200, "", "", ""});
    StartBridge({Url()});
    // Two requests: the bridge is in its rounds against the server.
    const auto within = WithinRequests(*server_, 2);
    const auto inTime = bridgetest::WithinMs(bridgetest::AnswerDeadlineMs);
    while (within() && inTime()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(within()) << "the bridge made no requests";
    StopBridge();
    // What is left of a round (its budget), and the stopping program's own
    // start under Wine.
    EXPECT_LT(stopTook_, std::chrono::milliseconds(EveryMs / 2 + 2 * SlackMs + StopCommandMs));
  }
}

#ifndef _WIN32
// The bridge in names of the test's own (see UOwnNames.h), whose name
// server never answers: a lookup waits out the resolver's 5 s.
class LhmBridgeOwnNames : public LhmBridge {
 protected:
  void SetUp() override {
    names_folder_ = tooltest::MakeScratchDirectory(
        std::string("lhm-bridge-names-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    names_ = std::make_unique<bridgetest::OwnNames>(fs::path(names_folder_) / "etc", "", 5);
    if (!names_->Why().empty()) GTEST_SKIP() << names_->Why();
    silent_ = std::make_unique<bridgetest::SilentNameServer>();
    ASSERT_TRUE(silent_->listening);
    LhmBridge::SetUp();
  }
  void TearDown() override {
    if (server_) LhmBridge::TearDown();
    server_.reset();
    silent_.reset();
    names_.reset();
    fs::remove_all(names_folder_);
  }

  std::string names_folder_;
  std::unique_ptr<bridgetest::OwnNames> names_;
  std::unique_ptr<bridgetest::SilentNameServer> silent_;
};

// A name whose lookup does not end: the source is absent, saying so, while
// hwmon's changes show within a round, and a stop ends the bridge at once
// (its lookup left to end on its own).
TEST_F(LhmBridgeOwnNames, ASlowLookupHoldsUpNoOtherSourceNorTheStop) {
  const fs::path hwmon = scratch_ / "hwmon";
  bridgetest::SetFile(hwmon / "hwmon0/name", "coretemp\n");
  bridgetest::SetFile(hwmon / "hwmon0/temp1_input", "34000\n");
  StartBridge({"hwmon=" + hwmon.string(), "lhm=http://slow.test:" + std::to_string(port()) + "/data.json"});
  ASSERT_EQ(AwaitAnswers(plugin_, FirstTemperature, "34\n", [] { return true; }).answers, "34\n");
  for (int degrees = 35; degrees < 38; ++degrees) {
    bridgetest::SetFile(hwmon / "hwmon0/temp1_input", std::to_string(degrees) + "000\n");
    EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, std::to_string(degrees) + "\n",
                                bridgetest::WithinMs(EveryMs + EveryMs / 2 + SlackMs)),
                   std::to_string(degrees) + "\n");
  }
  StopBridge();
  EXPECT_LT(stopTook_, std::chrono::milliseconds(EveryMs / 2 + 2 * SlackMs));
  const std::string log = FileText(Log());
  EXPECT_TRUE(Contains(log, "mbmbridge: not there: lhm (see mbmbridge --list)")) << log;
  EXPECT_TRUE(Contains(log, "mbmbridge: lhm not there: still looking up slow.test")) << log;
  EXPECT_TRUE(Contains(log, "mbmbridge: stop: ")) << log;
}
#endif

#ifdef _WIN32
const std::string Publisher = LHMBRIDGE_HWINFOPUBLISH;

void Do(tooltest::PipedChild& publisher, const std::string& command) {
  ASSERT_EQ(publisher.Ask(command), "ok") << command;
}

// HWiNFO's shared memory and the server in one bridge: HWiNFO's readings
// come first (the table's order), the server's after them; while the server
// is gone only its slots are empty, HWiNFO's keep their numbers and follow
// the monitor, and the server's readings take their old slots again when it
// returns. tbphost's watch names each slot's source from the slot map.
TEST_F(LhmBridge, WithHwinfoEachSourceKeepsItsSlotsWhileTheServerComesAndGoes) {
  tooltest::PipedChild publisher({Publisher});
  for (const std::string& command : bridgetest::HwinfoBoard) Do(publisher, command);
  Do(publisher, "publish");
  server_->Answer("/data.json", Serving(Tree("38.0")));
  // Given in the other order: the table's order is the block's.
  StartBridge({Url(), "hwinfo"});
  const Macros slots = {{"MBMSENSORNAME", "1", "T"}, {"MBMSENSORVAL", "1", "T"},  {"MBMSENSORNAME", "3", "T"},
                        {"MBMSENSORVAL", "3", "T"},  {"MBMSENSORNAME", "4", "T"}, {"MBMSENSORNAME", "1", "F"},
                        {"MBMSENSORVAL", "1", "F"},  {"MBMSENSORNAME", "2", "F"}, {"MBMSENSORVAL", "2", "F"}};
  ASSERT_EQ(
      AwaitAnswers(plugin_, slots, "CPU Package\n45\nCPU Core\n38\nSystem\nCPU Fan\n1250\nRear Fan\n900\n",
                   [] { return true; })
          .answers,
      "CPU Package\n45\nCPU Core\n38\nSystem\nCPU Fan\n1250\nRear Fan\n900\n");
  auto watch = [] {
    return tooltest::RunProcess({TOOLTEST_TBPHOST, HostPath(Plugin), "watch", "--once"}).out;
  };
  std::string table = watch();
  for (const char* part : {"hwinfo: CPU [#0]: Intel Core i7-9700K / CPU Package",
                           "lhm: Nuvoton NCT6798D / CPU Core", "lhm: Nuvoton NCT6798D / Rear Fan"}) {
    EXPECT_TRUE(Contains(table, part)) << part << " in\n" << table;
  }

  Leave();
  EXPECT_IN_TIME(AwaitAnswers(plugin_, slots, "CPU Package\n45\n\n0\n\nCPU Fan\n1250\n\n0\n",
                              bridgetest::WithinMs(EveryMs + SlackMs)),
                 "CPU Package\n45\n\n0\n\nCPU Fan\n1250\n\n0\n");
  Do(publisher, "value " + std::to_string(bridgetest::HwinfoBoardCpuTemperature) + " 47");
  EXPECT_IN_TIME(AwaitAnswers(plugin_, FirstTemperature, "47\n", bridgetest::WithinMs(EveryMs + SlackMs)),
                 "47\n");
  table = watch();
  EXPECT_TRUE(Contains(table, "hwinfo: CPU [#0]: Intel Core i7-9700K / CPU Package")) << table;
  EXPECT_FALSE(Contains(table, "lhm:")) << table;

  Return(Tree("39.0"));
  EXPECT_IN_TIME(
      AwaitAnswers(plugin_, slots, "CPU Package\n47\nCPU Core\n39\nSystem\nCPU Fan\n1250\nRear Fan\n900\n",
                   WithinRequests(*server_, 2)),
      "CPU Package\n47\nCPU Core\n39\nSystem\nCPU Fan\n1250\nRear Fan\n900\n");
  table = watch();
  EXPECT_TRUE(Contains(table, "lhm: Nuvoton NCT6798D / CPU Core")) << table;

  StopBridge();
  const std::string log = FileText(Log());
  for (const char* part :
       {"hwinfo there with 6 readings, lhm there with 3 readings; block published",
        "mbmbridge: hwinfo there with 6 readings\n", "mbmbridge: not there: lhm (see mbmbridge --list)\n",
        "mbmbridge: lhm not there: "}) {
    EXPECT_TRUE(Contains(log, part)) << part << " in\n" << log;
  }
}
#endif

}  // namespace
