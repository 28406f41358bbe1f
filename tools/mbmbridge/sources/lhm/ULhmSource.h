// LibreHardwareMonitor and Open Hardware Monitor as a source, through their
// "Remote Web Server": the sensor tree their server gives as data.json,
// fetched once a round with the HTTP client and walked by a SAX parser (no
// document is built, so no depth or size of the input costs more than its
// bound).
//
// The tree: nodes {"id", "Text", "Min", "Value", "Max", "ImageURL",
// "Children": [...]}; LibreHardwareMonitor's sensor nodes add "SensorId"
// ("/lpc/nct6798d/temperature/0") and "Type" ("Temperature", "Voltage",
// "Fan", "Clock", "Load", ...). Under the root come the computer, its
// hardware (a board chip sits under its board), under each hardware its
// groups ("Temperatures", "Voltages", "Fans", "Clocks", ...) and under those
// the sensors. Min, Value and Max are texts with their unit in the server's
// culture ("0,564 V", "1.234 RPM").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/UFailure.h"
#include "mbmbridge/base/USource.h"
#include "mbmbridge/base/USourceReading.h"
#include "mbmbridge/net/UHttpClient.h"

namespace mbmbridge {

inline constexpr char LhmDefaultUrl[] = "http://localhost:8085/data.json";
inline constexpr char LhmDefaultPath[] = "/data.json";
inline constexpr char LhmDefaultPort[] = "8085";  // the web server's own, for a URL that names none
inline constexpr std::size_t LhmMaxBody = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t LhmMaxDepth = 64;                      // objects and arrays nested
inline constexpr std::size_t LhmMaxNodes = 100000;                  // nodes of the tree
inline constexpr std::size_t LhmMaxTextBytes = 255;                 // a text kept, cut at a character's edge
inline constexpr std::chrono::milliseconds LhmMaxRequestTime{500};  // without timeout=MS
// A request is not broken off by a stop, so the longest timeout=MS is what a
// stop may wait for: long enough for a slow machine's answer, short enough
// that `--stop` (which waits 30 s) and a logoff still find the bridge ending.
inline constexpr long LhmMaxTimeoutMs = 5000;

struct LhmSettings {
  HttpUrl url;                               // the server's data.json
  std::string authFile;                      // a file with one line "user:password"; empty: no credentials
  std::chrono::milliseconds interval{1000};  // the bridge's round interval
  std::chrono::milliseconds timeout{0};      // timeout=MS, the request's own budget; 0: not given
};

// Reads the settings of `--source lhm=SETTINGS`:
//   [URL][,auth=FILE][,timeout=MS]   (MS from 1 to LhmMaxTimeoutMs)
// URL is "[http://]HOST[:PORT][/PATH]" (without a port, 8085, the web
// server's; without a path, /data.json; without any URL,
// http://localhost:8085/data.json); a URL with a ',' in it writes it as
// %2C. `interval` is the default (the bridge sets it; LhmTimeoutFits holds
// the timeout to it). Fails ("lhm: ...") when the settings are malformed.
tools::Result<LhmSettings> ParseLhmSettings(std::string_view text);

// A timeout longer than the interval is refused rather than cut to it: the
// bridge would not give the server the time the user wrote, and each too
// slow answer would then name a time nobody chose. Fails, saying which two
// numbers to change, when timeout=MS is over the interval.
tools::Status LhmTimeoutFits(const LhmSettings& settings);

// How long one round's request may take: timeout=MS when given, else half
// the interval, at most 500 ms (and at least 1 ms).
std::chrono::milliseconds LhmRequestBudget(const LhmSettings& settings);

// The machine an ARG of the source reads: its host (in lower case, as a
// host's name is case-blind) and, when not 8085, ":PORT" ("desk",
// "192.168.1.20", "server:8086", "[::1]:9000"); or the ARG's mistake. Two
// choices of the source for one machine are one too many; several
// machines' sources are named lhm@MACHINE.
tools::Result<std::string> LhmMachine(std::string_view arg);

// Reads the credentials file: its first line, "user:password" (a UTF-8 byte
// order mark before it, as Notepad writes, and a CR before the line end are
// dropped), at most 4 KB, as the value of an Authorization header. A
// failure names the file but nothing of its contents, and holds the system's
// error when the file could not be read.
tools::Result<std::string> LoadLhmAuthorization(const std::string& file);

// One node of the tree as the walk keeps it (the fields that matter): its
// strings are views of the body walked, valid while it is.
struct LhmNode {
  std::size_t parent = 0;  // index of its parent; NoParent for the root
  std::size_t children = 0;
  std::string_view text, min, value, max, sensorId, type;
};

// What a parse keeps from round to round: the nodes' and the walk's room.
struct LhmParseState {
  std::vector<LhmNode> nodes;
  std::size_t nodeCount = 0;
  std::string path;  // room for keys made of Texts
};

// How the walk of a body into the nodes ended; Syntax with the byte (from
// 1) where a reader of the text stops.
enum class LhmWalkStop { None, TooDeep, TooManyNodes, Syntax };
struct LhmWalk {
  LhmWalkStop stop = LhmWalkStop::None;
  std::size_t errorAt = 0;
};

// The first step of ParseLhm: the body (well-formed UTF-8), checked as JSON,
// into parse.nodes in the order they begin (the root object, and the objects
// in a node's "Children" array), each with its Text, Min, Value, Max,
// SensorId and Type strings (cut to LhmMaxTextBytes at a character's edge),
// which view the body: a kept string with escapes is decoded in place, so
// the body's bytes past its decoded text are left over. Stops at a syntax
// error, a level past LhmMaxDepth or a node past LhmMaxNodes.
LhmWalk WalkLhmTree(std::string& body, LhmParseState& parse);

// Parses a data.json body into `round`: the temperatures, voltages, fans,
// clocks and readings of the other kinds (`what` LibreHardwareMonitor's
// Type, or Open Hardware Monitor's group: "Load", "Powers", ...; the unit
// of its Value) in tree order. Bytes of
// the body that are not well-formed UTF-8 are replaced by '?' first (in
// place), so a stray byte in one Text costs that Text, not the round. A
// reading whose Value is no number, or is not finite, is left out; a Min or
// Max that is none leaves low or high unset. Label: the sensor's Text;
// device: the hardware above its group; key: the SensorId, else the Texts
// from the computer down to the sensor joined by '/', made unique in the
// round. Not JSON, nested deeper than LhmMaxDepth, more than LhmMaxNodes
// nodes, no tree: not present, with `why` ("lhm: ...").
void ParseLhm(std::string& body, LhmParseState& parse, SourceRound& round);

// The auth file as it was when it was read: its size and modification time.
struct LhmAuthFileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written{};
  bool known = false;  // false: the file could not be looked at
};

