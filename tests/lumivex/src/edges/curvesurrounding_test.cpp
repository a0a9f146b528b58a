// Curve surroundings and the raster walk: the strip of a border side on both sides of a row, a
// strip leaving the image, a found curve's own points, ends that meet on one pixel, the walk against
// the stated rule (whole and clipped, also for walks billions of pixels long) and the misuse.
#include "edges/curvesurrounding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "edges/imagecurve.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

using Image::CCurveSurrounding;
using Image::CImageCurve;
using Image::CImageCurvePoint;
using Image::IImageCurve;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

// A width x height gray page whose pixel (x, y) holds `value(x, y)`.
struct CSurroundingPage {
    // Row-major storage: pixel (x, y) sits at y * width + x.
    std::vector<uint8_t> Pixels;
    CPtr<Image::IImage> Image;
    template <class F> CSurroundingPage(int32_t width, int32_t height, F value) : Pixels(size_t(width) * height)
    {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // The cast keeps the low eight bits. The pages below stay under 256 (the largest
                // value is 39 + 2 * 39 = 117), so expected sums can be written directly from the
                // formula.
                Pixels[size_t(y) * width + x] = static_cast<uint8_t>(value(x, y));
            }
        }
        Image = new Image::CMemoryGrayImage(width, height, Pixels.data());
    }
};

CPtr<Image::ICoordinatesConverter> SameSize(Vtrl::CSize size)
{
    return CPtr<Image::ICoordinatesConverter>(new Image::CIdenticalCoordinatesConverter(size));
}

// Builds the strip of offsets from up to but not including to, counted from the curve. Judging by
// the samples expected below, side 0 grows towards larger x, 1 towards larger y, 2 towards smaller
// x and 3 towards smaller y. Offset 0 is the curve's own row or column.
CPtr<CCurveSurrounding> Surround(const CPtr<IImageCurve>& curve, const CSurroundingPage& page, int32_t from, int32_t to,
                                 int32_t side, CPtr<Image::ICoordinatesConverter> converter = nullptr)
{
    const Vtrl::CPtr<Image::IImageInfo> info = page.Image->GetImageInfo();
    if (converter.IsNull()) {
        // Without a converter, page and strip image share one coordinate system of the page's own
        // size, so query corners are plain pixel positions.
        converter = SameSize({info->GetWidth(), info->GetHeight()});
    }
    const CPtr<CCurveSurrounding> s(new CCurveSurrounding());
    s->Build(curve, page.Image, from, to, side, converter);
    return s;
}

TEST(CurveSurrounding, ABorderRowSamplesTheBandBelowOrAboveIt)
{
    // A pixel's value is its row number, so a sum reveals which rows were sampled and not merely
    // how many.
    const CSurroundingPage page(100, 50, [](int32_t, int32_t y) { return y; });
    const CPtr<IImageCurve> row = Image::CreateTwoPointImageCurve({0, 10}, {99, 10});
    const CPtr<CCurveSurrounding> below = Surround(row, page, 0, 5, 1);
    EXPECT_EQ(below->CountBetween({0, 10}, {99, 10}), 500);
    // Both query corners count: x 10 to 19 is ten columns, times five offsets.
    EXPECT_EQ(below->CountBetween({10, 10}, {19, 10}), 50);
    EXPECT_EQ(below->SumBetween({0, 10}, {99, 10}), 100 * (10 + 11 + 12 + 13 + 14));
    // The corners now lie on row 0 instead of row 10, yet the sum is that of columns 10 to 19. For
    // a horizontal curve the query's y plays no part.
    EXPECT_EQ(below->SumBetween({10, 0}, {19, 0}), 10 * (10 + 11 + 12 + 13 + 14));
    const CPtr<CCurveSurrounding> above = Surround(row, page, 0, 5, 3);
    EXPECT_EQ(above->CountBetween({0, 10}, {99, 10}), 500);
    // Side 3 mirrors the band: offset 0 is still row 10, and the offsets then climb to row 6.
    EXPECT_EQ(above->SumBetween({0, 10}, {99, 10}), 100 * (10 + 9 + 8 + 7 + 6));
}

