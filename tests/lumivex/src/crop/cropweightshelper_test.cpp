// Feature point projections (random points against a brute-force count between two corners,
// reversed corners, corners at infinity, points on a corner) and the two weight features of the
// stated cases.
#include "crop/cropweightshelper.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "edges/imagecurve.h"
#include "internalerror.h"

namespace {

using Image::CFeaturePointProjections;
using Image::CSideIndexes;
using TestSupport::RaisesInternalError;
using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;
using Vtrl::CPtr;

TEST(FeaturePointProjections, RandomPointsAgainstBruteForce)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> coordinate(-50, 250);
    std::uniform_real_distribution<double> weight(0, 255);
    for (int round = 0; round < 40; ++round) {
        const CFLine line(CFPoint(coordinate(random), coordinate(random)),
                          CFPoint(coordinate(random) + 300, coordinate(random)));
        std::vector<Vtrl::CPoint> points;
        std::vector<double> weights;
        for (int i = 0; i < 60; ++i) {
            points.emplace_back(coordinate(random), coordinate(random));
            weights.push_back(std::round(weight(random)));
        }
        // Corners at some of the points' own positions, so that ties occur.
        std::vector<CHomogeneousPoint> starts;
        std::vector<CHomogeneousPoint> ends;
        for (int k = 0; k < 8; ++k) {
            const double w = 0.5 + k;
            const Vtrl::CPoint p =
                k % 3 == 0 ? points[static_cast<size_t>(k)] : Vtrl::CPoint(coordinate(random), coordinate(random));
            starts.emplace_back(p.x * w, p.y * w, w);
            const Vtrl::CPoint q =
                k % 3 == 1 ? points[static_cast<size_t>(k + 10)] : Vtrl::CPoint(coordinate(random), coordinate(random));
            ends.emplace_back(q.x * w, q.y * w, w);
        }
        const CFeaturePointProjections projections(line, points, weights, starts, ends);
        const auto key = [&](double x, double y) { return x * line.b - y * line.a; };
        for (int32_t s = 0; s < 8; ++s) {
            for (int32_t e = 0; e < 8; ++e) {
                const CHomogeneousPoint& a = starts[static_cast<size_t>(s)];
                const CHomogeneousPoint& b = ends[static_cast<size_t>(e)];
                const double from = key(a.x / a.w, a.y / a.w);
                const double to = key(b.x / b.w, b.y / b.w);
                int32_t count = 0;
                double sum = 0;
                for (size_t i = 0; i < points.size(); ++i) {
                    const double t = key(points[i].x, points[i].y);
                    if (t >= from && t <= to) {
                        ++count;
                        sum += weights[i];
                    }
                }
                EXPECT_EQ(projections.GetPointsCount(s, e), count);
                EXPECT_EQ(projections.GetPointsWeight(s, e), sum);
            }
        }
        EXPECT_EQ(projections.GetTotalCount(), 60);
    }
}

TEST(FeaturePointProjections, CornersOutOfOrderAndAtInfinity)
{
    // Points along y = 0 at x = 0 .. 9 with weight x; the direction (b, -a) of this line is +x.
    const CFLine line(CFPoint(0, 0), CFPoint(10, 0));
    std::vector<Vtrl::CPoint> points;
    std::vector<double> weights;
    for (int32_t x = 0; x < 10; ++x) {
        points.emplace_back(x, 0);
        weights.push_back(x);
    }
    const std::vector<CHomogeneousPoint> starts{{2.5, 0, 1}, {7.5, 0, 1}, {1, 0, 0}};
    const std::vector<CHomogeneousPoint> ends{{6.5, 0, 1}, {1.5, 0, 1}, {0, 0, 1e-9}};
    const CFeaturePointProjections p(line, points, weights, starts, ends);
    EXPECT_EQ(p.GetPointsCount(0, 0), 4); // 3, 4, 5, 6
    EXPECT_EQ(p.GetPointsWeight(0, 0), 18);
    EXPECT_EQ(p.GetPointsCount(1, 0), 0); // end before start
    EXPECT_EQ(p.GetPointsWeight(1, 0), 0);
    EXPECT_EQ(p.GetPointsCount(2, 0), 7); // from the start of the line
    EXPECT_EQ(p.GetPointsCount(2, 1), 2);
    EXPECT_EQ(p.GetPointsCount(2, 2), 0); // an end at infinity sorts before every point
    EXPECT_EQ(p.GetTotalWeight(), 45);

    const CFeaturePointProjections notReady;
    EXPECT_FALSE(notReady.IsReady());
    EXPECT_TRUE(RaisesInternalError([&] { notReady.GetPointsCount(0, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { notReady.GetTotalWeight(); }));
    EXPECT_TRUE(RaisesInternalError([&] { p.GetPointsCount(3, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { p.GetPointsWeight(0, -1); }));
    EXPECT_TRUE(RaisesInternalError([&] { CFeaturePointProjections(line, points, {1.0}, starts, ends); }));
}

// A curve of `count` points along y = `y` from x = `x0` one pixel apart, every weight `weight`
// but those from x = `tailFrom` on, which weigh 50.
CPtr<Image::IImageCurve> WeightsTestCurve(int32_t x0, int32_t y, int32_t count, uint8_t weight,
                                          int32_t tailFrom = std::numeric_limits<int32_t>::max())
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i < count; ++i) {
        points.Add(Image::CImageCurvePoint{x0 + i, y, x0 + i >= tailFrom ? uint8_t{50} : weight, 0, 0});
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add(Vtrl::CPoint(x0, y));
    vertices.Add(Vtrl::CPoint(x0 + count - 1, y));
    const CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, count - 1);
    return curve;
}

// Vertical curves at x = `x` from y = 0 to 400, weight 100.
CPtr<Image::IImageCurve> WeightsTestVertical(int32_t x)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t y = 0; y <= 400; y += 4) {
        points.Add(Image::CImageCurvePoint{x, y, 100, 0, 0});
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add(Vtrl::CPoint(x, 0));
    vertices.Add(Vtrl::CPoint(x, 400));
    const CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, 400);
    return curve;
}

