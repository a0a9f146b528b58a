// The text mask splitter (transformation services operation 27) step by step on an A4 colour page
// at 300 dpi with its text mask (blue text, red headings at the top and the bottom, a green
// paragraph): labelling, colour sums, colour grouping, clustering, spatial splitting, writing the
// cluster masks, cutting them (and reading every line of the cuts), and the whole split; again on
// the page tiled 2 x 2 (four times the areas), and on a page of scattered specks of random colours
// (the grouping's worst case). Beside it OpenCV's connected components with statistics, per-label
// colour sums and kmeans of the labels' colours, the nearest job a peer does. One thread. Run with
// repetitions and read medians:
//   textmasksplitter_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/transformfunctions.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "quality/textmasksplitter.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Splitter = Image::CTextMaskSplitter;
using TImage = Vtrl::CPtr<Image::IImage>;
constexpr int32_t MaxLayers = 8;

Vtrl::CPtr<Image::IImageServices> Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

// A page: its mask as 0/1 bytes and run-length lines, and its blue-green-red pixels.
struct CMaskPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> bgr;
    TImage mask;
    TImage page;

    void MakeImages()
    {
        std::vector<Image::CRleStroke> lines;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = bits.data() + size_t(y) * size_t(width);
            for (int32_t x = 0; x < width;) {
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                const int32_t start = x;
                while (x < width && row[x] != 0) {
                    ++x;
                }
                lines.push_back({int16_t(start), int16_t(x)});
            }
            lines.push_back(RleTerminator);
        }
        mask = BenchPage::MakeRleImage(*Services(), lines, width, height);
        page = BenchPage::MakeColorImage(*Services(), bgr.data(), width, height);
    }
};

// The rendered text page; the ink of the first and the last text lines red, of a band in the
// middle green.
CMaskPage MakeTextPage()
{
    CMaskPage p;
    p.width = BenchPage::A4Width;
    p.height = BenchPage::A4Height;
    p.bits = BenchPage::TextPageMask(11, p.width, p.height);
    p.bgr = BenchPage::RenderColorTextPage(11, p.width, p.height);
    for (int32_t y = 0; y < p.height; ++y) {
        const bool red = y < 220 || y > p.height - 240;
        const bool green = y > 1500 && y < 1800;
        if (!red && !green) {
            continue;
        }
        for (int32_t x = 0; x < p.width; ++x) {
            uint8_t* px = &p.bgr[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
            if (px[0] < 200) { // ink, not paper
                if (red) {
                    std::swap(px[0], px[2]);
                } else {
                    std::swap(px[0], px[1]);
                }
            }
        }
    }
    p.MakeImages();
    return p;
}

// The same page tiled 2 x 2.
CMaskPage MakeTiledPage(const CMaskPage& source)
{
    CMaskPage p;
    p.width = 2 * source.width;
    p.height = 2 * source.height;
    p.bits.resize(size_t(p.width) * size_t(p.height));
    p.bgr.resize(p.bits.size() * 3);
    for (int32_t y = 0; y < p.height; ++y) {
        const size_t sy = size_t(y % source.height);
        for (int32_t half = 0; half < 2; ++half) {
            const size_t to = size_t(y) * size_t(p.width) + size_t(half) * size_t(source.width);
            std::copy_n(source.bits.begin() + ptrdiff_t(sy * size_t(source.width)), source.width,
                        p.bits.begin() + ptrdiff_t(to));
            std::copy_n(source.bgr.begin() + ptrdiff_t(sy * size_t(source.width) * 3), size_t(source.width) * 3,
                        p.bgr.begin() + ptrdiff_t(to * 3));
        }
    }
    p.MakeImages();
    return p;
}

// Specks of 2 x 2 pixels every 12 pixels on a gray page, each of a random colour: most neighbours
// are near but not close in colour, so nearly every speck stays a group of its own.
CMaskPage MakeSpecksPage()
{
    CMaskPage p;
    p.width = BenchPage::A4Width;
    p.height = BenchPage::A4Height;
    p.bits.assign(size_t(p.width) * size_t(p.height), 0);
    p.bgr.assign(p.bits.size() * 3, 200);
    std::mt19937 random(9);
    for (int32_t y = 4; y + 2 < p.height; y += 12) {
        for (int32_t x = 4; x + 2 < p.width; x += 12) {
            const uint32_t color = random();
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const size_t i = size_t(y + dy) * size_t(p.width) + size_t(x + dx);
                    p.bits[i] = 1;
                    p.bgr[3 * i] = uint8_t(color), p.bgr[3 * i + 1] = uint8_t(color >> 8),
                              p.bgr[3 * i + 2] = uint8_t(color >> 16);
                }
            }
        }
    }
    p.MakeImages();
    return p;
}

const CMaskPage& Page(int kind)
{
    static const CMaskPage text = MakeTextPage();
    if (kind == 0) {
        return text;
    }
    if (kind == 1) {
        static const CMaskPage tiled = MakeTiledPage(text);
        return tiled;
    }
    static const CMaskPage specks = MakeSpecksPage();
    return specks;
}

