// The crop line extrapolator and scaler: simplification, orientation and extension cases, the
// iterative simplification against a recursive model, end lines that cannot meet their border,
// the gradient tiles against the whole planes, scaling and the snap onto a drawn edge.
#include "edges/croplineextrapolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "filters/orientedgradient.h"
#include "graytesting.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CCropLineExtrapolator;
using Image::CCropLineScaler;
using Vtrl::CArray;
using Vtrl::CPoint;

CArray<CPoint> CropLinePoints(std::initializer_list<CPoint> list)
{
    CArray<CPoint> points;
    for (const CPoint& p : list) {
        points.Add(p);
    }
    return points;
}

std::vector<CPoint> CropLineVector(const CArray<CPoint>& points)
{
    return std::vector<CPoint>(points.begin(), points.end());
}

// The simplification as written recursively: the head split first, the tail in the loop.
void CropLineRecursiveModel(const CArray<CPoint>& p, int32_t first, int32_t last, double tolerance,
                            std::vector<CPoint>& out)
{
    for (;;) {
        const Tolvar::Geometry::CFLine line(CFPoint(p[first].x, p[first].y), CFPoint(p[last].x, p[last].y));
        int32_t chosen = -1;
        double farthest = tolerance;
        for (int32_t i = first + 1; i < last; ++i) {
            const double d = std::fabs(line.GetValue(CFPoint(p[i].x, p[i].y)));
            if (d > farthest) {
                farthest = d;
                chosen = i;
            }
        }
        if (chosen < 0) {
            out.push_back(p[first]);
            return;
        }
        CropLineRecursiveModel(p, first, chosen, tolerance, out);
        first = chosen;
    }
}

// A random walk of `n` vertices with distinct ends and no two equal neighbours.
CArray<CPoint> CropLineRandomWalk(std::mt19937& random, int32_t n, int32_t step)
{
    std::uniform_int_distribution<int32_t> move(-step, step);
    CArray<CPoint> points;
    CPoint p(0, 0);
    points.Add(p);
    while (points.GetSize() < n) {
        const CPoint q(p.x + move(random) + 1, p.y + move(random));
        if (q != p) {
            points.Add(q);
            p = q;
        }
    }
    return points;
}

TEST(CropLineExtrapolatorTest, SimplifiesOrientsAndExtends)
{
    struct CCase {
        const char* Name;
        std::vector<CPoint> Input;
        std::vector<CPoint> Expected;
    };
    const CCase cases[] = {
        // The middle point 1 pixel off the chord goes; both ends move onto the border.
        {"middle within tolerance", {{10, 10}, {11, 50}, {10, 90}}, {{10, 0}, {10, 100}}},
        // 3 pixels off, it stays; the fitted end lines cross the border off the end segments'
        // lines by less than the tolerance, so they replace the ends.
        {"middle beyond tolerance", {{10, 10}, {13, 50}, {10, 90}}, {{10, 0}, {13, 50}, {10, 100}}},
        {"bottom to top reversed", {{50, 90}, {50, 10}}, {{50, 0}, {50, 100}}},
        {"vertical line", {{50, 10}, {50, 90}}, {{50, 0}, {50, 100}}},
        // |dx| = |dy|: vertical, so the ends go to the top and the bottom.
        {"diagonal counts as vertical", {{20, 20}, {60, 60}}, {{0, 0}, {100, 100}}},
        {"horizontal right to left", {{90, 40}, {10, 40}}, {{0, 40}, {100, 40}}},
        // The first point lies outside: it stays; the last one moves to the bottom.
        {"end outside kept", {{-5, 10}, {5, 90}}, {{-5, 10}, {6, 100}}},
        {"single point", {{5, 5}}, {}},
    };
    const CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, 100, 100), 2.0);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CArray<CPoint> input;
        for (const CPoint& p : c.Input) {
            input.Add(p);
        }
        CArray<CPoint> out;
        extrapolator.Extrapolate(input, out);
        EXPECT_EQ(CropLineVector(out), c.Expected);
    }
}

TEST(CropLineExtrapolatorTest, SimplificationKeepsTheMiddleOnlyBeyondTheTolerance)
{
    const CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, 100, 100), 2.0);
    for (const auto& [middle, kept] : {std::pair{CPoint(11, 50), false}, std::pair{CPoint(13, 50), true}}) {
        CArray<CPoint> out;
        extrapolator.SimplifyPolyline(CropLinePoints({{10, 10}, middle, {10, 90}}), 0, 2, out);
        EXPECT_EQ(out.GetSize(), kept ? 2 : 1);
    }
}

