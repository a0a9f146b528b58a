// The sheet-crop hypotheses generator: the working scale and the curves scaled back (against the
// line finder run by hand on the stretched image), the morphology, the side test's bands, tilt and
// rounding, the sides of synthetic photographs with their side colours, repeated runs, the search
// region, the refusals and the parameters' archive.
#include "edges/sheetcropgenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "imagemodel/region/regionimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "lines/linefindernew.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CSheetCropHypotesesGeneratorNew;
using Image::CSheetCropHypotesesGeneratorParamsNew;
using Image::IImageCurve;
using TestSupport::RaisesInternalError;
using Vtrl::CObjectArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Registers the transformer module that the tests' image stretching and morphology rely on. Each
// test that calls Generate runs this first; the side test and the archive test work without it
// because they never process an image.
void LoadSheetCropTransformers()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

// Hands out a fresh object with default values on each call, so a setter used in one case cannot
// leak into the next.
CPtr<CSheetCropHypotesesGeneratorParamsNew> NewGeneratorParams()
{
    return CPtr<CSheetCropHypotesesGeneratorParamsNew>(new CSheetCropHypotesesGeneratorParamsNew());
}

// A gray page of `width` x `height` whose darkness is `dark` left of column `edgeX` and above row
// `edgeY`, light elsewhere: one vertical and one horizontal edge.
struct CEdgePage {
    // Declared before Image, so the image pointer is released before this buffer is destroyed.
    std::vector<uint8_t> Pixels;
    CPtr<Image::IImage> Image;
    // The width is widened to size_t before the multiplication, so the pixel count is not computed
    // in 32 bits.
    CEdgePage(int32_t width, int32_t height, int32_t edgeX, int32_t edgeY) : Pixels(static_cast<size_t>(width) * height)
    {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // The dark part is L-shaped, so neither edge spans the page. With a 600 x 600
                // page, edgeX 250 and edgeY 350, the vertical edge runs only through rows 350 to
                // 599 and the horizontal one only through columns 250 to 599. The values are
                // darkness: 200 is the dark part, 30 the light one.
                Pixels[static_cast<size_t>(y) * width + x] = (x < edgeX || y < edgeY) ? 200 : 30;
            }
        }
        Image = new Image::CMemoryGrayImage(width, height, Pixels.data());
    }
};

// The points of every curve of a list, for comparisons.
std::vector<std::vector<Image::CImageCurvePoint>> PointsOf(const CObjectArray<IImageCurve>& curves)
{
    // Copies the points by value, so a snapshot stays valid after the generator replaces its
    // curves. The order of curves and of points is kept, and a comparison of two results therefore
    // checks the order as well.
    std::vector<std::vector<Image::CImageCurvePoint>> all;
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        const Vtrl::CArray<Image::CImageCurvePoint>& points = curves[i]->GetPoints();
        all.emplace_back(points.begin(), points.end());
    }
    return all;
}

