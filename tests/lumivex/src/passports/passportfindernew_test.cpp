// The new passport finder's working image and line searches: the working scale and its converter,
// the fold band, the choice of the longest fold candidates and their direction, red lines inside
// and outside the band, images too small for lines, the drawn passport spread in both fold
// directions (the fold among the candidates, every page side along a merged edge curve) and the
// refusals.
#include "passports/passportfindernew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/imageinfo.h"
#include "edges/imagecurve.h"
#include "internalerror.h"
#include "passports/passportworkingimage.h"
#include "passportspread.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CPassportFinderNew;
using Image::CRGBColor;
using Image::IImageCurve;
using TestSupport::CPhotoPoint;
using Vtrl::CObjectArray;
using Vtrl::CPtr;

// The tests that build or search a working image call this first. Those on the candidate lists and
// on the band's arithmetic do without it, as they call static functions on hand-made data.
void LoadFinderTransformers()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

CPtr<Image::IImage> FlatFinderImage(int32_t width, int32_t height)
{
    return TestSupport::CreateColourImageOf(width, height, [](int32_t, int32_t) { return CRGBColor{180, 190, 200}; });
}

// A straight curve of `count` points from (x0, y0) to (x1, y1).
CPtr<IImageCurve> StraightFinderCurve(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t count)
{
    // The number of points is independent of the distance, so a test can set the quantity that
    // ranks the candidates by itself: 40 points may span 80 pixels. With one point t is set to 0,
    // which avoids 0 / 0. Otherwise t runs from exactly 0 to exactly 1, and the first and last
    // points are the given ends.
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i < count; ++i) {
        const double t = count == 1 ? 0 : double(i) / (count - 1);
        points.Add({static_cast<int32_t>(std::lround(x0 + t * (x1 - x0))),
                    static_cast<int32_t>(std::lround(y0 + t * (y1 - y0))), 100, 0, 0});
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add({x0, y0});
    vertices.Add({x1, y1});
    const CPtr<IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, std::hypot(x1 - x0, y1 - y0));
    return curve;
}

// Reduces a list to its lengths in points, in list order, so that one comparison checks which
// curves stayed and how they are sorted.
std::vector<int32_t> PointCounts(const CObjectArray<IImageCurve>& curves)
{
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        counts.push_back(curves[i]->GetPointsCount());
    }
    return counts;
}

// Places one point per pixel, so a curve of n points runs from 0 to n - 1 along its direction. The
// curves keep the order of the given counts, and the tests below pass them longest first.
CObjectArray<IImageCurve> CurvesOfCounts(const std::vector<int32_t>& counts, bool vertical)
{
    CObjectArray<IImageCurve> curves;
    for (const int32_t n : counts) {
        curves.Add(vertical ? StraightFinderCurve(10, 0, 10, n - 1, n) : StraightFinderCurve(0, 10, n - 1, 10, n));
    }
    return curves;
}

TEST(PassportFinderNew, KeepsTheLongestFoldCandidatesOfBothDirections)
{
    // The count is a total shared by both directions and not a limit for each. What stays of
    // either list is its leading part, in unchanged order.
    struct CCase {
        std::vector<int32_t> vertical;
        std::vector<int32_t> horizontal;
        int32_t count;
        std::vector<int32_t> keptVertical;
        std::vector<int32_t> keptHorizontal;
    };
    // In the first case the lengths merged from both lists are 120, 100, 80, 80, 40, which makes
    // five, so the horizontal 30 and 10 drop out. In the last one a single place is left and the
    // vertical 50 beats the horizontal 45, which empties the horizontal list.
    const CCase cases[] = {
        // The tie at 80 goes to the horizontal line.
        {{120, 80, 40}, {100, 80, 30, 10}, 5, {120, 80, 40}, {100, 80}},
        // Fewer candidates than asked for: all stay.
        {{70}, {90, 20}, 5, {70}, {90, 20}},
        {{}, {60, 50, 40, 30, 25, 22}, 5, {}, {60, 50, 40, 30, 25}},
        {{60, 50, 40, 30, 25, 22}, {}, 5, {60, 50, 40, 30, 25}, {}},
        {{}, {}, 5, {}, {}},
        {{50, 40}, {45}, 1, {50}, {}},
    };
    for (const CCase& c : cases) {
        CObjectArray<IImageCurve> vertical = CurvesOfCounts(c.vertical, true);
        CObjectArray<IImageCurve> horizontal = CurvesOfCounts(c.horizontal, false);
        // Both lists are shortened in place, so they are built anew for each case.
        CPassportFinderNew::KeepLongestFoldLines(vertical, horizontal, c.count);
        EXPECT_EQ(PointCounts(vertical), c.keptVertical);
        EXPECT_EQ(PointCounts(horizontal), c.keptHorizontal);
    }
}