const char* PageName(int kind)
{
    return kind == 0 ? "A4" : kind == 1 ? "A4x4" : "specks";
}

// The intermediate results of one split, made once per page.
struct CSplitSteps {
    Vtrl::CTree<Image::CTextMaskArea> tree;
    Vtrl::CArray<Image::CTextMaskRun> runs;
    Vtrl::CArray<Image::CColorArea> areas;
    Vtrl::CArray<Image::CColorGroup> groups;
    Nvrx::CClusteringResult clustered; // per area
    Vtrl::CArray<Vtrl::CRect> rects;
    Vtrl::CArray<Vtrl::CArray<Image::CColorArea>> lists;
    Nvrx::CClusteringResult split;
    Vtrl::CObjectArray<Image::IImage> images;

    explicit CSplitSteps(const CMaskPage& p)
    {
        Splitter::LabelAreas(p.mask, tree, runs);
        Splitter::CollectAreaColors(p.page, runs, areas);
        Image::BuildTextGroups(areas.GetPtr(), areas.GetSize(), true, groups);
        Splitter::ClusterAreas(Image::ICT_RGB, areas, MaxLayers, clustered);
        split = clustered;
        Splitter::BuildClusterAreas(areas, split, rects, lists);
        Image::SplitClustersSpatially(MaxLayers, rects, lists, split);
        Splitter::WriteClusterMasks(p.page->GetImageInfo(), runs, split.Data, rects, images);
    }
};

CSplitSteps& Steps(int kind)
{
    static CSplitSteps text(Page(0));
    if (kind == 0) {
        return text;
    }
    if (kind == 1) {
        static CSplitSteps tiled(Page(1));
        return tiled;
    }
    static CSplitSteps specks(Page(2));
    return specks;
}

void CountAreas(benchmark::State& state, int kind)
{
    const CSplitSteps& steps = Steps(kind);
    state.counters["areas"] = steps.areas.GetSize();
    state.counters["groups"] = steps.groups.GetSize();
    state.counters["clusters"] = steps.clustered.ClusterCount;
    state.counters["layers"] = steps.split.ClusterCount;
}

void BM_Whole(benchmark::State& state, int kind)
{
    const CMaskPage& p = Page(kind);
    for (auto _ : state) {
        Vtrl::CObjectArray<Vtrl::IObject> masks;
        Splitter::Split(p.page, p.mask, MaxLayers, masks);
        benchmark::DoNotOptimize(masks.GetPtr());
    }
    CountAreas(state, kind);
}

void BM_Labelling(benchmark::State& state, int kind)
{
    const CMaskPage& p = Page(kind);
    for (auto _ : state) {
        Vtrl::CTree<Image::CTextMaskArea> tree;
        Vtrl::CArray<Image::CTextMaskRun> runs;
        benchmark::DoNotOptimize(Splitter::LabelAreas(p.mask, tree, runs));
    }
}

// Read from the colour page itself, as the split does it (a gray or black-and-white page is
// converted first); a fresh labelling each time (not timed), since the sums are kept in the areas.
void BM_ColourSums(benchmark::State& state, int kind)
{
    const CMaskPage& p = Page(kind);
    for (auto _ : state) {
        state.PauseTiming();
        Vtrl::CTree<Image::CTextMaskArea> tree;
        Vtrl::CArray<Image::CTextMaskRun> runs;
        Splitter::LabelAreas(p.mask, tree, runs);
        Vtrl::CArray<Image::CColorArea> areas;
        state.ResumeTiming();
        Splitter::CollectAreaColors(p.page, runs, areas);
        benchmark::DoNotOptimize(areas.GetPtr());
        state.PauseTiming();
        tree.DeleteAllChildren();
        state.ResumeTiming();
    }
}

void BM_Grouping(benchmark::State& state, int kind)
{
    const CSplitSteps& steps = Steps(kind);
    for (auto _ : state) {
        Vtrl::CArray<Image::CColorGroup> groups;
        Image::BuildTextGroups(steps.areas.GetPtr(), steps.areas.GetSize(), true, groups);
        benchmark::DoNotOptimize(groups.GetPtr());
    }
}

void BM_Clustering(benchmark::State& state, int kind)
{
    const CSplitSteps& steps = Steps(kind);
    for (auto _ : state) {
        Nvrx::CClusteringResult result;
        Splitter::ClusterGroups(steps.groups, steps.areas.GetSize(), MaxLayers, result);
        benchmark::DoNotOptimize(result.ClusterCount);
    }
}

// The cluster lists and the spatial cuts (the inputs copied untimed: the cuts edit them).
void BM_Splitting(benchmark::State& state, int kind)
{
    const CSplitSteps& steps = Steps(kind);
    for (auto _ : state) {
        state.PauseTiming();
        Nvrx::CClusteringResult result = steps.clustered;
        state.ResumeTiming();
        Vtrl::CArray<Vtrl::CRect> rects;
        Vtrl::CArray<Vtrl::CArray<Image::CColorArea>> lists;
        Splitter::BuildClusterAreas(steps.areas, result, rects, lists);
        Image::SplitClustersSpatially(MaxLayers, rects, lists, result);
        benchmark::DoNotOptimize(result.ClusterCount);
    }
}

