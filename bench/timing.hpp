// Timing helpers shared by the benchmarks: wall and CPU clocks, medians of repeated runs.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace ovelund_3mf::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process so far, all its threads.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall seconds of one run.
inline double SecondsOf(const std::function<void()>& run) {
  const Clock::time_point start = Clock::now();
  run();
  return SecondsSince(start);
}

// Median wall seconds of `reps` runs.
inline double MedianSeconds(int reps, const std::function<void()>& run) {
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) seconds.push_back(SecondsOf(run));
  return Median(seconds);
}

// Median CPU seconds (all threads) of `reps` runs.
inline double MedianCpuSeconds(int reps, const std::function<void()>& run) {
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) {
    const double start = ProcessCpuSeconds();
    run();
    seconds.push_back(ProcessCpuSeconds() - start);
  }
  return Median(seconds);
}

}  // namespace ovelund_3mf::bench