TEST(PassportFinderNew, FoldBandIsTheCentralFortyPercentRoundedHalfAwayFromZero)
{
    // The margin is taken off both ends of one axis while the other keeps its full extent. 577 x
    // 0.3 = 173.1 gives 173 and 577 - 173 = 404; for the height, 433 x 0.3 = 129.9 gives 130 and
    // 433 - 130 = 303.
    EXPECT_EQ(CPassportFinderNew::FoldBand({0, 0, 577, 433}, 0.3, true), Vtrl::CRect(173, 0, 404, 433));
    EXPECT_EQ(CPassportFinderNew::FoldBand({0, 0, 577, 433}, 0.3, false), Vtrl::CRect(0, 130, 577, 303));
    // 5 x 0.3 = 1.5 rounds to 2.
    EXPECT_EQ(CPassportFinderNew::FoldBand({0, 0, 5, 5}, 0.3, true), Vtrl::CRect(2, 0, 3, 5));
}

TEST(PassportFinderNew, FoldCandidatesRunDownAndRight)
{
    CObjectArray<IImageCurve> vertical;
    // This curve runs upwards, from y = 90 to y = 10, and has to be turned round. The next one
    // already runs downwards.
    vertical.Add(StraightFinderCurve(30, 90, 32, 10, 40));
    vertical.Add(StraightFinderCurve(50, 10, 50, 90, 40));
    const CPtr<IImageCurve> down = vertical[1];
    CPassportFinderNew::OrientFoldLines(vertical, true);
    EXPECT_EQ(vertical[0]->GetFirstPoint().Y, 10);
    EXPECT_EQ(vertical[0]->GetLastPoint().Y, 90);
    // The first point now has the x of the old last point, which shows that whole points changed
    // places and not just their y values.
    EXPECT_EQ(vertical[0]->GetFirstPoint().X, 32);
    // A curve that already runs the right way must remain the same object, not be replaced by a
    // copy.
    EXPECT_EQ(vertical[1].Get(), down.Get());

    CObjectArray<IImageCurve> horizontal;
    horizontal.Add(StraightFinderCurve(90, 30, 10, 33, 40));
    CPassportFinderNew::OrientFoldLines(horizontal, false);
    EXPECT_EQ(horizontal[0]->GetFirstPoint().X, 10);
    EXPECT_EQ(horizontal[0]->GetLastPoint().X, 90);
}

TEST(PassportFinderNew, WorkingImageIsScaledToAboutAQuarterMillionPixelsNeverEnlarged)
{
    LoadFinderTransformers();
    struct CCase {
        Vtrl::CSize photo;
        Vtrl::CSize working;
    };
    // The scale is 500 / sqrt(width x height), capped at 1. For 2000 x 1500 it is about 0.2887,
    // which gives 577.4 x 433.0 and so 577 x 433. 400 x 300 has 120,000 pixels, below the quarter
    // million, and stays as it is. 3000 x 200 shows that the area counts and not the longer side.
    const CCase cases[] = {
        {{400, 300}, {400, 300}},   {{500, 500}, {500, 500}},   {{1000, 1000}, {500, 500}},
        {{2000, 1500}, {577, 433}}, {{3000, 200}, {1936, 129}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photo.cx << " x " << c.photo.cy);
        // The converter is created empty for each case and filled in by PrepareWorkingImage, which
        // records the photo as the source and the working image as the target.
        const CPtr<Image::ICompoundCoordinatesConverter> converter =
            Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
        const CPtr<Image::IImage> working =
            CPassportFinderNew::PrepareWorkingImage(FlatFinderImage(c.photo.cx, c.photo.cy), 500, converter);
        ASSERT_EQ(working->GetColorType(), Image::ICT_RGB);
        EXPECT_EQ(TestSupport::SizeOf(*working), c.working);
        EXPECT_EQ(converter->GetSourceSize(), c.photo);
        EXPECT_EQ(converter->GetTargetSize(), c.working);
        // The corner pixels of the working image come back onto those of the photo.
        for (const Vtrl::CPoint corner :
             {Vtrl::CPoint(0, 0), Vtrl::CPoint(c.working.cx - 1, 0), Vtrl::CPoint(0, c.working.cy - 1),
              Vtrl::CPoint(c.working.cx - 1, c.working.cy - 1)}) {
            Vtrl::CPoint back = corner;
            // The point is converted in place. For 2000 x 1500 the corner (576, 432) has to land
            // within one pixel of (1999, 1499), which would fail if the scale were applied to the
            // sizes without matching the outer pixels.
            converter->ConvertPointBack(back, false);
            EXPECT_LE(std::abs(back.x - (corner.x == 0 ? 0 : c.photo.cx - 1)), 1);
            EXPECT_LE(std::abs(back.y - (corner.y == 0 ? 0 : c.photo.cy - 1)), 1);
        }
    }
}

