// Cached images: the lock of a cached line, and streaming a page larger than the memory budget.
//
// The lock pair is measured against the same pair on a memory gray image (whose lines never go
// away). The streaming run reads a 32000 x 32000 gray image (1 GB of pixels) top to bottom with
// the memory limit at 64 MiB; its peak resident memory must stay below 64 MiB + 32 MiB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Vtrl/module.h"
#include "imagemodel/cache/cachedrasterimage.h"
#include "imagemodel/cache/fetchband.h"
#include "imagemodel/stored/memorygrayimage.h"

namespace {

// Writes the band of FetchBandHeight lines that holds the requested line: one memset a line.
class CCheapFetcher final : public Image::IGrayImageFetcher {
public:
    CCheapFetcher(int32_t width, int32_t height)
        : m_width(width), m_height(height), m_band(Image::FetchBandHeight(Image::ICT_Gray, width))
    {
    }
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        const int32_t first = y / m_band * m_band;
        const int32_t last = first + m_band < m_height ? first + m_band : m_height;
        for (int32_t i = first; i < last; ++i) {
            std::memset(writer.LockLine(i), i & 0xFF, static_cast<size_t>(m_width));
            writer.UnlockLine(i);
        }
    }

private:
    int32_t m_width;
    int32_t m_height;
    int32_t m_band;
};

double PeakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void BM_CachedLineLockUnlock(benchmark::State& state)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::IImage> image(new Image::CCachedGrayImage(1000, 64, 300, new CCheapFetcher(1000, 64)));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    reader->UnlockLine((reader->LockLine(5), 5)); // fetched once, cached from here on
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->LockLine(5));
        reader->UnlockLine(5);
    }
}
BENCHMARK(BM_CachedLineLockUnlock);

// Baseline: the same pair on an image whose lines are one buffer.
void BM_MemoryLineLockUnlock(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> image(new Image::CMemoryGrayImage(1000, 64));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->LockLine(5));
        reader->UnlockLine(5);
    }
}
BENCHMARK(BM_MemoryLineLockUnlock);

void BM_StreamGray32000Under64MiB(benchmark::State& state)
{
    Vtrl::InitializeModules();
    constexpr int32_t side = 32000;
    const int64_t limitBefore = GarbageCollector::GetMemoryLimit();
    GarbageCollector::SetMemoryLimit(int64_t{64} << 20);
    uint64_t checksum = 0;
    int64_t usedPeak = 0;
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> image(
            new Image::CCachedGrayImage(side, side, 300, new CCheapFetcher(side, side)));
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int32_t y = 0; y < side; ++y) {
            const Image::CGrayColor* line = reader->LockLine(y);
            checksum += line[0] + line[side - 1];
            reader->UnlockLine(y);
            if ((y & 255) == 0) {
                usedPeak = std::max(usedPeak, GarbageCollector::GetUsedMemory());
            }
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * int64_t{side});
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
    state.counters["peak_used_MiB"] = static_cast<double>(usedPeak) / (1 << 20);
    GarbageCollector::SetMemoryLimit(limitBefore);
}
BENCHMARK(BM_StreamGray32000Under64MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
