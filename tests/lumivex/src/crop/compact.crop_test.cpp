// The compact crop engine and its parameters: the parameter rules, the level presets, the areas
// too small or too thin to search, the search rectangle, black-and-white images, synthetic photos
// at levels 1, 5 and 10, the convexity test and perspective removal.
#include "crop/compact.crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CCompactCrop;
using Image::CCompactCropParams;
using Image::ICropHypothesis;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

void LoadCompactCropModules()
{
    // The initialiser of a local static runs once, so each test can call this and the modules are
    // loaded a single time. The comma operator turns the call into the value true.
    static const bool loaded = (TestSupport::LoadModules({TRANSFORMER_MODULE}), true);
    (void)loaded;
}

// The default rectangle is all zeros, which stands for the whole image. The level is passed on
// unchecked, so that tests can hand a bad one to Find.
CPtr<Image::ICompactCropParams> CompactParams(int32_t level, Vtrl::CRect rect = {})
{
    const CPtr<Image::ICompactCropParams> params(new CCompactCropParams());
    params->SetLevel(level);
    params->SetSearchRect(rect);
    return params;
}

// Corners come in the order top left, top right, bottom right, bottom left for an upright page,
// the order of the expected lists in the tests below.
std::vector<CPoint> CornersOf(const CPtr<ICropHypothesis>& hypothesis)
{
    std::vector<CPoint> corners(4);
    for (int32_t i = 0; i < 4; ++i) {
        hypothesis->GetCorner(i, corners[static_cast<size_t>(i)]);
    }
    return corners;
}

// Bit k is set when side k was not found and a default stands in for it. Side 2 is the right one,
// so 4 means that just the right side is a default, 0xF that all four are, and 0 that all were
// found.
uint32_t SideBitsOf(const CPtr<ICropHypothesis>& hypothesis)
{
    uint32_t bits = 0;
    for (int32_t k = 0; k < 4; ++k) {
        bits |= hypothesis->IsSideDefault(k) ? 1u << k : 0u;
    }
    return bits;
}

// Makes a new engine for each search, so nothing carries over from one call to the next. The
// parameters may be null.
CPtr<ICropHypothesis> CompactFind(const CPtr<Image::IImage>& image, const CPtr<Image::ICompactCropParams>& params)
{
    CCompactCrop crop;
    CPtr<ICropHypothesis> result;
    crop.Find(result, image, params);
    return result;
}

// The list order becomes the corner order; callers give four points.
CPtr<ICropHypothesis> CompactHypothesis(std::initializer_list<CPoint> corners)
{
    const CPtr<Image::CCropHypothesis> hypothesis(new Image::CCropHypothesis());
    int32_t i = 0;
    for (const CPoint& corner : corners) {
        hypothesis->SetCorner(i++, corner);
    }
    return hypothesis;
}

CPtr<Image::IImage> CompactGrayImage(int32_t w, int32_t h, uint8_t darkness = 0)
{
    return TestSupport::Services()->CreateBlankGrayImage(w, h, 300, darkness);
}

TEST(CompactCropParams, ValuesAndRules)
{
    CCompactCropParams params;
    EXPECT_EQ(params.GetLevel(), 1);
    EXPECT_EQ(params.GetSearchRect(), Vtrl::CRect(0, 0, 0, 0));
    EXPECT_EQ(params.GetMinAspectRatio(), 0);
    EXPECT_EQ(params.GetMaxAspectRatio(), 0);
    // The setter stores levels outside 1 to 10 as they are; the presets test below shows Find
    // refusing them.
    for (int32_t level : {0, 11, -5}) {
        params.SetLevel(level);
        EXPECT_EQ(params.GetLevel(), level);
    }
    // An inverted rectangle is stored unchanged too, without being normalised.
    params.SetSearchRect({50, 40, 10, 5});
    EXPECT_EQ(params.GetSearchRect(), Vtrl::CRect(50, 40, 10, 5));
    // The minimum must be at least 1 and the maximum no less than the minimum. The pair of zeros
    // is refused although both values start as 0, so a range once set cannot be taken back through
    // this call.
    const std::pair<double, double> refused[] = {{1.5, 1.2}, {0.5, 2}, {1, 0.9}, {0, 0}};
    for (const auto& [minimum, maximum] : refused) {
        EXPECT_TRUE(RaisesInternalError([&] { params.SetAspectRatioRange(minimum, maximum); })) << minimum;
        // A refused call leaves the former range in place.
        EXPECT_EQ(params.GetMinAspectRatio(), 0);
    }
    // Equal bounds at the lower limit of 1 are accepted.
    params.SetAspectRatioRange(1.0, 1.0);
    EXPECT_EQ(params.GetMinAspectRatio(), 1.0);
    EXPECT_EQ(params.GetMaxAspectRatio(), 1.0);

    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    // Neither the parameters nor the engine can be stored.
    EXPECT_TRUE(RaisesInternalError([&] { params.Serialize(archive); }));
    CCompactCrop crop;
    EXPECT_TRUE(RaisesInternalError([&] { crop.Serialize(archive); }));
}

