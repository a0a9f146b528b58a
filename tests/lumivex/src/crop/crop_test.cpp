// The crop engine: its fallbacks, the default quadrangle through converters, the side-list
// filters, output modes, counts, perspective removal along a hypothesis, and synthetic photos
// found with a code-built classifier.
#include "crop/crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Image/coordinatesconverterscreator.h"
#include "Image/imageinfo.h"
#include "Vtrl/memoryfile.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "cropmodels.h"
#include "edges/imagecurve.h"
#include "graytesting.h"
#include "internalerror.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace {

using Image::CCrop;
using Image::ICropHypothesis;
using Image::ICropParams;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Initialises the modules before asking for the object by name, so a test that starts here works
// whether it runs alone or after others. The tests below that create further objects by name call
// this first.
CPtr<ICropParams> CropEngineParams()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<ICropParams>(Image::CropParamsName);
}

// Returns the corners by index: 0 top left, 1 top right, 2 bottom right, 3 bottom left. The
// expected arrays below are written in that order, so a change of order in the engine shows up as
// a plain mismatch.
std::array<CPoint, 4> CropEngineCorners(const ICropHypothesis& hypothesis)
{
    std::array<CPoint, 4> corners;
    for (int32_t k = 0; k < 4; ++k) {
        hypothesis.GetCorner(k, corners[static_cast<size_t>(k)]);
    }
    return corners;
}

// Packs the default flags into one number, bit k for side k in the order left, top, right, bottom.
// A whole-image fallback gives 0xF, and default left and bottom sides give 1 + 8 = 0b1001.
uint32_t CropEngineSideBits(const ICropHypothesis& hypothesis)
{
    uint32_t bits = 0;
    for (int32_t k = 0; k < 4; ++k) {
        bits |= hypothesis.IsSideDefault(k) ? 1u << k : 0u;
    }
    return bits;
}

// The crop classifier files written by a test, for the test's life.
class CropEngineWithModels : public ::testing::Test {
protected:
    // The pattern files are set up in the initialiser list, so they exist before the body loads
    // the transformer module.
    CropEngineWithModels()
        : m_patterns(*TestSupport::MakeCropEdgeContrastModel(), &Image::ReleaseServicesCorePatternsManager)
    {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
    }
    // Stores a launch model that gives the same two probabilities whatever its input. With 0.1
    // they are {0.9, 0.1}, and 0.1 lies below the threshold of 0.5, so the launch is refused. Call
    // it before a search that uses the launch criteria, because the file has to be in the patterns
    // directory by then.
    void WriteLaunchModel(double probability)
    {
        const CPtr<Nvrx::CConstantModel> constant(new Nvrx::CConstantModel());
        constant->SetProbabilities({1 - probability, probability});
        Image::CCropLaunchCriteriaModel model;
        model.SetModel(CPtr<Nvrx::IModel>(constant.Get()));
        model.SetThreshold(0.5);
        Vtrl::CFile file(Vtrl::FileSystem::Merge(m_patterns.Patterns(), Image::CropLaunchCriteriaModelFileName),
                         0x1043);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        model.Serialize(archive);
        // The archive writes into the file, so it is closed first, while the file is still open.
        archive.Close();
        file.Close();
    }

private:
    TestSupport::CScopedCropPatterns m_patterns;
};

// A photo of a page on a desk.
TestSupport::CSyntheticPhotoSpec CropEnginePhoto(int32_t w, int32_t h, const std::array<TestSupport::CPhotoPoint, 4>& q,
                                                 bool colour, uint32_t seed)
{
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = w;
    spec.Height = h;
    spec.Corners = q;
    spec.Colour = colour;
    spec.Seed = seed;
    return spec;
}

// Area of a convex polygon, and the intersection of two convex clockwise (y down) polygons by
// clipping one against each edge of the other.
using CCropPolygon = std::vector<std::array<double, 2>>;

// Sums the cross products of neighbouring corners, which gives twice the signed area. For (0,0),
// (2,0), (2,3), (0,3) the terms are 0, 6, 6 and 0, so the area is 6. The absolute value makes the
// direction of the corners irrelevant, and an empty polygon gives 0, which is what a clip without
// overlap needs.
double CropPolygonArea(const CCropPolygon& p)
{
    double twice = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return std::fabs(twice) / 2;
}

