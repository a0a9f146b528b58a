// The segments line builder on hand-made gradient planes: a straight edge, a flat area, a corner, a
// slow arc, and the pieces (weighted mean, filtering, the sort's order); the line finder parameters'
// defaults and slots.
#include "lines/segmentslinebuilder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "internalerror.h"
#include "linestesting.h"

namespace {

using Image::CImageCurvePoint;
using Image::CImageSegment;
using Image::CImageSegments;
using Image::CLineFinderNewValues;
using Image::CSegmentsLine;
using Image::CSegmentsLineBuilder;
using LinesTesting::CPlanes;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;

// The limits start inverted, so the first point replaces all four. For a line without segments
// they stay inverted and `segments` stays 0, so check that before reading the limits.
struct CExtent {
    int32_t minX = INT32_MAX;
    int32_t maxX = INT32_MIN;
    int32_t minY = INT32_MAX;
    int32_t maxY = INT32_MIN;
    int32_t segments = 0;
};

CExtent ExtentOf(const CSegmentsLine& line)
{
    CExtent e;
    for (const CImageSegment* s = line.GetFirst(); s != nullptr; s = s->GetNext()) {
        ++e.segments;
        for (const CImageCurvePoint& p : s->GetPoints()) {
            e.minX = std::min(e.minX, p.X);
            e.maxX = std::max(e.maxX, p.X);
            e.minY = std::min(e.minY, p.Y);
            e.maxY = std::max(e.maxY, p.Y);
        }
    }
    return e;
}

// SetParams comes before Setup because Setup is where the values are checked. The images read the
// pixel buffers inside `planes`, so the planes must outlive the returned builder; the tests
// declare them first for that reason.
CSegmentsLineBuilder Builder(const CPlanes& planes, int32_t direction = 2)
{
    CSegmentsLineBuilder builder;
    builder.SetParams(CLineFinderNewValues{});
    builder.Setup(planes.Horizontal, planes.Vertical, direction);
    return builder;
}

TEST(LineFinderNewParams, HoldsTheDefaultsAndStoresWhatItIsGiven)
{
    // The parameters object is created by its class name, so the modules have to be initialized
    // first.
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::ILineFinderNewParams> params =
        Vtrl::CreateObject<Image::ILineFinderNewParams>(Image::LineFinderNewParamsClassName);
    EXPECT_EQ(params->GetReservedValue(), 2);
    EXPECT_EQ(params->GetSegmentLength(), 22);
    EXPECT_EQ(params->GetNextSegmentAngle(), 15.0);
    EXPECT_EQ(params->GetSuppressionRadius(), 1);
    EXPECT_EQ(params->GetMinSeedStrength(), 2);
    // The doubles are compared exactly, which holds because they are stored and not computed.
    // Keeping 4.52 or 0.4 as a float would already break the equality.
    EXPECT_EQ(params->GetMinStartSegmentMean(), 4.52);
    EXPECT_EQ(params->GetNextSegmentMeanFactor(), 0.4);
    EXPECT_EQ(params->GetMinNextSegmentMean(), 2.0);
    EXPECT_EQ(params->GetSurroundingWidth(), 1);
    EXPECT_EQ(params->GetMinLinePointCount(), 20);
    EXPECT_EQ(params->GetMinLineMean(), 0.5);
    EXPECT_EQ(params->GetHistogramGradientThreshold(), 0);
    EXPECT_EQ(params->GetHistogramBinCount(), 54);
    EXPECT_EQ(params->GetHistogramPeakPercent(), 31);
    EXPECT_EQ(params->GetMaxLineTurnAngle(), 40.0);
    EXPECT_EQ(params->GetCandidateMeanWeight(), 1.0);
    EXPECT_EQ(params->GetMaxSlopeRatio(), 1.0);
    EXPECT_FALSE(params->GetConsumeLineGradient());
    // No checks: values the finder would refuse are kept until it uses them.
    params->SetSegmentLength(0);
    params->SetHistogramBinCount(53);
    params->SetMaxLineTurnAngle(12.5);
    params->SetCandidateMeanWeight(3.25);
    params->SetConsumeLineGradient(true);
    EXPECT_EQ(params->GetSegmentLength(), 0);
    EXPECT_EQ(params->GetHistogramBinCount(), 53);
    EXPECT_EQ(params->GetMaxLineTurnAngle(), 12.5);
    EXPECT_EQ(params->GetCandidateMeanWeight(), 3.25);
    EXPECT_TRUE(params->GetConsumeLineGradient());
    // Storing the parameters to an archive raises an internal error, so these values cannot be
    // saved through Serialize.
    EXPECT_TRUE(RaisesInternalError([&] {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        params->Serialize(archive);
    }));
}

TEST(SegmentsLineBuilder, AStraightEdgeGivesOneLineAlongAllOfIt)
{
    // The edge is one pixel wide: column 50 holds 100 + 127 = 227 in the horizontal plane, and
    // every other value is the neutral 127.
    const CPlanes planes(100, 100, [](int32_t x, int32_t) { return std::make_pair(x == 50 ? 100 : 0, 0); });
    CSegmentsLineBuilder builder = Builder(planes);
    CSegmentsLine line;
    builder.BuildLine(CPoint(50, 40), line);
    const CExtent e = ExtentOf(line);
    EXPECT_EQ(e.minX, 50);
    EXPECT_EQ(e.maxX, 50);
    // The seed is at row 40, so reaching rows 0 and 99 shows that the line grows both ways from
    // it.
    EXPECT_EQ(e.minY, 0);
    EXPECT_EQ(e.maxY, 99);
    // Segments follow each other without sharing a pixel.
    int32_t points = 0;
    for (const CImageSegment* s = line.GetFirst(); s != nullptr; s = s->GetNext()) {
        points += s->GetPointCount();
    }
    // The edge has one pixel in each of its 100 rows, so a pixel shared by two neighbouring
    // segments would push the sum above 100.
    EXPECT_EQ(points, 100);
}

TEST(SegmentsLineBuilder, AFlatAreaStartsNoLine)
{
    // The gradient is weak but not zero: the planes hold 128 and 126 instead of 127. It has to be
    // refused for its strength, not because there is nothing to read.
    const CPlanes planes(60, 60, [](int32_t, int32_t) { return std::make_pair(1, -1); });
    CSegmentsLineBuilder builder = Builder(planes);
    CSegmentsLine line;
    builder.BuildLine(CPoint(30, 30), line);
    EXPECT_TRUE(line.IsEmpty());
}

TEST(SegmentsLineBuilder, ARightAngleCornerEndsTheLine)
{
    // A vertical edge x = 50 for y >= 50 meeting a horizontal edge y = 50 for x >= 50.
    const CPlanes planes(120, 120, [](int32_t x, int32_t y) {
        // The corner pixel (50, 50) belongs to the vertical edge; the horizontal one starts at x =
        // 51, so no pixel has both components.
        if (x == 50 && y >= 50) {
            return std::make_pair(100, 0);
        }
        if (y == 50 && x > 50) {
            return std::make_pair(0, 100);
        }
        return std::make_pair(0, 0);
    });
    CSegmentsLineBuilder builder = Builder(planes);
    CSegmentsLine line;
    builder.BuildLine(CPoint(50, 90), line);
    const CExtent e = ExtentOf(line);
    ASSERT_GT(e.segments, 0);
    // It does not turn into the horizontal edge, and its last segment is the one that still holds
    // the corner.
    EXPECT_LE(e.maxX, 51);
    // The last segment may run past the corner by at most its own length, 22 by default, so the
    // line may reach up to row 28. The other end must still get to the bottom row, 119.
    EXPECT_GE(e.minY, 50 - 22);
    EXPECT_EQ(e.maxY, 119);
}

TEST(SegmentsLineBuilder, ASlowArcGrowsUntilItTurnsTooFar)
{
    // An edge on a circle of radius 300 round (0, 300): its normal points at the centre.
    const double cx = 0;
    // With the centre at (0, 320) on the left border, the arc runs from (0, 20) at the top to
    // (300, 320) at the right and a little further down, all inside the 320 x 340 planes.
    const double cy = 320;
    const double radius = 300;
    const CPlanes planes(320, 340, [&](int32_t x, int32_t y) {
        const double dx = x - cx;
        const double dy = y - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        // The band is 1.5 pixels thick, enough to leave no gaps along the arc for the line to stop
        // at.
        if (std::fabs(d - radius) > 0.75) {
            return std::make_pair(0, 0);
        }
        // The gradient points away from the centre with a length near 100: at 45 degrees it is
        // (71, -71). The casts are needed because lround returns long, and every return of the
        // lambda must have the same pair type.
        return std::make_pair(static_cast<int32_t>(std::lround(100 * dx / d)),
                              static_cast<int32_t>(std::lround(100 * dy / d)));
    });
    CSegmentsLineBuilder builder = Builder(planes);
    CSegmentsLine line;
    // The arc's point at 45 degrees.
    builder.BuildLine(CPoint(212, 108), line);
    ASSERT_FALSE(line.IsEmpty());
    EXPECT_GT(ExtentOf(line).segments, 3);
    // The seed has about 45 degrees of arc on either side, so a line of at most 40 degrees cannot
    // run out of edge even if it grows one way only. That is about 209 pixels of arc, room for
    // well over three segments.
    EXPECT_LE(line.GetTurnAngle(), 40.0);
    // The arc goes on far beyond: it was the turn that stopped the growth.
    EXPECT_FALSE(line.GetLast()->IsEndOpen());
    EXPECT_FALSE(line.GetFirst()->IsStartOpen());
}

TEST(SegmentsLineBuilder, WeightedMeanFilterAndSortOrder)
{
    // Makes a segment on row 0 whose point weights are given, so its mean is their average; the
    // gradients are zero and play no part.
    auto segment = [](std::vector<uint8_t> weights) {
        auto s = std::make_unique<CImageSegment>();
        Vtrl::CArray<CImageCurvePoint> points;
        for (size_t i = 0; i < weights.size(); ++i) {
            points.Add(CImageCurvePoint{static_cast<int32_t>(i), 0, weights[i], 0, 0});
        }
        s->SetPoints(std::move(points));
        return s;
    };
    CImageSegments one;
    one.push_back(segment({10, 10}));
    // A single candidate gives 0, not its own mean of 10.
    EXPECT_EQ(CSegmentsLineBuilder::GetWeightedMean(one, 1), 0.0);
    CImageSegments candidates;
    candidates.push_back(segment({4, 4}));
    candidates.push_back(segment({9}));
    candidates.push_back(segment({2, 4}));
    candidates.push_back(segment({8, 8}));
    // Each segment counts once whatever its number of points: the means are 4, 9, 3 and 8. Both
    // results fit weight x sum / (count + weight - 1): 24 / 4 = 6 for weight 1 and 72 / 6 = 12 for
    // weight 3.
    EXPECT_DOUBLE_EQ(CSegmentsLineBuilder::GetWeightedMean(candidates, 1), (4 + 9 + 3 + 8) / 4.0);
    EXPECT_DOUBLE_EQ(CSegmentsLineBuilder::GetWeightedMean(candidates, 3), 3 * 24.0 / 6);
    // The limit removes the mean of 3, and the one-point segment goes too despite its mean of 9.
    // The segments with means 4 and 8 stay in their old order until the sort puts the largest
    // first.
    Image::FilterSegmentsByMean(candidates, 3.5);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0]->GetMean(), 4.0);
    Image::SortSegmentsByMean(candidates);
    EXPECT_EQ(candidates[0]->GetMean(), 8.0);
}

