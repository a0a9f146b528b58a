// The ratio row of a benchmark with a peer: ours and the peer's run of the same work, timed in turn
// in one row, and the median of each side's times divided as "ours/peer".
//
// The two sides alternate run by run, so that a change of machine load falls on both alike, and
// each run is timed by the thread's CPU clock, so that time given to another process sharing the
// core does not count (on a core of its own that is the wall time). The row's own time is that of
// all the runs and means nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace BenchPage {

namespace Detail {

inline double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

inline double ThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
}

inline double MillisecondsOf(const std::function<void()>& run)
{
    const double start = ThreadMilliseconds();
    run();
    return ThreadMilliseconds() - start;
}

} // namespace Detail

// Registers the row `name`: after one warm-up run of each side, `runs` runs of `ours` and of
// `peer` in turn; counters "ours_ms" and "peer_ms" are the medians, "ours/peer" their ratio.
inline benchmark::internal::Benchmark* RegisterRatio(const std::string& name, std::function<void()> ours,
                                                     std::function<void()> peer, int runs = 9)
{
    return benchmark::RegisterBenchmark(
               name.c_str(),
               [ours = std::move(ours), peer = std::move(peer), runs](benchmark::State& state) {
                   for (auto _ : state) {
                       ours();
                       peer();
                       std::vector<double> oursMs;
                       std::vector<double> peerMs;
                       for (int k = 0; k < runs; ++k) {
                           oursMs.push_back(Detail::MillisecondsOf(ours));
                           peerMs.push_back(Detail::MillisecondsOf(peer));
                       }
                       const double o = Detail::MedianOf(oursMs);
                       const double p = Detail::MedianOf(peerMs);
                       state.counters["ours_ms"] = o;
                       state.counters["peer_ms"] = p;
                       state.counters["ours/peer"] = p > 0 ? o / p : 0.0;
                   }
               })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace BenchPage
