// The grey analysis's band pass: accumulation against a pair-by-pair model, the smoothing and
// valley routines against direct formulas, clusters and ranges on hand-made histograms, the knot
// grid and line thresholds, and whole pages through a stand-in for the row decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/setup.h"
#include "binarization/greyanalysis.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "imagemodel/stored/memoryrleimage.h"

namespace {

using namespace Image;

// --- The stand-in for the row decisions ----------------------------------------------------------

// Every cell takes its first cluster's right valley, or bin 47 without clusters.
void NoPropagation(CGreyAnalysis&, CStripRow&, CStripRow&, CStripRow&, int) {}
void NoCandidates(CGreyAnalysis&, CStripRow&) {}
// The threshold is a histogram bin, not a grey value. The knots hold four times the bin, so the
// fallback 47 becomes 188.
void StandInDecide(CStripDesc& desc)
{
    desc.threshold = desc.clusters.empty() ? 47 : desc.clusters[0].rightValley;
}
void NoResolution(CStripDesc&, bool) {}
void NoFill(CGreyAnalysis&, CStripRow&, CStripRow&, CStripRow&) {}
void NoRefinement(CGreyAnalysis&, CStripRow&) {}

const CRowDecisions StandIn{NoPropagation, NoCandidates, StandInDecide, NoResolution, NoFill, NoRefinement};

// A table whose cells take the thresholds listed here, by cell index.
std::vector<int32_t> g_planned;
// g_planned needs at least one entry for each cell of the row, as the index is not checked. A page
// of several bands would take the same list for each band.
void PlannedCandidates(CGreyAnalysis&, CStripRow& middle)
{
    for (size_t i = 0; i < middle.descriptors.size(); ++i) {
        middle.descriptors[i].candidate = g_planned[i];
    }
}
void TakeCandidate(CStripDesc& desc)
{
    // Relies on the candidate step having filled the cell earlier in the same row.
    desc.threshold = desc.candidate;
}
const CRowDecisions Planned{NoPropagation, PlannedCandidates, TakeCandidate, NoResolution, NoFill, NoRefinement};

// Leaves every cell undecided.
void Undecided(CStripDesc&) {}
const CRowDecisions LeavesUndecided{NoPropagation, NoCandidates, Undecided, NoResolution, NoFill, NoRefinement};

// Every refined cell goes to -1.
void RefineToNothing(CGreyAnalysis&, CStripRow& middle)
{
    for (CStripDesc& desc : middle.descriptors) {
        desc.threshold = -1;
    }
}
// Cells are first decided as usual and then undone, so a failure with this table comes from the
// refinement and not from the fill.
const CRowDecisions RefinesToNothing{NoPropagation, NoCandidates, StandInDecide, NoResolution, NoFill, RefineToNothing};

CGreyAnalysisSettings Defaults()
{
    return CGreyAnalysisSettings{};
}

// --- Pages -----------------------------------------------------------------------------------------

struct CPage {
    int32_t width;
    int32_t height;
    // Rows follow each other without padding, width x height bytes in all. Higher values are
    // darker.
    std::vector<uint8_t> pixels;
    uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The raw generator output is used because the standard fixes the sequence of mt19937 for a seed,
// while the library distributions may differ between platforms. A failing case can so be repeated
// anywhere.
CPage RandomPage(int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 random(seed);
    CPage page{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    for (uint8_t& p : page.pixels) {
        p = static_cast<uint8_t>(random() % 256);
    }
    return page;
}

// Paper whose darkness rises from 10 at the left to 70 at the right, with blocks of ink 130
// darker than the paper under them, every 16 pixels across and 24 down.
CPage RampTextPage(int32_t w, int32_t h)
{
    CPage page{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Whole-number division keeps the paper between 10 and 69: for w = 800 the last column
            // gives 10 + 47940 / 800 = 69.
            const int paper = 10 + 60 * x / w;
            // Each block is 6 pixels wide (4 to 9) and 10 lines high (6 to 15).
            const bool ink = x % 16 >= 4 && x % 16 < 10 && y % 24 >= 6 && y % 24 < 16;
            // The noise adds 0 to 4, so paper ends at 73 at most and ink at 69 + 130 + 4 = 203.
            // The cast never wraps, and at a given column the darkest paper stays 126 below the
            // lightest ink.
            page.pixels[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>((ink ? paper + 130 : paper) + static_cast<int>(random() % 5));
        }
    }
    return page;
}

Vtrl::CPtr<IImage> GrayImage(CPage& page)
{
    // The static makes the module setup run once, on the first image, however many tests ask for
    // one.
    static const bool initialized = [] {
        Vtrl::InitializeModules();
        return true;
    }();
    (void)initialized;
    // The image is given the page's own pixel buffer, so callers keep the page alive and unresized
    // while they use the image.
    return Vtrl::CPtr<IImage>(new CMemoryGrayImage(page.width, page.height, page.pixels.data()));
}

// Cells of cellWidth x cellHeight over the page; a minimal size measure unless given.
CCellGeometry Geometry(int32_t w, int32_t h, int32_t cellWidth, int32_t cellHeight)
{
    return MakeCellGeometry(w, h, cellWidth, cellHeight);
}

// Feeds the whole page to the analysis. Knots, value rows and line thresholds are read from the
// analysis object afterwards, so this comes before any ComputeLineThresholds call.
void Analyse(CGreyAnalysis& analysis, CPage& page)
{
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(GrayImage(page));
    analysis.Analyse(*reader);
}

// --- Accumulation ----------------------------------------------------------------------------------

// The five arrays of a band, pair by pair over the whole band, each pair given to the cell of its
// left or upper pixel.
struct CReferenceBand {
    // h64 has 64 bins per cell, the other three 65. The pair arrays hold, per mean-grey bin, the
    // number of pairs, the sum of their differences and a signed vote on curvature.
    std::vector<int32_t> h64, count, sum, sign;
};

// Slow but plain model of CHistoRow::AddLines. It visits each pixel once, counts it in its cell,
// then adds the pair to the right and the pair below where they exist.
CReferenceBand ReferenceAccumulation(const CPage& page, int top, int lines, int cellWidth, int columns)
{
    CReferenceBand r{std::vector<int32_t>(size_t(columns) * 64), std::vector<int32_t>(size_t(columns) * 65),
                     std::vector<int32_t>(size_t(columns) * 65), std::vector<int32_t>(size_t(columns) * 65)};
    auto pair = [&](int cell, int p, int q, int l, int rr) {
        // Half the pair's sum is its mean grey and a quarter of that the bin: 100 and 120 give 220
        // / 8 = 27, with 20 added to the sum of differences.
        const int m = (p + q) / 8;
        r.count[size_t(cell) * 65 + m] += 1;
        r.sum[size_t(cell) * 65 + m] += std::abs(p - q);
        // Compares the pixels just outside the pair with the pair itself. With p = q = 10, l = 10
        // and rr = 50 it gives 40: positive means the surroundings are darker than the pair.
        const int d = l + rr - p - q;
        // Weak curvature casts no vote, though the pair still counts in the two arrays above.
        if (std::abs(d) >= EdgeCurvatureMin) {
            r.sign[size_t(cell) * 65 + m] += d > 0 ? 1 : -1;
        }
    };
    const int w = page.width;
    for (int k = 0; k < lines; ++k) {
        const int y = top + k;
        for (int x = 0; x < w; ++x) {
            r.h64[size_t(x / cellWidth) * 64 + page.At(x, y) / 4] += 1;
            if (x + 1 < w) {
                // Outer neighbours are clamped to the page: at x = 0 the left one is the pixel
                // itself, at x = w - 2 the right one is column w - 1. A pair that straddles two
                // cells belongs to the left one.
                pair(x / cellWidth, page.At(x, y), page.At(x + 1, y), page.At(std::max(x - 1, 0), y),
                     page.At(std::min(x + 2, w - 1), y));
            }
            // Vertical neighbours are clamped to the band, not to the page, and the band's last
            // line has no lower partner. A band can so be accumulated without lines of the next
            // one.
            if (k + 1 < lines) {
                pair(x / cellWidth, page.At(x, y), page.At(x, y + 1), page.At(x, top + std::max(k - 1, 0)),
                     page.At(x, top + std::min(k + 2, lines - 1)));
            }
        }
    }
    return r;
}

TEST(GreyAnalysisAccumulation, MatchesThePairByPairModel)
{
    struct Case {
        int width, cellWidth, cellHeight, lines;
    };
    // The shapes cover full cells, a narrower last cell (67 = 8 x 8 + 3), bands shorter than the
    // cell height, one-line bands without vertical pairs and a one-pixel page without horizontal
    // pairs.
    const Case cases[] = {
        {64, 8, 8, 8},   {64, 8, 8, 1},   {64, 8, 8, 2},  {67, 8, 10, 10}, {61, 16, 12, 12},
        {61, 16, 12, 1}, {61, 16, 12, 2}, {16, 16, 5, 5}, {9, 8, 8, 3},    {1, 8, 8, 8},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " cell " << c.cellWidth << " lines " << c.lines);
        const CPage page = RandomPage(c.width, c.lines, seed++);
        const CCellGeometry g = Geometry(c.width, c.lines, c.cellWidth, c.cellHeight);
        CHistoRow row(g);
        std::vector<const CGrayColor*> lines;
        for (int k = 0; k < c.lines; ++k) {
            // AddLines takes one pointer per line, so the lines need not lie next to each other in
            // memory.
            lines.push_back(page.pixels.data() + size_t(k) * c.width);
        }
        row.AddLines(lines.data(), c.lines);
        const CReferenceBand r = ReferenceAccumulation(page, 0, c.lines, c.cellWidth, g.columns);
        for (int cell = 0; cell < g.columns; ++cell) {
            EXPECT_EQ(std::vector<int32_t>(row.H64a(cell), row.H64a(cell) + 64),
                      std::vector<int32_t>(r.h64.begin() + cell * 64, r.h64.begin() + cell * 64 + 64));
            // Both 64-bin arrays must hold the same plain counts right after accumulation.
            EXPECT_EQ(std::vector<int32_t>(row.H64b(cell), row.H64b(cell) + 64),
                      std::vector<int32_t>(r.h64.begin() + cell * 64, r.h64.begin() + cell * 64 + 64));
            EXPECT_EQ(std::vector<int32_t>(row.H65a(cell), row.H65a(cell) + 65),
                      std::vector<int32_t>(r.count.begin() + cell * 65, r.count.begin() + cell * 65 + 65));
            EXPECT_EQ(std::vector<int32_t>(row.H65b(cell), row.H65b(cell) + 65),
                      std::vector<int32_t>(r.sum.begin() + cell * 65, r.sum.begin() + cell * 65 + 65));
            EXPECT_EQ(std::vector<int32_t>(row.H65c(cell), row.H65c(cell) + 65),
                      std::vector<int32_t>(r.sign.begin() + cell * 65, r.sign.begin() + cell * 65 + 65));
            // The highest pair, 255 and 255, falls in bin 510 / 8 = 63, so accumulation leaves bin
            // 64 at zero.
            EXPECT_EQ(row.H65a(cell)[64], 0);
        }
    }
}

TEST(GreyAnalysisAccumulation, RowsRefuseCellsTheirSumsCannotHold)
{
    // cell width x cell height x 2 x 255 must stay below 2^31.
    EXPECT_THROW(CHistoRow(Geometry(100, 100, 12, 8)), Vtrl::CInternalError);
    // 2048 x 2057 x 510 = 2148495360 is above 2^31 = 2147483648. One line less, in the next check,
    // gives 2147450880, which still fits.
    EXPECT_THROW(CHistoRow(Geometry(5000, 5000, 2048, 2057)), Vtrl::CInternalError);
    EXPECT_NO_THROW(CHistoRow(Geometry(5000, 5000, 2048, 2056)));
    EXPECT_NO_THROW(CHistoRow(Geometry(5000, 5000, 1200, 1200)));
}

// --- Routines --------------------------------------------------------------------------------------

std::vector<int32_t> RandomBins(std::mt19937& random, int n, int range)
{
    std::vector<int32_t> a(static_cast<size_t>(n));
    for (int32_t& v : a) {
        // Moves the range down by a quarter, so 4000 gives -1000 to 2999. Negative bins matter
        // because whole-number division rounds them toward zero, unlike a shift.
        v = static_cast<int32_t>(random() % static_cast<uint32_t>(range)) - range / 4;
    }
    return a;
}

// Mean of the five bins around i, with bins outside the array left out of both the sum and the
// divisor: bin 0 averages three values, bin 1 four, bin 2 all five.
int32_t ClippedMean(const std::vector<int32_t>& a, int i)
{
    const int n = static_cast<int>(a.size());
    int64_t sum = 0;
    int count = 0;
    for (int j = i - 2; j <= i + 2; ++j) {
        if (j >= 0 && j < n) {
            sum += a[size_t(j)];
            ++count;
        }
    }
    return static_cast<int32_t>(sum / count);
}

TEST(GreyAnalysisRoutines, SmoothingMatchesDirectFormulas)
{
    std::mt19937 random(3);
    for (int round = 0; round < 20; ++round) {
        const std::vector<int32_t> a = RandomBins(random, 65, 4000);
        std::vector<int32_t> s = a;
        // The bounds are the first and last bin to change, so bins 0 and 64 keep their values. The
        // expected values come from the untouched copy a, so an in-place pass that fed on its own
        // results would fail.
        Smooth121(s.data(), 1, 63);
        for (int i = 0; i < 65; ++i) {
            const int32_t expected =
                i == 0 || i == 64 ? a[size_t(i)] : (a[size_t(i - 1)] + 2 * a[size_t(i)] + a[size_t(i + 1)]) / 4;
            ASSERT_EQ(s[size_t(i)], expected) << i;
        }
        std::vector<int32_t> b64(a.begin(), a.begin() + 64);
        std::vector<int32_t> box = b64;
        BoxSmooth64(box.data());
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(box[size_t(i)], ClippedMean(b64, i)) << i;
        }
        std::vector<int32_t> inner64 = b64;
        // The inner variants write means to bins 1 to 62 (or 63) and zero to the others. The end
        // bins still count as input: bin 1 is the mean of the original bins 0 to 3.
        BoxSmooth64Inner(inner64.data(), 62);
        std::vector<int32_t> inner65 = a;
        BoxSmooth65Inner(inner65.data(), 63);
        for (int i = 0; i < 65; ++i) {
            if (i < 64) {
                ASSERT_EQ(inner64[size_t(i)], i >= 1 && i <= 62 ? ClippedMean(b64, i) : 0) << i;
            }
            ASSERT_EQ(inner65[size_t(i)], i >= 1 && i <= 63 ? ClippedMean(a, i) : 0) << i;
        }
    }
}

TEST(GreyAnalysisRoutines, CellSmoothingTakesAbsoluteSignedValuesAndEmptiesTheEndBins)
{
    std::mt19937 random(4);
    std::vector<int32_t> b = RandomBins(random, 64, 400), a = RandomBins(random, 65, 400),
                         s = RandomBins(random, 65, 400), c = RandomBins(random, 65, 400);
    // The model fixes the order: absolute values first, then the 1-2-1 pass, then the inner box.
    // Smoothing before taking absolute values would let neighbours of opposite sign cancel.
    std::vector<int32_t> expectedC = c;
    for (int32_t& v : expectedC) {
        v = std::abs(v);
    }
    Smooth121(expectedC.data(), 1, 63);
    BoxSmooth65Inner(expectedC.data(), 63);
    SmoothCellHistograms(b.data(), a.data(), s.data(), c.data());
    EXPECT_EQ(c, expectedC);
    // The inner box pass zeroes the end bins of the three 65-bin arrays. The 64-bin array b is not
    // part of this rule.
    for (const auto* v : {&a, &s, &c}) {
        EXPECT_EQ((*v)[0], 0);
        EXPECT_EQ((*v)[64], 0);
    }
}

TEST(GreyAnalysisRoutines, SumsCentroidAndCeiling)
{
    const int32_t a[] = {0, 2, 0, 6, 0};
    // Both bounds are included: 2 + 0 + 6 = 8. A range whose first bin lies after its last sums to
    // 0.
    EXPECT_EQ(SumRange(a, 1, 3), 8);
    EXPECT_EQ(SumRange(a, 3, 1), 0);
    EXPECT_EQ(SumPrefix(a, 4), 8);
    // Bin 1 weighs 2 and bin 3 weighs 6, which gives 20 / 8 = 2.5.
    EXPECT_DOUBLE_EQ(Centroid(a, 0, 4), (2.0 + 18.0) / 8.0);
    EXPECT_DOUBLE_EQ(Centroid(a, 4, 4), 4.0);
    const int32_t zeros[] = {0, 0, 0, 0};
    // A range without mass must not divide by zero. It answers the whole-number middle of its
    // bounds, (0 + 3) / 2 = 1, just as the empty bin 4 above answers 4.
    EXPECT_DOUBLE_EQ(Centroid(zeros, 0, 3), 1.0);
    EXPECT_EQ(CeilRational(77 * 50, 77), 50);
    // One above an exact multiple already rounds up: 3851 / 77 gives 51. Negative quotients round
    // toward zero, so -2.5 becomes -2.
    EXPECT_EQ(CeilRational(77 * 50 + 1, 77), 51);
    EXPECT_EQ(CeilRational(-5, 2), -2);
}

TEST(GreyAnalysisRoutines, ValleysMatchTheDirectDefinition)
{
    std::mt19937 random(5);
    std::vector<int> valleys;
    for (int round = 0; round < 200; ++round) {
        std::vector<int32_t> h(64);
        for (int32_t& v : h) {
            v = static_cast<int32_t>(random() % 4); // small values: many plateaus
        }
        // Bins 0 and 63 are listed whatever their height, as they bound the outermost clusters.
        std::vector<int> listed{0};
        for (int i = 1; i <= 62; ++i) {
            // Equal neighbours count, so each inner bin of a plateau is listed too and the next
            // loop has to thin them out.
            if (h[size_t(i - 1)] >= h[size_t(i)] && h[size_t(i + 1)] >= h[size_t(i)]) {
                listed.push_back(i);
            }
        }
        listed.push_back(63);
        std::vector<int> expected;
        for (size_t k = 0; k < listed.size(); ++k) {
            // The comparison is with the bin listed just before, even if that one was itself
            // dropped. A flat valley over bins 10 to 12 thus keeps 10 alone; comparing with the
            // last kept bin would bring 12 back.
            if (k > 0 && listed[k] == listed[k - 1] + 1 && h[size_t(listed[k])] == h[size_t(listed[k - 1])]) {
                continue;
            }
            expected.push_back(listed[k]);
        }
        FindValleys(h.data(), valleys);
        ASSERT_EQ(valleys, expected) << round;
    }
    // All 64 bins are listed and equal, so the whole histogram collapses into its first bin, and
    // even the closing bin 63 disappears.
    const std::vector<int32_t> zeros(64, 0);
    FindValleys(zeros.data(), valleys);
    EXPECT_EQ(valleys, std::vector<int>{0});
}

// --- Clusters and ranges ---------------------------------------------------------------------------

// A histogram of Gaussian-like peaks (bin, height, half width) on a floor.
std::vector<int32_t> Peaks(std::initializer_list<std::tuple<int, int, double>> peaks, int floor = 0)
{
    std::vector<int32_t> h(64, floor);
    for (const auto& [bin, height, spread] : peaks) {
        for (int i = 0; i < 64; ++i) {
            // At the peak the exponential is 1, so the bin gains exactly the height. Truncation
            // ends the tails: height 100 with spread 2 gives 1 at six bins from the peak and 0
            // from seven on.
            h[size_t(i)] += static_cast<int32_t>(height * std::exp(-(i - bin) * (i - bin) / (2 * spread * spread)));
        }
    }
    return h;
}

// Runs the cluster stages in the order they depend on: valleys split the histogram, one cluster is
// built per peak between them, close ones merge, and pruning comes last so that it judges the
// merged masses against the cell area.
std::vector<CCluster> Clusters(const std::vector<int32_t>& h, int32_t area)
{
    std::vector<int> valleys;
    std::vector<CCluster> clusters;
    FindValleys(h.data(), valleys);
    BuildClusters(h.data(), valleys, clusters);
    MergeClusters(h.data(), clusters);
    PruneClusters(h.data(), area, clusters);
    return clusters;
}

TEST(GreyAnalysisClusters, EmptyOrSparseCellsHaveNone)
{
    EXPECT_TRUE(Clusters(std::vector<int32_t>(64, 0), 6000).empty());
    // A clear peak, but its total is below a tenth of the cell area.
    const std::vector<int32_t> sparse = Peaks({{30, 100, 2.0}});
    int64_t total = SumRange(sparse.data(), 0, 63);
    ASSERT_GT(total, 0);
    // With an area of 12 times the total, a tenth of it is 1.2 times the total and the cell counts
    // as sparse. With 8 times, a tenth is 0.8 of the total and the one cluster stays.
    EXPECT_TRUE(Clusters(sparse, static_cast<int32_t>(total * 12)).empty());
    EXPECT_EQ(Clusters(sparse, static_cast<int32_t>(total * 8)).size(), 1u);
}

TEST(GreyAnalysisClusters, ABuiltClusterDescribesItsPeak)
{
    const std::vector<int32_t> h = Peaks({{10, 1000, 2.0}, {45, 400, 2.0}});
    const std::vector<CCluster> clusters = Clusters(h, 6000);
    ASSERT_EQ(clusters.size(), 2u);
    const CCluster& paper = clusters[0];
    EXPECT_EQ(paper.none, 0);
    EXPECT_EQ(paper.peakBin, 10);
    EXPECT_EQ(paper.peakHeight, 1000);
    EXPECT_EQ(paper.centroid, 10);
    EXPECT_LE(paper.low, 10);
    EXPECT_GE(paper.high, 10);
    // The mass covers the core from low to high, both included, and not the tails out to the
    // valleys.
    EXPECT_EQ(paper.mass, SumRange(h.data(), paper.low, paper.high));
    EXPECT_LE(paper.high, paper.rightValley);
    // The right valley lies between this core and the next, which is what makes it usable as a
    // threshold in StandInDecide.
    EXPECT_LT(paper.rightValley, clusters[1].low);
    EXPECT_EQ(clusters[1].peakBin, 45);
    for (int s = 0; s < GreyStageCount; ++s) {
        EXPECT_EQ(paper.flags[s], 0);
    }
}

TEST(GreyAnalysisClusters, PeaksThreeBinsApartNeverMerge)
{
    // Peaks at 20 and 23 with the shallowest possible dip.
    std::vector<int32_t> h(64, 0);
    const int32_t shape[] = {0, 300, 700, 1000, 999, 999, 1000, 700, 300, 0};
    for (int i = 0; i < 10; ++i) {
        // The shape starts at bin 17, so the two 1000s land on bins 20 and 23 and the two 999s
        // between them.
        h[size_t(17 + i)] = shape[i];
    }
    std::vector<int> valleys;
    std::vector<CCluster> clusters;
    FindValleys(h.data(), valleys);
    BuildClusters(h.data(), valleys, clusters);
    ASSERT_EQ(clusters.size(), 2u);
    // The gap between the cores, not the depth of the dip, must keep these apart: the dip is one
    // count in a thousand.
    EXPECT_GE(clusters[1].low - clusters[0].high, 3);
    MergeClusters(h.data(), clusters);
    EXPECT_EQ(clusters.size(), 2u);
}

TEST(GreyAnalysisClusters, AShallowDipBetweenCloseCoresMerges)
{
    std::vector<int32_t> h(64, 0);
    const int32_t shape[] = {0, 500, 1000, 990, 1000, 500, 0};
    for (int i = 0; i < 7; ++i) {
        // The peaks land on bins 22 and 24 with 990 between them, so the cores lie closer than in
        // the test above.
        h[size_t(20 + i)] = shape[i];
    }
    std::vector<int> valleys;
    std::vector<CCluster> clusters;
    FindValleys(h.data(), valleys);
    BuildClusters(h.data(), valleys, clusters);
    // Guards the test itself: without two clusters before the merge, the single one afterwards
    // would prove nothing.
    ASSERT_EQ(clusters.size(), 2u);
    MergeClusters(h.data(), clusters);
    ASSERT_EQ(clusters.size(), 1u);
    // Both peaks are 1000 high; on a tie the merged cluster keeps the lower bin. Its mass is that
    // of the joined core, dip included.
    EXPECT_EQ(clusters[0].peakBin, 22);
    EXPECT_EQ(clusters[0].mass, SumRange(h.data(), clusters[0].low, clusters[0].high));
}

TEST(GreyAnalysisClusters, FivePeaksKeepTheFourHeaviest)
{
    // All peaks have the same spread, so mass follows height and the 300 at bin 17 is the
    // lightest.
    const std::vector<int32_t> h =
        Peaks({{5, 800, 1.5}, {17, 300, 1.5}, {29, 900, 1.5}, {41, 700, 1.5}, {53, 1000, 1.5}});
    const std::vector<CCluster> clusters = Clusters(h, 2000);
    ASSERT_EQ(clusters.size(), 4u);
    // The survivors stay in bin order and are not sorted by mass.
    EXPECT_EQ(clusters[0].peakBin, 5);
    EXPECT_EQ(clusters[1].peakBin, 29);
    EXPECT_EQ(clusters[2].peakBin, 41);
    EXPECT_EQ(clusters[3].peakBin, 53);
}

TEST(GreyAnalysisRanges, StrongBinsAndTheirRuns)
{
    // s = 77: a count above 2500 is strong; above 1000 with |signed| above 200 too.
    EXPECT_FALSE(IsStrongBin(0, 2500, 77));
    // The arguments are signed sum, count and size measure. Both limits are strict: 2500 and 1000
    // for the count, 200 for the signed sum, each failing at the limit itself.
    EXPECT_TRUE(IsStrongBin(0, 2501, 77));
    EXPECT_FALSE(IsStrongBin(200, 1001, 77));
    EXPECT_TRUE(IsStrongBin(201, 1001, 77));
    EXPECT_FALSE(IsStrongBin(201, 1000, 77));
    // Exact: s x 2500 / 77 = 2532.4... for s = 78.
    EXPECT_FALSE(IsStrongBin(0, 2532, 78));
    // 2533 x 77 = 195041 exceeds 78 x 2500 = 195000, while 2532 x 77 = 194964 does not, so the
    // scaled limit is compared without rounding it first.
    EXPECT_TRUE(IsStrongBin(0, 2533, 78));

    struct Case {
        std::vector<std::pair<int, int>> strong; // [first, end) of strong bins
        std::vector<std::pair<int, int>> ranges;
    };
    // A gap runs from one end to the next first bin: 12 to 16 is four. Joining comes before
    // dropping one-bin runs. The last case has six runs and room for four: the two-bin runs at 0
    // and 20 go, and the rest keep their order.
    const Case cases[] = {
        {{{10, 11}}, {}},                             // one bin disappears
        {{{10, 12}, {16, 20}}, {{10, 20}}},           // a gap of four joins
        {{{10, 12}, {17, 20}}, {{10, 12}, {17, 20}}}, // a gap of five does not
        {{{10, 11}, {15, 16}}, {{10, 16}}},           // one-bin runs joined first survive
        {{{0, 2}, {8, 11}, {20, 22}, {30, 34}, {40, 43}, {60, 64}}, {{8, 11}, {30, 34}, {40, 43}, {60, 64}}},
    };
    for (const Case& c : cases) {
        CGreyAnalysis analysis(Geometry(64, 8, 8, 8), false, StandIn, Defaults());
        CStripRow row(Geometry(64, 8, 8, 8));
        int32_t* count = row.H65a(0);
        for (const auto& [first, end] : c.strong) {
            for (int i = first; i < end; ++i) {
                // Count alone makes these bins strong; the signed sums stay zero.
                count[i] = 4000;
            }
        }
        CStripDesc desc;
        // FindCellRanges receives just the descriptor, so the analysis must first be pointed at
        // the histograms of this row's cell.
        analysis.SetCellViews(row, 0);
        analysis.FindCellRanges(desc);
        std::vector<std::pair<int, int>> got;
        for (const CBinRange& r : desc.ranges) {
            got.emplace_back(r.first, r.end);
        }
        EXPECT_EQ(got, c.ranges);
    }
}

TEST(GreyAnalysisClusters, InitialFlags)
{
    struct Case {
        std::vector<std::pair<int, int>> clusters; // centroid, high
        std::vector<int32_t> flags;
    };
    const Case cases[] = {
        {{{10, 63}}, {StageForeground}}, // reaching 63 wins over a light centroid
        {{{11, 20}}, {StageBackground}}, // centroid below 12
        {{{12, 20}}, {StageUnset}},
        {{{30, 40}, {50, 63}}, {StageBackground, StageForeground}}, // more than one: the first is paper
        {{{5, 63}, {50, 63}}, {StageBackground, StageForeground}},
    };
    // A single cluster is tested for reaching bin 63 before its centroid is looked at. With two,
    // position decides: the first is background even when it reaches 63, as the last case shows.
    for (const Case& c : cases) {
        CGreyAnalysis analysis(Geometry(8, 8, 8, 8), false, StandIn, Defaults());
        CStripRow row(Geometry(8, 8, 8, 8));
        // The clusters are written straight into the descriptor, so the flags are tested without
        // histograms, valleys or pruning taking part.
        for (const auto& [centroid, high] : c.clusters) {
            CCluster cluster;
            cluster.centroid = centroid;
            cluster.low = centroid - 1;
            cluster.high = high;
            row.descriptors[0].clusters.push_back(cluster);
        }
        analysis.SetInitialFlags(row);
        std::vector<int32_t> flags;
        for (const CCluster& cluster : row.descriptors[0].clusters) {
            flags.push_back(cluster.flags[0]);
        }
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(GreyAnalysisRecords, DescriptorsAndFlags)
{
    CStripDesc desc;
    EXPECT_TRUE(desc.IsEmpty());
    EXPECT_TRUE(EmptyStripDesc().IsEmpty());
    EXPECT_EQ(NoCluster().none, 1);
    for (int i = 0; i < 5; ++i) {
        CCluster c;
        c.low = 10 * i;
        c.high = 10 * i + 5;
        desc.clusters.push_back(c);
    }
    // The analysis never keeps more than four; a copy of more is a programming error.
    EXPECT_THROW(CStripDesc copy(desc), Vtrl::CInternalError);
    // Back to four clusters, so that the next throw can come from the five ranges alone.
    desc.clusters.pop_back();
    desc.ranges.assign(5, CBinRange{1, 3});
    EXPECT_THROW(CStripDesc copy(desc), Vtrl::CInternalError);
    desc.ranges.resize(4);
    desc.threshold = 20;
    CStripDesc copy(desc);
    EXPECT_EQ(copy.clusters.size(), 4u);
    EXPECT_EQ(copy.ranges.size(), 4u);
    EXPECT_EQ(copy.threshold, 20);

    // Threshold 20: cores 0-5 and 10-15 are light, 20-25 and 30-35 dark.
    SetFlagsFromThreshold(copy, 2);
    // The searches return cluster indices for one stage: 10-15 is the last core below 20 and 20-25
    // the first at or above it.
    EXPECT_EQ(copy.FindLastBackground(2), 1);
    EXPECT_EQ(copy.FindFirstForeground(2), 2);
    // Flags are kept per stage. Only stage 2 was written, so stage 3 has no foreground cluster and
    // the search answers -1.
    EXPECT_EQ(copy.FindFirstForeground(3), -1);
    EXPECT_THROW(copy.FindFirstForeground(5), Vtrl::CInternalError);
    EXPECT_THROW(SetFlagsFromThreshold(copy, -1), Vtrl::CInternalError);
    copy.threshold = 13; // inside the second core: that cluster keeps its flag
    copy.clusters[1].flags[1] = StageForeground;
    SetFlagsFromThreshold(copy, 1);
    EXPECT_EQ(copy.clusters[1].flags[1], StageForeground);
    // An undecided threshold sets no flags: taken as a number, -1 would put each core on the dark
    // side.
    copy.threshold = -1;
    SetFlagsFromThreshold(copy, 0);
    EXPECT_EQ(copy.clusters[0].flags[0], StageUnset);
}

// --- Knots ------------------------------------------------------------------------------------------

TEST(GreyAnalysisKnots, GridShapes)
{
    struct Case {
        int width, height, cellWidth, cellHeight;
        std::vector<int32_t> columns, rows;
    };
    // Each cell has two knots, 2 and 5 pixels in for a cell of 8 and 4 and 10 for one of 16,
    // except that the first knot is moved to pixel 0 and the last to the page edge. Width 40 gives
    // 0 and 5, then 8 + 2 = 10 and 8 + 5 = 13, up to 34 and 39. Knots that would coincide in a
    // short last cell become one.
    const Case cases[] = {
        {40, 8, 8, 8, {0, 5, 10, 13, 18, 21, 26, 29, 34, 39}, {0, 7}}, // one band
        {40, 1, 8, 8, {0, 5, 10, 13, 18, 21, 26, 29, 34, 39}, {0}},    // one line
        {8, 20, 8, 8, {0, 7}, {0, 5, 10, 13, 17, 19}},                 // one cell wide
        {5, 9, 8, 8, {0, 4}, {0, 5, 8}},                               // narrower than a cell
        {1, 9, 8, 8, {0}, {0, 5, 8}},                                  // one pixel wide
        {17, 10, 8, 8, {0, 5, 10, 13, 16}, {0, 5, 8, 9}},              // 8n + 1: no extra knot
        {18, 8, 8, 8, {0, 5, 10, 13, 16, 17}, {0, 7}},                 // 8n + 2
        {30, 17, 16, 8, {0, 10, 20, 29}, {0, 5, 10, 13, 16}},          // last band of one line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        CPage page = RampTextPage(c.width, c.height);
        CGreyAnalysis analysis(Geometry(c.width, c.height, c.cellWidth, c.cellHeight), false, StandIn, Defaults());
        Analyse(analysis, page);
        EXPECT_EQ(analysis.ColumnKnots(), c.columns);
        EXPECT_EQ(analysis.RowKnots(), c.rows);
        // One value row for each row knot and one value for each column knot; the interpolation
        // indexes them in parallel.
        ASSERT_EQ(analysis.ValueRows().size(), c.rows.size());
        for (const auto& values : analysis.ValueRows()) {
            EXPECT_EQ(values.size(), c.columns.size());
        }
        EXPECT_NO_THROW(analysis.CheckKnots());
        // Every line can be produced.
        for (int y = 0; y < c.height; ++y) {
            analysis.ComputeLineThresholds(y);
        }
        // Valid lines run from 0 to height - 1; both neighbours of that range are refused.
        EXPECT_THROW(analysis.ComputeLineThresholds(c.height), Vtrl::CInternalError);
        EXPECT_THROW(analysis.ComputeLineThresholds(-1), Vtrl::CInternalError);
    }
}

TEST(GreyAnalysisKnots, AnUndecidedCellAfterTheRefinementIsCaughtNotWrapped)
{
    // A -1 in the knots would become threshold 255 and erase the cell's ink.
    CPage page = RampTextPage(32, 16);
    CGreyAnalysis analysis(Geometry(32, 16, 8, 8), true, RefinesToNothing, Defaults());
    EXPECT_THROW(Analyse(analysis, page), Vtrl::CInternalError);
    // With the constructor's refinement flag off, the refining step is not run, so the same table
    // passes and the throw above is tied to the refinement.
    CGreyAnalysis unrefined(Geometry(32, 16, 8, 8), false, RefinesToNothing, Defaults());
    EXPECT_NO_THROW(Analyse(unrefined, page));
}

TEST(GreyAnalysisKnots, ACellLeftUndecidedAfterTheFillIsAProgrammingError)
{
    CPage page = RampTextPage(32, 16);
    // The decision step leaves the cells alone and the fill is empty too, so nothing is left that
    // could give them a threshold.
    CGreyAnalysis analysis(Geometry(32, 16, 8, 8), false, LeavesUndecided, Defaults());
    EXPECT_THROW(Analyse(analysis, page), Vtrl::CInternalError);
}

TEST(GreyAnalysisKnots, WidthZeroIsRefused)
{
    EXPECT_THROW(CGreyAnalysis(Geometry(0, 8, 8, 8), false, StandIn, Defaults()), Vtrl::CInternalError);
}

// --- Line thresholds ---------------------------------------------------------------------------------

// ComputeLineThresholds written out per pixel: the pair on the right of a shared knot wins.
std::vector<int> DirectThresholds(const CGreyAnalysis& analysis, int y)
{
    const auto& rows = analysis.RowKnots();
    const auto& columns = analysis.ColumnKnots();
    size_t k = 0;
    // k ends at the first row knot below line y. The first row knot is 0, so for any valid y k is
    // at least 1 and k - 1 is a legal index.
    while (k < rows.size() && rows[k] <= y) {
        ++k;
    }
    // Weight of the lower value row in 1024ths. It stays 0 at or past the last knot, where b is
    // the same row as a.
    int64_t d = 0;
    if (k < rows.size()) {
        d = static_cast<int64_t>(1024.0 * (y - rows[k - 1]) / (rows[k] - rows[k - 1]));
    }
    const auto& a = analysis.ValueRows()[k - 1];
    const auto& b = k < rows.size() ? analysis.ValueRows()[k] : a;
    std::vector<int> out(static_cast<size_t>(analysis.Geometry().width));
    if (columns.size() == 1) {
        // A single column knot forms no pair, so the loop below would write nothing; the value is
        // interpolated between rows only. Adding 512 before the shift by 10 rounds to nearest.
        out[0] = static_cast<int>((a[0] * (1024 - d) + b[0] * d + 512) >> 10) & 255;
    }
    for (size_t i = 0; i + 1 < columns.size(); ++i) {
        const int64_t f0 = a[i] * (1024 - d) + b[i] * d;
        const int64_t f1 = a[i + 1] * (1024 - d) + b[i + 1] * d;
        // Truncated whole-number slope in 1024ths of a grey level: from 40 to 80 over 5 pixels it
        // is 40960 / 5 = 8192. The remainder can leave the far end slightly off f1.
        const int64_t step = (f1 - f0) / (columns[i + 1] - columns[i]);
        // Both ends are written, and the next pair then overwrites the shared knot with its exact
        // f0. Stopping short of the right end would leave the last column of the page unwritten.
        for (int x = columns[i]; x <= columns[i + 1]; ++x) {
            out[size_t(x)] = static_cast<int>((f0 + 512 + (x - columns[i]) * step) >> 10) & 255;
        }
    }
    return out;
}

TEST(GreyAnalysisLineThresholds, MatchTheDirectTranscription)
{
    struct Case {
        int width, height, cellWidth, cellHeight;
    };
    // The sizes add a one-pixel page, a last cell and last band of a single pixel (33 and 17), and
    // a large width that is not a multiple of the cell.
    for (const Case c : {Case{100, 90, 8, 10}, Case{1, 30, 8, 8}, Case{33, 17, 16, 8}, Case{257, 70, 24, 20}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        CPage page = RampTextPage(c.width, c.height);
        CGreyAnalysis analysis(Geometry(c.width, c.height, c.cellWidth, c.cellHeight), false, StandIn, Defaults());
        Analyse(analysis, page);
        for (int y = 0; y < c.height; ++y) {
            analysis.ComputeLineThresholds(y);
            // The threshold line is one buffer reused for each y, so it is compared before the
            // next call.
            const std::vector<int> got(analysis.ThresholdLine(), analysis.ThresholdLine() + c.width);
            ASSERT_EQ(got, DirectThresholds(analysis, y)) << y;
        }
    }
}

TEST(GreyAnalysisLineThresholds, OnePixelWideTakesItsOwnKnot)
{
    // One column knot and no pair: column 0 takes the knot's value, never an unwritten byte.
    CPage page{1, 8, std::vector<uint8_t>(8, 0)};
    g_planned = {30};
    CGreyAnalysis analysis(Geometry(1, 8, 8, 8), false, Planned, Defaults());
    Analyse(analysis, page);
    for (int y = 0; y < 8; ++y) {
        analysis.ComputeLineThresholds(y);
        // Bin 30 becomes grey 30 x 4 = 120 on each line of the single band.
        EXPECT_EQ(analysis.ThresholdLine()[0], 120);
    }
}

TEST(GreyAnalysisLineThresholds, InterpolateBetweenRowsAndHoldBelowTheLast)
{
    // Three bands of one cell; thresholds bins 10, 20 and 40 per band.
    CPage page{8, 20, std::vector<uint8_t>(160, 0)};
    struct CPlan {
        int band;
        int32_t bin;
    };
    std::vector<int32_t> bins = {10, 20, 40};
    size_t band = 0;
    // The lambda in the table captures nothing, like the plain functions beside it, so it reaches
    // the locals through these static pointers. They must be set before the analysis runs and are
    // not used after it.
    static std::vector<int32_t>* s_bins;
    static size_t* s_band;
    s_bins = &bins;
    s_band = &band;
    // The counter moves on at each call, which relies on the candidate step running once per band,
    // from top to bottom.
    const CRowDecisions perBand{NoPropagation,
                                [](CGreyAnalysis&, CStripRow& middle) { middle.descriptors[0].candidate = (*s_bins)[(*s_band)++]; },
                                TakeCandidate,
                                NoResolution,
                                NoFill,
                                NoRefinement};
    CGreyAnalysis analysis(Geometry(8, 20, 8, 8), false, perBand, Defaults());
    Analyse(analysis, page);
    // Rows: band 0 at 0 and 5, band 1 at 10 and 13, the last band (4 lines) at 17 and 19.
    ASSERT_EQ(analysis.RowKnots(), (std::vector<int32_t>{0, 5, 10, 13, 17, 19}));
    // The page is one cell wide, so both column knots hold the same value and column 3 can stand
    // for the whole line.
    auto at = [&](int y) {
        analysis.ComputeLineThresholds(y);
        return static_cast<int>(analysis.ThresholdLine()[3]);
    };
    EXPECT_EQ(at(0), 40);
    EXPECT_EQ(at(5), 40);
    EXPECT_EQ(at(10), 80);
    // 40 x 615 + 80 x 409 + 512 = 57832, and shifted by 10 that is 56.
    EXPECT_EQ(at(7), (40 * (1024 - 409) + 80 * 409 + 512) >> 10); // d = 1024 x 2 / 5
    EXPECT_EQ(at(17), 160);
    EXPECT_EQ(at(19), 160); // the last row knot and below take the last value row unchanged
}

TEST(GreyAnalysisLineThresholds, PredefinedThresholdAndDelta)
{
    struct Case {
        int predefined;
        bool correct;
        int delta;
        int expected;
    };
    // Without the correction the predefined value is just clamped to 0 to 255. With it the delta
    // is added first and the sum clamped, so 250 + 10 ends at 255 and the extreme deltas end at
    // the limits instead of wrapping.
    const Case cases[] = {
        {128, false, 0, 128}, {300, false, 0, 255}, {-5, false, 0, 0},         {100, true, 7, 107},
        {100, true, -200, 0}, {250, true, 10, 255}, {0, true, INT32_MAX, 255}, {255, true, INT32_MIN, 0},
    };
    CPage page = RampTextPage(50, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.predefined << " delta " << c.delta);
        CGreyAnalysisSettings settings;
        settings.usePredefinedThreshold = true;
        settings.predefinedThreshold = c.predefined;
        settings.shouldCorrectThreshold = c.correct;
        settings.thresholdDelta = c.delta;
        CGreyAnalysis analysis(Geometry(50, 30, 8, 8), false, StandIn, settings);
        Analyse(analysis, page);
        for (int y = 0; y < 30; ++y) {
            analysis.ComputeLineThresholds(y);
            for (int x = 0; x < 50; ++x) {
                // The page has text and a ramp, yet each pixel gets the same value: a predefined
                // threshold replaces whatever the cells gave.
                ASSERT_EQ(analysis.ThresholdLine()[x], c.expected) << x << ", " << y;
            }
        }
    }
}

TEST(GreyAnalysisLineThresholds, SettingsAreReadFromTheirSection)
{
    // The predefined threshold is cached on first use (perhaps by an earlier test of the program):
    // set through the cache, it is clamped when read.
    const int previous = BinarizationSettings::PredefinedThreshold.Get();
    BinarizationSettings::PredefinedThreshold.Set(300);
    Vtrl::SetSettingOverride(u"Binarization", u"FitToSingleCluster", u"true");
    CGreyAnalysisSettings settings = CGreyAnalysisSettings::Read();
    EXPECT_EQ(settings.predefinedThreshold, 255);
    EXPECT_TRUE(settings.fitToSingleCluster);
    EXPECT_FALSE(settings.usePredefinedThreshold);
    // FitToSingleCluster is not cached: a change shows in the next analysis.
    Vtrl::SetSettingOverride(u"Binarization", u"FitToSingleCluster", u"false");
    EXPECT_FALSE(CGreyAnalysisSettings::Read().fitToSingleCluster);
    BinarizationSettings::PredefinedThreshold.Set(previous);
    Vtrl::RemoveSettingOverride(u"Binarization", u"FitToSingleCluster");
}

TEST(GreyAnalysisRows, RunningMedianOverTheRow)
{
    struct Case {
        std::vector<int32_t> planned, smoothed;
    };
    // First case traced: cell 1 is the median of 10, 50, 12 = 12, then cell 2 that of 12, 12, 14 =
    // 12. With the old 50 as its left neighbour, cell 2 would be 14. The end cells have one
    // neighbour and stay as they are.
    const Case cases[] = {
        {{10, 50, 12, 14, 40}, {10, 12, 12, 14, 40}}, // running: cell 2 sees cell 1's new value
        {{30, 5}, {30, 5}},                           // two cells: untouched
        {{20, 60, 10}, {20, 20, 10}},
        {{5, 40, 40, 5, 5}, {5, 40, 40, 5, 5}},
    };
    for (const Case& c : cases) {
        g_planned = c.planned;
        const int w = static_cast<int>(c.planned.size()) * 8;
        CPage page{w, 8, std::vector<uint8_t>(size_t(w) * 8, 0)};
        CGreyAnalysis analysis(Geometry(w, 8, 8, 8), false, Planned, Defaults());
        Analyse(analysis, page);
        std::vector<int32_t> got;
        const auto& values = analysis.ValueRows()[0];
        for (size_t i = 0; i < c.planned.size(); ++i) {
            // Each cell is 8 wide and owns two column knots, so cell i starts at 2 x i. Dividing
            // by 4 turns the grey value back into a bin.
            got.push_back(values[2 * i] / 4);
        }
        EXPECT_EQ(got, c.smoothed);
    }
}

TEST(GreyAnalysisRows, ARowIsProcessedOnce)
{
    CGreyAnalysis analysis(Geometry(16, 8, 8, 8), false, StandIn, Defaults());
    CStripRow& middle = analysis.Middle();
    // Marks the row as holding a full band without accumulating any pixels, since the test needs
    // just the processed state.
    middle.lines = 8;
    analysis.ProcessMiddleRow();
    EXPECT_TRUE(middle.processed);
    EXPECT_THROW(analysis.ProcessMiddleRow(), Vtrl::CInternalError);
}

// --- Whole pages ---------------------------------------------------------------------------------------

TEST(GreyAnalysisPages, TheStandInGivesASmoothSurfaceOverAnIlluminationRamp)
{
    // 300 dpi cells over a page whose paper darkens from 10 to 70 left to right.
    const int w = 800, h = 600;
    CPage page = RampTextPage(w, h);
    CGreyAnalysis analysis(Geometry(w, h, 80, 75), false, StandIn, Defaults());
    Analyse(analysis, page);
    int64_t agree = 0;
    for (int y = 0; y < h; ++y) {
        analysis.ComputeLineThresholds(y);
        const uint8_t* t = analysis.ThresholdLine();
        for (int x = 0; x < w; ++x) {
            const int paper = 10 + 60 * x / w;
            // Paper plus noise reaches paper + 4 at most, so the threshold must lie above that;
            // the next check keeps it no higher than the lightest ink, paper + 130. Together they
            // put each pixel on the right side.
            ASSERT_GT(t[x], paper + 4) << x << ", " << y;
            ASSERT_LE(t[x], paper + 130) << x << ", " << y;
            if (x > 0) {
                // Thresholds may follow the ramp but must not jump at cell borders.
                ASSERT_LE(std::abs(t[x] - t[x - 1]), 3) << x << ", " << y;
            }
        }
        for (int x = 0; x < w; ++x) {
            const bool ink = x % 16 >= 4 && x % 16 < 10 && y % 24 >= 6 && y % 24 < 16;
            // A pixel is black when it is at or above its threshold, the same rule as in
            // BinarizeLine. The comparison adds 1 for each pixel that matches the drawn ink.
            agree += (page.At(x, y) >= t[x]) == ink;
        }
    }
    EXPECT_EQ(agree, int64_t{w} * h);
}

TEST(GreyAnalysisPages, LinesBecomeStrokesAtOrAboveTheirThresholds)
{
    const int w = 37;
    CPage page{w, 3, std::vector<uint8_t>(size_t(w) * 3, 0)};
    // Line 0: nothing reaches 120; line 1: black runs at 3-5 and at the end; line 2: all black.
    for (int x = 0; x < w; ++x) {
        // 119 is just below the threshold and the 120 of the next line exactly on it, so the test
        // tells "at or above" from "above".
        page.pixels[size_t(x)] = 119;
        page.pixels[size_t(w + x)] = (x >= 3 && x < 6) || x >= 30 ? 120 : 20;
        page.pixels[size_t(2 * w + x)] = 255;
    }
    CGreyAnalysisSettings settings;
    settings.usePredefinedThreshold = true;
    settings.predefinedThreshold = 120;
    CGreyAnalysis analysis(Geometry(w, 3, 8, 8), false, StandIn, settings);
    Analyse(analysis, page);
    const Vtrl::CPtr<IImage> gray = GrayImage(page);
    const Vtrl::CPtr<IImage> result(new CMemoryRLEImage(w, 3, 0));
    {
        // The block releases the reader and the writer before the result is opened for reading.
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
        const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
        // Going from the bottom up shows that the lines do not depend on the order in which they
        // are binarized.
        for (int y = 2; y >= 0; --y) {
            analysis.BinarizeLine(y, *reader, *writer);
        }
        EXPECT_THROW(analysis.BinarizeLine(3, *reader, *writer), Vtrl::CInternalError);
    }
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(result);
    auto words = [&](int y) {
        std::vector<uint32_t> out;
        // The strokes are copied out between LockLine and UnlockLine, since the pointer belongs to
        // the lock. The terminator ends the line, so an empty line yields no words.
        const CRleStroke* s = reader->LockLine(y);
        for (; !IsRleTerminator(*s); ++s) {
            out.push_back(RleWord(*s));
        }
        reader->UnlockLine(y);
        return out;
    };
    EXPECT_TRUE(words(0).empty());
    // A stroke's end is exclusive: {3, 6} covers columns 3 to 5, and a run touching the right edge
    // ends at the width, 37.
    EXPECT_EQ(words(1), (std::vector<uint32_t>{RleWord({3, 6}), RleWord({30, 37})}));
    EXPECT_EQ(words(2), (std::vector<uint32_t>{RleWord({0, 37})}));
}

} // namespace