TEST(CompactCropPresets, WorkingSizesAndLevels)
{
    // Entry level - 1 holds the working size of a level.
    const int32_t sizes[] = {150, 216, 266, 310, 348, 383, 415, 445, 473, 500};
    for (int32_t level = 1; level <= 10; ++level) {
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 1.2, 1.5);
        EXPECT_EQ(preset.WorkingSize, sizes[level - 1]) << level;
        EXPECT_EQ(preset.MinAspectRatio, 1.2);
        EXPECT_EQ(preset.SideShiftRange, 10);
    }
    // A range of zeros is accepted here, unlike in SetAspectRatioRange, since it is what
    // parameters without a range hold.
    const Image::CCompactCropPreset three = Image::MakeCompactCropPreset(3, 0, 0);
    EXPECT_EQ(three.ColorContrastFactor, 120);
    EXPECT_EQ(three.MedianPasses, 5);
    EXPECT_EQ(three.MedianRadius, 1);
    EXPECT_EQ(three.NeighbourSupport, 20);
    const Image::CCompactCropPreset nine = Image::MakeCompactCropPreset(9, 0, 0);
    EXPECT_EQ(nine.EdgeWeightOffset, 176);
    EXPECT_EQ(nine.EdgeThreshold, 2);

    // The level is checked when Find runs.
    LoadCompactCropModules();
    const CPtr<Image::IImage> image = CompactGrayImage(400, 300);
    for (int32_t level : {0, 11}) {
        EXPECT_TRUE(RaisesInternalError([&] { CompactFind(image, CompactParams(level)); })) << level;
    }
    CCompactCrop crop;
    CPtr<ICropHypothesis> result;
    // Null parameters alone are accepted, as the search rectangle test shows, so the null image is
    // what is refused.
    EXPECT_TRUE(RaisesInternalError([&] { crop.Find(result, nullptr, nullptr); }));
}