// The generator's pipeline written out by hand: stretch, (openings), both searches inside the
// working image less its border, every curve scaled back and kept on its own axis.
void HandMadeLists(const CPtr<Image::IImage>& image, const CSheetCropHypotesesGeneratorParamsNew& params, double scale,
                   CObjectArray<IImageCurve>& vertical, CObjectArray<IImageCurve>& horizontal)
{
    // Both searches start from this one image. The scale is passed in by the caller instead of
    // being derived from the params, so the expected value is independent of the generator's own
    // calculation.
    const CPtr<Image::IImage> work = Image::StretchImage(image, scale, Image::SM_Area);
    const Vtrl::CSize size = TestSupport::SizeOf(*work);
    CPtr<Image::IRegion> region(new Image::CRegionImpl());
    // The rectangle is in working pixels, not source pixels: a 300 x 300 working image gives (1,
    // 1, 299, 299).
    region->SetRect(Vtrl::CRect(1, 1, size.cx - 1, size.cy - 1));
    // Direction 0 looks for vertical curves and 1 for horizontal ones. Results are appended to
    // `out` without clearing it, so callers pass empty lists.
    auto search = [&](int32_t direction, CObjectArray<IImageCurve>& out) {
        CPtr<Image::IImage> searched = work;
        // The opening is applied to `work` separately for each direction, never on top of the
        // other direction's result. At size 0 the finder gets `work` itself.
        if (params.GetMorphologySize() > 0) {
            const CPtr<Image::IGrayMorphologyParams> opening =
                Vtrl::CreateObject<Image::IGrayMorphologyParams>(Image::GrayMorphologyParamsName);
            opening->SetSize(params.GetMorphologySize());
            opening->SetOperation(4);
            // The morphology direction depends on the search direction, so with a size above 0 the
            // two searches run on differently opened images.
            opening->SetDirection(direction == 0 ? 2 : 1);
            searched = Image::RunGrayMorphologyTransformer(work, opening);
        }
        Image::CLineFinderNew finder;
        finder.SetValues(params.Values().ToLineFinderValues());
        finder.Find(searched, direction, region);
        CObjectArray<IImageCurve> found;
        finder.GetLines(found);
        for (int32_t i = 0; i < found.GetSize(); ++i) {
            // Curves return to source pixels by the inverse factor: a working scale of 0.1
            // enlarges them 10 times, and 3.0 shrinks them to a third.
            const CPtr<IImageCurve> scaled = found[i]->CreateScaled(1 / scale);
            // The axis is asked of the scaled curve, not of the one the finder returned. A curve
            // that lies on the other axis is dropped here, not moved to the other list.
            if (scaled->IsHorizontal() == (direction == 1)) {
                out.Add(scaled);
            }
        }
    };
    search(0, vertical);
    search(1, horizontal);
}

// Compares the generator point for point with the hand-made lists, then checks the positions
// against the known edge, so an error common to both ways of computing would still show.
TEST(SheetCropGenerator, SearchesAWorkingImageOfTheWorkSizeAndScalesTheCurvesBack)
{
    LoadSheetCropTransformers();
    struct CCase {
        const char* name;
        int32_t side;
        int32_t edge;
        // The expected scale is the default work size of 300 over the side: 300 / 3000 = 0.1, 300
        // / 100 = 3.0 and 300 / 600 = 0.5.
        double scale;
        int32_t morphology;
    } const cases[] = {
        // 3000² at 0.1: a curve at working column 10 comes back at round(10.5 x 10) = 105.
        {"3000 x 3000 shrunk", 3000, 1000, 0.1, 0},
        {"100 x 100 enlarged three times", 100, 40, 3.0, 0},
        {"opened before the search", 600, 250, 0.5, 3},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The horizontal edge sits a sixth of the side below the vertical edge's coordinate, for
        // example 250 + 600 / 6 = 350. Different positions keep a swap of the two axes from
        // passing unnoticed.
        CEdgePage page(c.side, c.side, c.edge, c.edge + c.side / 6);
        const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
        params->SetMorphologySize(c.morphology);
        CSheetCropHypotesesGeneratorNew generator;
        generator.Generate(page.Image, params);
        CObjectArray<IImageCurve> vertical;
        CObjectArray<IImageCurve> horizontal;
        HandMadeLists(page.Image, *params, c.scale, vertical, horizontal);
        // Without these two checks, a pair of empty lists would compare equal and the case would
        // prove nothing.
        ASSERT_GT(vertical.GetSize(), 0);
        ASSERT_GT(horizontal.GetSize(), 0);
        EXPECT_EQ(PointsOf(generator.GetVerticalCurves()), PointsOf(vertical));
        EXPECT_EQ(PointsOf(generator.GetHorizontalCurves()), PointsOf(horizontal));
        for (int32_t i = 0; i < generator.GetVerticalCurves().GetSize(); ++i) {
            for (const Image::CImageCurvePoint& p : generator.GetVerticalCurves()[i]->GetPoints()) {
                // The tolerance is one and a half working pixels in source units, plus one pixel:
                // 16 at scale 0.1, 4 at 0.5 and 1.5 at 3.0.
                EXPECT_LE(std::abs(p.X - c.edge), 1.5 / c.scale + 1);
                // At this scale a working pixel covers ten source columns and a point returns to
                // the middle of them: working column n gives 10n + 5, so the last digit must be 5.
                // Scaling pixel corners instead of centres would give 0. The exact comparison
                // holds because both sides are the same literal.
                if (c.scale == 0.1) {
                    EXPECT_EQ(p.X % 10, 5) << p.X;
                }
            }
        }
    }
}

