// The blur detector: profile walks, mid-level crossings, gradient sectors, the border and contrast
// guards on small synthetic pages, the running moments against a direct computation, and the
// block orientation.
#include "quality/imageblurdetector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "Image/imagereaders.h"
#include "bwimagetesting.h"
#include "graytesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CBlurBlockMatrix;
using Image::CImageBlurDetector;
using Image::CImageSlice;

// A gray page of darkness values, row by row.
using CBlurTestGray = GrayTesting::CDenseGray;

Vtrl::CPtr<Image::IImage> BlurTestGrayImage(const CBlurTestGray& gray)
{
    return GrayTesting::MakeGrayImage(gray, 150);
}

// Measurements per sector (forward counts) of the detector's blocks, summed over the blocks.
std::array<int, 8> BlurTestSectorCounts(const CImageBlurDetector& detector)
{
    std::array<int, 8> counts{};
    for (const Image::CBlurBlockStatistics& block : detector.GetBlocks().Blocks) {
        // One accepted measurement is counted once, through its forward length; the backward side
        // is not added, or the totals would double.
        for (int k = 0; k < 8; ++k) {
            counts[size_t(k)] += block.Sectors[k].ForwardLengths.GetCount();
        }
    }
    return counts;
}

int BlurTestTotal(const std::array<int, 8>& counts)
{
    int total = 0;
    for (const int c : counts) {
        total += c;
    }
    return total;
}

// The statistics of `gray` with the black pixels of `black`, edge contrast p.
std::array<int, 8> BlurTestCollect(const CBlurTestGray& gray, const BWTesting::CDensePage& black, double p)
{
    // A fresh detector for each call keeps the counts of one case from adding to those of the
    // next.
    CImageBlurDetector detector(BlurTestGrayImage(gray), BWTesting::MakeImage(black), p);
    detector.CollectStatistics();
    return BlurTestSectorCounts(detector);
}

// A slice over one line: every window entry shows the same line, so horizontal slices read it.
struct CBlurTestLine {
    std::vector<uint8_t> values;
    // These pointers refer to this object's own `values`. A copy of the struct would still point
    // into the original's buffer, so the tests build each line in place and do not copy it.
    std::array<const Image::CGrayColor*, CImageSlice::WindowLines> window{};
    // v(0) lies at index 12. A profile of n values fills indexes 11 to n + 10, which leaves 11
    // padding values of 128 before it and 13 after it.
    int origin;
    // `profile` holds v(-1), v(0), v(1), ...; the line is padded on both sides.
    explicit CBlurTestLine(const std::vector<int>& profile) : values(profile.size() + 24, 128), origin(12)
    {
        for (size_t i = 0; i < profile.size(); ++i) {
            values[size_t(origin) - 1 + i] = uint8_t(profile[i]);
        }
        window.fill(values.data());
    }
    CImageSlice Slice(int sector) const { return CImageSlice(window.data(), origin, sector); }
};