// What the source keeps from round to round.
struct LhmState {
  HttpClientState http;
  std::string body;
  std::string authorization;  // the header's value, from the file as it was last read
  bool authorizationLoaded = false;
  bool authorizationRefused = false;  // the server answered the last request 401
  LhmAuthFileStamp authStamp;
  LhmParseState parse;
};

// Reads the auth file of `settings` (none named: nothing to do) into
// `state` when it has not been read yet, when the server refused the
// credentials it gave, or when its size or modification time has changed
// since, so that a corrected file is taken without a restart. Fails as
// LoadLhmAuthorization when it cannot be read; then no credentials are kept
// and the next call reads it again.
tools::Status RefreshLhmAuthorization(const LhmSettings& settings, LhmState& state);

// One round: the auth file refreshed (RefreshLhmAuthorization), the request
// within LhmRequestBudget, then the parse. Absent, with `why` ("nothing
// listens on localhost:8085", "connected, but no answer within 500 ms",
// "response over 16 MB", "still looking up HOST", "cannot read auth file
// ...", ...), when the auth file cannot be read or the request fails.
void ReadLhm(const LhmSettings& settings, LhmState& state, SourceRound& round);

constexpr SourceHints LhmHints() {
  SourceHints hints = HintFor(
      {Absence::NotThere, Absence::NoAnswer},
      "is LibreHardwareMonitor (or Open Hardware Monitor) running, with Options > Remote Web Server > Run "
      "on, at this port?");
  hints[static_cast<std::size_t>(Absence::Slow)] =
      "the server is too slow for the time it has: give it more with lhm=URL,timeout=MS (up to the "
      "interval)";
  return hints;
}

// The web server's hint follows a server that is not reached, not one that
// answered and refused the credentials or the request; one that took the
// request and answered too late is told how to give it more time. Chosen
// once per machine.
inline constexpr SourceDescriptor LhmDescriptor = {"lhm",
                                                   "lhm[=[URL][,auth=FILE][,timeout=MS]]",
                                                   "LibreHardwareMonitor's or Open Hardware Monitor's web\n"
                                                   "server (default http://localhost:8085/data.json; a URL\n"
                                                   "without a port: 8085); given again, another machine's;\n"
                                                   "FILE holds user:password; MS: how long an answer may\n"
                                                   "take, up to the interval and 5000 (default half the\n"
                                                   "interval, at most 500)",
                                                   OnPosix | OnWindows,
                                                   OnWindows,
                                                   LhmHints(),
                                                   true,
                                                   LhmMachine};
extern const SourceOpening LhmOpening;

}  // namespace mbmbridge