// The two generators share one params object whose morphology size is switched between runs. The
// curves of the first are read only after the second has run, so each generator has to keep its
// own lists.
TEST(SheetCropGenerator, WithoutMorphologyBothSearchesSeeTheSameWorkingImage)
{
    LoadSheetCropTransformers();
    CEdgePage page(600, 600, 250, 350);
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
    CSheetCropHypotesesGeneratorNew plain;
    plain.Generate(page.Image, params);
    params->SetMorphologySize(9);
    CSheetCropHypotesesGeneratorNew opened;
    opened.Generate(page.Image, params);
    CObjectArray<IImageCurve> vertical;
    CObjectArray<IImageCurve> horizontal;
    // Back to 0 before the reference is built; HandMadeLists reads the size from params and would
    // otherwise open the image.
    params->SetMorphologySize(0);
    HandMadeLists(page.Image, *params, 0.5, vertical, horizontal);
    EXPECT_EQ(PointsOf(plain.GetVerticalCurves()), PointsOf(vertical));
    EXPECT_EQ(PointsOf(plain.GetHorizontalCurves()), PointsOf(horizontal));
}

// Builds a curve from its two ends alone, with the same two positions as points and as vertices.
// This is enough for the side test cases, which concern the ends and not the pixels between them.
CPtr<IImageCurve> StraightCurve(CPoint a, CPoint b)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    points.Add(Image::CImageCurvePoint{a.x, a.y, 50, 0, 0});
    points.Add(Image::CImageCurvePoint{b.x, b.y, 50, 0, 0});
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    CPtr<Image::CImageCurve> curve(new Image::CImageCurve());
    // The length is held at 1 or more, so the case whose ends coincide at (5, 5) gets 1 and not 0.
    curve->Initialize(points, vertices, std::max(1.0, std::hypot(a.x - b.x, a.y - b.y)));
    return curve;
}