// Cuts the subject by the line through one clip edge after another; what is left after the last
// edge is the intersection. This holds only while the clip polygon is convex, since a point inside
// must then lie on the inner side of all its edges.
CCropPolygon CropPolygonClip(const CCropPolygon& subject, const CCropPolygon& clip)
{
    CCropPolygon out = subject;
    // Orientation of the clip polygon decides which side is inside.
    double orientation = 0;
    // The sum is positive for corners that run clockwise with y down, as in (0,0), (2,0), (2,3),
    // (0,3), which gives 12. Its sign later flips the side test for a polygon running the other
    // way.
    for (size_t i = 0; i < clip.size(); ++i) {
        const auto& a = clip[i];
        const auto& b = clip[(i + 1) % clip.size()];
        orientation += a[0] * b[1] - b[0] * a[1];
    }
    // Stops early once an edge has removed everything; the empty result then means that the
    // polygons do not overlap.
    for (size_t i = 0; i < clip.size() && !out.empty(); ++i) {
        const auto& a = clip[i];
        const auto& b = clip[(i + 1) % clip.size()];
        // Cross product of the edge a to b with the vector from a to the point, signed so that
        // inside is positive and a point on the line gives 0. For the edge (0,0) to (2,0) of a
        // clockwise polygon, the point (1,1) gives 2 and is inside.
        const auto side = [&](const std::array<double, 2>& p) {
            return ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) * (orientation >= 0 ? 1 : -1);
        };
        CCropPolygon next;
        for (size_t j = 0; j < out.size(); ++j) {
            const auto& p = out[j];
            const auto& q = out[(j + 1) % out.size()];
            const double sp = side(p), sq = side(q);
            // Points exactly on the line count as inside, so polygons that share an edge or a
            // corner keep it.
            if (sp >= 0) {
                next.push_back(p);
            }
            // The edge p to q crosses the line when one end is inside and the other is not. The
            // crossing is added after p, which keeps the new corners in order around the outline.
            if ((sp >= 0) != (sq >= 0)) {
                // One value is at least 0 and the other is negative here, so the divisor cannot be
                // 0. With sp = 3 and sq = -1, t is 0.75: the crossing lies three quarters of the
                // way from p to q.
                const double t = sp / (sp - sq);
                next.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
            }
        }
        out = next;
    }
    return out;
}

// Divides the common area by the area covered by either polygon. Two areas of 100 that share 50
// give 50 / 150, about 0.33; equal polygons give 1 and separate ones 0. At least one polygon must
// have an area, or the division is 0 by 0.
double CropIntersectionOverUnion(const std::array<CPoint, 4>& found,
                                 const std::array<TestSupport::CPhotoPoint, 4>& truth)
{
    CCropPolygon a, b;
    for (const CPoint& p : found) {
        a.push_back({double(p.x), double(p.y)});
    }
    for (const auto& p : truth) {
        b.push_back({p.X, p.Y});
    }
    const double common = CropPolygonArea(CropPolygonClip(a, b));
    return common / (CropPolygonArea(a) + CropPolygonArea(b) - common);
}

TEST(CropEngine, TheDefaultQuadrangleThroughConvertersRunsClockwise)
{
    const CPtr<ICropParams> params = CropEngineParams();
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(640, 480, 20), 300);
    using Q = std::array<CPoint, 4>;
    // Without a converter the far corners are the image's width and height, 640 and 480, not the
    // last pixel.
    EXPECT_EQ(Image::ComputeCropDefaultQuadrangle(image, params), (Q{{{0, 0}, {640, 0}, {640, 480}, {0, 480}}}));
    const auto creator =
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
    // The converters are made for 1000 x 800 while the image is 640 x 480, so the expected 999 and
    // 799 can come only from the converter, here as the last pixel. Mirroring reverses the
    // direction of a quadrangle, so the two mirror cases check that the result still starts at the
    // top left and runs clockwise.
    for (const auto& converter : {creator->CreateIdenticalConverter(Vtrl::CSize(1000, 800)),
                                  creator->CreateMirrorConverter(Vtrl::CSize(1000, 800), true),
                                  creator->CreateMirrorConverter(Vtrl::CSize(1000, 800), false)}) {
        params->SetCoordinatesConverter(converter);
        EXPECT_EQ(Image::ComputeCropDefaultQuadrangle(image, params), (Q{{{0, 0}, {999, 0}, {999, 799}, {0, 799}}}));
    }
}

