// Benchmark of the LibreHardwareMonitor source over a tree of 300 sensors
// (ten chips of 8 temperatures, 8 voltages, 6 fans, 4 clocks and 4 loads,
// German culture), served by the tests' HTTP server on 127.0.0.1:
//
//   round    one ReadLhm: connect, request, response, parse, into a kept state
//   parse    the walk alone: ParseLhm of the body in the kept buffer (the
//            walk rewrites ill-formed UTF-8 in place; this body has none),
//            into a kept round: the scan and the fill
//   dom      nlohmann::json::parse of the same text into a document
//   simdjson natively, simdjson's DOM parse of the same text with a kept
//            parser (Debian's libsimdjson-dev), the yardstick of the walk
//   copy     the copy of the body alone
//
// Interleaved call by call, each timed with the steady clock; the figures are
// the medians and minima over the rounds, with parse/dom and round/parse.
//
//   sourcebench [--rounds N]   (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mbmbridge/sources/lhm/ULhmSource.h"
#include "support/UHttpServer.h"
#include "support/ULhmTree.h"
#include "support/UReportedMain.h"

#ifdef VOQ_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Series {
  std::vector<double> us;
  void Add(Clock::duration d) { us.push_back(std::chrono::duration<double, std::micro>(d).count()); }
  double Median() {
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
  }
  double Min() { return *std::min_element(us.begin(), us.end()); }
};

int Bench(int argc, char** argv) {
  int rounds = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string tree = testing_support::LhmTree(10, true);
  testing_support::HttpServer server;
  server.Answer("/data.json", {testing_support::HttpReply::Behaviour::Length, 200, tree, "", ""});

  auto parsedSettings = mbmbridge::ParseLhmSettings(server.Url("/data.json"));
  if (!parsedSettings) {
    std::fprintf(stderr, "sourcebench: %s\n", parsedSettings.failure().message.c_str());
    return 1;
  }
  const mbmbridge::LhmSettings settings = std::move(*parsedSettings);
  mbmbridge::LhmState state;
  mbmbridge::SourceRound round;
  mbmbridge::LhmParseState parse;
  mbmbridge::SourceRound parsed;
  std::string body;
  Series roundTimes, parseTimes, domTimes, copyTimes, simdTimes;
#ifdef VOQ_HAVE_SIMDJSON
  simdjson::dom::parser simd;
  const simdjson::padded_string padded(tree);
#endif
  std::size_t domSize = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    mbmbridge::ReadLhm(settings, state, round);
    roundTimes.Add(Clock::now() - start);
    if (!round.present) {
      std::fprintf(stderr, "sourcebench: %s\n", round.why.c_str());
      return 1;
    }

    body.assign(tree);
    start = Clock::now();
    mbmbridge::ParseLhm(body, parse, parsed);
    parseTimes.Add(Clock::now() - start);
#ifdef VOQ_HAVE_SIMDJSON
    start = Clock::now();
    simdjson::dom::element element;
    const bool simdOk = simd.parse(padded).get(element) == simdjson::SUCCESS;
    simdTimes.Add(Clock::now() - start);
    if (!simdOk) {
      std::fprintf(stderr, "sourcebench: simdjson refuses the tree\n");
      return 1;
    }
#endif

    start = Clock::now();
    const nlohmann::json document = nlohmann::json::parse(tree);
    domTimes.Add(Clock::now() - start);
    domSize += document.size();

    start = Clock::now();
    body.assign(tree);
    copyTimes.Add(Clock::now() - start);
  }
  const std::size_t sensors = round.readings.size();
  const double roundUs = roundTimes.Median(), parseUs = parseTimes.Median(), domUs = domTimes.Median();
  std::printf("sourcebench lhm: %zu sensors (%zu readings), %zu bytes, %d rounds\n", sensors,
              mbmbridge::BlockReadingCount(round.readings), tree.size(), rounds);
  std::printf("  round (request+parse) median %.1f us, min %.1f us\n", roundUs, roundTimes.Min());
  std::printf("  parse median %.1f us, min %.1f us\n", parseUs, parseTimes.Min());
  std::printf("  nlohmann DOM parse median %.1f us, min %.1f us\n", domUs, domTimes.Min());
  std::printf("  copy median %.2f us\n", copyTimes.Median());
  std::printf("  parse/dom %.2f round/parse %.2f\n", parseUs / domUs, roundUs / parseUs);
#ifdef VOQ_HAVE_SIMDJSON
  const double simdUs = simdTimes.Median();
  std::printf("  simdjson DOM parse median %.1f us, min %.1f us: parse/simdjson %.2f (target <= 2)\n", simdUs,
              simdTimes.Min(), parseUs / simdUs);
#endif
  return domSize == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return testing_support::RunReported("sourcebench", argc, argv, Bench);
}
