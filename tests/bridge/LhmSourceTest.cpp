// The data.json walk over fixture trees of LibreHardwareMonitor (English and
// German culture) and Open Hardware Monitor, over hostile bodies, and the
// settings of the source.

#include <gtest/gtest.h>

#include <string>

#include "UChildProcess.h"
#include "UExpectedReadings.h"
#include "ULhmFixtures.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"
#include "support/ULhmTree.h"

namespace {

using bridgetest::BlockReadings;
using bridgetest::LhmFixture;
using bridgetest::OtherReadings;
using mbmbridge::LhmParseState;
using mbmbridge::ParseLhm;
using mbmbridge::Quantity;
using mbmbridge::SourceReading;
using mbmbridge::SourceRound;

SourceRound Parse(std::string body, LhmParseState& parse) {
  SourceRound round;
  ParseLhm(body, parse, round);
  return round;
}

SourceRound Parse(std::string body) {
  LhmParseState parse;
  return Parse(std::move(body), parse);
}

struct Expected {
  Quantity quantity;
  const char* device;
  const char* label;
  const char* key;
  double current;
  double low;
  double high;
};

void ExpectReadings(const SourceRound& round, const std::vector<Expected>& expected) {
  std::vector<SourceReading> readings;
  readings.reserve(expected.size());
  for (const Expected& e : expected) {
    readings.push_back({e.quantity, e.label, e.device, e.key, e.current, e.low, e.high});
  }
  bridgetest::ExpectReadings(round, readings);
}

const std::vector<Expected> LhmBoard = {
    {Quantity::Voltage, "Nuvoton NCT6798D", "Vcore", "/lpc/nct6798d/voltage/0", 1.234, 0.564, 1.392},
    {Quantity::Voltage, "Nuvoton NCT6798D", "+12V", "/lpc/nct6798d/voltage/1", 12.192, 12.096, 12.288},
    {Quantity::Temperature, "Nuvoton NCT6798D", "CPU Core", "/lpc/nct6798d/temperature/0", 41.5, 30, 78},
    {Quantity::Temperature, "Nuvoton NCT6798D", "System", "/lpc/nct6798d/temperature/1", 33, 31, 36.5},
    {Quantity::Fan, "Nuvoton NCT6798D", "Fan #1", "/lpc/nct6798d/fan/0", 1234, 0, 1560},
    {Quantity::Fan, "Nuvoton NCT6798D", "Fan #2", "/lpc/nct6798d/fan/1", 812, 780, 845},
    {Quantity::Clock, "Intel Core i7-9700K", "Bus Speed", "/intelcpu/0/clock/0", 100, 100, 100},
    {Quantity::Clock, "Intel Core i7-9700K", "CPU Core #1", "/intelcpu/0/clock/1", 3600, 800, 4900},
    {Quantity::Temperature, "Intel Core i7-9700K", "CPU Package", "/intelcpu/0/temperature/8", 45, 35, 88},
    {Quantity::Clock, "NVIDIA GeForce RTX 3070", "GPU Core", "/gpu-nvidia/0/clock/0", 1905, 210, 1965},
    {Quantity::Clock, "NVIDIA GeForce RTX 3070", "GPU Memory", "/gpu-nvidia/0/clock/4", 7000, 405, 7000},
    {Quantity::Temperature, "NVIDIA GeForce RTX 3070", "GPU Core", "/gpu-nvidia/0/temperature/0", 60, 38, 71},
    {Quantity::Fan, "NVIDIA GeForce RTX 3070", "GPU Fan 1", "/gpu-nvidia/0/fan/1", 1500, 0, 1980},
};

TEST(LhmParse, ReadsTheSameBoardInEitherCulture) {
  for (const char* name : {"lhm-en.json", "lhm-de.json"}) {
    SCOPED_TRACE(name);
    LhmParseState parse;
    const SourceRound round = Parse(LhmFixture(name), parse);
    ExpectReadings(round, LhmBoard);
    // The kinds the block has no place for are kept apart, with their units.
    const std::vector<SourceReading> others = OtherReadings(round);
    ASSERT_EQ(others.size(), 4u);
    EXPECT_EQ(others[0].what, "Control");
    EXPECT_EQ(others[0].device, "Nuvoton NCT6798D");
    EXPECT_EQ(others[0].unit, "%");
    EXPECT_DOUBLE_EQ(others[0].current, 45);
    EXPECT_EQ(others[1].what, "Load");
    EXPECT_EQ(others[2].what, "Power");
    EXPECT_EQ(others[2].unit, "W");
    EXPECT_EQ(others[3].what, "SmallData");
    EXPECT_EQ(others[3].key, "/gpu-nvidia/0/smalldata/1");
    EXPECT_DOUBLE_EQ(others[3].current, 1234);
  }
}

TEST(LhmParse, ReadsOpenHardwareMonitorByGroupsAndTextPaths) {
  LhmParseState parse;
  const SourceRound round = Parse(LhmFixture("ohm.json"), parse);
  const std::string board = "DESKTOP-OHM/Gigabyte Z170X-Gaming 3/ITE IT8628E/";
  const std::string cpu = "DESKTOP-OHM/Intel Core i5-6600K/";
  const std::string gpu = "DESKTOP-OHM/AMD Radeon RX 580/";
  const std::string disk = "DESKTOP-OHM/Generic Hard Disk/Temperatures/Temperature";
  const std::vector<std::string> keys = {board + "Voltages/CPU VCore",
                                         board + "Temperatures/CPU Core",
                                         board + "Fans/Fan #1",
                                         cpu + "Clocks/CPU Core #1",
                                         cpu + "Temperatures/CPU Package",
                                         gpu + "Temperatures/GPU Core",
                                         gpu + "Fans/GPU Fan",
                                         disk,
                                         disk + "#2"};
  const std::vector<Expected> expected = {
      {Quantity::Voltage, "ITE IT8628E", "CPU VCore", keys[0].c_str(), 1.104, 0.852, 1.296},
      {Quantity::Temperature, "ITE IT8628E", "CPU Core", keys[1].c_str(), 36, 28, 61},
      {Quantity::Fan, "ITE IT8628E", "Fan #1", keys[2].c_str(), 1023, 684, 1611},
      {Quantity::Clock, "Intel Core i5-6600K", "CPU Core #1", keys[3].c_str(), 3900, 800, 4200},
      {Quantity::Temperature, "Intel Core i5-6600K", "CPU Package", keys[4].c_str(), 42, 30, 70},
      {Quantity::Temperature, "AMD Radeon RX 580", "GPU Core", keys[5].c_str(), 52, 40, 66},
      {Quantity::Fan, "AMD Radeon RX 580", "GPU Fan", keys[6].c_str(), 1100, 0, 1420},
      // Two disks of one name: the second's key is told apart.
      {Quantity::Temperature, "Generic Hard Disk", "Temperature", keys[7].c_str(), 31, 29, 35},
      {Quantity::Temperature, "Generic Hard Disk", "Temperature", keys[8].c_str(), 31, 29, 35},
  };
  ExpectReadings(round, expected);  // "Voltage #2" ("-") has no number: left out
  ASSERT_EQ(OtherReadings(round).size(), 3u);
  EXPECT_EQ(OtherReadings(round)[0].what, "Load");
  EXPECT_EQ(OtherReadings(round)[0].key, cpu + "Load/CPU Total");
}

TEST(LhmParse, AKeptStateParsesRoundAfterRound) {
  LhmParseState parse;
  SourceRound round;
  for (int i = 0; i < 3; ++i) {
    std::string body = LhmFixture(i == 1 ? "ohm.json" : "lhm-de.json");
    ParseLhm(body, parse, round);
    ASSERT_TRUE(round.present) << round.why;
    EXPECT_EQ(BlockReadings(round).size(), i == 1 ? 9u : LhmBoard.size());
  }
  ExpectReadings(round, LhmBoard);
  std::string large = testing_support::LhmTree(10, true);
  ParseLhm(large, parse, round);
  EXPECT_EQ(BlockReadings(round).size(), 260u);
  EXPECT_EQ(OtherReadings(round).size(), 40u);
}

// Sensor nodes under a minimal tree: root, computer, hardware, group.
std::string Tree(const std::string& sensors) {
  return R"({"Text":"Sensor","Children":[{"Text":"PC","Children":[{"Text":"Chip","Children":[)"
         R"({"Text":"Voltages","Children":[)" +
         sensors + "]}]}]}]}";
}

std::string Sensor(const std::string& text, const std::string& value, const std::string& min = "",
                   const std::string& max = "") {
  return R"({"Text":")" + text + R"(","Min":")" + min + R"(","Value":")" + value + R"(","Max":")" + max +
         R"(","Children":[]})";
}

