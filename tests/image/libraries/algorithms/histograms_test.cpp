// Tests of the histogram calculator, the smoothing functions and the clusterizer against dense
// transcriptions and brute-force definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/histograms.h"
#include "densetestimage.h"
#include "internalerror.h"
#include "regiontestutil.h"
#include "rle/region.h"

namespace {

using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CRect;

// An IRegion over a Rgn::CRegion with what the calculator may use.
class CTestRegion final : public Image::IRegion {
public:
    // Takes the region by value and moves it into the member, so a temporary isn't copied again.
    explicit CTestRegion(Rgn::CRegion region) : m_region(std::move(region)) {}

    // IsEmpty, GetBoundingRect, GetRleLine, Duplicate and IntersectRect forward to the wrapped
    // region or build on it. They are the operations the calculator may use; the other overrides
    // record a test failure.
    bool IsEmpty() const override { return m_region.IsEmpty(); }
    CRect GetBoundingRect() const override { return m_region.GetBoundingRect(); }
    const Image::CRleStroke* GetRleLine(int32_t y) const override { return m_region.GetRleLine(y); }
    // The duplicate is a new object of the same test class, so operations on it stay under the
    // same restrictions.
    Vtrl::CPtr<IRegion> Duplicate() const override { return Vtrl::CPtr<IRegion>(new CTestRegion(m_region)); }
    void IntersectRect(const CRect& rect) override
    {
        // The rectangle becomes a region of its own first, since clipping is done by combining two
        // regions.
        m_region.Combine(Rgn::CRegion(rect), Rgn::TCombine::Intersection);
    }

    void Assign(const IRegion&) override { Unexpected(); }
    void SetFromRleLines(const Image::CRleStroke*, int32_t, CPoint) override { Unexpected(); }
    void SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>&, CPoint) override { Unexpected(); }
    void SetRects(const Vtrl::CArray<CRect>&) override { Unexpected(); }
    void SetRect(const CRect&) override { Unexpected(); }
    void SetPolygonOutline(const CPoint*, int32_t) override { Unexpected(); }
    void SetPolygon(const CPoint*, int32_t) override { Unexpected(); }
    // The comma operator records the failure and still gives the function a value to return.
    bool IsEqual(const IRegion&) const override { return Unexpected(), false; }
    void GetRects(Vtrl::CArray<CRect>&) const override { Unexpected(); }
    void GetBandBoundingRects(Vtrl::CArray<CRect>&) const override { Unexpected(); }
    void GetConnectedBandRects(Vtrl::CArray<CRect>&) const override { Unexpected(); }
    bool IsConnectedBandChain() const override { return Unexpected(), false; }
    void FillBandGaps() override { Unexpected(); }
    void ConnectBands() override { Unexpected(); }
    void JoinDiagonalBands() override { Unexpected(); }
    void Intersect(const IRegion&) override { Unexpected(); }
    void AddRect(const CRect&) override { Unexpected(); }
    void Add(const IRegion&) override { Unexpected(); }
    void XorRect(const CRect&) override { Unexpected(); }
    void Xor(const IRegion&) override { Unexpected(); }
    void SubtractRect(const CRect&) override { Unexpected(); }
    void Subtract(const IRegion&) override { Unexpected(); }
    void ScaleBy2() override { Unexpected(); }
    void ScaleByHalf() override { Unexpected(); }
    void HalveOuter() override { Unexpected(); }
    void HalveInner() override { Unexpected(); }
    void Scale(const Vtrl::rational&, const Vtrl::rational&) override { Unexpected(); }
    void Offset(int32_t, int32_t) override { Unexpected(); }
    void Inflate(int32_t, int32_t) override { Unexpected(); }
    void InflateX(int32_t) override { Unexpected(); }
    void InflateY(int32_t) override { Unexpected(); }
    bool IsRectangle() const override { return Unexpected(), false; }
    void GetConvexHull(Vtrl::CArray<CPoint>&) const override { Unexpected(); }
    int32_t GetArea() const override { return Unexpected(), 0; }
    bool IntersectsRect(const CRect&) const override { return Unexpected(), false; }
    bool IntersectsRegion(const IRegion&) const override { return Unexpected(), false; }
    bool ContainsRegion(const IRegion&) const override { return Unexpected(), false; }
    bool ContainsRect(const CRect&) const override { return Unexpected(), false; }
    bool PtInRegion(CPoint) const override { return Unexpected(), false; }
    int32_t GetAreaInRect(const CRect&) const override { return Unexpected(), 0; }
    int32_t GetIntersectionArea(const IRegion&) const override { return Unexpected(), 0; }
    void Transpose() override { Unexpected(); }
    void GetConnectedComponents(Vtrl::CObjectArray<IRegion>&) const override { Unexpected(); }
    void GetHoles(Vtrl::CObjectArray<IRegion>&) const override { Unexpected(); }
    void FillHoles() override { Unexpected(); }

private:
    // ADD_FAILURE doesn't end the test, so the run goes on and the histogram comparison is
    // reported as well. Being static, it can be called from const and non-const overrides alike.
    static void Unexpected() { ADD_FAILURE() << "the calculator used an unexpected region operation"; }
    Rgn::CRegion m_region;
};