TEST(CropEngine, SideListFilters)
{
    const auto list = [](std::initializer_list<std::pair<CPoint, CPoint>> ends) {
        Vtrl::CObjectArray<Image::IImageCurve> curves;
        for (const auto& [a, b] : ends) {
            curves.Add(Image::CreateTwoPointImageCurve(a, b));
        }
        return curves;
    };
    Image::CSidesHypotheses sides;
    // Left and right keep curves at most 45 degrees off the vertical (|dy| >= |dx|); top and
    // bottom the same about the horizontal.
    for (size_t k = 0; k < 4; ++k) {
        // One steep, one diagonal and one flat curve for each side. At limit 1.0 the diagonal is
        // exactly on the boundary and stays, so two of three survive everywhere. The first
        // survivor ends at x = 10 on the left and right (the steep one) and at x = 100 on the top
        // and bottom (the diagonal).
        sides.Sides[k] = list({{{0, 0}, {10, 100}}, {{0, 0}, {100, 100}}, {{0, 0}, {100, 10}}});
    }
    Image::FilterCropSidesBySlope(sides, 1.0);
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(sides.Sides[k].GetSize(), 2) << k;
        const Image::CImageCurvePoint last = sides.Sides[k][0]->GetLastPoint();
        EXPECT_EQ(last.X, k % 2 == 0 ? 10 : 100) << k;
    }
    // Slope 0 keeps everything; a negative limit is the caller's error.
    Image::FilterCropSidesBySlope(sides, 0.0);
    // These lists were already filtered above, so a size of 2 means that nothing more was removed.
    EXPECT_EQ(sides.Sides[0].GetSize(), 2);
    EXPECT_TRUE(RaisesInternalError([&] { Image::FilterCropSidesBySlope(sides, -0.1); }));

    // Side colours: both filters off keep everything, uncomputed colours are kept.
    Image::CSidesHypotheses coloured;
    struct CColours {
        int32_t positive, negative;
    };
    // One uncomputed colour, a difference of 50 in either direction, and a difference of only 5.
    // The last pair is dropped by the contrast filter and also by the outside-higher filter on the
    // left and top, although 60 is above 55: a small lead is not enough there.
    const CColours colours[] = {{-1, 50}, {100, 50}, {50, 100}, {55, 60}};
    for (size_t k = 0; k < 4; ++k) {
        for (const CColours& c : colours) {
            const CPtr<Image::CImageCurve> curve(new Image::CImageCurve());
            Vtrl::CArray<Image::CImageCurvePoint> points;
            points.Add({0, 0, 10, 0, 0});
            points.Add({0, 50, 10, 0, 0});
            Vtrl::CArray<CPoint> vertices;
            vertices.Add({0, 0});
            vertices.Add({0, 50});
            curve->Initialize(points, vertices, 50);
            curve->SetPositiveSideColor(c.positive);
            curve->SetNegativeSideColor(c.negative);
            coloured.Sides[k].Add(CPtr<Image::IImageCurve>(curve.Get()));
        }
    }
    // Filters a copy, so that one call does not shorten the lists for the next. The survivors are
    // reported by their positive colour, which differs between the four curves and so identifies
    // them.
    const auto kept = [&](bool outsideHigher, bool contrast) {
        Image::CSidesHypotheses copy = coloured;
        Image::SelectCropSidesByContrast(copy, outsideHigher, contrast);
        std::vector<std::vector<int32_t>> out(4);
        for (size_t k = 0; k < 4; ++k) {
            for (int32_t i = 0; i < copy.Sides[k].GetSize(); ++i) {
                out[k].push_back(copy.Sides[k][i]->GetPositiveSideColor());
            }
        }
        return out;
    };
    using V = std::vector<std::vector<int32_t>>;
    EXPECT_EQ(kept(false, false), (V{{-1, 100, 50, 55}, {-1, 100, 50, 55}, {-1, 100, 50, 55}, {-1, 100, 50, 55}}));
    EXPECT_EQ(kept(false, true), (V{{-1, 100, 50}, {-1, 100, 50}, {-1, 100, 50}, {-1, 100, 50}}));
    // Outside higher: negative above positive for left and top, below for right and bottom.
    EXPECT_EQ(kept(true, false), (V{{-1, 50}, {-1, 50}, {-1, 100}, {-1, 100}}));
}