// Calls the static side test directly, so no image, module or earlier Generate is needed and each
// boundary can be hit exactly.
TEST(SheetCropGenerator, SideTestBandsTiltAndRounding)
{
    // The extents differ so that a mix-up shows. A vertical curve with start 0.6 must reach 0.6 x
    // 400 = 240: 250 passes and 239 fails. Measured against the height, the limit would be 180 and
    // 239 would pass.
    const Vtrl::CSize size(400, 300);
    struct CCase {
        const char* name;
        CPoint a, b;
        bool horizontal;
        // Start and margin are the fractions cut off at the low and high end of the extent, and
        // both limits belong to the band. With height 300, margin 0.4 leaves rows up to 300 - 120
        // = 180. Tilt is the largest allowed angle in degrees from the curve's own axis.
        double start, margin, tilt;
        bool passes;
    } const cases[] = {
        // The crop engine's bands: top (0, 0.4) up to row 180, bottom (0.4, 0) from row 120.
        {"0.65 of the height: not the top", {0, 195}, {399, 195}, true, 0.0, 0.4, 45, false},
        {"0.65 of the height: the bottom", {0, 195}, {399, 195}, true, 0.4, 0.0, 45, true},
        {"0.5 of the height: the top", {0, 150}, {399, 150}, true, 0.0, 0.4, 45, true},
        {"0.5 of the height: the bottom", {0, 150}, {399, 150}, true, 0.4, 0.0, 45, true},
        {"at the band's end", {0, 180}, {399, 180}, true, 0.0, 0.4, 45, true},
        {"past the band's end", {0, 181}, {399, 181}, true, 0.0, 0.4, 45, false},
        {"at the band's start", {0, 120}, {399, 120}, true, 0.4, 0.0, 45, true},
        {"before the band's start", {0, 119}, {399, 119}, true, 0.4, 0.0, 45, false},
        // The middle is the integer mean of the ends, truncated: (-3 + 0) / 2 = -1.
        {"middle truncated toward zero", {0, -3}, {399, 0}, true, -1.0 / 300, 0.0, 45, true},
        {"width is the vertical extent", {250, 0}, {250, 299}, false, 0.6, 0.0, 45, true},
        {"width is the vertical extent, past", {239, 0}, {239, 299}, false, 0.6, 0.0, 45, false},
        // Tilt from the curve's own axis: atan(46 / 100) = 24.7 degrees.
        {"tilt within the limit", {0, 100}, {100, 146}, true, 0.0, 0.0, 25, true},
        {"tilt beyond the limit", {0, 100}, {100, 146}, true, 0.0, 0.0, 24, false},
        // A line 46 degrees from the horizontal is a vertical curve 44 degrees from its axis: it
        // passes a vertical side at 45 and none at 43.
        {"46 degrees from the horizontal, as a vertical side", {100, 0}, {196, 100}, false, 0.0, 0.0, 45, true},
        {"46 degrees from the horizontal, limit 43", {100, 0}, {196, 100}, false, 0.0, 0.0, 43, false},
        {"ends that coincide have no tilt", {5, 5}, {5, 5}, false, 0.0, 0.0, 90, false},
    };
    for (const CCase& c : cases) {
        const CPtr<IImageCurve> curve = StraightCurve(c.a, c.b);
        // The case's `horizontal` flag selects the extent and the axis for the tilt. In the
        // truncation case the band starts at row -1, so a mean rounded down to -2 would fail where
        // -1 passes.
        EXPECT_EQ(
            CSheetCropHypotesesGeneratorNew::PassesSideTest(*curve, c.horizontal, c.start, c.margin, c.tilt, size),
            c.passes)
            << c.name;
    }
    // Half away from zero at an exact half: 0.5 x 301 = 150.5 -> 151, so the middle 150 fails.
    const CPtr<IImageCurve> curve = StraightCurve({0, 150}, {399, 150});
    // Rounding a half to the even neighbour would give 150 here and let the curve pass. The next
    // line is the counterpart: 0.5 x 300 is exactly 150, and the limit itself is allowed.
    EXPECT_FALSE(CSheetCropHypotesesGeneratorNew::PassesSideTest(*curve, true, 0.5, 0.0, 45, Vtrl::CSize(400, 301)));
    EXPECT_TRUE(CSheetCropHypotesesGeneratorNew::PassesSideTest(*curve, true, 0.5, 0.0, 45, Vtrl::CSize(400, 300)));
}

// The crop engine's four requests: left, top, right, bottom.
struct CSideRequest {
    bool Horizontal;
    double Start;
    double Margin;
};
// The index is the side number used for the photo's sides and corners, so the order must not
// change. Opposite bands overlap between 0.4 and 0.6 of the extent, and a curve near the centre
// can be returned for both.
constexpr CSideRequest EngineSides[4] = {{false, 0.0, 0.4}, {true, 0.0, 0.4}, {false, 0.4, 0.0}, {true, 0.4, 0.0}};

// The median distance of the curve's points (pixel centres) from side k of the photo.
double MedianDistanceFromSide(const TestSupport::CSyntheticPhoto& photo, int32_t side, IImageCurve& curve)
{
    // The median lets a few stray points at a curve's ends go without deciding the result. The
    // curve must have at least one point.
    std::vector<double> distances;
    for (const Image::CImageCurvePoint& p : curve.GetPoints()) {
        distances.push_back(photo.DistanceToSide(side, p.X + 0.5, p.Y + 0.5));
    }
    // Puts only the middle element in its place, which is cheaper than a full sort. For an even
    // count it is the upper of the two middle values: index 2 of 4.
    std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
    return distances[distances.size() / 2];
}