TEST(LhmParse, SkipsReadingsWithNoFiniteValueAndKeepsTheRest) {
  const SourceRound round =
      Parse(Tree(Sensor("inf", "1e999 V") + "," + Sensor("nan", "NaN V") + "," + Sensor("text", "n/a") + "," +
                 Sensor("ok", "1,5 V", "1e999 V", "x V")));
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 1u);
  EXPECT_EQ(BlockReadings(round)[0].label, "ok");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 1.5);
  EXPECT_FALSE(BlockReadings(round)[0].low);  // no finite minimum, no number as maximum
  EXPECT_FALSE(BlockReadings(round)[0].high);
}

TEST(LhmParse, FieldsInAnyOrderAndUnknownMembersPassedOver) {
  // Children before the Texts, an object and arrays under other keys.
  const std::string body =
      R"({"Children":[{"Children":[{"Children":[{"Children":[{"Max":"2 V","Children":[],"Extra":{"Text":"no",)"
      R"("Children":[{"Text":"no","Value":"9 V"}]},"Value":"1 V","List":[[{"Value":"8 V"}]],"Text":"Vin","Min":"0 V"}],)"
      R"("Text":"Voltages"}],"Text":"Chip"}],"Text":"PC"}],"Text":"Sensor"})";
  const SourceRound round = Parse(body);
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 1u);
  EXPECT_EQ(BlockReadings(round)[0].label, "Vin");
  EXPECT_EQ(BlockReadings(round)[0].device, "Chip");
  EXPECT_EQ(BlockReadings(round)[0].key, "PC/Chip/Voltages/Vin");
  EXPECT_DOUBLE_EQ(*BlockReadings(round)[0].high, 2);
}