using THist = std::vector<int64_t>;

// The generator comes by reference, so each call continues the caller's sequence. Each byte is the
// low eight bits of one draw.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Tests membership in the union of the rectangles: a pixel under several overlapping ones is still
// counted once.
bool Inside(const std::vector<CRect>& rects, int32_t x, int32_t y)
{
    return std::any_of(rects.begin(), rects.end(), [&](const CRect& r) { return r.Contains({x, y}); });
}

// --- Calculator ---------------------------------------------------------------------------------------

// Random regions, some reaching past every side of the image (regression: rows and columns past the
// image were read and counted).
TEST(HistogramCalculator, RegionAndBlockMeanHistogramsMatchDenseCounts)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t w = 1 + int32_t(random() % 40), h = 1 + int32_t(random() % 30);
        const std::vector<uint8_t> pixels = RandomBytes(random, size_t(w) * size_t(h));
        const auto image = DenseTest::Gray(w, h, pixels);
        std::vector<CRect> rects;
        for (int i = 0, n = 1 + int(random() % 4); i < n; ++i) {
            // Corners start up to 10 pixels before the image and up to 9 past its far side, with
            // sides of 1 to 30. A rectangle can overlap an edge, cover the image or miss it: left
            // -10 with width 5 ends at -5.
            const int32_t l = int32_t(random() % (w + 20)) - 10, t = int32_t(random() % (h + 20)) - 10;
            rects.push_back({l, t, l + 1 + int32_t(random() % 30), t + 1 + int32_t(random() % 30)});
        }
        const Vtrl::CPtr<CTestRegion> region(new CTestRegion(RegionTest::RegionOf(rects)));
        CHistogramCalculator calculator(image, image);

        // Uninitialised, so the calculator has to set each of the 256 bins, including those with
        // no pixel.
        int32_t out[256];
        calculator.CalculateRegionHistogram(*region, out);
        // The model counts in 64 bits; the calculator's 32-bit bins are widened to the same type
        // for the comparison.
        THist expected(256, 0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (Inside(rects, x, y)) {
                    ++expected[pixels[size_t(y) * size_t(w) + size_t(x)]];
                }
            }
        }
        EXPECT_EQ(THist(out, out + 256), expected) << "trial " << trial;

        // Blocks: 4 columns from column 0, 4 rows from the region's top.
        const int32_t top = region->GetBoundingRect().top;
        std::fill(expected.begin(), expected.end(), 0);
        for (int32_t by = top; by < h; by += 4) {
            for (int32_t bx = 0; bx < w; bx += 4) {
                int64_t s = 0, n = 0;
                for (int32_t y = std::max(by, 0); y < std::min(by + 4, h); ++y) {
                    for (int32_t x = bx; x < std::min(bx + 4, w); ++x) {
                        // Only pixels inside the region enter the sum and the count, so a partly
                        // covered block gets the mean of its covered part.
                        if (Inside(rects, x, y)) {
                            s += pixels[size_t(y) * size_t(w) + size_t(x)];
                            ++n;
                        }
                    }
                }
                // The whole block goes into the bin of its truncated mean, with its pixel count as
                // weight: values 10, 11 and 11 add 3 to bin 32 / 3 = 10. Blocks without a covered
                // pixel are skipped, which also avoids dividing by 0.
                if (n > 0) {
                    expected[size_t(s / n)] += n;
                }
            }
        }
        calculator.CalculateBlockMeanHistogram(*region, out);
        EXPECT_EQ(THist(out, out + 256), expected) << "trial " << trial;
    }
}

