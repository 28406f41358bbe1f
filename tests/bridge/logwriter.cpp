// A writer of the bridge's log for the test of several writers at once:
//
//   logwriter FOLDER TRIALS LINES CAP NAME START SLOT
//
// For each trial K from 0, waits until START + K * SLOT (milliseconds of the
// system clock, which every process of the machine shares), then appends
// LINES lines "NAME K I" to FOLDER/K/b.log through the log's own append with
// the cap CAP. A writer that is late for a trial starts it at once. Exit 0,
// or 1 when an append fails (said on stderr).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "mbmbridge/bridge/UBridgeLog.h"

namespace {

using Clock = std::chrono::system_clock;

bool Number(std::string_view text, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Sleeps to just before `when`, then spins, so that writers started apart
// begin within a few microseconds of each other.
void WaitUntil(Clock::time_point when) {
  const auto early = when - std::chrono::milliseconds(2);
  if (Clock::now() < early) std::this_thread::sleep_until(early);
  while (Clock::now() < when) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long trials = 0, lines = 0, cap = 0, start = 0, slot = 0;
  if (argc != 8 || !Number(argv[2], trials) || !Number(argv[3], lines) || !Number(argv[4], cap) ||
      !Number(argv[6], start) || !Number(argv[7], slot)) {
    std::fputs("usage: logwriter FOLDER TRIALS LINES CAP NAME START SLOT\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string name = argv[5];
  for (unsigned long long trial = 0; trial < trials; ++trial) {
    WaitUntil(Clock::time_point(std::chrono::milliseconds(start + trial * slot)));
    const std::string log = folder + "/" + std::to_string(trial) + "/b.log";
    for (unsigned long long i = 0; i < lines; ++i) {
      const tools::Status appended =
          mbmbridge::AppendLogLine(log, name + " " + std::to_string(trial) + " " + std::to_string(i), cap);
      if (!appended) {
        std::fprintf(stderr, "logwriter: %s: %s\n", log.c_str(), appended.failure().message.c_str());
        return 1;
      }
    }
  }
  return 0;
}