TEST(CurveSurrounding, AStripLeavingTheImageKeepsTheSamplesInsideAndQueriesClamp)
{
    // Here a pixel's value is its column, which identifies the columns kept by a vertical curve's
    // strip.
    const CSurroundingPage page(100, 50, [](int32_t x, int32_t) { return x; });
    // A left side two columns from the right border: only columns 98 and 99 lie inside.
    const CPtr<CCurveSurrounding> s = Surround(Image::CreateTwoPointImageCurve({98, 0}, {98, 49}), page, 0, 5, 0);
    // Two surviving columns times 50 rows; offsets 2 to 4 would fall on columns 100 to 102 and add
    // nothing.
    EXPECT_EQ(s->CountBetween({98, 0}, {98, 49}), 100);
    EXPECT_EQ(s->SumBetween({98, 0}, {98, 49}), 50 * (98 + 99));
    // For a vertical curve the position runs along y. The corners reach far beyond the page and
    // are cut back to rows 0 to 49, giving the same 100 samples.
    EXPECT_EQ(s->CountBetween({0, -1000}, {0, 1000}), 100);
    // A right side at column 1 keeps columns 1 and 0; a strip of offsets beyond the page keeps nothing.
    EXPECT_EQ(Surround(Image::CreateTwoPointImageCurve({1, 0}, {1, 49}), page, 0, 5, 2)->CountBetween({1, 0}, {1, 49}),
              100);
    // Offsets 3 to 8 taken leftwards from column 1 land on columns -2 to -7, so the strip builds
    // without a sample and the query answers 0 instead of raising.
    EXPECT_EQ(Surround(Image::CreateTwoPointImageCurve({1, 0}, {1, 49}), page, 3, 9, 2)->CountBetween({1, 0}, {1, 49}),
              0);
    // A very wide strip costs what lies inside the image only.
    EXPECT_EQ(Surround(Image::CreateTwoPointImageCurve({0, 0}, {0, 49}), page, -2000000000, 2000000000, 0)
                  ->CountBetween({0, 0}, {0, 49}),
              50 * 100);
}

TEST(CurveSurrounding, AFoundCurveSamplesItsOwnPointsRepeatsIncluded)
{
    // The weights 1 and 2 make a step in x and a step in y change the sum differently, so sampling
    // the wrong row or column shows.
    const CSurroundingPage page(40, 40, [](int32_t x, int32_t y) { return x + 2 * y; });
    Vtrl::CArray<CImageCurvePoint> points;
    // One point is repeated, and columns 7 and 9 to 29 hold none. An interpolating walk would fill
    // those columns; sampling the curve's own points leaves them empty.
    for (const CPoint p : {CPoint(5, 3), CPoint(6, 4), CPoint(6, 4), CPoint(8, 3), CPoint(30, 3)}) {
        points.Add(CImageCurvePoint{p.x, p.y, 50, 0, 0});
    }
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(CPoint(5, 3));
    vertices.Add(CPoint(30, 3));
    const CPtr<CImageCurve> curve(new CImageCurve());
    curve->Initialize(points, vertices, 25);
    // Offsets 1 and 2 exclude the curve's own row: the point (5, 3) contributes the pixels on rows
    // 4 and 5.
    const CPtr<CCurveSurrounding> s = Surround(curve, page, 1, 3, 1);
    // Position 6 holds the repeated point twice: rows 5 and 6, twice.
    EXPECT_EQ(s->CountBetween({5, 0}, {6, 0}), 2 + 4);
    // Column 7 adds nothing, so the sum is that of column 6 alone: 16 and 18 from rows 5 and 6,
    // taken twice, which is 68.
    EXPECT_EQ(s->SumBetween({6, 0}, {7, 0}), 2 * ((6 + 10) + (6 + 12)));
    // Five stored points with two offsets each give ten samples across the full width.
    EXPECT_EQ(s->CountBetween({0, 0}, {39, 0}), 10);
}

TEST(CurveSurrounding, DefaultEndsMeetingOnOnePixelWalkThatPixel)
{
    // The page is constant because this case is about how many samples are taken, not which ones.
    const CSurroundingPage page(10, 10, [](int32_t, int32_t) { return 7; });
    // 1000 x 1000 page coordinates on a 10 x 10 strip image: (0, 5) and (4, 5) both land on (0, 0).
    const CPtr<Image::ICoordinatesConverter> shrink(new Image::CStretchCoordinatesConverter({1000, 1000}, {10, 10}));
    const CPtr<CCurveSurrounding> s = Surround(Image::CreateTwoPointImageCurve({0, 5}, {4, 5}), page, 0, 3, 1, shrink);
    // The walk of one pixel still yields its three offsets, so a curve shrunk to a point is not
    // treated as empty.
    EXPECT_EQ(s->CountBetween({0, 0}, {999, 0}), 3);
    // Corners on one strip position mark no stretch; direct queries keep their contract.
    int64_t count = -1;
    // Both outputs start at -1, a value no real count can take, so that a refused query which
    // wrote to them would be noticed in count below.
    int64_t sum = -1;
    EXPECT_FALSE(s->TryGetBetween({0, 0}, {4, 0}, count, sum));
    EXPECT_EQ(count, -1);
    // The same corners that TryGetBetween answers with false are an error here. Callers who cannot
    // rule out coinciding positions need the Try form.
    EXPECT_TRUE(RaisesInternalError([&] { s->CountBetween({0, 0}, {4, 0}); }));
    // Corners in descending order, strip positions 5 and 1, are refused as well; the query does
    // not swap them.
    EXPECT_TRUE(RaisesInternalError([&] { s->SumBetween({500, 0}, {100, 0}); }));
}