TEST(LhmParse, EscapedStringsAndKeysReadAsTheirText) {
  // Escapes in kept strings, in a key and in a skipped member, each before
  // plain strings that must stay whole; a surrogate pair; a cut Text whose
  // escapes end past the cut.
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "\\u00e9";
  const std::string body =
      R"({"Text":"Sensor","Children":[{"Text":"P\u0043","Children":[{"Text":"Chip \"A\"","Children":[{"Text":"Voltages","Children":[)"
      R"({"Skip":"\u00e9\n\\x","Te\u0078t":"V\\in \ud83d\ude00","Min":"0\u002c5 V","Value":"1.5 V","Max":"2 V"},)"
      R"({"Text":")" +
      longText + R"(","Value":"3 V"}]}]}]}]})";
  const SourceRound round = Parse(body);
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 2u);
  EXPECT_EQ(BlockReadings(round)[0].label, "V\\in \xF0\x9F\x98\x80");
  EXPECT_EQ(BlockReadings(round)[0].device, "Chip \"A\"");
  EXPECT_EQ(BlockReadings(round)[0].key, "PC/Chip \"A\"/Voltages/V\\in \xF0\x9F\x98\x80");
  EXPECT_DOUBLE_EQ(BlockReadings(round)[0].current, 1.5);
  EXPECT_DOUBLE_EQ(*BlockReadings(round)[0].low, 0.5);
  EXPECT_DOUBLE_EQ(*BlockReadings(round)[0].high, 2);
  std::string cutText;
  for (int i = 0; i < 127; ++i) cutText += "\xC3\xA9";
  EXPECT_EQ(BlockReadings(round)[1].label, cutText);
  EXPECT_DOUBLE_EQ(BlockReadings(round)[1].current, 3);
}

TEST(LhmParse, IllFormedUtf8InATextCostsThatTextOnly) {
  const SourceRound round = Parse(Tree(Sensor("Vcore \xC3(\xFF", "1 V")));
  ASSERT_TRUE(round.present) << round.why;
  ASSERT_EQ(BlockReadings(round).size(), 1u);
  EXPECT_EQ(BlockReadings(round)[0].label, "Vcore ?(?");
  // A long Text is cut at a character's edge.
  std::string longText(300, 'a');
  longText.replace(254, 2, "\xC2\xB0");
  const SourceRound cut = Parse(Tree(Sensor(longText, "1 V")));
  ASSERT_EQ(BlockReadings(cut).size(), 1u);
  EXPECT_EQ(BlockReadings(cut)[0].label, std::string(254, 'a'));
}