// Checks that for each side of each photo at least one returned curve is close, long enough and
// coloured as expected. Other curves in the same list are allowed, since the request yields
// candidates and not a single answer.
TEST(SheetCropGenerator, FindsTheSidesOfPhotographedPagesWithTheirSideColours)
{
    LoadSheetCropTransformers();
    struct CCase {
        int32_t width;
        int32_t height;
        bool colour;
        uint32_t seed;
    } const cases[] = {
        {640, 480, false, 1}, {1200, 900, true, 2}, {480, 640, false, 3}, {900, 1200, true, 4}, {800, 800, false, 5}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.colour ? " colour" : " gray") +
                     " seed " + std::to_string(c.seed));
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = c.width;
        spec.Height = c.height;
        spec.Colour = c.colour;
        spec.Seed = c.seed;
        // The same corners draw the page and later give the true length of each side.
        spec.Corners = TestSupport::MakePerspectiveCorners(c.width, c.height, c.seed);
        const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
        const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
        // Off by default; the colour conditions below depend on it.
        params->SetComputeSideColors(true);
        CSheetCropHypotesesGeneratorNew generator;
        generator.Generate(photo.CreateImage(), params);
        for (int32_t side = 0; side < 4; ++side) {
            CObjectArray<IImageCurve> curves;
            generator.GetCurves(EngineSides[side].Horizontal, EngineSides[side].Start, EngineSides[side].Margin, 45.0,
                                curves);
            bool found = false;
            std::string seen;
            // Stops at the first curve that meets all conditions. Up to then `seen` gathers
            // distance and colours of the curves tried, to explain a failure.
            for (int32_t i = 0; i < curves.GetSize() && !found; ++i) {
                seen += " [" + std::to_string(MedianDistanceFromSide(photo, side, *curves[i])) + " p " +
                        std::to_string(curves[i]->GetPositiveSideColor()) + " n " +
                        std::to_string(curves[i]->GetNegativeSideColor()) + "]";
                const int32_t p = curves[i]->GetPositiveSideColor();
                // For left and top the negative side is the desk, so n must exceed p by more than
                // 10; for right and bottom the positive side is the desk and the sign turns. With
                // n = 120 and p = 40 the curve fits the left side (80 > 10) but not the right one,
                // which needs a difference below -10.
                const int32_t n = curves[i]->GetNegativeSideColor();
                // The crop engine's outside-higher test: the desk outside is darker than the page.
                const bool outsideHigher = side < 2 ? n - p > 10 : n - p < -10;
                // Side k runs from corner k - 1 to corner k. Adding 3 instead of subtracting 1
                // keeps the index from going negative: side 0 joins corners 3 and 0.
                const TestSupport::CPhotoPoint& a = spec.Corners[(side + 3) % 4];
                const TestSupport::CPhotoPoint& b = spec.Corners[side];
                // Half the true side is enough, but a short fragment that happens to lie on the
                // side does not count.
                const bool spansTheSide = curves[i]->GetLength() >= 0.5 * std::hypot(b.X - a.X, b.Y - a.Y);
                // One and the same curve has to meet every condition; a close curve and another
                // well-coloured one do not add up. A colour of -1 is taken as not computed.
                found = MedianDistanceFromSide(photo, side, *curves[i]) <= 2.0 && spansTheSide && p != -1 && n != -1 &&
                        outsideHigher;
            }
            EXPECT_TRUE(found) << "side " << side << ", " << curves.GetSize() << " curves" << seen;
        }
    }
}

