// The sheet-to-polygon converter: the border hypothesis, the emitted polygon's side points,
// corners from crossings, rays and the fallback, the clamp, and a photographed page whose sides
// found at half size come back on its edges.
#include "edges/sheettopolygonconverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "edges/imagecurve.h"
#include "edges/sheethypothesisnew.h"
#include "graytesting.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CSheetToPolygonConverter;
using Vtrl::CArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Feeds the converter four side curves and checks the polygon it appends, and also calls its two
// static steps alone: finding the corner where two sides meet, and emitting the side points
// between the corners. The helpers turn short point lists into arrays, curves and hypotheses.
// Sides are passed as left, top, right, bottom throughout, while the polygon starts at the
// top-left corner and runs clockwise. The last conversion uses curves in half-size coordinates,
// which the converter's scale brings back to the image.
CArray<CPoint> PolygonSide(std::initializer_list<CPoint> list)
{
    CArray<CPoint> points;
    for (const CPoint& p : list) {
        points.Add(p);
    }
    return points;
}

std::vector<CPoint> PolygonVector(const CArray<CPoint>& points)
{
    return std::vector<CPoint>(points.begin(), points.end());
}

// A found (not default) curve through the vertices.
CPtr<Image::IImageCurve> PolygonFoundCurve(std::initializer_list<CPoint> vertices)
{
    // The same vertices serve as curve points and as corners, so the curve bends exactly where the
    // test says.
    CArray<Image::CImageCurvePoint> points;
    CArray<CPoint> corners;
    for (const CPoint& v : vertices) {
        points.Add(Image::CImageCurvePoint{v.x, v.y, 100, 0, 0});
        corners.Add(v);
    }
    const CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, corners, 1.0);
    return curve;
}

CPtr<Image::ISheetHypothesisNew> PolygonHypothesis(const CPtr<Image::IImageCurve>& left,
                                                   const CPtr<Image::IImageCurve>& top,
                                                   const CPtr<Image::IImageCurve>& right,
                                                   const CPtr<Image::IImageCurve>& bottom)
{
    // Only the curves are set. The corners and the score keep the values of a new object.
    const CPtr<Image::ISheetHypothesisNew> h(new Image::CSheetHypotesisNew());
    h->SetLeftCurve(left);
    h->SetTopCurve(top);
    h->SetRightCurve(right);
    h->SetBottomCurve(bottom);
    return h;
}

class SheetToPolygonTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

TEST_F(SheetToPolygonTest, BorderCurvesGiveTheImageRectangle)
{
    // The expected far corner is (w, h), one past the last pixel, because the border lies on the
    // outer pixel edges. The 2 x 2 image gives (0, 0), (2, 0), (2, 2), (0, 2).
    for (const auto& [w, h] : {std::pair{200, 150}, std::pair{2, 2}, std::pair{640, 480}}) {
        const CPtr<Image::IImage> image = TestSupport::Services()->CreateBlankGrayImage(w, h, 300, 0);
        CSheetToPolygonConverter converter(image, 1.0);
        CArray<CPoint> polygon;
        converter.Convert(PolygonHypothesis(Image::CreateTwoPointImageCurve({0, 0}, {0, h}),
                                            Image::CreateTwoPointImageCurve({0, 0}, {w, 0}),
                                            Image::CreateTwoPointImageCurve({w, 0}, {w, h}),
                                            Image::CreateTwoPointImageCurve({0, h}, {w, h})),
                          polygon);
        EXPECT_EQ(PolygonVector(polygon), (std::vector<CPoint>{{0, 0}, {w, 0}, {w, h}, {0, h}}));
    }
}