TEST(CropLineExtrapolatorTest, IterativeSimplificationMatchesTheRecursiveOne)
{
    std::mt19937 random(17);
    for (int32_t trial = 0; trial < 200; ++trial) {
        const int32_t n = 2 + trial % 60;
        const CArray<CPoint> points = CropLineRandomWalk(random, n, 1 + trial % 7);
        const double tolerance = 0.5 + (trial % 5);
        std::vector<CPoint> expected;
        CropLineRecursiveModel(points, 0, n - 1, tolerance, expected);
        CArray<CPoint> out;
        CCropLineExtrapolator(Vtrl::CRect(0, 0, 10, 10), tolerance).SimplifyPolyline(points, 0, n - 1, out);
        ASSERT_EQ(CropLineVector(out), expected) << "trial " << trial;
    }
}

TEST(CropLineExtrapolatorTest, LongPolylinesNeedNoDeepRecursion)
{
    // A zigzag whose every vertex lies beyond the tolerance: the recursive form would nest once
    // per vertex.
    CArray<CPoint> points;
    const int32_t n = 100000;
    for (int32_t i = 0; i < n; ++i) {
        points.Add(CPoint(i, (i % 2) * 10 + i / 50));
    }
    CArray<CPoint> out;
    CCropLineExtrapolator(Vtrl::CRect(0, 0, n, 3000), 2.0).Extrapolate(points, out);
    EXPECT_GE(out.GetSize(), n / 2);
    EXPECT_EQ(out[0].x, 0);
}

TEST(CropLineExtrapolatorTest, EndLinesThatCannotMeetTheirBorderLeaveTheEnd)
{
    const CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, 100, 100), 2.0);
    // A vertical list whose fitted start line is horizontal, parallel to the top border.
    CArray<CPoint> parallel = CropLinePoints({{20, 20}, {12, 14}, {18, 22}, {15, 26}});
    Tolvar::Geometry::CFLine start;
    Tolvar::Geometry::CFLine end;
    bool startValid = false;
    bool endValid = false;
    CCropLineExtrapolator::FitEndLines(parallel, start, startValid, end, endValid);
    ASSERT_TRUE(startValid);
    EXPECT_EQ(start.a, 0);
    extrapolator.ExtendEnds(parallel);
    EXPECT_EQ(parallel[0], CPoint(20, 20));
    EXPECT_EQ(parallel[parallel.GetSize() - 1].y, 100);
    // A horizontal list whose start segments cancel: the start line has no direction.
    CArray<CPoint> cancelling = CropLinePoints({{20, 20}, {12, 14}, {20, 20}, {28, 26}});
    CCropLineExtrapolator::FitEndLines(cancelling, start, startValid, end, endValid);
    EXPECT_FALSE(startValid);
    EXPECT_TRUE(endValid);
    extrapolator.ExtendEnds(cancelling);
    EXPECT_EQ(cancelling[0], CPoint(20, 20));
    EXPECT_EQ(cancelling[cancelling.GetSize() - 1].x, 100);
}

TEST(CropLineExtrapolatorTest, RefusesMisuse)
{
    const CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, 100, 100), 2.0);
    CArray<CPoint> out = CropLinePoints({{1, 1}});
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        extrapolator.Extrapolate(CropLinePoints({{0, 0}, {5, 5}}), out);
    }));
    CArray<CPoint> repeated = CropLinePoints({{10, 10}, {10, 10}, {10, 50}});
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { extrapolator.ExtendEnds(repeated); }));
}

class CropLineScalerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// The planes ComputeOrientedGradient makes of the whole image, against the tiles read pixel by
// pixel in a scattered order.
void ExpectTilesMatchPlanes(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    Vtrl::CPtr<Image::IImage> planes[3];
    for (auto& plane : planes) {
        plane = services->CreateMappedGrayImage(size.cx, size.cy, 300, 4);
    }
    Image::COrientedGradientCalculator calculator;
    Image::ComputeOrientedGradient(calculator, image, planes[0], planes[1], planes[2]);
    Image::CGradientTiles tiles(image);
    const Vtrl::CPtr<Image::IGrayImageReader> xs = Image::CreateGrayImageReader(planes[0]);
    const Vtrl::CPtr<Image::IGrayImageReader> ys = Image::CreateGrayImageReader(planes[1]);
    for (int32_t k = 0; k < size.cy; ++k) {
        const int32_t y = (k * 37) % size.cy;
        const uint8_t* xl = xs->LockLine(y);
        const uint8_t* yl = ys->LockLine(y);
        for (int32_t x = size.cx - 1; x >= 0; --x) {
            int32_t gx = 0;
            int32_t gy = 0;
            tiles.Get(x, y, gx, gy);
            ASSERT_EQ(gx, xl[x] - 127) << x << "," << y;
            ASSERT_EQ(gy, yl[x] - 127) << x << "," << y;
        }
        xs->UnlockLine(y);
        ys->UnlockLine(y);
    }
}