// Covers inputs whose result is known without a model, then the images and calls that must raise
// an internal error.
TEST(HistogramCalculator, EdgeCases)
{
    // A uniform area of value v: every pixel of the region in bin v.
    const auto uniform = DenseTest::Gray(20, 10, std::vector<uint8_t>(200, 77));
    CHistogramCalculator calculator(uniform, uniform);
    const Vtrl::CPtr<CTestRegion> region(new CTestRegion(RegionTest::RegionOf({CRect(3, 1, 17, 9)})));
    int32_t out[256];
    calculator.CalculateBlockMeanHistogram(*region, out);
    // The region is 14 columns by 8 rows, 112 pixels. Its sides don't fall on the block grid, but
    // a partial block of equal values still has the mean 77.
    EXPECT_EQ(out[77], 14 * 8);
    // Wholly outside, and empty: nothing, no line read.
    const int64_t locksBefore = uniform->locks;
    // Old counts of 5 in every bin show that the output is cleared even if the region has no pixel
    // in the image.
    std::fill(std::begin(out), std::end(out), 5);
    const Vtrl::CPtr<CTestRegion> outside(new CTestRegion(RegionTest::RegionOf({CRect(30, 0, 40, 5)})));
    calculator.CalculateRegionHistogram(*outside, out);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](int32_t v) { return v == 0; }));
    const Vtrl::CPtr<CTestRegion> empty(new CTestRegion(Rgn::CRegion()));
    calculator.CalculateBlockMeanHistogram(*empty, out);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(uniform->locks, locksBefore);

    // Wrong images.
    EXPECT_TRUE(RaisesInternalError([&] { CHistogramCalculator c(Vtrl::CPtr<Image::IImage>(), uniform); }));
    const Vtrl::CPtr<DenseTest::CImage> bw(new DenseTest::CImage(Image::ICT_RLE, 2, 2, std::vector<uint8_t>(4)));
    EXPECT_TRUE(RaisesInternalError([&] { CHistogramCalculator c(bw, uniform); }));
    // This calculator's first image is gray, while the cell histogram counts chroma and so needs a
    // colour one.
    EXPECT_TRUE(RaisesInternalError([&] { calculator.CalculateCellHistogram(0, 255, out); }));
}