TEST_F(SheetToPolygonTest, PolygonRunsClockwiseThroughTheSidePointsBetweenTheCorners)
{
    // The corners go in row by row: top-left, top-right, bottom-left, bottom-right. The polygon
    // goes round instead, so the last two trade places in the output.
    const CPoint corners[4] = {{0, 10}, {100, 10}, {0, 90}, {100, 90}};
    CArray<CPoint> polygon;
    // Points beyond the corners are dropped: (0, 100) and (0, 0) lie outside the left side's y
    // range of 10 to 90, and (-10, 90) lies left of x = 0. The bottom's (30, 95) and (70, 95) come
    // out in reverse.
    CSheetToPolygonConverter::EmitPolygon(
        PolygonSide({{0, 100}, {2, 50}, {0, 10}, {0, 0}}), PolygonSide({{0, 10}, {50, 5}, {100, 10}}),
        PolygonSide({{100, 10}, {100, 40}, {101, 60}, {100, 90}}),
        PolygonSide({{-10, 90}, {0, 90}, {30, 95}, {70, 95}, {100, 90}}), corners, polygon);
    // The side point at a corner's x (or y) is not repeated; bottom and left run backwards.
    EXPECT_EQ(PolygonVector(polygon),
              (std::vector<CPoint>{
                  {0, 10}, {50, 5}, {100, 10}, {100, 40}, {101, 60}, {100, 90}, {70, 95}, {30, 95}, {0, 90}, {2, 50}}));
}

