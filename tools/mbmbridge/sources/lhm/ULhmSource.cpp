/*
 * Turns the source's option text into settings, and each round one HTTP answer into readings.
 * ReadLhm drives a round: credentials first, then the request into state.body, then ParseLhm,
 * which has the body walked into a flat node array and picks the sensors out of it. The nodes'
 * strings are views of that body, so it must stay unchanged until the readings are filled.
 * LhmState carries buffers and credentials between rounds, and a 401 noted in one round makes the
 * next read the auth file again.
 */
#include "mbmbridge/sources/lhm/ULhmSource.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "common/UAsciiCase.h"
#include "common/UReadFile.h"
#include "mbmbridge/base/USourceFill.h"
#include "mbmbridge/base/USourceText.h"

namespace mbmbridge {
namespace {

using tools::Failure;

// Must equal the constant of the same name in the tree walk, which writes it as the root's parent.
constexpr std::size_t NoParent = static_cast<std::size_t>(-1);
constexpr std::size_t MaxAuthFileBytes = 4096;

// LibreHardwareMonitor's sensor types and Open Hardware Monitor's groups
// that the block has a kind for.
std::optional<sensors::SensorKind> KindOfType(std::string_view type) {
  if (type == "Temperature" || type == "Temperatures") return sensors::SensorKind::Temperature;
  if (type == "Voltage" || type == "Voltages") return sensors::SensorKind::Voltage;
  if (type == "Fan" || type == "Fans") return sensors::SensorKind::Fan;
  if (type == "Clock" || type == "Clocks") return sensors::SensorKind::Clock;
  return std::nullopt;
}

// The quantity of a Type (or group) the block has no kind for.
Quantity OtherQuantity(std::string_view type) {
  if (type == "Power" || type == "Powers") return Quantity::Power;
  if (type == "Current" || type == "Currents") return Quantity::Current;
  if (type == "Load" || type == "Loads") return Quantity::Load;
  return Quantity::Other;
}

// A Min or Max carries its own unit, so it is converted apart from Value; text that is no number
// gives nothing, and the reading stays.
std::optional<double> Extreme(std::string_view text, sensors::SensorKind kind) {
  const CultureNumber number = ReadCultureNumber(text);
  if (number.status != CultureNumberStatus::Ok) return std::nullopt;
  return InBlockUnit(kind, number.unit, number.value);
}

// The Texts from the node below the root down to `index`, joined by '/'.
void PathOf(const LhmParseState& parse, std::size_t index, std::string& path) {
  // Room enough: each node below the root costs two levels, its object and the Children array
  // around it, so 64 levels hold at most 31 such nodes.
  std::size_t chain[LhmMaxDepth];
  std::size_t length = 0;
  // Climbs from the sensor and stops before the root, so the names come leaf first and are written
  // out backwards: desk, CPU, Temperatures, Core gives "desk/CPU/Temperatures/Core".
  for (std::size_t at = index; at != NoParent && parse.nodes[at].parent != NoParent && length < LhmMaxDepth;
       at = parse.nodes[at].parent) {
    chain[length++] = at;
  }
  path.clear();
  while (length > 0) {
    path += parse.nodes[chain[--length]].text;
    if (length > 0) path += '/';
  }
}

}  // namespace

tools::Result<LhmSettings> ParseLhmSettings(std::string_view text) {
  LhmSettings settings;
  std::string_view url = LhmDefaultUrl;
  bool haveAuth = false;
  bool haveTimeout = false;
  std::size_t field = 0;
  // The test on field lets an empty text through once, which keeps the default URL. "desk," ends
  // here too, its trailing comma ignored, while "desk,,auth=f" fails on the empty middle part.
  while (!text.empty() || field == 0) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Settings are told by prefix before position, so "auth=f" alone keeps the default URL. It
    // still uses up field 0: in "auth=f,desk" the host comes too late and is an unknown setting.
    if (part.starts_with("auth=")) {
      if (haveAuth) return Failure::Because("lhm: auth= given twice");
      if (part.size() == 5) return Failure::Because("lhm: auth= names no file");
      haveAuth = true;
      settings.authFile.assign(part.substr(5));
    } else if (part.starts_with("timeout=")) {
      if (haveTimeout) return Failure::Because("lhm: timeout= given twice");
      const std::string_view digits = part.substr(8);
      long ms = 0;
      // from_chars stops at the first byte that is no digit, so the check of end refuses "500ms";
      // "-5" parses and falls to the lower bound. Zero is refused as well, since a timeout of 0
      // stands for none given.
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || ms < 1 ||
          ms > LhmMaxTimeoutMs) {
        return Failure::Because("lhm: timeout= needs a number of milliseconds from 1 to " +
                                std::to_string(LhmMaxTimeoutMs));
      }
      haveTimeout = true;
      settings.timeout = std::chrono::milliseconds(ms);
    } else if (field == 0) {
      if (!part.empty()) url = part;
    } else {
      return Failure::Because("lhm: unknown setting \"" + std::string(CutUtf8(part, 40)) +
                              "\" (known: auth=FILE, timeout=MS)");
    }
    ++field;
    if (comma == std::string_view::npos) break;
  }
  auto parsed = ParseHttpUrl(url, LhmDefaultPath, LhmDefaultPort);
  if (!parsed) {
    parsed.failure().message.insert(0, "lhm: ");
    return std::move(parsed.failure());
  }
  settings.url = std::move(*parsed);
  return settings;
}