TEST(SheetCropGenerator, RepeatedRunsAndRequestsGiveTheSameCurves)
{
    LoadSheetCropTransformers();
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 640;
    spec.Height = 480;
    spec.Corners = TestSupport::MakePerspectiveCorners(640, 480, 11);
    const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
    params->SetComputeSideColors(true);
    CSheetCropHypotesesGeneratorNew generator;
    generator.Generate(image, params);
    // Taken by value before anything else runs, as the reference for the second Generate at the
    // end.
    const auto vertical = PointsOf(generator.GetVerticalCurves());
    const auto horizontal = PointsOf(generator.GetHorizontalCurves());
    ASSERT_FALSE(vertical.empty());
    ASSERT_FALSE(horizontal.empty());
    for (const CSideRequest& request : EngineSides) {
        // New lists for each request, because GetCurves refuses a list that already holds curves.
        CObjectArray<IImageCurve> first;
        CObjectArray<IImageCurve> second;
        generator.GetCurves(request.Horizontal, request.Start, request.Margin, 45.0, first);
        generator.GetCurves(request.Horizontal, request.Start, request.Margin, 45.0, second);
        ASSERT_EQ(first.GetSize(), second.GetSize());
        for (int32_t i = 0; i < first.GetSize(); ++i) {
            // Compares pointers, not points: repeated requests must hand out the same curve
            // objects in the same order.
            EXPECT_EQ(first[i].Get(), second[i].Get());
            if (i > 0) {
                // The curves come sorted by point count, largest first; equal counts are allowed.
                EXPECT_GE(first[i - 1]->GetPointsCount(), first[i]->GetPointsCount());
            }
        }
    }
    // A second Generate replaces the lists instead of appending to them.
    generator.Generate(image, params);
    EXPECT_EQ(PointsOf(generator.GetVerticalCurves()), vertical);
    EXPECT_EQ(PointsOf(generator.GetHorizontalCurves()), horizontal);
}

// Uses one generator for two images of different sizes, the second a uniform gray with no edge to
// find.
TEST(SheetCropGenerator, StaleCurvesOfAnEarlierImageAreDropped)
{
    LoadSheetCropTransformers();
    CEdgePage edges(600, 600, 250, 350);
    std::vector<uint8_t> blankPixels(400 * 300, 40);
    const CPtr<Image::IImage> blank(new Image::CMemoryGrayImage(400, 300, blankPixels.data()));
    CSheetCropHypotesesGeneratorNew generator;
    generator.Generate(edges.Image, NewGeneratorParams());
    // Makes sure there were curves to drop; otherwise the empty lists below would say nothing.
    ASSERT_GT(generator.GetVerticalCurves().GetSize(), 0);
    generator.Generate(blank, NewGeneratorParams());
    EXPECT_EQ(generator.GetVerticalCurves().GetSize(), 0);
    EXPECT_EQ(generator.GetHorizontalCurves().GetSize(), 0);
    CObjectArray<IImageCurve> curves;
    // The widest request, with the full extent and any tilt up to 90 degrees. It must succeed with
    // no curves: a run that finds nothing still counts as a run, unlike a generator that has never
    // run.
    generator.GetCurves(false, 0.0, 0.0, 90.0, curves);
    EXPECT_EQ(curves.GetSize(), 0);
}

TEST(SheetCropGenerator, SearchesOnlyInsideTheSearchRegion)
{
    LoadSheetCropTransformers();
    // Two vertical edges, at x = 150 and x = 450; the region holds the left half only.
    std::vector<uint8_t> pixels(600 * 600);
    for (int32_t y = 0; y < 600; ++y) {
        for (int32_t x = 0; x < 600; ++x) {
            // Light between the two edges and dark on both sides, so the edges have the same
            // contrast and only the region can tell them apart.
            pixels[y * 600 + x] = (x >= 150 && x < 450) ? 30 : 200;
        }
    }
    const CPtr<Image::IImage> image(new Image::CMemoryGrayImage(600, 600, pixels.data()));
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
    CSheetCropHypotesesGeneratorNew whole;
    whole.Generate(image, params);
    CPtr<Image::IRegion> region(new Image::CRegionImpl());
    // The region is given in source pixels. The working image is only 300 wide, so the same
    // rectangle read as working pixels would cover its whole width and let the edge at 450
    // through.
    region->SetRect(Vtrl::CRect(0, 0, 300, 600));
    params->SetSearchRegion(region);
    CSheetCropHypotesesGeneratorNew left;
    left.Generate(image, params);
    // Counts curves by the column of their first vertex, in the half-open range from `from` up to
    // but not including `to`. That one vertex is enough because the edges are straight and
    // upright.
    auto columns = [](const CObjectArray<IImageCurve>& curves, int32_t from, int32_t to) {
        int32_t count = 0;
        for (int32_t i = 0; i < curves.GetSize(); ++i) {
            const CPoint v = curves[i]->GetVertices()[0];
            count += v.x >= from && v.x < to ? 1 : 0;
        }
        return count;
    };
    // Shows that the right edge is found without a region, so its absence below is the region's
    // doing.
    EXPECT_GT(columns(whole.GetVerticalCurves(), 400, 500), 0);
    EXPECT_GT(columns(left.GetVerticalCurves(), 100, 200), 0);
    EXPECT_EQ(columns(left.GetVerticalCurves(), 300, 600), 0);
}