TEST(SegmentsLineBuilder, RefusesUseBeforeSetUpAndHostValuesItCannotTake)
{
    const CPlanes planes(40, 40, [](int32_t, int32_t) { return std::make_pair(0, 0); });
    CSegmentsLineBuilder builder;
    CSegmentsLine line;
    EXPECT_TRUE(RaisesInternalError([&] { builder.BuildLine(CPoint(3, 3), line); }));
    struct CBad {
        int32_t segmentLength;
        int32_t bins;
        double ratio;
    };
    // Each case spoils one value and keeps the others at 22, 54 and 1, so a refusal can be traced
    // to that value.
    for (const CBad bad :
         {CBad{0, 54, 1}, CBad{1000000, 54, 1}, CBad{22, 0, 1}, CBad{22, -2, 1}, CBad{22, 53, 1}, CBad{22, 54, 0}}) {
        CLineFinderNewValues values;
        values.SegmentLength = bad.segmentLength;
        values.HistogramBinCount = bad.bins;
        values.MaxSlopeRatio = bad.ratio;
        // SetParams stands outside the check since it takes bad values without complaint; the
        // error must come from Setup. The same builder serves all cases, so a refused Setup must
        // not block the next one.
        builder.SetParams(values);
        EXPECT_TRUE(RaisesInternalError([&] { builder.Setup(planes.Horizontal, planes.Vertical, 2); }))
            << bad.segmentLength << " " << bad.bins << " " << bad.ratio;
    }
}

} // namespace
