// The segment histogram checker: bins of angles and gradients against atan2, the normal bins, and
// the peak and direction tests.
#include "lines/segmenthistogramchecker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internalerror.h"

namespace {

using Image::CImageCurvePoint;
using Image::CImageSegment;
using Image::CSegmentHistogramChecker;
using TestSupport::RaisesInternalError;

// Setup must run before the checker is used. With the default 54 bins, one bin spans 360 / 54 = 6
// 2/3 degrees.
CSegmentHistogramChecker Checker(int32_t threshold = 0, int32_t bins = 54, int32_t percent = 31)
{
    CSegmentHistogramChecker checker;
    checker.Setup(threshold, bins, percent);
    return checker;
}

// A straight segment from (x0, y0) in steps (dx, dy), every point with the gradient (gx, gy).
CImageSegment Segment(int32_t x0, int32_t y0, int32_t dx, int32_t dy, int32_t count, int32_t gx, int32_t gy)
{
    Vtrl::CArray<CImageCurvePoint> points;
    for (int32_t i = 0; i < count; ++i) {
        // The third value stays 50 whatever the gradient is, so segments built here differ only in
        // place, direction and gradient.
        points.Add(CImageCurvePoint{x0 + i * dx, y0 + i * dy, 50, gx, gy});
    }
    CImageSegment segment;
    segment.SetPoints(std::move(points));
    return segment;
}

TEST(SegmentHistogramChecker, BinsOfAnglesAreExactFractions)
{
    const CSegmentHistogramChecker checker = Checker();
    // A bin is angle x 54 / 360 rounded down: 20.0 gives exactly 3, 19.9 gives 2.985 and so 2, and
    // 359.99 gives 53.9985 and so 53. A full turn wraps to bin 0 instead of giving a bin 54 past
    // the end.
    EXPECT_EQ(checker.BinOfAngle(20.0), 3);
    EXPECT_EQ(checker.BinOfAngle(19.9), 2);
    EXPECT_EQ(checker.BinOfAngle(359.99), 53);
    EXPECT_EQ(checker.BinOfAngle(360.0), 0);
}

TEST(SegmentHistogramChecker, GradientTableAgreesWithTheDirectionOfEveryGradient)
{
    for (const int32_t bins : {2, 10, 30, 54}) {
        const CSegmentHistogramChecker checker = Checker(0, bins);
        for (int32_t gx = -127; gx <= 127; ++gx) {
            for (int32_t gy = -127; gy <= 127; ++gy) {
                double degrees = gx == 0 && gy == 0 ? 0 : std::atan2(gy, gx) * 180 / M_PI;
                if (degrees < 0) {
                    degrees += 360;
                }
                // Exact whole degrees may land either side of the integer in the two formulas.
                if (std::fabs(degrees - std::round(degrees)) < 1e-9) {
                    // The axes, the diagonals and the zero gradient, whose angle is taken as 0,
                    // all fall under this skip.
                    continue;
                }
                // The angle is cut to whole degrees before it is scaled, and that matters near a
                // bin's edge. Gradient (100, 12) points at 6.84 degrees: 6 x 54 / 360 gives bin 0,
                // while the uncut angle would give 1.03 and so bin 1.
                const int32_t expected = static_cast<int32_t>(std::floor(degrees)) % 360 * bins / 360;
                ASSERT_EQ(checker.BinOfGradient(gx, gy), expected) << gx << ", " << gy << " of " << bins;
            }
        }
    }
}

TEST(SegmentHistogramChecker, NormalBinsOfAVerticalSegment)
{
    const CSegmentHistogramChecker checker = Checker();
    const std::array<int32_t, 4> bins =
        checker.GetNormalBins(CImageCurvePoint{10, 10, 0, 0, 0}, CImageCurvePoint{10, 30, 0, 0, 0});
    // The normals of a vertical segment point at 0 and 180 degrees, both on an edge between two
    // bins, so the bins on either side are returned: 0 and 53, then 27 and 26.
    EXPECT_EQ(bins, (std::array<int32_t, 4>{0, 53, 27, 26}));
}

TEST(SegmentHistogramChecker, AnEdgePassesOnlyAlongItself)
{
    const CSegmentHistogramChecker checker = Checker();
    // A vertical edge: gradient across it, (100, 0).
    EXPECT_TRUE(checker.Check(Segment(10, 10, 0, 1, 22, 100, 0)));
    EXPECT_TRUE(checker.Check(Segment(10, 10, 0, 1, 22, -100, 0)));
    // The gradient here runs along the segment instead of across it. The sign of a gradient across
    // it does not matter, as the case before shows.
    EXPECT_FALSE(checker.Check(Segment(10, 10, 1, 0, 22, 100, 0)));
    EXPECT_TRUE(checker.Check(Segment(10, 10, 1, 0, 22, 0, 100)));
}

TEST(SegmentHistogramChecker, PeakShareCountsEveryPointAndTheThresholdOnlyTheHistogram)
{
    const CSegmentHistogramChecker checker = Checker(3, 54, 31);
    // 7 of 22 points on the edge's bin: 31 x 22 = 682 <= 700.
    for (const int32_t strong : {7, 6}) {
        // The weak gradient (3, -2) points at about 326 degrees, bin 48, away from the segment's
        // normal bins. With 6 strong points the share is 600 against 682 and fails, though those 6
        // would be the whole count if weak points were left out of the total.
        CImageSegment segment = Segment(10, 10, 0, 1, 22, 3, -2);
        Vtrl::CArray<CImageCurvePoint> points = segment.GetPoints();
        for (int32_t i = 0; i < strong; ++i) {
            points[i].GradientX = 100;
            points[i].GradientY = 0;
        }
        segment.SetPoints(std::move(points));
        EXPECT_EQ(checker.Check(segment), strong == 7) << strong;
    }
}

TEST(SegmentHistogramChecker, RefusesOddAndOutOfRangeBinCounts)
{
    CSegmentHistogramChecker checker;
    // With an odd count a half turn is no whole number of bins, 26.5 for 53, whereas 54 bins put
    // opposite directions exactly 27 apart.
    for (const int32_t bins : {0, -2, 53, Image::MaxSegmentHistogramBins + 2}) {
        EXPECT_TRUE(RaisesInternalError([&] { checker.Setup(0, bins, 31); })) << bins;
    }
    // A refused Setup must not leave the checker looking usable.
    EXPECT_FALSE(checker.IsReady());
}

} // namespace