TEST(CurveSurrounding, MisuseIsTheInternalError)
{
    const CSurroundingPage page(10, 10, [](int32_t, int32_t) { return 0; });
    const CPtr<IImageCurve> border = Image::CreateTwoPointImageCurve({0, 0}, {9, 0});
    const CPtr<Image::ICoordinatesConverter> same = SameSize({10, 10});
    // Constructed without Build, so there are no sums to query yet.
    CCurveSurrounding unbuilt;
    EXPECT_TRUE(RaisesInternalError([&] { unbuilt.CountBetween({0, 0}, {5, 0}); }));
    // A fresh temporary is used for each refusal, which keeps a failed Build from influencing the
    // next one. The other arguments stay valid so that a single cause is in play.
    EXPECT_TRUE(RaisesInternalError([&] { CCurveSurrounding().Build(nullptr, page.Image, 0, 5, 1, same); }));
    EXPECT_TRUE(RaisesInternalError([&] { CCurveSurrounding().Build(border, nullptr, 0, 5, 1, same); }));
    EXPECT_TRUE(RaisesInternalError([&] { CCurveSurrounding().Build(border, page.Image, 0, 5, 1, nullptr); }));
    // Valid sides are 0 to 3; this value and the -1 below lie just outside either end of the
    // range.
    EXPECT_TRUE(RaisesInternalError([&] { CCurveSurrounding().Build(border, page.Image, 0, 5, 4, same); }));
    EXPECT_TRUE(RaisesInternalError([&] { CCurveSurrounding().Build(border, page.Image, 0, 5, -1, same); }));
    // A default curve whose points coincide (its archive can carry one).
    const CPtr<CImageCurve> closed(new CImageCurve());
    // CreateTwoPointImageCurve refuses coinciding points, so the curve is assembled by hand. Two
    // points, two vertices and a positive length satisfy Initialize.
    Vtrl::CArray<CImageCurvePoint> points;
    points.Add(CImageCurvePoint{3, 3, 0, 0, 0});
    points.Add(CImageCurvePoint{3, 3, 0, 0, 0});
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(CPoint(3, 3));
    vertices.Add(CPoint(4, 3));
    closed->Initialize(points, vertices, 1);
    // The flag comes after Initialize, since a curve already marked as default refuses to be
    // initialized.
    closed->SetDefault(true);
    EXPECT_TRUE(RaisesInternalError([&] { CCurveSurrounding().Build(closed, page.Image, 0, 5, 1, same); }));
}

// The walk by its stated rule, step by step.
std::vector<CPoint> RasterWalkByRule(CPoint a, CPoint b)
{
    // The differences are taken in 64 bits, because two int32 coordinates can lie up to 4294967295
    // apart.
    const int64_t dx = int64_t{b.x} - a.x;
    const int64_t dy = int64_t{b.y} - a.y;
    // A zero difference gives a step of -1, which does no harm: an axis without distance is not
    // chosen by the rule below.
    const int64_t sx = dx > 0 ? 1 : -1;
    const int64_t sy = dy > 0 ? 1 : -1;
    // The error term decides which axis moves. From (0, 0) to (2, 1) it starts at 1, becomes 0
    // after one x step and -1 after the second, then a y step ends the walk: (0, 0), (1, 0), (2,
    // 0), (2, 1).
    int64_t e = std::llabs(dx) - std::llabs(dy);
    int64_t x = a.x;
    int64_t y = a.y;
    std::vector<CPoint> path;
    for (;;) {
        path.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y));
        // The end is tested after the point is stored and before stepping, so coinciding ends give
        // a path of one point.
        if (x == b.x && y == b.y) {
            return path;
        }
        // One axis moves per step, so neighbouring points share an edge. A tie goes to the y
        // branch because the comparison is strict.
        if (2 * e > -std::llabs(dy)) {
            x += sx;
            e -= std::llabs(dy);
        } else {
            y += sy;
            e += std::llabs(dx);
        }
    }
}