// Rebuilds the cell histogram densely. A cell takes part if the luma of its middle pixel is in
// range; its darkest and brightest pixels then each add the cell's area to the bin of their
// chroma.
TEST(HistogramCalculator, CellHistogramMatchesDenseCells)
{
    std::mt19937 random(3);
    for (int32_t dpi : {150, 300}) {
        // The cell side follows the resolution but has a floor: 150 dpi gives 150 / 72 = 2, raised
        // to 3, so d = 7, and 300 dpi gives 4, so d = 9. The side is always odd, which gives a
        // full cell an exact middle pixel.
        const int32_t d = 2 * std::max(dpi / 72, 3) + 1;
        // The extra 3 columns and 2 rows leave incomplete cells along the right and bottom sides.
        const int32_t w = 5 * d + 3, h = 3 * d + 2;
        const std::vector<uint8_t> bytes = RandomBytes(random, size_t(w) * size_t(h) * 3);
        const Vtrl::CPtr<DenseTest::CImage> colour(new DenseTest::CImage(Image::ICT_RGB, w, h, bytes, dpi));
        // All zeros: the expected counts come from the colour image alone.
        const auto measured = DenseTest::Gray(w, h, std::vector<uint8_t>(size_t(w) * size_t(h)));
        CHistogramCalculator calculator(colour, measured);
        const auto pixel = [&](int32_t x, int32_t y) {
            const uint8_t* p = &bytes[(size_t(y) * size_t(w) + size_t(x)) * 3];
            return Image::CRGBColor{p[0], p[1], p[2]};
        };
        const auto luma = [](Image::CRGBColor p) {
            // The weights add up to 32768 = 2^15, so a gray pixel keeps its value and white stays
            // 255. Adding 16384, half the divisor, rounds to nearest.
            return (3735 * p.Blue + 19235 * p.Green + 9798 * p.Red + 16384) >> 15;
        };
        const auto chroma = [](Image::CRGBColor p) {
            // The weights add up to 0, so any gray gives 4210687 >> 15 = 128 and a chroma of 0.
            // Pure blue gives (16384 * 255 + 4210687) >> 15 = 255; a constant larger by 1 would
            // give 256, which the mask would turn into 0.
            const int cb = (((16384 * p.Blue - 10855 * p.Green - 5529 * p.Red + 4210687) >> 15) & 255) - 128;
            const int cr = (((16384 * p.Red - 13720 * p.Green - 2664 * p.Blue + 4210687) >> 15) & 255) - 128;
            // The larger distance from neutral, in 0..128, so the bins above 128 stay empty.
            return std::max(std::abs(cb), std::abs(cr));
        };
        // The full range lets every cell in; 90..160 also tests the rejection of cells and of
        // single extreme pixels. Both limits are inclusive.
        for (const auto& [low, high] : {std::pair{0, 255}, std::pair{90, 160}}) {
            THist expected(256, 0);
            for (int32_t top = 0; top < h; top += d) {
                const int32_t bottom = std::min(top + d, h);
                for (int32_t left = 0; left < w; left += d) {
                    const int32_t right = std::min(left + d, w);
                    // Across, the middle is that of the cell's real width; down, it is that of a
                    // full cell, held to the last row. At 150 dpi the bottom cells cover rows 21
                    // and 22, so 21 + 3 = 24 becomes 22.
                    const int32_t cy = luma(pixel((left + right) / 2, std::min(top + d / 2, bottom - 1)));
                    if (cy < low || cy > high) {
                        continue;
                    }
                    // Both searches start at the top left pixel and move only on a strict
                    // difference, so the first of several equal pixels in row order wins. The tie
                    // rule matters because pixels of equal luma can differ in chroma.
                    CPoint dark{left, top}, bright{left, top};
                    for (int32_t y = top; y < bottom; ++y) {
                        for (int32_t x = left; x < right; ++x) {
                            if (luma(pixel(x, y)) < luma(pixel(dark.x, dark.y))) {
                                dark = {x, y};
                            }
                            if (luma(pixel(x, y)) > luma(pixel(bright.x, bright.y))) {
                                bright = {x, y};
                            }
                        }
                    }
                    // The weight is the real area: at 150 dpi a full cell counts 49 and the bottom
                    // right one only 3 * 2 = 6.
                    const int64_t n = int64_t(right - left) * (bottom - top);
                    for (CPoint p : {dark, bright}) {
                        const int32_t y = luma(pixel(p.x, p.y));
                        // An accepted cell can still have extremes outside the range. Each is
                        // tested on its own, so a cell adds its area twice, once or not at all.
                        if (y >= low && y <= high) {
                            expected[size_t(chroma(pixel(p.x, p.y)))] += n;
                        }
                    }
                }
            }
            int32_t out[256];
            calculator.CalculateCellHistogram(low, high, out);
            EXPECT_EQ(THist(out, out + 256), expected) << dpi << " dpi, " << low << ".." << high;
        }
    }
}