TEST_F(SheetToPolygonTest, CornersComeFromCrossingsRaysOrTheFallback)
{
    // These are the 1000 x 800 image's bounds with a margin of a twentieth of each side, 50 and
    // 40. The end of the test checks that the converter computes the same rectangle.
    const Vtrl::CRect bounds(-50, -40, 1050, 840);
    struct CCase {
        const char* Name;
        CArray<CPoint> A;
        CArray<CPoint> B;
        CPoint Expected;
    };
    // In the first case the top's first segment reaches y = 10.8 at x = 20, which rounds to 11. In
    // the clamped case the sides cross at (-100, 900), which is pulled to (-50, 840).
    const CCase cases[] = {
        {"polylines cross", PolygonSide({{0, 10}, {50, 12}, {100, 10}}), PolygonSide({{20, 0}, {20, 100}}), {20, 11}},
        // A gap: the top side's start ray, continued to the left, crosses the left side.
        {"start ray of the top", PolygonSide({{10, 10}, {90, 10}}), PolygonSide({{5, 0}, {5, 90}}), {5, 10}},
        // Neither polyline reaches the other's line: two rays meet.
        {"two rays", PolygonSide({{10, 10}, {90, 10}}), PolygonSide({{5, 20}, {5, 90}}), {5, 10}},
        {"clamped", PolygonSide({{-200, 900}, {0, 900}}), PolygonSide({{-100, 800}, {-100, 1000}}), {-50, 840}},
        // Parallel sides never meet: the fallback, outside the bounds, is not clamped.
        {"nothing meets", PolygonSide({{0, 10}, {100, 10}}), PolygonSide({{0, 50}, {100, 50}}), {5000, 5000}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fallback lies far outside the bounds, so it cannot be mistaken for a found corner,
        // which is clamped into them.
        EXPECT_EQ(CSheetToPolygonConverter::FindCorner(c.A, c.B, CPoint(5000, 5000), bounds), c.Expected);
    }
    const CPtr<Image::IImage> image = TestSupport::Services()->CreateBlankGrayImage(1000, 800, 300, 0);
    EXPECT_EQ(CSheetToPolygonConverter(image, 1.0).GetBounds(), bounds);
}

TEST_F(SheetToPolygonTest, SidesFoundAtHalfSizeFollowThePhotographedPage)
{
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 400;
    spec.Height = 360;
    // The corners run clockwise from the top-left one, and the side numbering below relies on
    // that.
    spec.Corners = {{{62.0, 48.0}, {330.0, 60.0}, {342.0, 300.0}, {50.0, 310.0}}};
    spec.TextRows = 0;
    const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
    // Each side drawn on the half-size image one pixel off its edge.
    const auto half = [&](int32_t k, double offset) {
        // Side k ends at corner k and starts at the one before it. Side 0 runs from corner 3 to
        // corner 0, the left side going up, and sides 1, 2 and 3 are top, right and bottom.
        const TestSupport::CPhotoPoint a = spec.Corners[(k + 3) % 4];
        const TestSupport::CPhotoPoint b = spec.Corners[k];
        std::vector<CPoint> points;
        // The points lie at a quarter, a half and three quarters of the side, so no curve reaches
        // a corner and the converter has to extend the sides.
        for (int32_t i = 1; i <= 3; ++i) {
            const double s = i / 4.0;
            // For the left side and i = 1 the full-size point (53, 244.5) is halved to (26.5,
            // 122.25), moved by 1 and rounded to (28, 123).
            points.push_back(CPoint(int32_t(std::lround((a.X + (b.X - a.X) * s) / 2 + offset)),
                                    int32_t(std::lround((a.Y + (b.Y - a.Y) * s) / 2 + offset))));
        }
        return points;
    };
    const auto curve = [&](int32_t k) {
        // Even and odd sides are moved in opposite directions, so the errors do not amount to one
        // common shift of the page. One pixel here is two in the photograph.
        const std::vector<CPoint> p = half(k, k % 2 == 0 ? 1.0 : -1.0);
        return PolygonFoundCurve({p[0], p[1], p[2]});
    };
    // The factor 2.0 says that one curve unit covers two image pixels.
    CSheetToPolygonConverter converter(photo.CreateImage(), 2.0);
    CArray<CPoint> polygon;
    converter.Convert(PolygonHypothesis(curve(0), curve(1), curve(2), curve(3)), polygon);
    ASSERT_GE(polygon.GetSize(), 4);
    // The corners: top-left first, then clockwise.
    const CPoint tl = polygon[0];
    EXPECT_NEAR(tl.x, 62, 3);
    EXPECT_NEAR(tl.y, 48, 3);
    for (const CPoint& p : polygon) {
        // Starts above any distance possible in a 400 x 360 image. A point may lie on any side, so
        // the nearest of the four counts.
        double nearest = 1e9;
        for (int32_t k = 0; k < 4; ++k) {
            nearest = std::min(nearest, photo.DistanceToSide(k, p.x, p.y));
        }
        EXPECT_LE(nearest, 2.0) << p.x << "," << p.y;
    }
}

TEST_F(SheetToPolygonTest, RefusesMisuse)
{
    const CPtr<Image::IImage> image = TestSupport::Services()->CreateBlankGrayImage(100, 100, 300, 0);
    const auto border = PolygonHypothesis(
        Image::CreateTwoPointImageCurve({0, 0}, {0, 100}), Image::CreateTwoPointImageCurve({0, 0}, {100, 0}),
        Image::CreateTwoPointImageCurve({100, 0}, {100, 100}), Image::CreateTwoPointImageCurve({0, 100}, {100, 100}));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CSheetToPolygonConverter(nullptr, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        CArray<CPoint> polygon;
        CSheetToPolygonConverter(image, 1.0).Convert(nullptr, polygon);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        // The output array must be empty on entry. One point left in it is enough for a refusal.
        CArray<CPoint> polygon = PolygonSide({{1, 1}});
        CSheetToPolygonConverter(image, 1.0).Convert(border, polygon);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        // This changes the hypothesis shared by the whole test, so it has to come after the case
        // that needs all four curves.
        border->SetTopCurve(nullptr);
        CArray<CPoint> polygon;
        CSheetToPolygonConverter(image, 1.0).Convert(border, polygon);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] {
        // A side of one point has no direction, so neither a segment nor a ray can be taken from
        // it.
        CSheetToPolygonConverter::FindCorner(PolygonSide({{0, 0}}), PolygonSide({{0, 0}, {0, 5}}), {0, 0},
                                             Vtrl::CRect(0, 0, 10, 10));
    }));
}

} // namespace