TEST(BlurProfileWalk, WalksToTheTurnOfTheProfile)
{
    struct CCase {
        const char* name;
        std::vector<int> profile; // v(-1), v(0), ...
        bool rising;
        int firstStep;
        int stepLimit;
        float length;
        int endValue;
        bool clean;
    };
    // With b the step at which the walk stops, each expected end value is v(b - 1) - 128 modulo
    // 256. The clean case stops at 5 and reads 190, giving 62; the dip case also ends at 5 and
    // reads 140, giving 12; the wrapping case stops at 4 and reads 110, where -18 becomes 238.
    const CCase cases[] = {
        // The turn at 4 (140 < 150), and v(5) = 200 above u = v(2) = 90: a dip, stepped over.
        {"dip stepped over", {0, 10, 40, 90, 150, 140, 200, 0, 0, 0, 0, 0}, true, 3, 10, 5.0f, 12, false},
        // Turn at 5; parabola through 180, 190, 185 gives 1/6; crossing between 120 and 140 at 0.4.
        {"clean with parabola and crossing",
         {100, 120, 140, 160, 180, 190, 185, 150, 0, 0, 0, 0},
         true,
         3,
         10,
         5.0f + 1.0f / 6.0f + 0.4f,
         62,
         true},
        // No turn before the limit: b = L, read at L.
        {"to the limit", {100, 128, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230}, true, 3, 10, 10.0f, 92, true},
        // The last value before the turn is 128: end value 0.
        {"ends at 128",
         {100, 110, 120, 128, 120, 110, 100, 90, 80, 70, 60, 50},
         true,
         3,
         10,
         3.0f + 0.0f + 0.0f,
         0,
         true},
        // Below 128 the end value wraps modulo 256.
        {"end below 128 wraps",
         {60, 80, 90, 100, 110, 105, 95, 90, 80, 70, 60, 50},
         true,
         3,
         10,
         4.0f + 1.0f / 6.0f,
         238,
         true},
        // Diagonal sectors start at 2 and stop at 7.
        {"diagonal limit", {120, 128, 130, 140, 150, 160, 170, 180, 190, 200}, true, 2, 7, 7.0f, 52, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CBlurTestLine line(c.profile);
        // Sector 0 reads along the line itself, so At(i) is v(i) of the profile. The limits are
        // passed in, which lets the diagonal limits be tried on a horizontal slice too.
        const Image::CProfileWalk walk = line.Slice(0).WalkProfile(c.rising, c.firstStep, c.stepLimit);
        EXPECT_FLOAT_EQ(walk.Length, c.length);
        EXPECT_EQ(walk.EndValue, c.endValue);
        EXPECT_EQ(walk.Clean, c.clean);
    }
}

// Mirroring about 128 turns a rising edge into a falling one with the same steps and the same
// distance to the middle level. Both walks must therefore agree in length, end value and
// cleanness.
TEST(BlurProfileWalk, FallingOnTheMirroredProfileIsRisingOnTheProfile)
{
    std::mt19937 random(95);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<int> profile(12);
        int v = int(random() % 256);
        for (int& p : profile) {
            // Steps run from -20 to 40, so profiles mostly rise but still turn and dip. The lower
            // bound is 1 because 0 would mirror to 256, which does not fit in a byte.
            v = std::clamp(v + int(random() % 61) - 20, 1, 255);
            p = v;
        }
        std::vector<int> mirrored(profile.size());
        // 256 - p keeps 128 in place and maps 255 to 1. With 255 - p the middle level would move
        // to 127, and crossings and end values would no longer match.
        std::transform(profile.begin(), profile.end(), mirrored.begin(), [](int p) { return 256 - p; });
        const CBlurTestLine rising(profile);
        const CBlurTestLine falling(mirrored);
        for (const auto& [first, limit] : {std::pair{3, 10}, std::pair{2, 7}}) {
            const Image::CProfileWalk a = rising.Slice(0).WalkProfile(true, first, limit);
            const Image::CProfileWalk b = falling.Slice(0).WalkProfile(false, first, limit);
            // The comparison is exact, not within a tolerance: the fractions of both walks must
            // come out identical from mirrored whole numbers.
            ASSERT_EQ(a.Length, b.Length) << trial;
            ASSERT_EQ(a.EndValue, b.EndValue) << trial;
            ASSERT_EQ(a.Clean, b.Clean) << trial;
        }
    }
}