// --- Smoothing ------------------------------------------------------------------------------------------

THist BinomialModel(THist h)
{
    // Each pass reads only h and writes only s, so no bin sees a neighbour already smoothed in the
    // same pass. The division truncates in every pass, so one wider kernel applied once could give
    // other values.
    for (int pass = 0; pass < 5; ++pass) {
        THist s(256);
        for (int i = 0; i < 256; ++i) {
            // The end bins have a single neighbour, so their weights 2 and 1 are divided by 3
            // instead of 4.
            s[size_t(i)] = i == 0     ? (h[1] + 2 * h[0]) / 3
                           : i == 255 ? (h[254] + 2 * h[255]) / 3
                                      : (h[size_t(i - 1)] + 2 * h[size_t(i)] + h[size_t(i + 1)]) / 4;
        }
        h = s;
    }
    return h;
}

// Compares both smoothing functions with 64-bit models, bin by bin and without tolerance.
TEST(HistogramSmoothing, MatchesDirectTranscriptions)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 20; ++trial) {
        CSmoothedHistogram pair;
        THist h(256);
        // Even trials use counts close to the 32-bit limit, where a sum of several bins no longer
        // fits in 32 bits. Odd trials use counts below 100, where truncation is a large part of
        // the result.
        const uint32_t range = trial % 2 ? 100 : 0x7FFFFFFF;
        for (int i = 0; i < 256; ++i) {
            pair.Counts[i] = int32_t(random() % range);
            h[size_t(i)] = pair.Counts[i];
        }
        SmoothHistogramBinomial(pair);
        EXPECT_EQ(THist(pair.Smoothed, pair.Smoothed + 256), BinomialModel(h));
        // The pair form has to leave Counts as they were and write only Smoothed.
        EXPECT_EQ(THist(pair.Counts, pair.Counts + 256), h);

        int32_t average[256];
        // The moving average works in place, so it gets a copy; h keeps the original counts for
        // the model.
        std::memcpy(average, pair.Counts, sizeof(average));
        SmoothHistogramMovingAverage(average);
        for (int i = 0; i < 256; ++i) {
            int64_t s = 0;
            // The window is lopsided, 3 bins before and 4 after, and is cut at the ends. The
            // divisor is the number of bins left in it: 8 in the middle, 5 for bin 0 and 4 for bin
            // 255.
            for (int j = std::max(0, i - 3); j <= std::min(255, i + 4); ++j) {
                s += h[size_t(j)];
            }
            ASSERT_EQ(average[i], s / (std::min(255, i + 4) - std::max(0, i - 3) + 1)) << i;
        }
    }
}

TEST(HistogramSmoothing, EdgeCases)
{
    int32_t flat[256];
    // Equal counts must stay equal, which fails at the ends if a shortened window is still divided
    // by 8.
    std::fill(std::begin(flat), std::end(flat), 8);
    SmoothHistogramMovingAverage(flat);
    EXPECT_TRUE(std::all_of(std::begin(flat), std::end(flat), [](int32_t v) { return v == 8; }));

    int32_t low[256] = {};
    low[0] = 5;
    low[4] = 10;
    // Bin 5 lies just outside the window of bin 0. Were it included, the mean would be 1015 / 6 =
    // 169 instead of 3.
    low[5] = 1000;
    SmoothHistogramMovingAverage(low);
    EXPECT_EQ(low[0], 15 / 5); // bins 0..4

    CSmoothedHistogram spike{};
    // 4096 = 4^6 divides exactly in all five passes, so no truncation blurs the expected values.
    // The spike spreads 5 bins to each side and stays clear of the end bins with their own
    // weights.
    spike.Counts[128] = 4096;
    SmoothHistogramBinomial(spike);
    EXPECT_EQ(spike.Counts[128], 4096);
    for (int k = 1; k < 8; ++k) {
        EXPECT_EQ(spike.Smoothed[128 - k], spike.Smoothed[128 + k]) << k;
    }
    EXPECT_EQ(spike.Smoothed[128], 4096 * 252 / 1024); // C(10, 5) / 4^5
    // The in-place form on plain counts gives the pair's smoothed copy.
    int32_t plain[256] = {};
    plain[128] = 4096;
    SmoothHistogramBinomial(plain);
    EXPECT_TRUE(std::equal(std::begin(plain), std::end(plain), spike.Smoothed));
}