TEST_F(CropEngineWithModels, FallbacksAreTheWholeImage)
{
    const CPtr<ICropParams> params = CropEngineParams();
    const auto services = TestSupport::Services();
    // The first three cases switch the launch test off, so their fallback has to come from the
    // size or the kind of the image. The last one shows a page on a desk, so there it is the
    // refusal that matters.
    struct CCase {
        const char* what;
        CPtr<Image::IImage> image;
        bool launchTest;
    } const cases[] = {
        {"63 wide", GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(63, 200, 40), 300), false},
        {"63 high", GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(200, 63, 40), 300), false},
        {"black and white",
         services->CreateBlankRLEImage(services->CreateImageInfo(640, 480, 300, 300, nullptr, nullptr), true), false},
        {"launch refused",
         TestSupport::MakeSyntheticPhoto(
             CropEnginePhoto(320, 240, {{{40, 30}, {280, 35}, {275, 210}, {45, 205}}}, true, 3))
             .CreateImage(),
         true},
    };
    WriteLaunchModel(0.1);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        params->SetUseLaunchCriteria(c.launchTest);
        params->SetOutputMode(2);
        // The requested ratio has to come back in the fallback hypothesis. 1.41 fits none of the
        // whole images, 640 x 480 being about 1.33, so a ratio measured from the corners would
        // fail the check.
        params->SetAspectRatio(1.41);
        CCrop crop;
        Vtrl::CObjectArray<ICropHypothesis> hypotheses;
        crop.FindHypotheses(c.image, params, hypotheses);
        ASSERT_EQ(hypotheses.GetSize(), 1);
        const int32_t w = c.image->GetImageInfo()->GetWidth();
        const int32_t h = c.image->GetImageInfo()->GetHeight();
        EXPECT_EQ(CropEngineCorners(*hypotheses[0]), (std::array<CPoint, 4>{{{0, 0}, {w, 0}, {w, h}, {0, h}}}));
        EXPECT_EQ(CropEngineSideBits(*hypotheses[0]), 0xFu);
        EXPECT_EQ(hypotheses[0]->GetConfidence(), 0.0);
        EXPECT_EQ(hypotheses[0]->GetAspectRatio(), 1.41);
    }
    // Programming errors.
    CCrop crop;
    Vtrl::CObjectArray<ICropHypothesis> hypotheses;
    EXPECT_TRUE(RaisesInternalError([&] { crop.FindHypotheses(nullptr, params, hypotheses); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.FindHypotheses(cases[0].image, nullptr, hypotheses); }));
    // The output list must be empty on entry: one hypothesis already in it makes the call raise an
    // error.
    hypotheses.Add(CPtr<ICropHypothesis>(new Image::CCropHypothesis()));
    EXPECT_TRUE(RaisesInternalError([&] { crop.FindHypotheses(cases[0].image, params, hypotheses); }));
}

TEST_F(CropEngineWithModels, SyntheticPhotosAreFound)
{
    // The first two cases share one page, once in colour and once in grey. The third has a larger
    // image and the fourth an upright one.
    struct CCase {
        int32_t w, h;
        std::array<TestSupport::CPhotoPoint, 4> page;
        bool colour;
        uint32_t seed;
    } const cases[] = {
        {640, 480, {{{90, 60}, {560, 80}, {540, 430}, {110, 410}}}, true, 11},
        {640, 480, {{{90, 60}, {560, 80}, {540, 430}, {110, 410}}}, false, 12},
        {800, 600, {{{150, 40}, {620, 70}, {680, 560}, {100, 540}}}, true, 13},
        {480, 640, {{{60, 90}, {420, 70}, {440, 580}, {40, 560}}}, true, 14},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
        const CPtr<Image::IImage> image =
            TestSupport::MakeSyntheticPhoto(CropEnginePhoto(c.w, c.h, c.page, c.colour, c.seed)).CreateImage();
        const CPtr<ICropParams> params = CropEngineParams();
        // Mode 0 leaves the found quadrangle as it is. A mode that boxes the corners would cost
        // overlap with these slanted pages.
        params->SetOutputMode(0);
        CCrop crop;
        const CPtr<ICropHypothesis> best = crop.FindBest(image, params);
        // No side may have been replaced by its default, so the overlap below is measured on four
        // sides that were really found.
        EXPECT_EQ(CropEngineSideBits(*best), 0u);
        EXPECT_GT(best->GetConfidence(), 0.5);
        const double iou = CropIntersectionOverUnion(CropEngineCorners(*best), c.page);
        EXPECT_GE(iou, 0.95);
        RecordProperty("iou", std::to_string(iou));
    }
}

