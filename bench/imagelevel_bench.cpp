// The line finder's geometric core on the gradient planes of real-looking pages: building the
// image level (rays, strength table, the two planes), tracing every ray from a seed, and growing a
// line from a seed. Planes are the Sobel components / 8 of the A4 text page and of a 300 x 300 cut
// of a shaded, blurred photo-like page. No peer does this alone; the counters give traced points per
// second and the time per seed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "degradedpages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "lines/imagelevel.h"
#include "lines/segmentslinebuilder.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

namespace {

// Turns a page into two gradient planes with a list of seed points, then times three stages of
// line finding on them. MakePlanes does the preparation, and the result is kept in a static for
// each of the two pages, so the benchmarks share it and do not time it. The benchmark argument
// picks the page through PlanesOf. The level build works on whole planes, while the other two set
// up their object once and then take one seed per iteration, going round the list.
struct CPlanes {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> horizontal;
    std::vector<uint8_t> vertical;
    Vtrl::CPtr<Image::IImage> horizontalImage;
    Vtrl::CPtr<Image::IImage> verticalImage;
    // Pixels whose gradient magnitude is strong: the seeds a line finder would try.
    std::vector<Vtrl::CPoint> seeds;
};

// Both planes start at 127, which stands for no gradient. The outermost pixels keep that value,
// because the 3 x 3 Sobel window would reach outside the page there.
CPlanes MakePlanes(const std::vector<uint8_t>& page, int32_t width, int32_t height)
{
    CPlanes planes;
    planes.width = width;
    planes.height = height;
    planes.horizontal.assign(page.size(), 127);
    planes.vertical.assign(page.size(), 127);
    auto at = [&](int32_t x, int32_t y) { return int32_t{page[static_cast<size_t>(y) * width + x]}; };
    for (int32_t y = 1; y + 1 < height; ++y) {
        for (int32_t x = 1; x + 1 < width; ++x) {
            const int32_t gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                               (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const int32_t gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                               (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const size_t i = static_cast<size_t>(y) * width + x;
            // The component is at most 4 * 255 = 1020 either way, so an eighth of it fits in
            // -127..127 and is stored as 0..254. A step from 0 on the left to 200 on the right
            // gives gx = 800, then 100, then 227; the opposite step gives 27.
            planes.horizontal[i] = static_cast<uint8_t>(std::clamp(gx / 8, -127, 127) + 127);
            planes.vertical[i] = static_cast<uint8_t>(std::clamp(gy / 8, -127, 127) + 127);
            // The threshold applies to the undivided components. The remainder test thins the
            // seeds to one position in 97 along a row, shifted from row to row: in row 1 it passes
            // x = 12 (84 + 13 = 97), then x = 109.
            if (std::abs(gx) + std::abs(gy) > 240 && (x * 7 + y * 13) % 97 == 0) {
                planes.seeds.emplace_back(x, y);
            }
        }
    }
    // Made after the loops, when the pixels are final. Returning the struct does not move the
    // vectors' buffers, so these pointers stay valid.
    planes.horizontalImage = new Image::CMemoryGrayImage(width, height, planes.horizontal.data());
    planes.verticalImage = new Image::CMemoryGrayImage(width, height, planes.vertical.data());
    return planes;
}

const CPlanes& A4Planes()
{
    static const CPlanes planes =
        MakePlanes(BenchPage::RenderGrayTextPage(20240611, BenchPage::A4Width, BenchPage::A4Height), BenchPage::A4Width,
                   BenchPage::A4Height);
    return planes;
}

const CPlanes& PhotoPlanes()
{
    static const CPlanes planes = [] {
        BenchPage::CDegradation how = BenchPage::BenchDegradations().front();
        const BenchPage::CDegradedPage page = BenchPage::RenderDegradedPage(7, 300, 300, how);
        return MakePlanes(page.darkness, 300, 300);
    }();
    return planes;
}

const CPlanes& PlanesOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? A4Planes() : PhotoPlanes();
}

void BM_LevelBuild(benchmark::State& state)
{
    const CPlanes& planes = PlanesOf(state);
    for (auto _ : state) {
        // A new level per iteration puts its construction and release in the time as well.
        Image::CImageLevel level;
        level.Configure(22, 1);
        level.Build(planes.horizontalImage, planes.verticalImage, 2);
        benchmark::DoNotOptimize(level.GetRayCount());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{planes.width} * planes.height);
}
BENCHMARK(BM_LevelBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AllSegmentsOfASeed(benchmark::State& state)
{
    const CPlanes& planes = PlanesOf(state);
    // The seed index is taken modulo the list's size, so an empty list would divide by zero.
    if (planes.seeds.empty()) {
        state.SkipWithError("no seeds");
        return;
    }
    Image::CImageLevel level;
    level.Configure(22, 1);
    level.Build(planes.horizontalImage, planes.verticalImage, 2);
    int64_t traced = 0;
    size_t next = 0;
    for (auto _ : state) {
        Image::CImageSegments segments;
        // With three seeds the order is 0, 1, 2, 0, so the time averages over easy and hard seeds.
        level.GetAllSegments(planes.seeds[next++ % planes.seeds.size()], segments);
        for (const auto& segment : segments) {
            traced += segment->GetPointCount();
        }
    }
    // kIsRate divides the total by the elapsed time, giving points per second.
    state.counters["points"] = benchmark::Counter(static_cast<double>(traced), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllSegmentsOfASeed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BuildLineOfASeed(benchmark::State& state)
{
    const CPlanes& planes = PlanesOf(state);
    if (planes.seeds.empty()) {
        state.SkipWithError("no seeds");
        return;
    }
    Image::CSegmentsLineBuilder builder;
    builder.SetParams(Image::CLineFinderNewValues{});
    // Setup runs once before the loop, so the time per seed is that of BuildLine and the line's
    // own lifetime.
    builder.Setup(planes.horizontalImage, planes.verticalImage, 2);
    size_t next = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        Image::CSegmentsLine line;
        builder.BuildLine(planes.seeds[next++ % planes.seeds.size()], line);
        lines += line.IsEmpty() ? 0 : 1;
    }
    // The share of tries that gave a non-empty line: 80 out of 100 iterations report 0.8.
    state.counters["lines_started"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildLineOfASeed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
