// The edge weights of a side: the three-point curve's scores, the border value, clamping, the blend,
// sides that run backwards, the first failing side, and random curves against direct counts.
#include "edges/sheetcropweights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "edges/imagecurve.h"
#include "internalerror.h"

namespace {

using Image::CCurveCumulativeWeights;
using Image::CImageCurve;
using Image::CImageCurvePoint;
using Image::CSheetCropWeightsEstimator;
using Image::IImageCurve;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

// The list must not be empty, because its first and last points become the two vertices of the
// curve. Points in between may stray from the line joining them or even run backwards.
CPtr<IImageCurve> WeightsCurve(const std::vector<CImageCurvePoint>& points)
{
    Vtrl::CArray<CImageCurvePoint> p;
    Vtrl::CArray<CPoint> v;
    for (const CImageCurvePoint& q : points) {
        p.Add(q);
    }
    v.Add(CPoint(points.front().X, points.front().Y));
    v.Add(CPoint(points.back().X, points.back().Y));
    const CPtr<CImageCurve> curve(new CImageCurve());
    curve->Initialize(p, v, 1.0);
    return curve;
}

// The blend mixes every weight with 255. For weight 100 and ratio 0.56 that is 0.44 * 100 + 0.56 *
// 255 = 186.8, the unit of the expected values in these tests.
CPtr<CCurveCumulativeWeights> WeightsOf(const CPtr<IImageCurve>& curve, Vtrl::CSize size, double blend)
{
    const CPtr<CCurveCumulativeWeights> w(new CCurveCumulativeWeights());
    w->SetBlendRatio(blend);
    w->Initialize(curve, size);
    return w;
}

CPtr<IImageCurve> ThreePointCurve()
{
    return WeightsCurve({{5, 10, 100, 0, 0}, {5, 20, 100, 0, 0}, {5, 30, 100, 0, 0}});
}

// Each unit of weight outside the side costs 1.5 units by default. The default border value is
// 0.644 * 0.56 * 255 = 91.9632.
CSheetCropWeightsEstimator WeightsEstimator(double outside = 1.5, double border = 0.644 * 0.56 * 255)
{
    CSheetCropWeightsEstimator e;
    e.Configure(outside, border);
    return e;
}

TEST(SheetCropWeights, TheVerticalThreePointCurve)
{
    const CPtr<CCurveCumulativeWeights> w = WeightsOf(ThreePointCurve(), {20, 50}, 0.56);
    ASSERT_FALSE(w->IsHorizontal());
    const CSheetCropWeightsEstimator e = WeightsEstimator();
    // The score is (inside - 1.5 * outside) * coverage / count. From 15 to 30 it is (373.6 -
    // 280.2) / 2 = 46.7. From 0 to 40 the curve spans only 20 of 40 pixels, so 560.4 * 0.5 / 3 =
    // 93.4.
    struct {
        int32_t a, b, count;
        double inside, outside, coverage, score;
    } const cases[] = {
        {10, 30, 3, 560.4, 0, 1, 186.8},
        {15, 30, 2, 373.6, 186.8, 1, 46.7},
        {0, 40, 3, 560.4, 0, 0.5, 93.4},
        {20, 20 + 1, 1, 186.8, 373.6, 0.1 / 0.1, 186.8 - 1.5 * 373.6},
    };
    for (const auto& c : cases) {
        // The x values differ on purpose: on a vertical curve only y selects the points.
        const CPoint a(5, c.a);
        const CPoint b(7, c.b);
        EXPECT_EQ(w->CountPoints(a, b), c.count);
        EXPECT_NEAR(w->GetBlendedWeightInside(a, b), c.inside, 1e-9);
        EXPECT_NEAR(w->GetBlendedWeightOutside(a, b), c.outside, 1e-9);
        EXPECT_NEAR(w->GetCoverage(a, b), c.coverage, 1e-12);
        EXPECT_NEAR(e.GetSideScore(*w, a, b), c.score, 1e-9) << c.a << ".." << c.b;
    }
}

TEST(SheetCropWeights, BorderSidesScoreTheBorderValue)
{
    // A two-point curve along the image border has no weights of its own, so it is marked as
    // default and scores a fixed value.
    const CPtr<CCurveCumulativeWeights> border =
        WeightsOf(Image::CreateTwoPointImageCurve({0, 0}, {0, 49}), {20, 50}, 0.56);
    EXPECT_TRUE(border->IsDefault());
    EXPECT_NEAR(WeightsEstimator().GetSideScore(*border, {0, 0}, {0, 49}), 91.9632, 1e-9);
    // The fixed value ignores the corners: even a side running from 40 back to 10 scores 0.5 * 0.3
    // * 255 = 38.25 and not 0.
    EXPECT_NEAR(WeightsEstimator(3, 0.5 * 0.3 * 255).GetSideScore(*border, {0, 40}, {0, 10}), 38.25, 1e-12);
    // A default curve holds no points to count, so range queries on it are errors. Callers have to
    // check IsDefault first.
    EXPECT_TRUE(RaisesInternalError([&] { border->CountPoints({0, 0}, {0, 9}); }));
    EXPECT_TRUE(RaisesInternalError([&] { border->GetCoverage({0, 0}, {0, 9}); }));
}

TEST(SheetCropWeights, PositionsClampToTheImageAndBlendZeroKeepsTheWeights)
{
    // On a 50-pixel axis the points at -5 and 60 move to positions 0 and 49, where the narrow
    // ranges below find them. Blend 0 leaves the weights at 10, 20 and 40.
    const CPtr<IImageCurve> curve = WeightsCurve({{-5, 4, 10, 0, 0}, {30, 5, 20, 0, 0}, {60, 6, 40, 0, 0}});
    const CPtr<CCurveCumulativeWeights> w = WeightsOf(curve, {50, 20}, 0);
    ASSERT_TRUE(w->IsHorizontal());
    EXPECT_EQ(w->CountPoints({0, 0}, {1, 0}), 1);
    EXPECT_EQ(w->GetBlendedWeightInside({0, 0}, {1, 0}), 10);
    EXPECT_EQ(w->CountPoints({48, 0}, {49, 0}), 1);
    EXPECT_EQ(w->GetBlendedWeightInside({48, 0}, {49, 0}), 40);
    // The query's ends are clamped like the points, so an oversized range becomes 0 to 49 and
    // holds all three: 10 + 20 + 40 = 70.
    EXPECT_EQ(w->CountPoints({-100, 0}, {100, 0}), 3);
    EXPECT_EQ(w->GetBlendedWeightInside({-100, 0}, {100, 0}), 70);
    int32_t from = 0;
    int32_t to = 0;
    w->GetAxisRange({-100, 0}, {100, 0}, from, to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 49);
}

TEST(SheetCropWeights, SidesAndCurvesRunningBackwardsScoreZero)
{
    const CSheetCropWeightsEstimator e = WeightsEstimator();
    const CPtr<CCurveCumulativeWeights> w = WeightsOf(ThreePointCurve(), {20, 50}, 0.56);
    // A side that runs backwards or has no length is a normal candidate and scores 0, not an
    // error.
    EXPECT_EQ(e.GetSideScore(*w, {5, 30}, {5, 10}), 0);
    EXPECT_EQ(e.GetSideScore(*w, {5, 20}, {5, 20}), 0);
    // The curve with its points in reverse covers nothing.
    const CPtr<CCurveCumulativeWeights> backwards =
        WeightsOf(WeightsCurve({{5, 30, 100, 0, 0}, {5, 20, 100, 0, 0}, {5, 10, 100, 0, 0}}), {20, 50}, 0.56);
    // Coverage runs from the curve's first point to its last. Here that is 30 to 10, which
    // overlaps nothing, although all three points lie within the side.
    EXPECT_EQ(e.GetSideScore(*backwards, {5, 10}, {5, 30}), 0);
    // Direct range queries keep their contract.
    EXPECT_TRUE(RaisesInternalError([&] { w->CountPoints({5, 30}, {5, 10}); }));
    // A range query needs its start strictly before its end; equal ends are refused too.
    EXPECT_TRUE(RaisesInternalError([&] { w->GetBlendedWeightInside({5, 20}, {5, 20}); }));
}

TEST(SheetCropWeights, TheSidesScoreStopsAtTheFirstSideThatIsNotPositive)
{
    const CSheetCropWeightsEstimator e = WeightsEstimator();
    // One border object can stand for several sides, because its score does not depend on the
    // corners.
    const CPtr<CCurveCumulativeWeights> border =
        WeightsOf(Image::CreateTwoPointImageCurve({0, 0}, {0, 49}), {20, 50}, 0.56);
    const CPtr<CCurveCumulativeWeights> curve = WeightsOf(ThreePointCurve(), {20, 50}, 0.56);
    // Left from (5, 15) to (5, 30): 46.7; the other three are border sides.
    EXPECT_NEAR(e.GetSidesScore(*curve, *border, *border, *border, {5, 15}, {9, 15}, {5, 30}, {9, 30}),
                46.7 + 3 * 91.9632, 1e-9);
    // The same curve as the right side, scored from 20: (186.8 + 186.8 - 1.5 x 186.8) / 2 < 0 ... returned.
    const double right = e.GetSideScore(*curve, {5, 21}, {5, 30});
    ASSERT_LT(right, 0);
    // The positive left side scored before it is dropped: the result is the failing side's own
    // score, not a partial sum.
    EXPECT_EQ(e.GetSidesScore(*border, *curve, *border, *border, {0, 21}, {5, 21}, {0, 30}, {5, 30}), right);
}

TEST(SheetCropWeights, MisuseIsTheInternalError)
{
    CCurveCumulativeWeights w;
    // The ratio must lie between 0 and 1.
    EXPECT_TRUE(RaisesInternalError([&] { w.SetBlendRatio(1.5); }));
    EXPECT_TRUE(RaisesInternalError([&] { w.SetBlendRatio(-0.1); }));
    EXPECT_TRUE(RaisesInternalError([&] { w.Initialize(nullptr, {10, 10}); }));
    EXPECT_TRUE(RaisesInternalError([&] { w.CountPoints({0, 0}, {0, 5}); }));
    CCurveCumulativeWeights flat;
    // The curve is vertical and the height is 0, so there is no position to clamp its points to.
    EXPECT_TRUE(RaisesInternalError([&] { flat.Initialize(ThreePointCurve(), {20, 0}); }));
    const CSheetCropWeightsEstimator unconfigured;
    const CPtr<CCurveCumulativeWeights> curve = WeightsOf(ThreePointCurve(), {20, 50}, 0.56);
    EXPECT_TRUE(RaisesInternalError([&] { unconfigured.GetSideScore(*curve, {5, 10}, {5, 30}); }));
}

TEST(SheetCropWeights, RandomCurvesAgreeWithDirectCounts)
{
    std::mt19937 random(12);
    // The factor 2.0 is repeated in the expected score below; the two must change together.
    const CSheetCropWeightsEstimator e = WeightsEstimator(2.0);
    for (int round = 0; round < 200; ++round) {
        const Vtrl::CSize size(120, 90);
        std::uniform_int_distribution<int32_t> x(-20, 140);
        std::uniform_int_distribution<int32_t> weight(0, 255);
        const int32_t n = 2 + round % 30;
        std::vector<CImageCurvePoint> points;
        for (int32_t i = 0; i < n; ++i) {
            points.push_back({x(random), 40 + i % 3, static_cast<uint8_t>(weight(random)), 0, 0});
        }
        // The ends are pinned to -10..9 and 100..129, so the curve always runs forwards and is
        // clearly horizontal, while the points between them stay in random order.
        points.front().X = -10 + round % 20;
        points.back().X = 100 + round % 30;
        // The ratio cycles through 0, 0.25, 0.5, 0.75 and 1, covering both extremes.
        const double blend = (round % 5) / 4.0;
        const CPtr<CCurveCumulativeWeights> w = WeightsOf(WeightsCurve(points), size, blend);
        ASSERT_TRUE(w->IsHorizontal());
        for (int q = 0; q < 20; ++q) {
            int32_t a = x(random);
            int32_t b = x(random);
            // Equal ends would raise the internal error in the range queries.
            if (a == b) {
                continue;
            }
            if (a > b) {
                std::swap(a, b);
            }
            // Different ends can clamp to one position: 125 and 135 both become 119, and every
            // point at or beyond 119 then counts as inside.
            const int32_t from = std::clamp(a, 0, 119);
            const int32_t to = std::clamp(b, 0, 119);
            int32_t count = 0;
            double inside = 0;
            double all = 0;
            for (const CImageCurvePoint& p : points) {
                const double blended = blend != 0 ? (1 - blend) * p.Weight + blend * 255 : p.Weight;
                all += blended;
                const int32_t position = std::clamp(p.X, 0, 119);
                if (position >= from && position <= to) {
                    ++count;
                    inside += blended;
                }
            }
            // Coverage uses the unclamped positions, unlike the count. For a side from -20 to 20
            // and a first point at -10 it is (20 + 10) / 40 = 0.75.
            const double low = std::max(a, points.front().X);
            const double high = std::min(b, points.back().X);
            const double coverage = low < high ? (high - low) / (b - a) : 0;
            // A side can be covered and still hold no point, so the count is checked before
            // dividing by it.
            const double expected = coverage > 0 && count > 0 ? (inside - 2.0 * (all - inside)) * coverage / count : 0;
            ASSERT_EQ(w->CountPoints({a, 0}, {b, 0}), count);
            ASSERT_NEAR(w->GetBlendedWeightInside({a, 0}, {b, 0}), inside, 1e-7);
            // The y values 5 and 7 lie far from the curve's 40 to 42, which shows that the
            // distance across the axis plays no part.
            ASSERT_NEAR(e.GetSideScore(*w, {a, 5}, {b, 7}), expected, 1e-7);
        }
    }
}

} // namespace