struct CWeightsTestSet {
    CPtr<Image::CSidesHypotheses> sides{new Image::CSidesHypotheses()};
    CPtr<Image::CCropEstimatorWeightsHelper> weights;
    CPtr<Image::CCropEstimatorDefaultSidesHelper> defaults;

    void Build()
    {
        const CPtr<Image::CCropEstimatorGeometryHelper> geometry(
            new Image::CCropEstimatorGeometryHelper(Image::CollectCropSideSegments(*sides)));
        weights = new Image::CCropEstimatorWeightsHelper(geometry, sides);
        defaults = new Image::CCropEstimatorDefaultSidesHelper(*sides);
    }
    double Average(const CSideIndexes& h, int32_t side) const
    {
        return Image::CInsidePointsAverageWeightFeature(weights, defaults, side).Calculate(h);
    }
    double OutToIn(const CSideIndexes& h, int32_t side) const
    {
        return Image::COutToInPointWeightFeature(weights, defaults, side).Calculate(h);
    }
};

TEST(CropWeightFeatures, StatedCases)
{
    CWeightsTestSet set;
    auto& s = set.sides->Sides;
    // Left candidates: x = 100 and x = 250; right: x = 400 and the border x = 500.
    s[0].Add(WeightsTestVertical(100));
    s[0].Add(WeightsTestVertical(250));
    s[2].Add(WeightsTestVertical(400));
    s[2].Add(Image::CreateTwoPointImageCurve({500, 0}, {500, 400}));
    // Top candidates: x 150 .. 349 (weight 60); 300 .. 459 (weight 0 up to 400, where the right
    // corner is); 420 .. 479 (weight 90).
    s[1].Add(WeightsTestCurve(150, 50, 200, 60));
    s[1].Add(WeightsTestCurve(300, 50, 160, 0, 401));
    s[1].Add(WeightsTestCurve(420, 50, 60, 90));
    s[3].Add(WeightsTestCurve(100, 350, 300, 20));
    set.Build();

    // Top 0 between left 0 (x = 100) and right 0 (x = 400): every point inside.
    EXPECT_DOUBLE_EQ(set.Average({{0, 0, 0, 0}}, 1), 60.0 / 127);
    EXPECT_EQ(set.OutToIn({{0, 0, 0, 0}}, 1), 0);
    // Between x = 250 and 400: 100 of its 200 points, the other 100 outside.
    EXPECT_DOUBLE_EQ(set.Average({{1, 0, 0, 0}}, 1), 60.0 / 127);
    EXPECT_DOUBLE_EQ(set.OutToIn({{1, 0, 0, 0}}, 1), 1);
    // All weights between the corners 0: Out To In is exactly 10 though points lie there.
    EXPECT_EQ(set.Average({{0, 1, 0, 0}}, 1), 0);
    EXPECT_EQ(set.OutToIn({{0, 1, 0, 0}}, 1), 10);
    // No point between the corners (the candidate lies right of x = 400).
    EXPECT_EQ(set.Average({{0, 2, 0, 0}}, 1), 0);
    EXPECT_EQ(set.OutToIn({{0, 2, 0, 0}}, 1), 10);
    // The border candidate of the right side gives -1 for both of its features.
    EXPECT_EQ(set.Average({{0, 0, 1, 0}}, 2), -1);
    EXPECT_EQ(set.OutToIn({{0, 0, 1, 0}}, 2), -1);
    EXPECT_FALSE(set.weights->GetProjections(2, 1)->IsReady());
    // The left candidate: points from y = 50 to 350 inside, weight 100 each; the rest outside.
    EXPECT_DOUBLE_EQ(set.Average({{0, 0, 0, 0}}, 0), 100.0 / 127);
    EXPECT_DOUBLE_EQ(set.OutToIn({{0, 0, 0, 0}}, 0), 26.0 / 75);
    EXPECT_TRUE(RaisesInternalError([&] { set.weights->GetProjections(1, 3); }));
    EXPECT_TRUE(RaisesInternalError([&] { set.Average({{0, 3, 0, 0}}, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CCropEstimatorWeightsHelper(nullptr, set.sides); }));
}

TEST(CropWeightFeatures, OutToInIsCapped)
{
    CWeightsTestSet set;
    auto& s = set.sides->Sides;
    s[0].Add(WeightsTestVertical(100));
    s[2].Add(WeightsTestVertical(102));
    // 3 points inside (x 100 .. 102), 297 outside.
    s[1].Add(WeightsTestCurve(0, 50, 300, 50));
    s[3].Add(WeightsTestCurve(0, 350, 300, 20));
    set.Build();
    EXPECT_EQ(set.OutToIn({{0, 0, 0, 0}}, 1), 10);
    EXPECT_DOUBLE_EQ(set.Average({{0, 0, 0, 0}}, 1), 50.0 / 127);
}

} // namespace