// A working image of 120 x 100 with red lines where `red` says, gray elsewhere.
template <class Red> CPassportFinderNew FinderOnRedLines(const Red& red)
{
    CPassportFinderNew finder;
    // The working image is set directly, without BeginSearch, so no scaling comes between the
    // drawn coordinates and those of the found lines. The colour components go blue, green, red,
    // which makes {60, 60, 210} red.
    finder.SetWorkingImage(TestSupport::CreateColourImageOf(120, 100, [&](int32_t x, int32_t y) {
        return red(x, y) ? CRGBColor{60, 60, 210} : CRGBColor{127, 127, 127};
    }));
    return finder;
}

TEST(PassportFinderNew, FoldCandidatesAreTheRedLinesOfTheCentralBand)
{
    LoadFinderTransformers();
    struct CCase {
        const char* name;
        // A plain function pointer is enough here, as the lambdas of the table capture nothing.
        bool (*red)(int32_t x, int32_t y);
        bool vertical;
        bool horizontal;
    };
    // With the margin of 0.3 tested above, the band of a 120 x 100 image is x from 36 to 84 for
    // vertical folds and y from 30 to 70 for horizontal ones. The lines at 60 and 50 lie inside,
    // and the one at x = 15 is just as long and as red but lies outside.
    const CCase cases[] = {
        {"vertical at the centre", [](int32_t x, int32_t y) { return x >= 59 && x <= 61 && y > 5 && y < 95; }, true,
         false},
        {"horizontal at the centre", [](int32_t x, int32_t y) { return y >= 49 && y <= 51 && x > 5 && x < 115; }, false,
         true},
        {"vertical outside the band", [](int32_t x, int32_t y) { return x >= 14 && x <= 16 && y > 5 && y < 95; }, false,
         false},
        {"no red", [](int32_t, int32_t) { return false; }, false, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CPassportFinderNew finder = FinderOnRedLines(c.red);
        CObjectArray<IImageCurve> vertical;
        CObjectArray<IImageCurve> horizontal;
        finder.FindFoldLines(vertical, horizontal, 5);
        // A line must turn up in the list of its own direction and leave the other one empty.
        EXPECT_EQ(!vertical.IsEmpty(), c.vertical);
        EXPECT_EQ(!horizontal.IsEmpty(), c.horizontal);
        EXPECT_LE(vertical.GetSize() + horizontal.GetSize(), 5);
        for (int32_t i = 0; i < vertical.GetSize(); ++i) {
            EXPECT_LE(vertical[i]->GetFirstPoint().Y, vertical[i]->GetLastPoint().Y);
            EXPECT_NEAR(vertical[i]->GetFirstPoint().X, 60, 3);
            // The drawn line covers y from 6 to 94, which is 89 rows. Asking for 60 points allows
            // for losses near the ends but not for a line broken into short pieces.
            EXPECT_GE(vertical[i]->GetPointsCount(), 60);
        }
        for (int32_t i = 0; i < horizontal.GetSize(); ++i) {
            EXPECT_LE(horizontal[i]->GetFirstPoint().X, horizontal[i]->GetLastPoint().X);
            EXPECT_NEAR(horizontal[i]->GetFirstPoint().Y, 50, 3);
        }
        // Both lists must come out longest first, counted in points. Equal neighbours are allowed.
        for (const CObjectArray<IImageCurve>* list : {&vertical, &horizontal}) {
            for (int32_t i = 1; i < list->GetSize(); ++i) {
                EXPECT_GE((*list)[i - 1]->GetPointsCount(), (*list)[i]->GetPointsCount());
            }
        }
    }
}

TEST(PassportFinderNew, PhotographsTooSmallForLinesGiveNoLines)
{
    LoadFinderTransformers();
    for (const Vtrl::CSize size : {Vtrl::CSize(1, 1), Vtrl::CSize(2, 2), Vtrl::CSize(3, 3), Vtrl::CSize(7, 1)}) {
        SCOPED_TRACE(testing::Message() << size.cx << " x " << size.cy);
        CPassportFinderNew finder;
        finder.BeginSearch(FlatFinderImage(size.cx, size.cy));
        // These photos are far below the quarter million pixels, so the working image keeps their
        // size, down to a single pixel.
        EXPECT_EQ(finder.GetWorkingRect(), Vtrl::CRect(0, 0, size.cx, size.cy));
        CObjectArray<IImageCurve> vertical;
        CObjectArray<IImageCurve> horizontal;
        finder.FindFoldLines(vertical, horizontal, 5);
        EXPECT_TRUE(vertical.IsEmpty() && horizontal.IsEmpty());
        // The edge search can be given the same two arrays because the fold search left them
        // empty; a filled list would be refused, as the last test of the file checks.
        finder.FindEdgeLines(vertical, horizontal);
        EXPECT_TRUE(vertical.IsEmpty() && horizontal.IsEmpty());
    }
}

// --- The drawn spread ------------------------------------------------------------------------------

CFPoint ToWorking(const Image::ICoordinatesConverter& converter, const CPhotoPoint& p)
{
    // The drawing's pixel (x, y) covers [x, x + 1); the converters centre it on (x, y).
    CFPoint point(p.X - 0.5, p.Y - 0.5);
    // The half pixel is taken off before the conversion because it is half a pixel of the photo,
    // not of the working image. A drawn position of 10.5, the middle of pixel 10, enters the
    // converter as 10.0.
    converter.ConvertPoint(point, false);
    return point;
}

// The share of the segment a-b (its middle 80 %) that points of `curve` within `tolerance` of its
// line cover, in steps of a hundredth.
double SegmentCoverage(const IImageCurve& curve, CFPoint a, CFPoint b, double tolerance)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // One flag per hundredth of the segment, so several points in the same step count once and a
    // dense cluster cannot make up for a gap.
    std::vector<bool> covered(100, false);
    const Vtrl::CArray<Image::CImageCurvePoint>& points = curve.GetPoints();
    for (int32_t i = 0; i < points.GetSize(); ++i) {
        const double px = points[i].X - a.x;
        const double py = points[i].Y - a.y;
        // The position along the segment is a projection, 0 at a and 1 at b; the distance from the
        // line comes from the cross product. Both divide by the length, so a and b must differ.
        const double t = (px * dx + py * dy) / (length * length);
        const double distance = std::fabs(px * dy - py * dx) / length;
        if (t >= 0.1 && t < 0.9 && distance <= tolerance) {
            covered[static_cast<size_t>(t * 100)] = true;
        }
    }
    // The limits on t confine the flags to steps 10 to 89, which are 80 steps, hence the divisor.
    // A curve that covers 48 of them scores 0.6, the least the tests below accept.
    return std::count(covered.begin() + 10, covered.begin() + 90, true) / 80.0;
}