void BM_Writing(benchmark::State& state, int kind)
{
    const CSplitSteps& steps = Steps(kind);
    const Vtrl::CPtr<Image::IImageInfo> info = Page(kind).page->GetImageInfo();
    for (auto _ : state) {
        Vtrl::CObjectArray<Image::IImage> images;
        Splitter::WriteClusterMasks(info, steps.runs, steps.split.Data, steps.rects, images);
        benchmark::DoNotOptimize(images.GetPtr());
    }
}

// The cuts and the layers; "read" also reads every line of every layer once, as a host does.
void BM_Cuts(benchmark::State& state, int kind, bool read)
{
    const CSplitSteps& steps = Steps(kind);
    const CMaskPage& p = Page(kind);
    for (auto _ : state) {
        Vtrl::CObjectArray<Vtrl::IObject> masks;
        Splitter::AppendLayers(steps.images, steps.rects, steps.split, p.width, p.height, masks);
        if (read) {
            for (const Vtrl::CPtr<Vtrl::IObject>& object : masks) {
                const TImage mask = dynamic_cast<Image::IColorTextMask&>(*object).GetMask();
                BenchPage::ReadAllLines<Image::IRLEImageReader>(mask, mask->GetImageInfo()->GetHeight());
            }
        }
        benchmark::DoNotOptimize(masks.GetPtr());
    }
}

#if defined(LUMIVEX_HAVE_OPENCV)
// The peer: 8-connected components with statistics, each label's colour sums over its pixels, and
// kmeans (one attempt, a fixed seed) of the labels' mean colours into as many clusters as the
// split's clustering found.
void BM_OpenCvComponentsKmeans(benchmark::State& state, int kind)
{
    cv::setNumThreads(1);
    const CMaskPage& p = Page(kind);
    const cv::Mat bits(p.height, p.width, CV_8UC1, const_cast<uint8_t*>(p.bits.data()));
    const cv::Mat bgr(p.height, p.width, CV_8UC3, const_cast<uint8_t*>(p.bgr.data()));
    const int k = Steps(kind).clustered.ClusterCount;
    cv::Mat labels, stats, centroids, clusterOf, centres;
    for (auto _ : state) {
        const int count = cv::connectedComponentsWithStats(bits, labels, stats, centroids, 8, CV_32S);
        std::vector<int64_t> sums(size_t(count) * 3, 0);
        for (int y = 0; y < p.height; ++y) {
            const int32_t* label = labels.ptr<int32_t>(y);
            const uint8_t* px = bgr.ptr<uint8_t>(y);
            for (int x = 0; x < p.width; ++x) {
                if (label[x] != 0) {
                    int64_t* s = &sums[size_t(label[x]) * 3];
                    s[0] += px[3 * x], s[1] += px[3 * x + 1], s[2] += px[3 * x + 2];
                }
            }
        }
        cv::Mat colours(count - 1, 3, CV_32F);
        for (int i = 1; i < count; ++i) {
            const double n = stats.at<int32_t>(i, cv::CC_STAT_AREA);
            for (int c = 0; c < 3; ++c) {
                colours.at<float>(i - 1, c) = float(double(sums[size_t(i) * 3 + size_t(c)]) / n / 255.0);
            }
        }
        cv::setRNGSeed(1);
        cv::kmeans(colours, std::min(k, count - 1), clusterOf,
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 20, 1e-4), 1,
                   cv::KMEANS_PP_CENTERS, centres);
        benchmark::DoNotOptimize(centres.data);
    }
}
#endif

void RegisterAll()
{
    for (const int kind : {0, 1, 2}) {
        const std::string page = PageName(kind);
        BenchPage::Register(("Whole/" + page).c_str(), [kind](benchmark::State& s) { BM_Whole(s, kind); });
        BenchPage::Register(("Labelling/" + page).c_str(), [kind](benchmark::State& s) { BM_Labelling(s, kind); });
        BenchPage::Register(("ColourSums/" + page).c_str(), [kind](benchmark::State& s) { BM_ColourSums(s, kind); });
        BenchPage::Register(("Grouping/" + page).c_str(), [kind](benchmark::State& s) { BM_Grouping(s, kind); });
        BenchPage::Register(("Clustering/" + page).c_str(), [kind](benchmark::State& s) { BM_Clustering(s, kind); });
        BenchPage::Register(("Splitting/" + page).c_str(), [kind](benchmark::State& s) { BM_Splitting(s, kind); });
        BenchPage::Register(("Writing/" + page).c_str(), [kind](benchmark::State& s) { BM_Writing(s, kind); });
        BenchPage::Register(("Cuts/" + page).c_str(), [kind](benchmark::State& s) { BM_Cuts(s, kind, false); });
        BenchPage::Register(("CutsRead/" + page).c_str(), [kind](benchmark::State& s) { BM_Cuts(s, kind, true); });
#if defined(LUMIVEX_HAVE_OPENCV)
        BenchPage::Register(("OpenCvComponentsKmeans/" + page).c_str(),
                            [kind](benchmark::State& s) { BM_OpenCvComponentsKmeans(s, kind); });
#endif
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