// --- Peaks and clusters ---------------------------------------------------------------------------------

// A peak is the last bin of its value run when the next bin is lower (or the range ends) and the
// first different value before the run is lower (or the run starts the range, not being all of it).
std::vector<int32_t> PeaksModel(const int32_t* s, int32_t start, int32_t end)
{
    std::vector<int32_t> peaks;
    for (int32_t i = start; i < end; ++i) {
        // An equal or higher next bin means that the run goes on or the values rise, so the peak,
        // if any, comes later.
        if (i + 1 < end && s[i + 1] >= s[i]) {
            continue;
        }
        // Walks back to the first bin of the run of equal values, without leaving the range.
        int32_t j = i;
        while (j > start && s[j - 1] == s[i]) {
            --j;
        }
        // A run at the start of the range is a peak unless it also fills the range. For the values
        // 3 3 2 2 5 the peaks are bins 1 and 4: the first run ends before a drop, and the last bin
        // ends the range after a rise.
        if (j == start ? i + 1 < end : s[j - 1] < s[i]) {
            peaks.push_back(i);
        }
    }
    return peaks;
}

TEST(HistogramPeaks, MatchBruteForceDefinition)
{
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        CSmoothedHistogram pair{};
        for (int i = 0; i < 256; ++i) {
            // Only 2, 3 or 4 different values, depending on the trial, so runs of equal bins are
            // common.
            pair.Smoothed[i] = int32_t(random() % (trial % 3 + 2));
        }
        // The range is never empty and may end at 256. It can be a single bin, which is no peak.
        const int32_t start = int32_t(random() % 255);
        const int32_t end = start + 1 + int32_t(random() % (256 - start));
        Vtrl::CArray<CHistogramPeak> peaks;
        FindHistogramPeaks(pair, start, end, peaks);
        std::vector<int32_t> got;
        for (const CHistogramPeak& p : peaks) {
            got.push_back(p.Index);
            // The height is taken from the smoothed values, not from the raw counts.
            EXPECT_EQ(p.Height, pair.Smoothed[p.Index]);
        }
        EXPECT_EQ(got, PeaksModel(pair.Smoothed, start, end)) << start << ".." << end;
    }
}

TEST(HistogramPeaks, EdgeCases)
{
    CSmoothedHistogram pair{};
    Vtrl::CArray<CHistogramPeak> peaks;
    std::fill(std::begin(pair.Smoothed), std::end(pair.Smoothed), 3);
    FindHistogramPeaks(pair, 0, 256, peaks);
    EXPECT_TRUE(peaks.IsEmpty());
    // On a steady rise only the last bin of the range qualifies, as nothing higher follows it.
    for (int i = 0; i < 256; ++i) {
        pair.Smoothed[i] = i;
    }
    FindHistogramPeaks(pair, 0, 256, peaks);
    ASSERT_EQ(peaks.GetSize(), 1);
    EXPECT_EQ(peaks[0].Index, 255);
    // A negative start, an empty range, an end past 256 and a reversed range. The peak search and
    // the clusterizer must both refuse each of them.
    for (auto [s, e] : {std::pair{-1, 5}, std::pair{5, 5}, std::pair{0, 257}, std::pair{7, 3}}) {
        EXPECT_TRUE(RaisesInternalError([&] { FindHistogramPeaks(pair, s, e, peaks); })) << s << ".." << e;
        Vtrl::CArray<CHistogramCluster> clusters;
        EXPECT_TRUE(RaisesInternalError([&] { ClusterHistogram(pair, s, e, clusters); })) << s << ".." << e;
    }
}