TEST(SheetCropGenerator, RefusesWhatItCannotRun)
{
    LoadSheetCropTransformers();
    CEdgePage page(200, 200, 80, 90);
    CSheetCropHypotesesGeneratorNew generator;
    CObjectArray<IImageCurve> curves;
    // GetCurves before any Generate is an error, not an empty result.
    EXPECT_TRUE(RaisesInternalError([&] { generator.GetCurves(true, 0.0, 0.4, 45.0, curves); }));
    EXPECT_TRUE(RaisesInternalError([&] { generator.Generate(nullptr, NewGeneratorParams()); }));
    EXPECT_TRUE(RaisesInternalError([&] { generator.Generate(page.Image, nullptr); }));
    for (int32_t workSize : {0, -300}) {
        const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
        params->SetWorkSize(workSize);
        // A work size of zero or less raises a named check error, so the name is compared here,
        // while the other refusals only have to raise an internal error.
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { generator.Generate(page.Image, params); }),
                  "ERR_IMAGE_BAD_PARAM_CALL");
    }
    // The line finder's own checks: an odd bin count.
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> odd = NewGeneratorParams();
    odd->SetHistogramBinCount(31);
    EXPECT_TRUE(RaisesInternalError([&] { generator.Generate(page.Image, odd); }));
    // The same generator must still work after all the refused calls.
    generator.Generate(page.Image, NewGeneratorParams());
    generator.GetCurves(false, 0.0, 0.0, 45.0, curves);
    ASSERT_GT(curves.GetSize(), 0);
    // Repeats the request that has just succeeded; the only difference is that the list is no
    // longer empty. Results are therefore never appended to a caller's curves.
    EXPECT_TRUE(RaisesInternalError([&] { generator.GetCurves(false, 0.0, 0.0, 45.0, curves); }));
}