TEST_F(CropLineScalerTest, TilesHoldTheBytesOfTheWholePlanes)
{
    for (const auto& [w, h] : {std::pair{3, 3}, std::pair{65, 3}, std::pair{129, 70}, std::pair{200, 131}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::mt19937 random(uint32_t(w * h));
        GrayTesting::CDenseGray gray(w, h, [&](int, int) { return int(random() % 256); });
        ExpectTilesMatchPlanes(GrayTesting::MakeGrayImage(gray, 300));
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = w;
        spec.Height = h;
        spec.Colour = true;
        spec.Corners = TestSupport::MakePerspectiveCorners(w, h, 3);
        ExpectTilesMatchPlanes(TestSupport::MakeSyntheticPhoto(spec).CreateImage());
    }
}

TEST_F(CropLineScalerTest, ScalesAndDropsRepeatedPoints)
{
    CCropLineScaler scaler(GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(40, 40), 300), 2.0);
    CArray<CPoint> points = CropLinePoints({{3, 4}, {3, 4}, {7, 9}});
    scaler.Scale(points, false);
    EXPECT_EQ(CropLineVector(points), (std::vector<CPoint>{{6, 8}, {14, 18}}));
    CArray<CPoint> empty;
    scaler.Scale(empty, true);
    EXPECT_EQ(empty.GetSize(), 0);
    // Half away from zero.
    CCropLineScaler half(GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(40, 40), 300), 0.5);
    CArray<CPoint> odd = CropLinePoints({{3, -3}, {5, 7}});
    half.Scale(odd, false);
    EXPECT_EQ(CropLineVector(odd), (std::vector<CPoint>{{2, -2}, {3, 4}}));
}

TEST_F(CropLineScalerTest, SnapsOntoADrawnEdge)
{
    // Dark left of x = 100, light from there: the edge's gradient peaks on columns 99 and 100.
    const GrayTesting::CDenseGray gray(200, 200, [](int x, int) { return x < 100 ? 200 : 10; });
    const Vtrl::CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(gray, 300);
    for (const int32_t offset : {-2, 2}) {
        CCropLineScaler scaler(image, 2.0);
        // On the half-size image the side lies 1 pixel off, 2 pixels off once scaled.
        CArray<CPoint> points =
            CropLinePoints({{(100 + offset) / 2, 10}, {(100 + offset) / 2, 50}, {(100 + offset) / 2, 90}});
        scaler.Scale(points, true);
        ASSERT_EQ(points.GetSize(), 3);
        for (const CPoint& p : points) {
            EXPECT_TRUE(p.x == 99 || p.x == 100) << offset << ": " << p.x;
        }
        EXPECT_LT(scaler.GetComputedTileCount(), 16);
    }
}

TEST_F(CropLineScalerTest, ScaleOneMovesEachEndByAtMostAPixel)
{
    std::mt19937 random(5);
    GrayTesting::CDenseGray gray(120, 120, [&](int, int) { return int(random() % 256); });
    CCropLineScaler scaler(GrayTesting::MakeGrayImage(gray, 300), 1.0);
    const CArray<CPoint> input = CropLinePoints({{10, 10}, {40, 15}, {80, 12}, {110, 20}});
    CArray<CPoint> points = input;
    scaler.Scale(points, true);
    ASSERT_EQ(points.GetSize(), input.GetSize());
    for (int32_t i = 0; i < input.GetSize(); ++i) {
        EXPECT_LE(std::abs(points[i].x - input[i].x), 1);
        EXPECT_LE(std::abs(points[i].y - input[i].y), 1);
    }
}

TEST_F(CropLineScalerTest, CandidatesWithCoincidentEndsAreSkipped)
{
    // On a flat image every score is 0 and the first candidate wins. The walks across the two
    // ends of distinct integer points lie apart, at every radius tried, so a candidate with
    // coincident ends does not arise from them; the refined ends still never coincide.
    const Vtrl::CPtr<Image::IImage> flat = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(64, 64, 90), 300);
    int32_t shared = 0;
    for (int32_t radius = 1; radius <= 6; ++radius) {
        CCropLineScaler scaler(flat, radius);
        for (int32_t dx = -2; dx <= 2; ++dx) {
            for (int32_t dy = -2; dy <= 2; ++dy) {
                const CPoint a(30, 30);
                const CPoint b(30 + dx, 30 + dy);
                if (a == b) {
                    continue;
                }
                CArray<CPoint> starts;
                CArray<CPoint> ends;
                scaler.MakeCandidates(a, b, true, starts, ends);
                bool common = false;
                for (const CPoint& s : starts) {
                    for (const CPoint& e : ends) {
                        common = common || s == e;
                    }
                }
                shared += common ? 1 : 0;
                CPoint ra = a;
                CPoint rb = b;
                scaler.RefineSegment(ra, rb, true);
                ASSERT_NE(ra, rb) << radius << " " << dx << " " << dy;
            }
        }
    }
    EXPECT_EQ(shared, 0);
}

TEST_F(CropLineScalerTest, RefusesMisuse)
{
    const Vtrl::CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(10, 10), 300);
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CCropLineScaler(nullptr, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CCropLineScaler(image, 0.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [] { CCropLineScaler(GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(2, 10), 300), 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [] { CCropLineScaler(TestSupport::Services()->CreateMemoryRLEImage(20, 20, 300), 1.0); }));
}

} // namespace