TEST_F(CropEngineWithModels, OutputModesCountsAndStraightening)
{
    const std::array<TestSupport::CPhotoPoint, 4> page = {{{90, 60}, {560, 80}, {540, 430}, {110, 410}}};
    const CPtr<Image::IImage> image =
        TestSupport::MakeSyntheticPhoto(CropEnginePhoto(640, 480, page, true, 21)).CreateImage();
    // Parameters and engine are created anew for each call, so a mode or a count cannot carry over
    // from one search to the next.
    const auto find = [&](int32_t mode, int32_t count) {
        const CPtr<ICropParams> params = CropEngineParams();
        params->SetOutputMode(mode);
        params->SetHypothesesCount(count);
        CCrop crop;
        Vtrl::CObjectArray<ICropHypothesis> hypotheses;
        crop.FindHypotheses(image, params, hypotheses);
        return hypotheses;
    };
    // True when top and bottom are level and both other sides upright, that is, when neighbouring
    // corners share the exact coordinate.
    const auto isBox = [](const std::array<CPoint, 4>& c) {
        return c[0].y == c[1].y && c[1].x == c[2].x && c[2].y == c[3].y && c[3].x == c[0].x;
    };
    for (const int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const Vtrl::CObjectArray<ICropHypothesis> found = find(mode, 3);
        ASSERT_GE(found.GetSize(), 1);
        ASSERT_LE(found.GetSize(), 3);
        for (int32_t i = 0; i < found.GetSize(); ++i) {
            const auto corners = CropEngineCorners(*found[i]);
            // Mode 2 boxes all hypotheses, mode 1 just those with a default side. In mode 0, and
            // in mode 1 without a default side, nothing is asserted about the shape here.
            if (mode == 2 || (mode == 1 && found[i]->HasDefaultSide())) {
                EXPECT_TRUE(isBox(corners)) << i;
            }
            if (i > 0) {
                // Hypotheses come in falling order of confidence, and equal values are allowed.
                // The check of the first one as the best relies on that order.
                EXPECT_LE(found[i]->GetConfidence(), found[i - 1]->GetConfidence());
            }
        }
        // The page is a true quadrangle: only mode 2 boxes its best hypothesis.
        EXPECT_EQ(isBox(CropEngineCorners(*found[0])), mode == 2);
    }
    // Count 0: only the fallback.
    const Vtrl::CObjectArray<ICropHypothesis> none = find(0, 0);
    // Asking for no hypotheses still yields one, the whole image with all four sides default, so
    // callers can read the first entry.
    ASSERT_EQ(none.GetSize(), 1);
    EXPECT_EQ(CropEngineSideBits(*none[0]), 0xFu);
    // FindBest wants exactly one.
    CCrop crop;
    const CPtr<ICropParams> two = CropEngineParams();
    two->SetHypothesesCount(2);
    EXPECT_TRUE(RaisesInternalError([&] { crop.FindBest(image, two); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.FindBest(image, nullptr); }));

    // Straightening: ratio 0 follows the corners; 0.5 is the caller's error; the chain gets the
    // perspective converter.
    const CPtr<ICropParams> params = CropEngineParams();
    params->SetOutputMode(0);
    const CPtr<ICropHypothesis> best = crop.FindBest(image, params);
    const auto chain = Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    CPtr<Image::IImage> straight;
    crop.RemovePerspective(straight, image, best, chain);
    // The expected size is the mean of opposite sides of the page. Top and bottom are about 470
    // and 431 long, so the width is near 450; left and right are both about 351. The tolerance of
    // 25 leaves room for found corners that lie a little off the true ones.
    EXPECT_NEAR(straight->GetImageInfo()->GetWidth(), 450, 25);
    EXPECT_NEAR(straight->GetImageInfo()->GetHeight(), 350, 25);
    // The converter put into the chain must end in the coordinates of the straightened image, so
    // its target size equals that image's size.
    EXPECT_EQ(chain->GetTargetSize(),
              Vtrl::CSize(straight->GetImageInfo()->GetWidth(), straight->GetImageInfo()->GetHeight()));
    CPtr<Image::IImage> viaCrop;
    // Crop searches and straightens in one call, so it has to reach the same width as the two
    // separate steps. It also shows that the chain may be null.
    crop.Crop(viaCrop, image, params, nullptr);
    EXPECT_EQ(viaCrop->GetImageInfo()->GetWidth(), straight->GetImageInfo()->GetWidth());
    // Takes over the corners of the best hypothesis, which was straightened without error above,
    // so that the ratio of 0.5 is the one thing left that can raise the error.
    const CPtr<Image::CCropHypothesis> halfRatio(new Image::CCropHypothesis());
    for (int32_t k = 0; k < 4; ++k) {
        CPoint corner;
        best->GetCorner(k, corner);
        halfRatio->SetCorner(k, corner);
    }
    halfRatio->SetAspectRatio(0.5);
    EXPECT_TRUE(RaisesInternalError(
        [&] { crop.RemovePerspective(straight, image, CPtr<ICropHypothesis>(halfRatio.Get()), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(straight, image, nullptr, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(straight, nullptr, best, nullptr); }));
}

TEST_F(CropEngineWithModels, AChosenDefaultCurveSetsItsSideBit)
{
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(200, 100, 40), 300);
    const CPtr<ICropParams> params = CropEngineParams();
    CCrop crop;
    Vtrl::CObjectArray<ICropHypothesis> ignored;
    crop.FindHypotheses(image, params, ignored); // sets the image and parameters
    Image::CSidesHypotheses sides;
    for (size_t k = 0; k < 4; ++k) {
        // Index 0 of each list is the default curve and index 1 a found one. The same coordinates
        // serve all four sides, so the expected bits cannot come from where a curve lies.
        sides.Sides[k].Add(Image::CreateTwoPointImageCurve({1, 1}, {50, 60}));
        const CPtr<Image::CImageCurve> found(new Image::CImageCurve());
        Vtrl::CArray<Image::CImageCurvePoint> points;
        points.Add({0, 0, 10, 0, 0});
        points.Add({0, 50, 10, 0, 0});
        Vtrl::CArray<CPoint> vertices;
        vertices.Add({0, 0});
        vertices.Add({0, 50});
        found->Initialize(points, vertices, 50);
        sides.Sides[k].Add(CPtr<Image::IImageCurve>(found.Get()));
    }
    Image::CCropCombinationRecord record;
    // Left and bottom take index 0, the default curve, and top and right take index 1. That sets
    // bits 0 and 3, hence 0b1001.
    record.Indexes.Indexes = {0, 1, 1, 0};
    // The box around these corners runs in x from min(10, 15) = 10 to max(190, 185) = 190, and in
    // y from min(12, 8) = 8 to max(90, 95) = 95.
    record.Corners = {{{10, 12}, {190, 8}, {185, 90}, {15, 95}}};
    record.Score = 0.75;
    for (const int32_t mode : {0, 1}) {
        // The mode is changed on the object that FindHypotheses was given, so the test relies on
        // the engine reading it again at each ToHypothesis call.
        params->SetOutputMode(mode);
        const CPtr<Image::CCropHypothesis> hypothesis = crop.ToHypothesis(record, sides);
        EXPECT_EQ(hypothesis->GetSideBits(), 0b1001u);
        EXPECT_EQ(hypothesis->GetConfidence(), 0.75);
        // Mode 1 boxes a hypothesis with a default side, to the largest coordinates.
        EXPECT_EQ(CropEngineCorners(*hypothesis),
                  mode == 0 ? record.Corners : (std::array<CPoint, 4>{{{10, 8}, {190, 8}, {190, 95}, {10, 95}}}));
    }
    // Each list holds two curves, so index 2 for the top side is one past the end and must raise
    // an error instead of being read.
    record.Indexes.Indexes = {0, 2, 1, 0};
    EXPECT_TRUE(RaisesInternalError([&] { crop.ToHypothesis(record, sides); }));
}

TEST(CropEngine, AMissingModelIsNamed)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const char* saved = std::getenv("VENTREL_SHARED_FILES");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("VENTREL_SHARED_FILES", "/nonexistent-crop-models", 1);
    // Drops the patterns manager that earlier tests may have left, so that the search has to look
    // for its files under the new path.
    Image::ReleaseServicesCorePatternsManager();
    const CPtr<Image::IImage> image =
        TestSupport::MakeSyntheticPhoto(
            CropEnginePhoto(320, 240, {{{40, 30}, {280, 35}, {275, 210}, {45, 205}}}, true, 4))
            .CreateImage();
    const std::string error = TestSupport::CheckErrorOf([&] { CCrop().FindBest(image, CropEngineParams()); });
    // Released again so that later tests do not inherit a manager set up with the nonexistent
    // path.
    Image::ReleaseServicesCorePatternsManager();
    // A variable that was not set is removed again rather than set to an empty string, because the
    // two states are different for getenv.
    if (saved != nullptr) {
        ::setenv("VENTREL_SHARED_FILES", keep.c_str(), 1);
    } else {
        ::unsetenv("VENTREL_SHARED_FILES");
    }
    EXPECT_EQ(error, "ERR_IMAGE_COMPONENT_NOT_AVAILABLE");
}

} // namespace