// Takes a non-const reference because Serialize is one method for both directions, with the
// archive's mode deciding whether it writes or reads.
std::vector<uint8_t> StoreGeneratorParams(CSheetCropHypotesesGeneratorParamsNew& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    // Closed before the buffer is read, so that everything written has reached the file. The bytes
    // are then copied, since the file ends with this function.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void LoadGeneratorParams(CSheetCropHypotesesGeneratorParamsNew& params, const std::vector<uint8_t>& bytes)
{
    // Reads the caller's bytes through a view, so the vector has to outlive the file, as it does
    // here for the whole call.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"generator.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    params.Serialize(archive);
}

// The callers name T explicitly, which fixes the field's width in the archive whatever the
// literal's type. The bytes are copied in the machine's own order, so the name holds on a
// little-endian machine.
template <class T> void AppendLittleEndian(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

TEST(SheetCropGeneratorParams, DefaultsAndTheArchiveByteForByte)
{
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> params = NewGeneratorParams();
    EXPECT_EQ(params->GetWorkSize(), 300);
    EXPECT_EQ(params->GetMorphologySize(), 0);
    // The slope ratio, the search region and the side colour flag are the three settings that are
    // not archived, so only these getters check their defaults.
    EXPECT_EQ(params->GetMaxSlopeRatio(), 1.0);
    EXPECT_TRUE(params->GetSearchRegion().IsNull());
    EXPECT_FALSE(params->GetComputeSideColors());
    // The version is the first byte of the archive; the newer-version check below relies on that
    // position.
    std::vector<uint8_t> expected{0}; // version 0
    // From here on the order and width of each field are part of the stored format. The total is
    // 98 bytes: the version and one flag byte, ten 4-byte integers and seven 8-byte doubles.
    // Inserting, reordering or widening a field breaks this comparison.
    AppendLittleEndian<int32_t>(expected, 300);
    AppendLittleEndian<int32_t>(expected, 0);
    AppendLittleEndian<int32_t>(expected, 4);
    AppendLittleEndian<uint8_t>(expected, 1);
    AppendLittleEndian<double>(expected, 2.0);
    AppendLittleEndian<double>(expected, 5.0);
    AppendLittleEndian<double>(expected, 0.1);
    AppendLittleEndian<int32_t>(expected, 10);
    AppendLittleEndian<double>(expected, 0.0);
    AppendLittleEndian<int32_t>(expected, 30);
    AppendLittleEndian<int32_t>(expected, 1);
    AppendLittleEndian<int32_t>(expected, 35);
    AppendLittleEndian<int32_t>(expected, 27);
    AppendLittleEndian<double>(expected, 12.0);
    AppendLittleEndian<int32_t>(expected, 9);
    AppendLittleEndian<int32_t>(expected, 1); // the spare int
    AppendLittleEndian<double>(expected, 1.25);
    AppendLittleEndian<double>(expected, 40.0);
    EXPECT_EQ(StoreGeneratorParams(*params), expected);

    // Loading sets the archived fields and leaves the other three as they were.
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> changed = NewGeneratorParams();
    // Values that differ from the defaults, so a field that is not loaded would show.
    changed->SetWorkSize(512);
    changed->SetMinSeedStrength(200);
    changed->SetMaxLineTurnAngle(33.5);
    const std::vector<uint8_t> bytes = StoreGeneratorParams(*changed);
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> loaded = NewGeneratorParams();
    // Left empty, as only the identity of the pointer is checked.
    CPtr<Image::IRegion> region(new Image::CRegionImpl());
    loaded->SetSearchRegion(region);
    // Not the default of 1.0, so a load that reset the field would be noticed; the flag set next
    // works the same way.
    loaded->SetMaxSlopeRatio(0.25);
    loaded->SetComputeSideColors(true);
    LoadGeneratorParams(*loaded, bytes);
    EXPECT_EQ(loaded->GetWorkSize(), 512);
    EXPECT_EQ(loaded->GetMinSeedStrength(), 200);
    EXPECT_EQ(loaded->GetMaxLineTurnAngle(), 33.5);
    EXPECT_EQ(loaded->GetMaxSlopeRatio(), 0.25);
    EXPECT_EQ(loaded->GetSearchRegion().Get(), region.Get());
    EXPECT_TRUE(loaded->GetComputeSideColors());
    // Storing again must give the same bytes, which covers the fields that have no getter check
    // above.
    EXPECT_EQ(StoreGeneratorParams(*loaded), bytes);

    // A truncated archive and a newer version change nothing.
    const CPtr<CSheetCropHypotesesGeneratorParamsNew> kept = NewGeneratorParams();
    // Drops just the last byte, so every field before the final double could still be read. As
    // nothing may change, the values have to be taken over only after the whole archive has been
    // read.
    EXPECT_EQ(TestSupport::CheckErrorOf(
                  [&] { LoadGeneratorParams(*kept, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)); }),
              "ERR_END_OF_ARCHIVE");
    std::vector<uint8_t> newer = bytes;
    newer[0] = 1;
    EXPECT_EQ(TestSupport::CheckErrorOf([&] { LoadGeneratorParams(*kept, newer); }), "ERR_BAD_ARCHIVE_VERSION");
    // One check for both failed loads: `kept` must still store the default bytes, although the
    // archives held 512, 200 and 33.5.
    EXPECT_EQ(StoreGeneratorParams(*kept), expected);
}

} // namespace
