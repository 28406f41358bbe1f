// What the benchmarks of one source's round against its floor share: the
// steady clock in nanoseconds, the median of a series of samples, and the
// round and its floor timed one after the other, each time, so that both
// meet the machine alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

inline std::uint64_t Median(std::vector<std::uint64_t> samples) {
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                   samples.end());
  return samples[samples.size() / 2];
}

// The times of a round and of its floor, and their minima and medians.
struct PairedTimes {
  std::vector<std::uint64_t> floorNs;
  std::vector<std::uint64_t> roundNs;

  double FloorMin() const { return static_cast<double>(*std::min_element(floorNs.begin(), floorNs.end())); }
  double RoundMin() const { return static_cast<double>(*std::min_element(roundNs.begin(), roundNs.end())); }
  double FloorMedian() const { return static_cast<double>(Median(floorNs)); }
  double RoundMedian() const { return static_cast<double>(Median(roundNs)); }
};

// Runs `floor` and then `round` `rounds` times, after a tenth as many more
// that size the buffers and warm the caches, and keeps the times of each.
// False as soon as either says false (the caller knows which and why).
template <typename Floor, typename Round>
bool TimePaired(std::size_t rounds, Floor&& floor, Round&& round, PairedTimes& times) {
  times.floorNs.clear();
  times.roundNs.clear();
  for (std::size_t i = 0; i < rounds + rounds / 10 + 1; ++i) {
    const std::uint64_t t0 = NowNs();
    const bool floored = floor();
    const std::uint64_t t1 = NowNs();
    const bool read = floored && round();
    const std::uint64_t t2 = NowNs();
    if (!read) return false;
    if (i <= rounds / 10) continue;
    times.floorNs.push_back(t1 - t0);
    times.roundNs.push_back(t2 - t1);
  }
  return true;
}

}  // namespace bench