TEST(BlurProfileWalk, SlicesStepAlongTheirSector)
{
    // Lines of the window hold 10 y + x around (20, line 10).
    std::vector<std::vector<uint8_t>> lines(CImageSlice::WindowLines, std::vector<uint8_t>(41));
    std::array<const Image::CGrayColor*, CImageSlice::WindowLines> window{};
    for (int j = 0; j < CImageSlice::WindowLines; ++j) {
        for (int x = 0; x < 41; ++x) {
            lines[size_t(j)][size_t(x)] = uint8_t(10 * j + x);
        }
        window[size_t(j)] = lines[size_t(j)].data();
    }
    for (int k = 0; k < 8; ++k) {
        const CImageSlice slice(window.data(), 20, k);
        // Negative i reads the opposite way along the same direction, which is how the backward
        // side of an edge is reached.
        for (int i = -7; i <= 7; ++i) {
            const Image::CSectorStep s = Image::SectorSteps[k];
            EXPECT_EQ(slice.At(i), 10 * (10 + i * s.Dy) + 20 + i * s.Dx) << k << " " << i;
        }
    }
    // The sector is checked on construction, and both neighbors of the range 0 to 7 are refused.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageSlice(window.data(), 20, 8); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageSlice(window.data(), 20, -1); }));
}

// The arguments are the values at -1, 0 and 1, and the result is the offset of the crossing from
// the middle one. For 100, 120, 140 it is (128 - 120) / 20 = 0.4; for 140, 120, 100 it lies on the
// other side, at -0.4. Without a crossing, as in 100, 110, 120, the result is 0, the same as for a
// crossing exactly at the middle.
TEST(BlurMidLevelCrossing, FindsWhereTheValuesCross128)
{
    struct CCase {
        int a, c, e;
        float expected;
    };
    const CCase cases[] = {
        {100, 128, 200, 0.0f},        {100, 120, 140, 0.4f},        {140, 120, 100, -0.4f}, {200, 140, 100, 0.3f},
        {128, 120, 100, -1.0f},       {100, 120, 128, 1.0f},        {100, 110, 120, 0.0f},  {200, 130, 129, 0.0f},
        {0, 127, 255, 1.0f / 128.0f}, {255, 129, 0, 1.0f / 129.0f},
    };
    for (const CCase& c : cases) {
        EXPECT_FLOAT_EQ(Image::FindMidLevelCrossing(c.a, c.c, c.e), c.expected) << c.a << " " << c.c << " " << c.e;
    }
}

// Sectors are 45 degrees wide and centered on multiples of 45. (3, 1) at 18.4 degrees stays in
// sector 0, while (2, 1) at 26.6 degrees is past the 22.5 degree boundary and falls in sector 1. A
// zero gradient gives sector 0.
TEST(BlurGradientSector, PointsTowardsTheDarkerSide)
{
    struct CCase {
        int gx, gy, sector;
    };
    const CCase cases[] = {
        {0, 0, 0},  {1, 0, 0},  {3, 1, 0},    {2, 1, 1},     {1, 1, 1},   {0, 1, 2},
        {-1, 1, 3}, {-1, 0, 4}, {-100, 1, 4}, {-100, -1, 4}, {-1, -1, 5}, {0, -1, 6},
        {1, -1, 7}, {3, -1, 0}, {1, -2, 7},   {-2, -1, 5},   {-3, 1, 4},  {1, 3, 2},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::GetGradientSector(c.gx, c.gy), c.sector) << c.gx << " " << c.gy;
    }
}

TEST(BlurGradientSector, TableGivesTheSectorsOfTheFunction)
{
    // The range -255 to 255 covers every difference of two byte values, so the table is compared
    // over all 511 * 511 such pairs.
    for (int gy = -255; gy <= 255; ++gy) {
        for (int gx = -255; gx <= 255; ++gx) {
            ASSERT_EQ(Image::LookUpGradientSector(gx, gy), Image::GetGradientSector(gx, gy)) << gx << " " << gy;
        }
    }
}

TEST(BlurContrastThreshold, IsOneAndAHalfEdgeContrastsClamped)
{
    // The product is cut down, not rounded: 31.4 gives 47.1 and so 47, 169.9 gives 254.85 and so
    // 254. Negative contrasts end at 0, while not-a-number ends at the upper limit of 255.
    const std::pair<double, int> cases[] = {{0, 0},       {-3, 0},    {1, 1},     {31.4, 47},         {32, 48},
                                            {169.9, 254}, {170, 255}, {1e9, 255}, {std::nan(""), 255}};
    for (const auto& [p, t] : cases) {
        EXPECT_EQ(Image::ComputeBlurContrastThreshold(p), t) << p;
    }
}