TEST(LhmParse, RefusesWhatIsNoTreeWithItsReason) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "[";
  std::string sixtyFour, sixtyFive;
  for (int i = 0; i < 63; ++i) sixtyFour += "[";
  sixtyFour = sixtyFour + "{}" + std::string(63, ']');
  sixtyFive = "[" + sixtyFour + "]";
  const std::string trailing = Tree(Sensor("a", "1 V")) + "x";
  const std::pair<std::string, std::string> cases[] = {
      {"", "not JSON (syntax error at byte 1)"},
      {"<html>", "not JSON (syntax error at byte 1)"},
      {trailing, "not JSON (syntax error at byte " + std::to_string(trailing.size()) + ")"},
      {"[1,2]", "no sensor tree in the JSON"},
      {deep, "JSON nested deeper than 64 levels"},
      {sixtyFive, "JSON nested deeper than 64 levels"},
  };
  for (const auto& [body, why] : cases) {
    const SourceRound round = Parse(body);
    EXPECT_FALSE(round.present);
    EXPECT_EQ(round.why, why) << body.substr(0, 40);
    EXPECT_TRUE(BlockReadings(round).empty());
  }
  EXPECT_EQ(Parse(sixtyFour).why, "no sensor tree in the JSON");  // 64 levels still read

  std::string many = R"({"Text":"Sensor","Children":[)";
  for (std::size_t i = 0; i < mbmbridge::LhmMaxNodes; ++i) many += i ? ",{}" : "{}";
  EXPECT_EQ(Parse(many + "]}").why, "more than 100000 nodes in the tree");
}

// A host alone, with or without http://, is the web server's port 8085 on
// that machine; a port given wins.
TEST(LhmSettings, ReadsUrlCredentialsFileAndTimeout) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    const char* path;
    const char* hostHeader;
    const char* auth;
    long timeout = 0;
  };
  const Case cases[] = {
      {"", "localhost", "8085", "/data.json", "localhost:8085", ""},
      {"http://localhost:8085/data.json", "localhost", "8085", "/data.json", "localhost:8085", ""},
      {"desk", "desk", "8085", "/data.json", "desk:8085", ""},
      {"http://desk", "desk", "8085", "/data.json", "desk:8085", ""},
      {"HTTP://pc/", "pc", "8085", "/data.json", "pc:8085", ""},
      {"192.168.1.20/data.json", "192.168.1.20", "8085", "/data.json", "192.168.1.20:8085", ""},
      {"http://[fe80::1]", "fe80::1", "8085", "/data.json", "[fe80::1]:8085", ""},
      {"http://192.168.1.20:8086", "192.168.1.20", "8086", "/data.json", "192.168.1.20:8086", ""},
      {"http://pc:80/", "pc", "80", "/data.json", "pc", ""},
      {"pc:9000/sensors.json#top", "pc", "9000", "/sensors.json", "pc:9000", ""},
      {"http://[::1]:8085/data.json,auth=C:\\lhm\\auth.txt", "::1", "8085", "/data.json", "[::1]:8085",
       "C:\\lhm\\auth.txt"},
      {"auth=/etc/lhm-auth", "localhost", "8085", "/data.json", "localhost:8085", "/etc/lhm-auth"},
      {"server,timeout=1500", "server", "8085", "/data.json", "server:8085", "", 1500},
      {"timeout=700,auth=a.txt", "localhost", "8085", "/data.json", "localhost:8085", "a.txt", 700},
      {"server:8086,auth=a.txt,timeout=1", "server", "8086", "/data.json", "server:8086", "a.txt", 1},
  };
  for (const Case& c : cases) {
    const auto parsed = mbmbridge::ParseLhmSettings(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.failure().message;
    const mbmbridge::LhmSettings& settings = *parsed;
    EXPECT_EQ(settings.url.host, c.host) << c.text;
    EXPECT_EQ(settings.url.port, c.port) << c.text;
    EXPECT_EQ(settings.url.path, c.path) << c.text;
    EXPECT_EQ(settings.url.hostHeader, c.hostHeader) << c.text;
    EXPECT_EQ(settings.authFile, c.auth) << c.text;
    EXPECT_EQ(settings.timeout.count(), c.timeout) << c.text;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"https://pc:8085/data.json", "lhm: https is not supported: the monitors serve plain HTTP"},
      {"ftp://pc/", "lhm: not an http URL"},
      {"http://user:secret@pc:8085/", "lhm: credentials do not go in the URL: name a file with auth=FILE"},
      {"http://pc:0/", "lhm: the URL's port is not a number from 1 to 65535"},
      {"http://pc:65536/", "lhm: the URL's port is not a number from 1 to 65535"},
      {"http://pc:80a/", "lhm: the URL's port is not a number from 1 to 65535"},
      {"http://:8085/", "lhm: the URL has no host"},
      {"http://pc/a b", "lhm: the URL has a blank, a control byte or a byte outside ASCII"},
      {"http://pc/a\r\nX: y", "lhm: the URL has a blank, a control byte or a byte outside ASCII"},
      {"http://[::1/", "lhm: the URL's IPv6 address has no ']'"},
      {"http://pc/,auth=", "lhm: auth= names no file"},
      {"http://pc/,auth=a,auth=b", "lhm: auth= given twice"},
      {"http://pc/,bogus=5", "lhm: unknown setting \"bogus=5\" (known: auth=FILE, timeout=MS)"},
      {"pc,timeout=", "lhm: timeout= needs a number of milliseconds from 1 to 5000"},
      {"pc,timeout=0", "lhm: timeout= needs a number of milliseconds from 1 to 5000"},
      {"pc,timeout=1.5", "lhm: timeout= needs a number of milliseconds from 1 to 5000"},
      {"pc,timeout=-5", "lhm: timeout= needs a number of milliseconds from 1 to 5000"},
      {"pc,timeout=5001", "lhm: timeout= needs a number of milliseconds from 1 to 5000"},
      {"pc,timeout=5,timeout=6", "lhm: timeout= given twice"},
  };
  for (const auto& [text, why] : refused) {
    const auto parsed = mbmbridge::ParseLhmSettings(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.failure().message, why) << text;
  }
}