// Areas not searched give the searched rectangle with exclusive corners and all side bits.
TEST(CompactCropFind, AreasTooSmallOrTooThin)
{
    LoadCompactCropModules();
    const auto services = TestSupport::Services();
    struct CCase {
        const char* what;
        CPtr<Image::IImage> image;
        Vtrl::CRect rect;
        std::vector<CPoint> corners;
    };
    // Corners are exclusive here: an image 100 wide gives x = 100, not 99. With a rectangle they
    // are in image coordinates, so {10, 20, 60, 90} comes back as its own four corners. The 5000 x
    // 10 images show that a great width does not make up for too little height.
    const CCase cases[] = {
        {"below the working size", CompactGrayImage(100, 120), {}, {{0, 0}, {100, 0}, {100, 120}, {0, 120}}},
        {"rectangle below it", CompactGrayImage(100, 120), {10, 20, 60, 90}, {{10, 20}, {60, 20}, {60, 90}, {10, 90}}},
        {"plane height 0", CompactGrayImage(5000, 10), {}, {{0, 0}, {5000, 0}, {5000, 10}, {0, 10}}},
        {"colour plane height 0",
         services->CreateBlankRGBImage(5000, 10, 300, {9, 9, 9}),
         {},
         {{0, 0}, {5000, 0}, {5000, 10}, {0, 10}}},
        {"plane height at the radius", CompactGrayImage(10, 1500), {}, {{0, 0}, {10, 0}, {10, 1500}, {0, 1500}}},
        {"small black and white",
         services->CreateBlankRLEImage(140, 90, 300, true),
         {},
         {{0, 0}, {140, 0}, {140, 90}, {0, 90}}},
    };
    for (const CCase& c : cases) {
        const CPtr<ICropHypothesis> result = CompactFind(c.image, CompactParams(1, c.rect));
        EXPECT_EQ(CornersOf(result), c.corners) << c.what;
        EXPECT_EQ(SideBitsOf(result), 0xFu) << c.what;
        EXPECT_EQ(result->GetConfidence(), 0) << c.what;
    }
    // One row more than the radius is searched (and, on a blank image, finds nothing).
    const CPtr<ICropHypothesis> thin = CompactFind(CompactGrayImage(1000, 20), CompactParams(1));
    EXPECT_EQ(SideBitsOf(thin), 0xFu);
    // The side bits are 0xF both for an area not searched and for a search that found nothing. The
    // corners tell them apart: a searched area of 1000 x 20 ends at the inclusive 999 and 19.
    EXPECT_EQ(CornersOf(thin), (std::vector<CPoint>{{0, 0}, {999, 0}, {999, 19}, {0, 19}}));
    // A black-and-white image large enough to search is refused, while the 140 x 90 one above got
    // its rectangle back. The size is therefore tested before the image type, an order these two
    // cases hold in place.
    EXPECT_TRUE(RaisesInternalError(
        [&] { CompactFind(services->CreateBlankRLEImage(400, 300, 300, true), CompactParams(1)); }));
}

TEST(CompactCropFind, SearchRectangles)
{
    LoadCompactCropModules();
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 400;
    spec.Height = 300;
    spec.Corners = {{{70, 50}, {330, 60}, {320, 250}, {80, 240}}};
    const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    // A rectangle of zeros must give the same result as one that spells out the full 400 x 300.
    const CPtr<ICropHypothesis> zero = CompactFind(image, CompactParams(3));
    const CPtr<ICropHypothesis> whole = CompactFind(image, CompactParams(3, {0, 0, 400, 300}));
    EXPECT_EQ(CornersOf(zero), CornersOf(whole));
    EXPECT_EQ(SideBitsOf(zero), SideBitsOf(whole));
    // Null parameters act like level 1 with no rectangle.
    const CPtr<ICropHypothesis> unset = CompactFind(image, nullptr);
    EXPECT_EQ(CornersOf(unset), CornersOf(CompactFind(image, CompactParams(1))));

    // Empty and inverted rectangles are refused. (0, 0, 0, 5) differs from the zero rectangle in
    // one field, so it takes four zeros to mean the whole image. The error is compared by name, so
    // another failure does not pass for this one.
    for (const Vtrl::CRect& rect : {Vtrl::CRect(10, 10, 10, 50), Vtrl::CRect(50, 10, 10, 60), Vtrl::CRect(0, 0, 0, 5),
                                    Vtrl::CRect(0, 0, -1, -1)}) {
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { CompactFind(image, CompactParams(1, rect)); }),
                  "ERR_IMAGE_BAD_PARAM_CALL")
            << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom;
    }
    // A rectangle reaching past the image is searched as cut, fill and all; the result lies in the
    // rectangle's coordinates.
    const Vtrl::CRect past(-100, -50, 450, 320);
    // The rectangle goes beyond the 400 x 300 image on all four sides: by 100 at the left, 50 at
    // the top, 50 at the right and 20 at the bottom.
    const CPtr<ICropHypothesis> reaching = CompactFind(image, CompactParams(5, past));
    // Right and bottom are exclusive bounds, so the largest x allowed is 449 and the largest y is
    // 319.
    for (const CPoint& corner : CornersOf(reaching)) {
        EXPECT_GE(corner.x, past.left);
        EXPECT_LT(corner.x, past.right);
        EXPECT_GE(corner.y, past.top);
        EXPECT_LT(corner.y, past.bottom);
    }
}