// Takes the best single curve and does not add up several, so a side found in separate pieces
// scores no more than its longest covering piece. An empty list gives 0.
double BestCoverage(const CObjectArray<IImageCurve>& curves, CFPoint a, CFPoint b, double tolerance)
{
    double best = 0;
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        best = std::max(best, SegmentCoverage(*curves[i], a, b, tolerance));
    }
    return best;
}

TEST(PassportFinderNew, DrawnSpreadGivesItsFoldAndEveryPageSide)
{
    LoadFinderTransformers();
    const char* sideNames[] = {"left", "top", "right", "bottom"};
    // Six spreads are searched: three seeds, each with the fold upright and with the fold lying
    // across the photo.
    for (const bool transposed : {false, true}) {
        for (const uint32_t seed : {1u, 2u, 3u}) {
            TestSupport::CPassportSpreadSpec spec;
            spec.Transposed = transposed;
            spec.Seed = seed;
            // The third at the benchmark's size, scaled harder to the working size.
            if (seed == 3) {
                // At this size the photo is scaled by about 0.29 to 577 x 433.
                spec.Width = 2000;
                spec.Height = 1500;
                spec.RotationDegrees = 1.5;
                spec.Keystone = 0.02;
            }
            spec.RotationDegrees = seed == 1 ? 4 : -3;
            spec.Shear = seed == 1 ? 0.04 : -0.03;
            const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(spec);
            SCOPED_TRACE(testing::Message() << (transposed ? "transposed" : "upright") << ", seed " << seed);
            CPassportFinderNew finder;
            // The converter maps from the photo to the working image. The curves are in working
            // pixels, while the drawing knows its fold and sides in photo pixels, so the expected
            // positions go through it before they are compared.
            const CPtr<Image::ICompoundCoordinatesConverter> converter = finder.BeginSearch(spread.CreateImage());

            CObjectArray<IImageCurve> vertical;
            CObjectArray<IImageCurve> horizontal;
            finder.FindFoldLines(vertical, horizontal, 5);
            EXPECT_LE(vertical.GetSize() + horizontal.GetSize(), 5);
            const CFPoint foldStart = ToWorking(*converter, spread.FoldStart);
            const CFPoint foldEnd = ToWorking(*converter, spread.FoldEnd);
            // A transposed spread has a horizontal fold, so its curve is looked for in the other
            // list. It must follow the fold within two working pixels.
            EXPECT_GE(BestCoverage(transposed ? horizontal : vertical, foldStart, foldEnd, 2.0), 0.6)
                << "the fold is not among the candidates";

            CObjectArray<IImageCurve> edgeVertical;
            CObjectArray<IImageCurve> edgeHorizontal;
            finder.FindEdgeLines(edgeVertical, edgeHorizontal);
            // The sorting into two lists must agree with the curves' own IsHorizontal, as a curve
            // in the wrong list would be looked for in vain below.
            for (int32_t i = 0; i < edgeVertical.GetSize(); ++i) {
                EXPECT_FALSE(edgeVertical[i]->IsHorizontal());
            }
            for (int32_t i = 0; i < edgeHorizontal.GetSize(); ++i) {
                EXPECT_TRUE(edgeHorizontal[i]->IsHorizontal());
            }
            for (int32_t page = 0; page < 2; ++page) {
                for (int32_t side = 0; side < 4; ++side) {
                    const auto [a, b] = spread.PageSide(page, side);
                    // The sides are numbered left, top, right, bottom as they lie in the photo, so
                    // the even ones are vertical whether the spread is transposed or not.
                    const bool sideVertical = side % 2 == 0;
                    EXPECT_GE(BestCoverage(sideVertical ? edgeVertical : edgeHorizontal, ToWorking(*converter, a),
                                           ToWorking(*converter, b), 2.0),
                              0.6)
                        << "page " << page << ", " << sideNames[side] << " side";
                }
            }
        }
    }
}

