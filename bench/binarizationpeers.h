// The peers the binarizer benchmarks compare with, on darkness bytes (0 paper, 255 ink) of a page
// held row by row: OpenCV's adaptive thresholds (mean and Gaussian, block 31, C 10, on the
// lightness) and Leptonica's tiled Sauvola (half window 15, k 0.34), each reusing its buffers
// between runs as a host would; and the ratio row that times ours and a peer alternately and
// reports ours / peer of the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#if defined(LUMIVEX_HAVE_LEPTONICA)
#include <leptonica/allheaders.h>
#endif

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace BenchPeers {

// Median of wall-clock milliseconds of `runs` calls of `ours` and of `peer`, taken alternately so
// that both see the same load; the row shows ours / peer as its time in "ms" (read the number as
// a ratio) and both medians as counters.
inline void RatioRow(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer,
                     int runs = 5)
{
    const auto time = [](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    double ratio = 0;
    for (auto _ : state) {
        std::vector<double> oursMs, peerMs;
        ours();
        peer();
        for (int i = 0; i < runs; ++i) {
            oursMs.push_back(time(ours));
            peerMs.push_back(time(peer));
        }
        const double o = median(oursMs), p = median(peerMs);
        ratio = o / p;
        state.counters["ours_ms"] = o;
        state.counters["peer_ms"] = p;
        state.counters["ours/peer"] = ratio;
        // The ratio as the row's time, so that the figure is read off the time column.
        state.SetIterationTime(ratio / 1000.0);
    }
}

// Registers a ratio row: one iteration, manual time (the ratio), milliseconds.
inline benchmark::internal::Benchmark* RegisterRatioRow(const char* name, std::function<void()> ours,
                                                        std::function<void()> peer)
{
    return benchmark::RegisterBenchmark(name, [ours, peer](benchmark::State& state) { RatioRow(state, ours, peer); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

#if defined(LUMIVEX_HAVE_OPENCV)
// cv::adaptiveThreshold on the lightness, block 31, C 10; ink 255 in `ink`.
class COpenCVAdaptive {
public:
    COpenCVAdaptive(const std::vector<uint8_t>& darkness, int width, int height, int method) : m_method(method)
    {
        cv::setNumThreads(1);
        const cv::Mat dark(height, width, CV_8UC1, const_cast<uint8_t*>(darkness.data()));
        m_light = 255 - dark;
    }
    void Run()
    {
        cv::adaptiveThreshold(m_light, m_ink, 255, m_method, cv::THRESH_BINARY_INV, 31, 10);
        benchmark::DoNotOptimize(m_ink.data);
    }
    const cv::Mat& Ink() const { return m_ink; }

private:
    int m_method;
    cv::Mat m_light;
    cv::Mat m_ink;
};
#endif

#if defined(LUMIVEX_HAVE_LEPTONICA)
// pixSauvolaBinarizeTiled on the lightness, half window 15, k 0.34, 2 x 2 tiles (a host bounding
// its memory on an A4 page at 300 dpi); the binary result is made and freed by every run.
class CLeptonicaSauvolaTiled {
public:
    CLeptonicaSauvolaTiled(const std::vector<uint8_t>& darkness, int width, int height)
        : m_width(width), m_height(height)
    {
        m_light = pixCreate(width, height, 8);
        for (int y = 0; y < height; ++y) {
            l_uint32* line = pixGetData(m_light) + int64_t{pixGetWpl(m_light)} * y;
            for (int x = 0; x < width; ++x) {
                SET_DATA_BYTE(line, x, 255 - darkness[size_t(y) * size_t(width) + size_t(x)]);
            }
        }
    }
    ~CLeptonicaSauvolaTiled()
    {
        pixDestroy(&m_binary);
        pixDestroy(&m_light);
    }
    CLeptonicaSauvolaTiled(const CLeptonicaSauvolaTiled&) = delete;
    CLeptonicaSauvolaTiled& operator=(const CLeptonicaSauvolaTiled&) = delete;
    void Run()
    {
        pixDestroy(&m_binary);
        pixSauvolaBinarizeTiled(m_light, 15, 0.34f, 2, 2, nullptr, &m_binary);
        benchmark::DoNotOptimize(m_binary);
    }
    // 1 ink, 0 paper, row by row.
    std::vector<uint8_t> Ink() const
    {
        std::vector<uint8_t> bits(size_t(m_width) * size_t(m_height), 0);
        if (m_binary == nullptr) {
            return bits;
        }
        for (int y = 0; y < m_height; ++y) {
            const l_uint32* line = pixGetData(m_binary) + int64_t{pixGetWpl(m_binary)} * y;
            for (int x = 0; x < m_width; ++x) {
                bits[size_t(y) * size_t(m_width) + size_t(x)] = uint8_t(GET_DATA_BIT(line, x));
            }
        }
        return bits;
    }

private:
    int m_width;
    int m_height;
    PIX* m_light = nullptr;
    PIX* m_binary = nullptr;
};
#endif

} // namespace BenchPeers