TEST(RasterSegment, WholeAndClippedWalksFollowTheRule)
{
    // A fixed seed repeats the same trials on each run, so a failing pair of ends can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> coordinate(-60, 60);
    std::uniform_int_distribution<int32_t> edge(-40, 40);
    for (int i = 0; i < 3000; ++i) {
        const CPoint a(coordinate(random), coordinate(random));
        // Every seventh walk is vertical, a direction that random coordinates would seldom
        // produce.
        const CPoint b = i % 7 == 0 ? CPoint(a.x, coordinate(random)) : CPoint(coordinate(random), coordinate(random));
        const std::vector<CPoint> expected = RasterWalkByRule(a, b);
        Vtrl::CArray<CPoint> whole;
        Image::TraceRasterSegment(a, b, whole);
        ASSERT_EQ(whole.GetSize(), static_cast<int32_t>(expected.size()));
        // With single-axis steps the length is known in advance: |dx| + |dy| steps plus the
        // starting point. This holds the model itself to account, not just the traced walk.
        ASSERT_EQ(expected.size(), size_t(std::abs(a.x - b.x) + std::abs(a.y - b.y) + 1));
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(whole[static_cast<int32_t>(k)], expected[k]);
        }
        const int32_t l = edge(random);
        const int32_t t = edge(random);
        // Width and height run independently through 1 to 50, so the rectangle is never empty.
        // With its corner between -40 and 40 it may cover the walk, cut it or miss it.
        const Vtrl::CRect clip(l, t, l + 1 + i % 50, t + 1 + (i / 50) % 50);
        std::vector<CPoint> inside;
        for (const CPoint p : expected) {
            // Left and top belong to the rectangle, right and bottom do not, as is usual for a
            // CRect.
            if (p.x >= clip.left && p.x < clip.right && p.y >= clip.top && p.y < clip.bottom) {
                inside.push_back(p);
            }
        }
        Vtrl::CArray<CPoint> clipped;
        Image::TraceRasterSegment(a, b, clip, clipped);
        ASSERT_EQ(clipped.GetSize(), static_cast<int32_t>(inside.size()))
            << a.x << "," << a.y << " " << b.x << "," << b.y;
        // The clipped walk must be a part of the full one, in the same order; a fresh walk between
        // the points where the line enters and leaves could take different steps.
        for (size_t k = 0; k < inside.size(); ++k) {
            ASSERT_EQ(clipped[static_cast<int32_t>(k)], inside[k]);
        }
    }
}

TEST(RasterSegment, AWalkAcrossTheWholeIntRangeIsClippedWithoutWalkingIt)
{
    // The x difference is 4294967295, too large for 32 bits, and the full walk would hold more
    // than six billion points. Visiting them one by one to clip them is out of the question.
    const CPoint a(INT32_MIN, -1000000007);
    const CPoint b(INT32_MAX, 1000000009);
    Vtrl::CArray<CPoint> clipped;
    Image::TraceRasterSegment(a, b, Vtrl::CRect(-50, -50, 50, 50), clipped);
    ASSERT_GT(clipped.GetSize(), 0);
    for (int32_t k = 0; k < clipped.GetSize(); ++k) {
        EXPECT_TRUE(clipped[k].x >= -50 && clipped[k].x < 50 && clipped[k].y >= -50 && clipped[k].y < 50);
        if (k > 0) {
            // Consecutive points inside differ by one step on one axis, so the clipped part has no
            // holes and no repeats.
            EXPECT_EQ(std::abs(clipped[k].x - clipped[k - 1].x) + std::abs(clipped[k].y - clipped[k - 1].y), 1);
        }
    }
    // The same walk shifted: its stretch inside agrees with the shorter walk by the rule when both
    // ends are scaled down by the same step pattern (a slope of 1/2 through the origin).
    Vtrl::CArray<CPoint> line;
    // Both differences are exactly a million times those of the model walk below. The error term
    // scales with them, so each comparison comes out alike. The steps repeat as x, x, y, and both
    // walks pass through the origin at the same place in that pattern.
    Image::TraceRasterSegment(CPoint(-2000000000, -1000000000), CPoint(2000000000, 1000000000),
                              Vtrl::CRect(-6, -3, 6, 3), line);
    const std::vector<CPoint> expected = RasterWalkByRule(CPoint(-2000, -1000), CPoint(2000, 1000));
    std::vector<CPoint> inside;
    for (const CPoint p : expected) {
        if (p.x >= -6 && p.x < 6 && p.y >= -3 && p.y < 3) {
            inside.push_back(p);
        }
    }
    ASSERT_EQ(line.GetSize(), static_cast<int32_t>(inside.size()));
    for (size_t k = 0; k < inside.size(); ++k) {
        EXPECT_EQ(line[static_cast<int32_t>(k)], inside[k]);
    }
}

} // namespace