// Needs the bridge's real interval set beforehand, as parsing leaves the default of 1000 ms. A
// timeout not given is 0 and passes.
tools::Status LhmTimeoutFits(const LhmSettings& settings) {
  if (settings.timeout <= settings.interval) return tools::Done{};
  const std::string timeout = std::to_string(settings.timeout.count());
  return Failure::Because("lhm: timeout=" + timeout + " is longer than the interval (--every " +
                          std::to_string(settings.interval.count()) + "): give --every " + timeout +
                          " or more, or a shorter timeout");
}

std::chrono::milliseconds LhmRequestBudget(const LhmSettings& settings) {
  if (settings.timeout.count() > 0) return settings.timeout;
  const auto half = settings.interval / 2;
  // An interval of 600 ms gives 300, one of 5000 gives 500, and one of 1 ms halves to 0 and is
  // raised to 1.
  return std::clamp(half, std::chrono::milliseconds(1), LhmMaxRequestTime);
}

tools::Result<std::string> LhmMachine(std::string_view arg) {
  auto settings = ParseLhmSettings(arg);
  if (!settings) return std::move(settings.failure());
  const HttpUrl& url = settings->url;
  // A host with a colon is an IPv6 address; the brackets keep its last group apart from a port
  // added below. Path and auth file stay out of the name, so URLs differing only in these name one
  // machine.
  std::string machine = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  std::transform(machine.begin(), machine.end(), machine.begin(), tools::LowerAscii);
  if (url.port != LhmDefaultPort) machine += ":" + url.port;
  return machine;
}

