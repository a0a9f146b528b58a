// The image level: the ring against brute force, the rays, the strength of traced pixels, tracing
// at the border, excluding and limiting, and the turn angle of a segments line.
#include "lines/imagelevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "linestesting.h"

namespace {

using Image::CImageCurvePoint;
using Image::CImageLevel;
using Image::CImageSegment;
using Image::CImageSegments;
using LinesTesting::CPlanes;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;

// Returns a zero gradient for each pixel, for the tests below that look only at geometry and error
// handling, where the strength of a pixel plays no part.
std::pair<int32_t, int32_t> Flat(int32_t, int32_t)
{
    return {0, 0};
}

TEST(ImageLevel, RingOfRadiusOneIsTheEightNeighboursInOrder)
{
    std::vector<CPoint> ring;
    Image::GetRingOffsets(1, ring);
    const std::vector<CPoint> expected = {CPoint(1, 0), CPoint(-1, 0), CPoint(0, 1),  CPoint(0, -1),
                                          CPoint(1, 1), CPoint(-1, 1), CPoint(1, -1), CPoint(-1, -1)};
    // Compares the order as well as the content: the four axis neighbours come first, then the
    // four diagonals. For radius 1 the band of squared distances runs from 0.25 to 2.25, so both 1
    // (axis) and 2 (diagonal) fall inside.
    EXPECT_EQ(ring, expected);
    // The vector still holds the eight offsets of the first call, and a vector that is not empty
    // is refused rather than cleared or appended to.
    EXPECT_TRUE(RaisesInternalError([&] { Image::GetRingOffsets(1, ring); }));
    std::vector<CPoint> empty;
    // A fresh vector is used here, so the radius 0 is the only thing left to refuse.
    EXPECT_TRUE(RaisesInternalError([&] { Image::GetRingOffsets(0, empty); }));
}

TEST(ImageLevel, RingHoldsExactlyThePointsWithinHalfAPixelOfTheRadius)
{
    for (int32_t r = 1; r <= 40; ++r) {
        SCOPED_TRACE(r);
        std::vector<CPoint> ring;
        Image::GetRingOffsets(r, ring);
        std::set<std::pair<int32_t, int32_t>> got;
        for (const CPoint p : ring) {
            // The insert reports false for an offset already seen. The set comparison at the end
            // of the loop could not notice such a duplicate by itself.
            EXPECT_TRUE(got.insert({p.x, p.y}).second) << "twice: " << p.x << ", " << p.y;
        }
        std::set<std::pair<int32_t, int32_t>> expected;
        // One pixel of margin around the radius is enough, as a coordinate of r + 2 is already
        // farther away than r + 0.5.
        for (int32_t y = -r - 1; y <= r + 1; ++y) {
            for (int32_t x = -r - 1; x <= r + 1; ++x) {
                const double d2 = double(x) * x + double(y) * y;
                // The limits are r * r - r + 0.25 and r * r + r + 0.25, which are never whole
                // numbers, while d2 always is. No offset can therefore lie exactly on a limit, and
                // the choice of >= or > makes no difference.
                if (d2 >= (r - 0.5) * (r - 0.5) && d2 <= (r + 0.5) * (r + 0.5)) {
                    expected.insert({x, y});
                }
            }
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(ImageLevel, RaysFollowTheDirectionAndRatioAdmissions)
{
    const CPlanes planes(50, 50, Flat);
    struct CCase {
        int32_t direction;
        double ratio;
    };
    for (const CCase c : {CCase{0, 1.0}, CCase{1, 1.0}, CCase{2, 1.0}, CCase{2, 0.5}, CCase{0, 0.2}}) {
        // Radius 24 has the 45-degree offsets (17, 17); 22 has none.
        CImageLevel level;
        level.Configure(24, c.ratio);
        level.Build(planes.Horizontal, planes.Vertical, c.direction);
        bool diagonal = false;
        for (int32_t r = 0; r < level.GetRayCount(); ++r) {
            int32_t count = 0;
            const CPoint* points = level.GetRayPoints(r, count);
            const CPoint end = level.GetRayEnd(r);
            const int32_t ax = std::abs(end.x);
            const int32_t ay = std::abs(end.y);
            // Direction 0 admits steep rays only, and strictly so: a ray with equal extents is
            // refused here and also under direction 1.
            if (c.direction == 0) {
                EXPECT_LT(ax, ay);
            }
            if (c.direction == 1) {
                EXPECT_LT(ay, ax);
            }
            diagonal = diagonal || ax == ay;
            if (c.ratio < 1) {
                // The shorter extent may be at most ratio times the longer one. With radius 24 and
                // ratio 0.2 the offset (4, 24) passes, as 24 * 0.2 = 4.8, while (5, 23) does not,
                // as 23 * 0.2 = 4.6.
                EXPECT_GE(std::max(ax, ay) * c.ratio, std::min(ax, ay));
            }
            // A ray has one point for each step along its longer extent plus the origin, so the
            // end (17, 17) gives 18 points. This is an ASSERT because the count is used as an
            // index just below.
            ASSERT_EQ(count, std::max(ax, ay) + 1);
            EXPECT_EQ(points[0], CPoint(0, 0));
            EXPECT_EQ(points[count - 1], end);
            for (int32_t k = 1; k < count; ++k) {
                // Neighbouring points differ by at most one pixel in each coordinate, so a ray has
                // no gaps that tracing could jump over.
                EXPECT_LE(std::abs(points[k].x - points[k - 1].x), 1);
                EXPECT_LE(std::abs(points[k].y - points[k - 1].y), 1);
            }
        }
        // The 45-degree offsets are steep and flat for no direction but "any".
        EXPECT_EQ(diagonal, c.direction == 2 && c.ratio == 1.0) << c.direction << " " << c.ratio;
    }
}

TEST(ImageLevel, RefusesBadSetUp)
{
    const CPlanes planes(10, 10, Flat);
    const CPlanes other(10, 11, Flat);
    CImageLevel level;
    EXPECT_TRUE(RaisesInternalError([&] { level.Configure(0, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { level.Configure(Image::MaxImageLevelRadius + 1, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { level.Configure(5, 0); }));
    // A valid set-up comes first, so the failures that follow stem from the arguments of Build and
    // not from a level that was never configured.
    level.Configure(5, 1);
    // The two component planes must agree in size; here one is 10 rows high and the other 11.
    EXPECT_TRUE(RaisesInternalError([&] { level.Build(planes.Horizontal, other.Vertical, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { level.Build(planes.Horizontal, planes.Vertical, 3); }));
    const Vtrl::CPtr<Image::IRegion> region(new Image::CRegionImpl());
    // Neither Build call succeeded, so the level is configured but has no planes yet when the
    // region arrives.
    EXPECT_TRUE(RaisesInternalError([&] { level.ExcludeRegion(region); }));
}

TEST(ImageLevel, StrengthIsTheGradientAcrossTheRay)
{
    // A strong horizontal component everywhere; 255 stored values clamp to 127.
    const CPlanes planes(60, 60, [](int32_t x, int32_t) { return std::make_pair(x == 3 ? 128 : 127, 0); });
    CImageLevel level;
    level.Configure(22, 1);
    level.Build(planes.Horizontal, planes.Vertical, 0);
    // Column 3 was given 128, one more than the others, and still reads as 127.
    EXPECT_EQ(level.GetHorizontalComponent(3, 0), 127);
    for (int32_t r = 0; r < level.GetRayCount(); ++r) {
        // The vertical ray is looked up by its end, so the test does not depend on the order in
        // which the rays are stored.
        if (level.GetRayEnd(r) == CPoint(0, 22)) {
            // With true as the last argument the origin belongs to the segment: rows 10 to 32 make
            // 23 points, all inside the 60 rows.
            const std::unique_ptr<CImageSegment> segment = level.TraceSegment(CPoint(20, 10), r, true);
            ASSERT_EQ(segment->GetPointCount(), 23);
            // m = 127 x 22 = 2794, min(255, 2794 div 22) = 127.
            EXPECT_EQ(segment->GetPoints()[0].Weight, 127);
            EXPECT_EQ(segment->GetStrengthSum(), 23 * 127);
            EXPECT_TRUE(segment->IsStartOpen());
            EXPECT_TRUE(segment->IsEndOpen());
            // Near the bottom border: stopped, not end-open.
            const std::unique_ptr<CImageSegment> cut = level.TraceSegment(CPoint(20, 50), r, false);
            // With false the origin is left out, so the segment starts at row 51 and the border
            // ends it at row 59, which gives 9 points instead of the full 22.
            EXPECT_EQ(cut->GetPointCount(), 9);
            EXPECT_EQ(cut->GetFirstPoint().Y, 51);
            EXPECT_FALSE(cut->IsEndOpen());
            return;
        }
    }
    // Reached only when no ray ends at (0, 22); without it the test would pass having checked
    // nothing.
    FAIL() << "no vertical ray";
}

TEST(ImageLevel, ConesAndAllSegmentsLeaveEmptySegmentsOut)
{
    const CPlanes planes(30, 30, Flat);
    CImageLevel level;
    level.Configure(5, 1);
    level.Build(planes.Horizontal, planes.Vertical, 2);
    CImageSegments all;
    // The origin is the corner pixel, so rays that lead left or upwards leave the image at their
    // first step.
    level.GetAllSegments(CPoint(0, 0), all);
    // Every ray keeps at least the origin.
    EXPECT_EQ(static_cast<int32_t>(all.size()), level.GetRayCount());
    CImageSegments cone;
    level.GetSegmentsInCone(CPoint(0, 0), CPoint(1, 0), 3.14159265358979 / 8, cone);
    // An empty cone would let the loop below pass without a single check.
    ASSERT_FALSE(cone.empty());
    for (const auto& segment : cone) {
        const CImageCurvePoint& last = segment->GetLastPoint();
        EXPECT_GT(last.X, 0);
        // The limit is about 0.393 + 0.2 = 0.593 radians, or 34 degrees. The slack is for ends
        // that lie on whole pixels and for rays cut short by the border.
        EXPECT_LT(std::atan2(std::abs(last.Y), last.X), 3.14159265358979 / 8 + 0.2);
    }
    // Pointing away from the image: only the rays leaving the origin backwards, all outside.
    CImageSegments outside;
    level.GetSegmentsInCone(CPoint(0, 0), CPoint(-1, -1), 0.3, outside);
    EXPECT_TRUE(outside.empty());
}

TEST(ImageLevel, ExcludedAndLimitedAreasTraceAsZero)
{
    const CPlanes planes(40, 40, [](int32_t, int32_t) { return std::make_pair(90, -40); });
    for (const bool exclude : {true, false}) {
        CImageLevel level;
        level.Configure(4, 1);
        level.Build(planes.Horizontal, planes.Vertical, 2);
        const Vtrl::CPtr<Image::IRegion> region(new Image::CRegionImpl());
        // The two rectangles are disjoint, and the second reaches past the left, right and bottom
        // borders of the 40 x 40 image, so the region has to be clipped to the planes.
        region->SetRect(Vtrl::CRect(10, 10, 20, 25));
        region->AddRect(Vtrl::CRect(-5, 35, 50, 60));
        exclude ? level.ExcludeRegion(region) : level.LimitToRegion(region);
        for (int32_t y = 0; y < 40; ++y) {
            for (int32_t x = 0; x < 40; ++x) {
                const bool inside = region->PtInRegion(CPoint(x, y));
                // Excluding clears the pixels inside the region and limiting clears those outside.
                // Pixel (15, 15) is inside, so it reads 0 after excluding and keeps 90 and -40
                // after limiting.
                const bool zero = inside == exclude;
                EXPECT_EQ(level.GetHorizontalComponent(x, y), zero ? 0 : 90);
                EXPECT_EQ(level.GetVerticalComponent(x, y), zero ? 0 : -40);
            }
        }
    }
}

TEST(ImageLevel, TurnAngleOfOppositeEndSegmentsIs180)
{
    auto segment = [](std::vector<CImageCurvePoint> points) {
        auto s = std::make_unique<CImageSegment>();
        Vtrl::CArray<CImageCurvePoint> array;
        for (const CImageCurvePoint& p : points) {
            array.Add(p);
        }
        s->SetPoints(std::move(array));
        return s;
    };
    Image::CSegmentsLine line;
    // A line without segments has no end segments to compare, which is an error and not an angle
    // of 0.
    EXPECT_TRUE(RaisesInternalError([&] { line.GetTurnAngle(); }));
    line.AddLast(segment({{0, 0, 4, 0, 0}, {5, 0, 6, 0, 0}}));
    // The only segment is both the first and the last, so it is compared with itself.
    EXPECT_EQ(line.GetTurnAngle(), 0.0);
    line.AddLast(segment({{5, 1, 0, 0, 0}, {5, 6, 0, 0, 0}}));
    EXPECT_NEAR(line.GetTurnAngle(), 90.0, 1e-9);
    line.AddLast(segment({{5, 6, 0, 0, 0}, {0, 6, 0, 0, 0}}));
    // Only the first and the last segment count: the first runs to the right and the third to the
    // left, whatever the middle one does.
    EXPECT_EQ(line.GetTurnAngle(), 180.0);
    EXPECT_EQ(line.GetFirst()->GetMean(), 5.0);
    // A single point has no direction, and the angle is then 0. The segment without any points
    // added below is an error instead.
    line.AddLast(segment({{3, 3, 0, 0, 0}}));
    EXPECT_EQ(line.GetTurnAngle(), 0.0);
    line.AddLast(std::make_unique<CImageSegment>());
    EXPECT_TRUE(RaisesInternalError([&] { line.GetTurnAngle(); }));
}

} // namespace