TEST(PassportFinderNew, LineSearchesRefuseMissingImagesAndFilledLists)
{
    LoadFinderTransformers();
    // This finder has no working image, so both searches must refuse even though the lists passed
    // to them are empty.
    CPassportFinderNew empty;
    CObjectArray<IImageCurve> vertical;
    CObjectArray<IImageCurve> horizontal;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty.FindFoldLines(vertical, horizontal, 5); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty.FindEdgeLines(vertical, horizontal); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty.SetWorkingImage(nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty.BeginSearch(nullptr); }));

    CPassportFinderNew finder;
    finder.SetWorkingImage(FlatFinderImage(40, 40));
    // One curve in a list is enough for a refusal. The filled list is passed as the vertical list
    // to the fold search and as the horizontal one to the edge search, so both positions are
    // tried.
    CObjectArray<IImageCurve> filled = CurvesOfCounts({30}, true);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.FindFoldLines(filled, horizontal, 5); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.FindEdgeLines(vertical, filled); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.FindVerticalFoldLines(nullptr, vertical); }));
    // A proper feature image is computed here so that the filled list is the sole reason left for
    // the refusal in the next call.
    const CPtr<Image::IImage> feature = Image::ComputeRedDominanceImage(finder.GetWorkingImage());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.FindHorizontalFoldLines(feature, filled); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CPassportFinderNew::PrepareWorkingImage(FlatFinderImage(10, 10), 500, nullptr); }));
    // BeginSearch raises an error for an image that is not in colour. Find, in contrast, answers a
    // gray photo with an empty array, which the search tests check.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { empty.BeginSearch(TestSupport::Services()->CreateMappedGrayImage(10, 10, 300, 4)); }));
}

} // namespace