tools::Result<std::string> LoadLhmAuthorization(const std::string& file) {
  auto read = tools::ReadSmallFile(file, MaxAuthFileBytes);
  if (!read) {
    Failure& failure = read.failure();
    if (failure.error == tools::ReadFileError::NotRegular) {
      failure.message = "auth file " + file + " is not a regular file";
    } else if (failure.error == tools::ReadFileError::TooLarge) {
      failure.message = "auth file " + file + " is over " + std::to_string(MaxAuthFileBytes) + " bytes";
    } else {
      failure.message.insert(0, "cannot read auth file " + file + ": ");
    }
    // The file is said in the message; the system's error stays.
    failure.file.clear();
    failure.line = 0;
    return std::move(failure);
  }
  std::string& text = *read;  // wiped once read
  // A view into text, so the header value has to be built before text is overwritten.
  std::string_view line(text);
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Only a colon is required, so an empty password passes. The unsigned cast lets UTF-8 bytes
  // through, which as negative chars would count as below 0x20.
  const bool wellFormed =
      line.find(':') != std::string_view::npos && std::none_of(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
  if (!wellFormed) {
    std::fill(text.begin(), text.end(), '\0');
    return Failure::Because("auth file " + file + " has no line user:password");
  }
  std::string authorization = BasicAuthorization(line);
  std::fill(text.begin(), text.end(), '\0');
  return authorization;
}

void ParseLhm(std::string& body, LhmParseState& parse, SourceRound& round) {
  // Has to come before the walk, which relies on well-formed UTF-8. One byte replaces one byte, so
  // offsets in a syntax error still fit the body received.
  ReplaceInvalidUtf8(body.data(), body.size());
  const LhmWalk walk = WalkLhmTree(body, parse);
  if (walk.stop != LhmWalkStop::None) {
    switch (walk.stop) {
      case LhmWalkStop::TooDeep:
        return fill::SetAbsent(round, Absence::Malformed,
                               "JSON nested deeper than " + std::to_string(LhmMaxDepth) + " levels");
      case LhmWalkStop::TooManyNodes:
        return fill::SetAbsent(round, Absence::Malformed,
                               "more than " + std::to_string(LhmMaxNodes) + " nodes in the tree");
      default:
        return fill::SetAbsent(round, Absence::Malformed,
                               "not JSON (syntax error at byte " + std::to_string(walk.errorAt) + ")");
    }
  }
  // Valid JSON whose top value is no object, such as [] or 42, makes no node. An empty object
  // makes a root, and so a present round without readings.
  if (parse.nodeCount == 0) return fill::SetAbsent(round, Absence::Malformed, "no sensor tree in the JSON");

  std::vector<SourceReading>& readings = round.readings;
  std::size_t count = 0;
  // Bounded by nodeCount, not nodes.size(): the array never shrinks, and entries past the count
  // are left from a larger earlier tree.
  for (std::size_t i = 0; i < parse.nodeCount; ++i) {
    const LhmNode& node = parse.nodes[i];
    // A SensorId or Type marks a sensor at once. Without them it must be a leaf with a Value,
    // which passes over groups and hardware.
    const bool isSensor =
        !node.sensorId.empty() || !node.type.empty() || (node.children == 0 && !node.value.empty());
    if (!isSensor || node.parent == NoParent) continue;
    const CultureNumber value = ReadCultureNumber(node.value);
    if (value.status != CultureNumberStatus::Ok) continue;

    // Its group is its parent; the hardware is the group's parent (a board
    // chip's own node, not the board's).
    const LhmNode& group = parse.nodes[node.parent];
    // For computer, CPU, Temperatures, Core the device is "CPU". A sensor whose group is the root
    // itself has nothing above it and takes the group's text.
    const std::string_view device = group.parent != NoParent ? parse.nodes[group.parent].text : group.text;
    const std::string_view type = node.type.empty() ? group.text : node.type;
    std::optional<sensors::SensorKind> kind = KindOfType(type);
    // The unit decides only when the node has no Type and its group's name is unknown; a Type that
    // is given is not overruled by its unit.
    if (!kind && node.type.empty()) kind = KindOfUnit(value.unit);

    // Slots are reused and may hold an earlier round's values, so both branches below must set or
    // clear every field they share, low and high included.
    if (count == readings.size()) readings.emplace_back();
    SourceReading& reading = readings[count++];
    reading.label = node.text;
    reading.device = device;
    if (!node.sensorId.empty()) {
      reading.key = node.sensorId;
    } else {
      PathOf(parse, i, parse.path);
      reading.key = parse.path;
    }
    // Without a block kind there is no unit to convert to: the value keeps the server's unit, and
    // Min and Max are dropped.
    if (!kind) {
      reading.quantity = OtherQuantity(type);
      reading.what.assign(type);
      reading.unit.assign(value.unit);
      reading.current = value.value;
      reading.low.reset();
      reading.high.reset();
      continue;
    }
    reading.quantity = QuantityOf(*kind);
    reading.what.clear();
    reading.unit.clear();
    reading.current = InBlockUnit(*kind, value.unit, value.value);
    reading.low = Extreme(node.min, *kind);
    reading.high = Extreme(node.max, *kind);
  }
  // Cuts off slots left from a round with more sensors, before MakeKeysUnique could take their old
  // keys for duplicates.
  readings.resize(count);
  MakeKeysUnique(readings);
  round.present = true;
  round.why.clear();
}

tools::Status RefreshLhmAuthorization(const LhmSettings& settings, LhmState& state) {
  if (settings.authFile.empty()) return tools::Done{};
  // Looking costs a stat a round; the file is read only when it may say
  // something new.
  namespace fs = std::filesystem;
  LhmAuthFileStamp stamp;
  std::error_code sizeError, timeError;
  stamp.size = fs::file_size(fs::path(settings.authFile), sizeError);
  stamp.written = fs::last_write_time(fs::path(settings.authFile), timeError);
  stamp.known = !sizeError && !timeError;
  // A stamp that could not be taken never counts as the same, so such a file is read again on each
  // call.
  const bool same = stamp.known && state.authStamp.known && stamp.size == state.authStamp.size &&
                    stamp.written == state.authStamp.written;
  if (state.authorizationLoaded && !state.authorizationRefused && same) return tools::Done{};
  // The old credentials go before the load, so a failed read leaves none behind.
  std::fill(state.authorization.begin(), state.authorization.end(), '\0');
  state.authorization.clear();
  state.authorizationLoaded = false;
  state.authorizationRefused = false;
  // Taken before the file is read: a change between the two shows as a different stamp next round
  // and causes another read.
  state.authStamp = stamp;
  auto loaded = LoadLhmAuthorization(settings.authFile);
  if (!loaded) return std::move(loaded.failure());
  state.authorization = std::move(*loaded);
  state.authorizationLoaded = true;
  return tools::Done{};
}

void ReadLhm(const LhmSettings& settings, LhmState& state, SourceRound& round) {
  if (auto refreshed = RefreshLhmAuthorization(settings, state); !refreshed) {
    return fill::SetAbsent(round, Absence::Failed, refreshed.failure().message);
  }
  HttpFailure failure = HttpFailure::Other;
  const tools::Status got = HttpGet(settings.url, state.authorization, LhmRequestBudget(settings), LhmMaxBody,
                                    state.http, state.body, &failure);
  if (!got) {
    // Makes the next refresh read the file even with an unchanged stamp. No reset is needed on
    // success, as that refresh clears the flag.
    state.authorizationRefused = state.authorizationLoaded && failure == HttpFailure::Unauthorized;
    const Absence code = failure == HttpFailure::Unauthorized ? Absence::Refused
                         : failure == HttpFailure::Unreached  ? Absence::NoAnswer
                         : failure == HttpFailure::Slow       ? Absence::Slow
                                                              : Absence::Malformed;
    return fill::SetAbsent(round, code, got.failure().message);
  }
  // Rewrites state.body in place, and the nodes in state.parse view it, so they mean nothing once
  // the next request refills it.
  ParseLhm(state.body, state.parse, round);
}

}  // namespace mbmbridge
