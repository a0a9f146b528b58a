// Rows of one side of a comparison and the row of the ratio ours / peer, for the benchmarks that
// measure the library against a peer library.
//
// A side is a maker: called once, when its first row runs (not at registration, so that listing
// the benchmarks renders no page), it prepares its input and returns the run, which does the
// work once. Every row made from the same maker shares what it prepared.
//
// The ratio row runs both sides in turn, after one warm-up run of each, `runs` times, and reports
// the median processor time of the thread for each side ("ours_ms", "peer_ms"; the peers run on
// one thread) and their quotient ("ratio"): the figure is
// read off the row, and taking the sides in turn gives both the same state of the processor and
// its caches. With --benchmark_repetitions the aggregates of the ratio row are those of the
// quotient.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchimages.h"

namespace BenchPage {

using CRun = std::function<void()>;
using CMaker = std::function<CRun()>;

// The maker's run, made on first use and kept for the process.
inline CMaker Shared(CMaker maker)
{
    auto run = std::make_shared<CRun>();
    return [maker = std::move(maker), run]() -> CRun {
        if (!*run) {
            *run = maker();
        }
        return *run;
    };
}

// Registers `name`, timing one run of the side per iteration, in milliseconds.
inline benchmark::internal::Benchmark* RegisterSide(const std::string& name, CMaker side)
{
    return Register(name.c_str(), [side = std::move(side)](benchmark::State& state) {
        const CRun run = side();
        for (auto _ : state) {
            run();
        }
    });
}

namespace Detail {

// The processor time of the calling thread (its user and system time, page faults included), in
// milliseconds: on a shared machine it leaves out the time other processes take the core.
inline double ThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

inline double Milliseconds(const CRun& run)
{
    const double start = ThreadMilliseconds();
    run();
    return ThreadMilliseconds() - start;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace Detail

// Registers `name`, the ratio of the medians of `runs` turns of `ours` and `peer`.
inline benchmark::internal::Benchmark* RegisterRatio(const std::string& name, CMaker ours, CMaker peer, int runs = 7)
{
    return Register(name.c_str(),
                    [ours = std::move(ours), peer = std::move(peer), runs](benchmark::State& state) {
                        const CRun a = ours();
                        const CRun b = peer();
                        std::vector<double> oursMs;
                        std::vector<double> peerMs;
                        for (auto _ : state) {
                            a();
                            b();
                            oursMs.clear();
                            peerMs.clear();
                            for (int i = 0; i < runs; ++i) {
                                oursMs.push_back(Detail::Milliseconds(a));
                                peerMs.push_back(Detail::Milliseconds(b));
                            }
                        }
                        const double o = Detail::Median(oursMs);
                        const double p = Detail::Median(peerMs);
                        state.counters["ours_ms"] = o;
                        state.counters["peer_ms"] = p;
                        state.counters["ratio"] = p > 0 ? o / p : 0.0;
                    })
        ->Iterations(1);
}

// Registers `name` for two plain runs (no makers): after one warm-up run of each side, `runs` runs
// of `ours` and of `peer` in turn; counters "ours_ms" and "peer_ms" are the medians, "ours/peer"
// their ratio.
inline benchmark::internal::Benchmark* RegisterRunsRatio(const std::string& name, std::function<void()> ours,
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
                           oursMs.push_back(Detail::Milliseconds(ours));
                           peerMs.push_back(Detail::Milliseconds(peer));
                       }
                       const double o = Detail::Median(oursMs);
                       const double p = Detail::Median(peerMs);
                       state.counters["ours_ms"] = o;
                       state.counters["peer_ms"] = p;
                       state.counters["ours/peer"] = p > 0 ? o / p : 0.0;
                   }
               })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace BenchPage