TEST(BlurDetector, GuardsLinesAndColumnsWithinTheReachOfAMeasurement)
{
    TestSupport::LoadModules({});
    constexpr int w = 64;
    constexpr int h = 40;
    // Ramps of 3 a pixel: darker to the right (sector 0) or upwards (sector 2).
    const CBlurTestGray right(w, h, [](int x, int) { return 3 * x + 20; });
    // Both ramps stay inside a byte: this one runs from 23 to 140, the one to the right from 20 to
    // 209. A wrapped value would put a false edge on the page.
    const CBlurTestGray up(w, h, [](int, int y) { return 3 * (h - y) + 20; });
    struct CCase {
        const char* name;
        const CBlurTestGray* gray;
        int x, y;
        int sector; // -1: nothing measured
    };
    const CCase cases[] = {
        {"horizontal on line 5", &right, 30, 5, 0},
        {"vertical on line 5", &up, 30, 5, -1},
        {"vertical on line 10", &up, 30, 10, 2},
        {"vertical on line h - 11", &up, 30, h - 11, 2},
        {"vertical on line h - 10", &up, 30, h - 10, -1},
        {"horizontal on line h - 2", &right, 30, h - 2, 0},
        {"horizontal on line h - 1", &right, 30, h - 1, -1},
        {"horizontal on line 0", &right, 30, 0, -1},
        {"horizontal at column 5", &right, 5, 20, -1},
        {"vertical at column 5", &up, 5, 20, 2},
        {"vertical at column 1", &up, 1, 20, 2},
        {"vertical at column 0", &up, 0, 20, -1},
        {"vertical at column w - 1", &up, w - 1, 20, -1},
        {"horizontal at column 10", &right, 10, 20, 0},
        {"horizontal at column w - 11", &right, w - 11, 20, 0},
        {"horizontal at column w - 10", &right, w - 10, 20, -1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        BWTesting::CDensePage black(w, h);
        black.At(c.x, c.y) = 1;
        // An edge contrast of 0 gives a threshold of 0, so even this gentle ramp passes and only
        // the position decides. One black pixel can give at most one measurement.
        const std::array<int, 8> counts = BlurTestCollect(*c.gray, black, 0);
        EXPECT_EQ(BlurTestTotal(counts), c.sector < 0 ? 0 : 1);
        if (c.sector >= 0) {
            EXPECT_EQ(counts[size_t(c.sector)], 1);
        }
    }
}

// The difference must exceed the threshold; reaching it is not enough. The 48 of this ramp is
// rejected at T = 48 and accepted at T = 47.
TEST(BlurDetector, MeasuresOnlyAboveTheContrastThreshold)
{
    TestSupport::LoadModules({});
    // 8 a pixel: the values 3 steps either side differ by 48.
    const CBlurTestGray right(64, 40, [](int x, int) { return 8 * x - 100; });
    BWTesting::CDensePage black(64, 40);
    black.At(30, 20) = 1;
    EXPECT_EQ(BlurTestTotal(BlurTestCollect(right, black, 32.0)), 0);  // T = 48
    EXPECT_EQ(BlurTestTotal(BlurTestCollect(right, black, 31.4)), 1);  // T = 47
    EXPECT_EQ(BlurTestTotal(BlurTestCollect(right, black, 170.0)), 0); // T = 255
    EXPECT_EQ(BlurTestTotal(BlurTestCollect(right, black, -5.0)), 1);  // T = 0
}

TEST(BlurDetector, AnEndValueOf0DropsTheWholeMeasurement)
{
    TestSupport::LoadModules({});
    // Around column 30: forward v(1), v(2), v(3) = 127, `top`, 120, then falling; backward falling
    // all the way.
    for (const auto& [top, measured] : {std::pair{128, 0}, std::pair{130, 1}}) {
        const int row[] = {100, 110, 120, 125, 127, top, 120, 110};
        const CBlurTestGray gray(64, 40, [&](int x, int) {
            // Column 27 is row[0], so the black pixel at column 30 sits on row[3] = 125. The
            // slopes on either side continue the row without a jump.
            const int i = x - 27;
            return i < 0 ? 100 + 5 * i : i < 8 ? row[i] : 110 - 3 * (i - 7);
        });
        BWTesting::CDensePage black(64, 40);
        black.At(30, 20) = 1;
        EXPECT_EQ(BlurTestTotal(BlurTestCollect(gray, black, 0)), measured) << top;
    }
}

TEST(BlurDetector, PagesOfFewerLinesThanTheWindowMeasureHorizontally)
{
    TestSupport::LoadModules({});
    for (const int h : {1, 2, 3, 5, 11, 20}) {
        // No multiple of 3 equals 128, so no walk ends on the middle level and loses its
        // measurement. Every admitted column can therefore be counted on.
        const CBlurTestGray ramp(64, h, [](int x, int) { return 3 * x; });
        BWTesting::CDensePage black(64, h);
        black.Fill(0, 0, 64, h);
        const std::array<int, 8> counts = BlurTestCollect(ramp, black, 0);
        // Lines 1..h - 2, columns 10..53.
        EXPECT_EQ(counts[0], std::max(0, h - 2) * 44) << h;
        // The ramp has no vertical part, so a count in another sector would mean that values from
        // beyond the page had entered the gradient.
        EXPECT_EQ(BlurTestTotal(counts), counts[0]) << h;
    }
}

TEST(BlurDetector, RefusesImagesOfTheWrongKindOrSize)
{
    TestSupport::LoadModules({});
    const CBlurTestGray gray(32, 16, [](int x, int) { return x; });
    const Vtrl::CPtr<Image::IImage> grayImage = BlurTestGrayImage(gray);
    const Vtrl::CPtr<Image::IImage> black = BWTesting::MakeImage(BWTesting::CDensePage(32, 16));
    // Each argument is checked for null and for its kind separately, and the sizes must agree in
    // both directions: a difference of a single line or column is refused.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageBlurDetector(nullptr, black, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageBlurDetector(grayImage, nullptr, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageBlurDetector(black, black, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageBlurDetector(grayImage, grayImage, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CImageBlurDetector(grayImage, BWTesting::MakeImage(BWTesting::CDensePage(32, 17)), 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CImageBlurDetector(grayImage, BWTesting::MakeImage(BWTesting::CDensePage(31, 16)), 1.0); }));
    const CImageBlurDetector detector(grayImage, black, 1.0);
    EXPECT_EQ(detector.GetBlocks().Rows, 1);
    EXPECT_EQ(detector.GetBlocks().Columns, 1);
    // The dimensions are one pixel past a multiple of 256. The expected 2 rows and 3 columns show
    // that the remainder gets a block of its own.
    const CBlurTestGray large(513, 257, [](int, int) { return 0; });
    const CImageBlurDetector blocks(BlurTestGrayImage(large), BWTesting::MakeImage(BWTesting::CDensePage(513, 257)), 1);
    EXPECT_EQ(blocks.GetBlocks().Rows, 2);
    EXPECT_EQ(blocks.GetBlocks().Columns, 3);
}

TEST(BlurDetector, AsksTheStatisticsOnceAndKeepsTheResult)
{
    TestSupport::LoadModules({});
    const CBlurTestGray gray(64, 40, [](int x, int) { return 8 * x - 100; });
    BWTesting::CDensePage black(64, 40);
    black.Fill(20, 12, 40, 28);
    CImageBlurDetector detector(BlurTestGrayImage(gray), BWTesting::MakeImage(black), 0);
    const Vtrl::CPtr<Image::IImageBlurDetectorResult> first = detector.GetResult();
    const int counted = BlurTestTotal(BlurTestSectorCounts(detector));
    // Guards the comparison below: if nothing were measured, a second collection would also leave
    // the total at 0 and go unnoticed.
    EXPECT_GT(counted, 0);
    // The second call must return the same object, not an equal one. Collecting again would add to
    // the blocks and double the total.
    EXPECT_EQ(detector.GetResult().Get(), first.Get());
    EXPECT_EQ(BlurTestTotal(BlurTestSectorCounts(detector)), counted);
}

TEST(BlurRunningMoments, FollowTheirSumsAcrossFolds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> sample(0.5, 12.0);
    // 0, 1 and 2 samples exercise the guards of the mean and the deviation. The counts next to 128
    // and 256 look for samples lost or taken twice where partial sums are folded.
    for (const int n : {0, 1, 2, 127, 128, 129, 255, 256, 257, 1000}) {
        Image::CRunningMoments moments;
        Image::CProductSum products;
        double sum = 0, squares = 0, cubes = 0, productSum = 0;
        for (int i = 0; i < n; ++i) {
            const double x = sample(random);
            moments.Add(x);
            products.Add(x, 2 * x);
            sum += x;
            squares += x * x;
            cubes += x * x * x;
            productSum += 2 * x * x;
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(moments.GetCount(), n);
        // The 1 + in the tolerance gives an absolute margin near zero, where a purely relative one
        // would shrink to nothing for n = 0.
        EXPECT_NEAR(moments.GetSum(), sum, 1e-9 * (1 + sum));
        const double mean = n < 1 ? 0.0 : sum / n;
        EXPECT_NEAR(moments.GetMean(), mean, 1e-12 * (1 + mean));
        // The squares are divided by n - 1, but the whole square of the mean is subtracted.
        // Samples 1 and 3 give sqrt(10 / 1 - 4) = 2.449. The model has to keep this form to stay
        // within the tolerance.
        const double deviation = n < 2 ? 0.0 : std::sqrt(squares / (n - 1) - mean * mean);
        EXPECT_NEAR(moments.GetDeviation(), deviation, 1e-9 * (1 + deviation));
        // The tiny addend in the divisor is the machine epsilon of double; it keeps the quotient
        // finite if the deviation is 0.
        const double asymmetry = n < 2 ? 0.0
                                       : (2 * mean * mean * mean - 3 * mean * deviation + cubes / n) /
                                             (deviation * deviation * deviation + 2.220446049250313e-16);
        EXPECT_NEAR(moments.GetAsymmetry(), asymmetry, 1e-9 * (1 + std::abs(asymmetry)));
        EXPECT_NEAR(products.GetSum(), productSum, 1e-9 * (1 + productSum));
        EXPECT_NEAR(products.GetMean(), n < 1 ? 0.0 : productSum / n, 1e-9 * (1 + productSum));
    }
}

TEST(BlurRunningMoments, LeaveNegativePendingCubesOut)
{
    Image::CRunningMoments moments;
    moments.Add(-2.0);
    moments.Add(1.0);
    // Partial cubes -7: left out of what is read.
    EXPECT_EQ(moments.GetCubes(), 0.0);
    // Only the cubes are held back. The sum -2 + 1 is negative too and is still read in full, and
    // so are the squares, 4 + 1 = 5.
    EXPECT_EQ(moments.GetSum(), -1.0);
    EXPECT_EQ(moments.GetSquares(), 5.0);
}

// A block whose sectors hold `count` measurements each with forward end values `forward` and
// backward ones `backward` (lengths 2 forward, 5 backward; a forward dip each).
CBlurBlockMatrix BlurTestPolarityBlock(const std::vector<std::array<int, 3>>& sectors)
{
    CBlurBlockMatrix blocks;
    blocks.Rows = 1;
    blocks.Columns = 1;
    blocks.Blocks.resize(1);
    // The position in `sectors` is the sector number, so at most 8 entries are allowed. Sectors
    // not listed stay empty.
    for (size_t k = 0; k < sectors.size(); ++k) {
        Image::CBlurDirectionStatistics& s = blocks.Blocks[0].Sectors[k];
        for (int i = 0; i < sectors[k][0]; ++i) {
            // The two lengths differ so that an exchange of the sides shows in the means even
            // where the end values are equal.
            s.ForwardLengths.Add(2);
            s.BackwardLengths.Add(5);
            s.ForwardEndValues.Add(sectors[k][1]);
            s.BackwardEndValues.Add(sectors[k][2]);
            s.LengthProducts.Add(2, 5);
            ++s.ForwardDips;
        }
    }
    return blocks;
}

TEST(BlurPolarity, TurnsBlocksWhoseVotesAllowIt)
{
    struct CCase {
        const char* name;
        std::vector<std::array<int, 3>> sectors; // count, forward end, backward end
        bool swapped;
    };
    // A sector of 40 votes and one of 37 does not, as the last case shows: three small sectors
    // cannot outvote one of 40. Two voting sectors of 40 are too few measurements, two of 51 are
    // enough. Equal end values count as a vote for turning, and so does a tie between sectors.
    const CCase cases[] = {
        {"3 sectors of 40, forward above", {{40, 100, 50}, {40, 100, 50}, {40, 100, 50}}, true},
        {"3 sectors of 40, forward equal", {{40, 70, 70}, {40, 70, 70}, {40, 70, 70}}, true},
        {"3 sectors of 37", {{37, 100, 50}, {37, 100, 50}, {37, 100, 50}}, false},
        {"2 sectors of 40", {{40, 100, 50}, {40, 100, 50}}, false},
        {"2 of 51", {{51, 100, 50}, {51, 100, 50}}, true},
        {"2 for, 1 against", {{40, 100, 50}, {40, 100, 50}, {40, 50, 100}}, true},
        {"1 for, 2 against", {{40, 100, 50}, {40, 50, 100}, {40, 50, 100}}, false},
        {"1 for, 1 against", {{60, 100, 50}, {60, 50, 100}}, true},
        {"small sectors do not vote", {{40, 50, 100}, {37, 100, 50}, {37, 100, 50}, {37, 100, 50}}, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CBlurBlockMatrix blocks = BlurTestPolarityBlock(c.sectors);
        Image::NormalizeBlockEdgePolarity(blocks);
        const Image::CBlurDirectionStatistics& s = blocks.Blocks[0].Sectors[0];
        // Exact comparison is fine here: the sums are small whole numbers, which a double holds
        // exactly, and they divide evenly by the count.
        EXPECT_EQ(s.ForwardLengths.GetMean(), c.swapped ? 5.0 : 2.0);
        EXPECT_EQ(s.BackwardLengths.GetMean(), c.swapped ? 2.0 : 5.0);
        // Entry 1 of a case is the forward end value and entry 2 the backward one, so a turned
        // block must show entry 2 on its forward side.
        EXPECT_EQ(s.ForwardEndValues.GetMean(), double(c.sectors[0][c.swapped ? 2 : 1]));
        // All dips were counted on the forward side, so a turn must move the whole count across
        // and leave 0 behind.
        EXPECT_EQ(s.ForwardDips, c.swapped ? 0 : c.sectors[0][0]);
        EXPECT_EQ(s.BackwardDips, c.swapped ? c.sectors[0][0] : 0);
        // The products of forward and backward lengths are the same in either order, so turning a
        // block must neither drop nor repeat them.
        EXPECT_EQ(s.LengthProducts.GetCount(), c.sectors[0][0]);
    }
}

} // namespace