// Without timeout=MS a request has half the interval, at most 500 ms; with
// it, exactly that, up to the interval: longer is refused, saying which
// numbers to change.
TEST(LhmSettings, ARequestTakesItsTimeoutOrHalfTheIntervalAtMost500Ms) {
  const struct {
    int interval;
    int timeout;  // 0: none given
    int budget;   // 0: refused
  } cases[] = {
      {1000, 0, 500},  {5000, 0, 500},     {600, 0, 300},       {100, 0, 50},
      {1, 0, 1},       {5000, 1500, 1500}, {1000, 1000, 1000},  {1000, 200, 200},
      {1000, 1001, 0}, {600, 1500, 0},     {10000, 5000, 5000},
  };
  for (const auto& c : cases) {
    mbmbridge::LhmSettings settings;
    settings.interval = std::chrono::milliseconds(c.interval);
    settings.timeout = std::chrono::milliseconds(c.timeout);
    const tools::Status fits = mbmbridge::LhmTimeoutFits(settings);
    if (c.budget == 0) {
      ASSERT_FALSE(fits) << c.interval << " " << c.timeout;
      EXPECT_EQ(fits.failure().message, "lhm: timeout=" + std::to_string(c.timeout) +
                                            " is longer than the interval (--every " +
                                            std::to_string(c.interval) + "): give --every " +
                                            std::to_string(c.timeout) + " or more, or a shorter timeout");
      continue;
    }
    EXPECT_TRUE(fits) << c.interval << " " << c.timeout;
    EXPECT_EQ(mbmbridge::LhmRequestBudget(settings).count(), c.budget) << c.interval << " " << c.timeout;
  }
}

// The machine an ARG reads, which tells several lhm sources apart: its host
// in any case and however the URL is written; its port where not 8085.
TEST(LhmSettings, AnArgNamesItsMachine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "localhost"},
      {"auth=a.txt,timeout=300", "localhost"},
      {"Desk", "desk"},
      {"http://DESK:8085/data.json", "desk"},
      {"desk:8086", "desk:8086"},
      {"http://192.168.1.20/other.json,timeout=900", "192.168.1.20"},
      {"[::1]:9000", "[::1]:9000"},
      {"http://[FE80::1]", "[fe80::1]"},
  };
  for (const auto& [arg, machine] : cases) {
    const auto named = mbmbridge::LhmMachine(arg);
    ASSERT_TRUE(named) << arg << ": " << named.failure().message;
    EXPECT_EQ(*named, machine) << arg;
  }
  const auto refused = mbmbridge::LhmMachine("ftp://desk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().message, "lhm: not an http URL");
}

}  // namespace