// Builds a histogram as a sum of bell curves, each with a standard deviation of 6 bins and its
// full height at the centre, then smooths it so that both halves of the pair are filled.
CSmoothedHistogram Bumps(std::initializer_list<std::pair<int, int>> centresAndHeights)
{
    CSmoothedHistogram pair{};
    for (auto [centre, height] : centresAndHeights) {
        for (int i = 0; i < 256; ++i) {
            const double d = (i - centre) / 6.0;
            // Curves are added up, so overlapping ones merge. The cast drops fractions, which
            // makes bins far from every centre exactly 0.
            pair.Counts[i] += int32_t(height * std::exp(-d * d / 2));
        }
    }
    SmoothHistogramBinomial(pair);
    return pair;
}

TEST(HistogramClusters, SplitAroundPeaks)
{
    const CSmoothedHistogram pair = Bumps({{60, 5000}, {180, 3000}});
    Vtrl::CArray<CHistogramCluster> clusters;
    ClusterHistogram(pair, 0, 256, clusters);
    ASSERT_EQ(clusters.GetSize(), 2);
    // The curves are symmetric and far apart, so smoothing lowers the peaks but doesn't shift
    // them.
    EXPECT_EQ(clusters[0].PeakIndex, 60);
    EXPECT_EQ(clusters[1].PeakIndex, 180);
    // A cluster covers Low up to but not including High. Its PeakCount is the raw count at the
    // peak, not the smoothed one.
    for (const CHistogramCluster& c : clusters) {
        EXPECT_LE(c.Low, c.PeakIndex);
        EXPECT_LT(c.PeakIndex, c.High);
        EXPECT_EQ(c.PeakCount, pair.Counts[c.PeakIndex]);
    }
    // Neighbouring clusters may touch but not overlap, as High is exclusive.
    EXPECT_LE(clusters[0].High, clusters[1].Low);

    // The plain-count form smooths first and gives the same.
    Vtrl::CArray<CHistogramCluster> plain;
    ClusterHistogram(pair.Counts, 0, 256, plain);
    ASSERT_EQ(plain.GetSize(), 2);
    // Comparing the bytes covers all fields of both records at once. The size check above has to
    // stop the test first if there are fewer than two.
    EXPECT_EQ(std::memcmp(plain.begin(), clusters.begin(), sizeof(CHistogramCluster) * 2), 0);

    // A peak inside a cluster the caller gives adds none; the list comes back sorted by Low.
    Vtrl::CArray<CHistogramCluster> given;
    // The given cluster spans 170..200 around the peak at 180. The range from 100 on leaves out
    // the curve at 60, so the only peak found is already covered.
    given.Add({170, 200, 180, pair.Counts[180]});
    ClusterHistogram(pair, 100, 256, given);
    ASSERT_EQ(given.GetSize(), 1);
    EXPECT_EQ(given[0].Low, 170);

    // A flat range: no peaks, the list unchanged.
    ClusterHistogram(pair, 250, 256, given);
    EXPECT_EQ(given.GetSize(), 1);
}

TEST(HistogramClusters, WeakClustersAreFiltered)
{
    // Below 1/160 of the strongest: removed whatever its neighbours.
    const CSmoothedHistogram pair = Bumps({{60, 32000}, {180, 150}});
    Vtrl::CArray<CHistogramCluster> clusters;
    ClusterHistogram(pair, 0, 256, clusters);
    ASSERT_EQ(clusters.GetSize(), 1);
    EXPECT_EQ(clusters[0].PeakIndex, 60);

    // An empty histogram: no clusters.
    const CSmoothedHistogram empty{};
    // ClusterHistogram keeps clusters that are already in the list, so the list must be emptied
    // for the next check to mean anything.
    clusters.DeleteAll();
    ClusterHistogram(empty, 0, 256, clusters);
    EXPECT_TRUE(clusters.IsEmpty());
}

} // namespace