// Gives the largest distance in pixels between a found corner and the true corner of the same
// number. A page found in the right place but with its corners numbered from another start
// therefore counts as a large error.
double CompactCornerError(const CPtr<ICropHypothesis>& hypothesis, const TestSupport::CSyntheticPhotoSpec& spec)
{
    double worst = 0;
    for (int32_t i = 0; i < 4; ++i) {
        CPoint corner;
        hypothesis->GetCorner(i, corner);
        const auto& truth = spec.Corners[static_cast<size_t>(i)];
        worst = std::max(worst, std::hypot(corner.x - truth.X, corner.y - truth.Y));
    }
    return worst;
}

// A page on a dark desk: at every level a convex quadrangle; at level 10 the clean photo's
// corners within 2 % of its diagonal, gray and colour.
TEST(CompactCropFind, SyntheticPhotos)
{
    LoadCompactCropModules();
    // One engine serves the twelve searches of this test, so a result must not depend on the
    // photos searched before it.
    CCompactCrop crop;
    for (bool colour : {false, true}) {
        for (uint32_t seed : {3u, 11u}) {
            TestSupport::CSyntheticPhotoSpec spec;
            spec.Width = 1200;
            spec.Height = 900;
            spec.Colour = colour;
            spec.Seed = seed;
            spec.Noise = 1;
            spec.Corners = TestSupport::MakePerspectiveCorners(spec.Width, spec.Height, seed);
            const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
            // The diagonal is 1500 pixels here, so the limit of 0.02 allows a corner to be 30
            // pixels off.
            const double diagonal = std::hypot(spec.Width, spec.Height);
            for (int32_t level : {1, 5, 10}) {
                CPtr<ICropHypothesis> result;
                crop.Find(result, image, CompactParams(level));
                EXPECT_TRUE(crop.IsValidQuadrangle(result)) << colour << " " << seed << " level " << level;
                const double error = CompactCornerError(result, spec) / diagonal;
                // Accuracy is demanded of the highest level alone. Levels 1 and 5 have to give a
                // convex quadrangle, and their errors are just recorded.
                if (level == 10) {
                    EXPECT_EQ(SideBitsOf(result), 0u) << colour << " " << seed;
                    EXPECT_LT(error, 0.02) << colour << " " << seed;
                }
                // Writes the error into the test report under a key such as
                // corner_error_gray_seed3_level10, so that a drift can be seen before the limit is
                // reached.
                RecordProperty(std::string("corner_error_") + (colour ? "colour" : "gray") + "_seed" +
                                   std::to_string(seed) + "_level" + std::to_string(level),
                               std::to_string(error));
            }
        }
    }
}

// A page running out past the right edge: that side is the border, at x = width - 1.
TEST(CompactCropFind, DefaultRightSideSnapsToTheLastColumn)
{
    LoadCompactCropModules();
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 800;
    spec.Height = 600;
    spec.Noise = 1;
    // The right corners lie at x = 900 in a photo 800 wide, so the right side of the page is not
    // in the picture, while the other three sides are partly or wholly visible.
    spec.Corners = {{{200, 100}, {900, 110}, {900, 500}, {210, 490}}};
    const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    const CPtr<ICropHypothesis> result = CompactFind(image, CompactParams(10));
    // Bit 2 alone: the right side is a default and the other three were found. The corner checks
    // below make sense just in that case.
    ASSERT_EQ(SideBitsOf(result), 4u);
    const std::vector<CPoint> corners = CornersOf(result);
    // Corners 1 and 2 are the two ends of the right side, so both must lie exactly on the last
    // column.
    EXPECT_EQ(corners[1].x, 799);
    EXPECT_EQ(corners[2].x, 799);
    // The corners on the found sides need to be near, not exact, as they come from edges detected
    // in a noisy photo.
    EXPECT_NEAR(corners[0].x, 200, 12);
    EXPECT_NEAR(corners[3].y, 490, 12);
    // Searched in a rectangle, the default side lies on the rectangle's last column.
    const CPtr<ICropHypothesis> inRect = CompactFind(image, CompactParams(10, {100, 50, 700, 560}));
    ASSERT_EQ(SideBitsOf(inRect), 4u);
    // The right bound of 700 is exclusive, and the result is in image coordinates, so the last
    // column is 699 and not 599.
    EXPECT_EQ(CornersOf(inRect)[1].x, 699);
}

