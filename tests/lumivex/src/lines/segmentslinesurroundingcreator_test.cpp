// The surroundings of segments and lines and the band beside a curve, against dense unions.
#include "lines/segmentslinesurroundingcreator.h"

#include <gtest/gtest.h>

#include "edges/imagecurve.h"
#include "internalerror.h"

namespace {

using Image::CImageCurvePoint;
using Image::CImageSegment;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CRect;

TEST(SegmentSurroundings, StraightSegmentsCoverTheirInflatedRectangle)
{
    // The right and bottom of a rectangle are exclusive: x = 5 widened by 1 covers 4 .. 6, giving
    // 4 and 7, and rows 2 .. 10 give 1 and 12. The end points come in descending order here and in
    // the flat case, so their order must not matter.
    EXPECT_EQ(Image::CreateSegmentSurrounding(CPoint(5, 10), CPoint(5, 2), 1)->GetBoundingRect(), CRect(4, 1, 7, 12));
    EXPECT_TRUE(Image::CreateSegmentSurrounding(CPoint(5, 10), CPoint(5, 2), 1)->IsRectangle());
    const Vtrl::CPtr<Image::IRegion> flat = Image::CreateSegmentSurrounding(CPoint(9, 3), CPoint(2, 3), 2);
    EXPECT_EQ(flat->GetBoundingRect(), CRect(0, 1, 12, 6));
    // An area equal to the whole bounding rectangle shows that the region has no holes or cut
    // corners.
    EXPECT_EQ(flat->GetArea(), 12 * 5);
    for (const int32_t width : {0, -1}) {
        EXPECT_TRUE(RaisesInternalError([&] { Image::CreateSegmentSurrounding(CPoint(0, 0), CPoint(3, 4), width); }));
        EXPECT_TRUE(RaisesInternalError([&] { Image::CreateVerticalSegmentSurrounding(0, 0, 3, width); }));
        EXPECT_TRUE(RaisesInternalError([&] { Image::CreateHorizontalSegmentSurrounding(0, 3, 0, width); }));
    }
}

TEST(SegmentSurroundings, ASlantedSegmentIsItsDigitalLineInflated)
{
    const Vtrl::CPtr<Image::IRegion> band = Image::CreateSlantedSegmentSurrounding(CPoint(0, 0), CPoint(10, 5), 1);
    EXPECT_TRUE(band->PtInRegion(CPoint(0, 0)));
    EXPECT_TRUE(band->PtInRegion(CPoint(10, 5)));
    EXPECT_TRUE(band->PtInRegion(CPoint(-1, -1)));
    EXPECT_TRUE(band->PtInRegion(CPoint(11, 6)));
    // This point and the next lie inside the band's bounding rectangle but away from the line, so
    // a region that merely filled the rectangle would fail here.
    EXPECT_FALSE(band->PtInRegion(CPoint(0, 4)));
    EXPECT_FALSE(band->PtInRegion(CPoint(10, 0)));
}

TEST(SegmentSurroundings, ALineCoverIsTheUnionOfItsSegmentsSurroundings)
{
    Image::CSegmentsLine line;
    // One vertical, one slanted and one horizontal segment, each starting one pixel after the end
    // of the one before, so the cover has to handle all three shapes.
    const std::vector<std::pair<CPoint, CPoint>> ends = {
        {CPoint(2, 2), CPoint(2, 20)}, {CPoint(2, 21), CPoint(12, 30)}, {CPoint(13, 30), CPoint(30, 30)}};
    for (const auto& [a, b] : ends) {
        auto segment = std::make_unique<CImageSegment>();
        Vtrl::CArray<CImageCurvePoint> points;
        // Only the two end points are stored, so the cover has to span the pixels between them by
        // itself.
        points.Add(CImageCurvePoint{a.x, a.y, 9, 0, 0});
        points.Add(CImageCurvePoint{b.x, b.y, 9, 0, 0});
        segment->SetPoints(std::move(points));
        line.AddLast(std::move(segment));
    }
    const Vtrl::CPtr<Image::IRegion> cover = Image::CreateSegmentsLineCover(line, 2);
    // The cover reaches from 0 to 32 in both directions, so this window also tests pixels outside
    // it on every side.
    for (int32_t y = -5; y < 40; ++y) {
        for (int32_t x = -5; x < 40; ++x) {
            bool expected = false;
            for (const auto& [a, b] : ends) {
                expected = expected || Image::CreateSegmentSurrounding(a, b, 2)->PtInRegion(CPoint(x, y));
            }
            EXPECT_EQ(cover->PtInRegion(CPoint(x, y)), expected) << x << ", " << y;
        }
    }
    EXPECT_TRUE(RaisesInternalError([&] { Image::CreateSegmentsLineCover(line, 0); }));
}

TEST(SegmentSurroundings, TheBandBesideACurveLeavesTheCurveOut)
{
    Vtrl::CArray<CImageCurvePoint> points;
    Vtrl::CArray<CPoint> vertices;
    for (int32_t x = 0; x <= 40; ++x) {
        // The integer division makes a staircase, one row down every 8 columns: y is 10 at x = 0,
        // 12 at x = 20 and 15 at x = 40. The vertices below are exactly these points.
        points.Add(CImageCurvePoint{x, 10 + x / 8, 50, 0, 0});
    }
    vertices.Add(CPoint(0, 10));
    vertices.Add(CPoint(20, 12));
    vertices.Add(CPoint(40, 15));
    const Vtrl::CPtr<Image::CImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, 40);
    // The offsets are signed and y grows downwards: 3 .. 6 lies below the curve and -6 .. -3 above
    // it.
    const Vtrl::CPtr<Image::IRegion> below = Image::CreateSegmentsLineSurrounding(curve, 3, 6);
    const Vtrl::CPtr<Image::IRegion> above = Image::CreateSegmentsLineSurrounding(curve, -6, -3);
    EXPECT_FALSE(below->IsEmpty());
    EXPECT_FALSE(below->IntersectsRegion(*above));
    for (const CImageCurvePoint& p : points) {
        EXPECT_FALSE(below->PtInRegion(CPoint(p.X, p.Y)));
        EXPECT_FALSE(above->PtInRegion(CPoint(p.X, p.Y)));
    }
    // The curve starts at (0, 10), so this point is 4 rows below it and the next one 4 rows above,
    // both well within the 3 .. 6 range.
    EXPECT_TRUE(below->PtInRegion(CPoint(0, 14)));
    EXPECT_TRUE(above->PtInRegion(CPoint(0, 6)));
    // Equal offsets leave a band without thickness, which is refused instead of giving an empty
    // region.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CreateSegmentsLineSurrounding(curve, 3, 3); }));
}

} // namespace