TEST(CompactCropQuadrangle, Convexity)
{
    CCompactCrop crop;
    struct CCase {
        const char* what;
        CPtr<ICropHypothesis> hypothesis;
        bool valid;
    };
    // A valid quadrangle turns the same way at all four corners, whichever way that is. Collinear
    // or repeated corners give a turn of zero and fail. In the crossed case and the dent the turns
    // have mixed signs: at (10, 0) the dent gives 10 * 3 - 0 * (-7) = 30, at (3, 3) it gives -7 *
    // 7 - 3 * (-3) = -40.
    const CCase cases[] = {
        {"square", CompactHypothesis({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), true},
        {"other winding", CompactHypothesis({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), true},
        {"equal consecutive corners", CompactHypothesis({{0, 0}, {0, 0}, {10, 10}, {0, 10}}), false},
        {"three collinear corners", CompactHypothesis({{0, 0}, {5, 0}, {10, 0}, {5, 10}}), false},
        {"crossed", CompactHypothesis({{0, 0}, {10, 10}, {10, 0}, {0, 10}}), false},
        {"dent", CompactHypothesis({{0, 0}, {10, 0}, {3, 3}, {0, 10}}), false},
        {"far corners",
         CompactHypothesis(
             {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}}),
         true},
    };
    for (const CCase& c : cases) {
        // The far corners guard the arithmetic: their differences reach 2^32 - 1, too large for
        // int32_t, and a product of two of these is near 2^64, too large for int64_t.
        EXPECT_EQ(crop.IsValidQuadrangle(c.hypothesis), c.valid) << c.what;
    }
    // A null hypothesis is an error, not an invalid quadrangle.
    EXPECT_TRUE(RaisesInternalError([&] { crop.IsValidQuadrangle(nullptr); }));
}

TEST(CompactCropPerspective, StraightensTheFoundPage)
{
    LoadCompactCropModules();
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 600;
    spec.Height = 450;
    spec.Corners = {{{100, 80}, {500, 70}, {520, 390}, {90, 380}}};
    const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    CCompactCrop crop;
    // These are the true corners of the photo rather than the result of a search, so a failure
    // here points to the perspective removal and not to Find.
    const CPtr<ICropHypothesis> hypothesis = CompactHypothesis({{100, 80}, {500, 70}, {520, 390}, {90, 380}});
    CPtr<Image::IImage> straight;
    // The page is about 400 by 310 pixels, a ratio near 1.3, so a result with ratio 2 can come
    // just from the argument.
    crop.RemovePerspective(straight, image, hypothesis, 2.0, nullptr);
    ASSERT_FALSE(straight.IsNull());
    const CPtr<Image::IImageInfo> info = straight->GetImageInfo();
    // The cast avoids an integer division, and the tolerance leaves room for sizes rounded to
    // whole pixels.
    EXPECT_NEAR(static_cast<double>(info->GetWidth()) / info->GetHeight(), 2.0, 0.02);

    const auto chain = Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    CPtr<Image::IImage> free;
    // This overload takes no ratio and leaves the shape of the result to the engine.
    crop.RemovePerspective(free, image, hypothesis, chain);
    ASSERT_FALSE(free.IsNull());
    // The converter has to describe the same step as the image: its target is the straightened
    // image, its source the full 600 x 450 photo and not the page within it.
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(free->GetImageInfo()->GetWidth(), free->GetImageInfo()->GetHeight()));
    EXPECT_EQ(chain->GetSourceSize(), Vtrl::CSize(600, 450));

    CPtr<Image::IImage> out;
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(out, nullptr, hypothesis, 0.0, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(out, image, nullptr, 0.0, nullptr); }));
    // Image and hypothesis are good here, so the negative ratio is the ground for refusal. The
    // last two calls repeat the null checks for the overload without a ratio.
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(out, image, hypothesis, -0.5, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(out, nullptr, hypothesis, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { crop.RemovePerspective(out, image, nullptr, nullptr); }));
}

} // namespace
