// The crop colours helper: strip pixels against the strip's definition by distance, a white page on
// black with its sides on the page edges, the border candidate (no outside samples), and a
// candidate whose samples all lie beyond its corners.
#include "crop/cropcolorshelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "edges/imagecurve.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CCropEstimatorColorsHelper;
using Image::CSideIndexes;
using TestSupport::RaisesInternalError;
using Tolvar::Geometry::CFLine;
using Vtrl::CPtr;

TEST(CropColorsHelper, StripPixelsLieAtTheirDistance)
{
    Image::CCropColorPlane plane;
    plane.Width = 120;
    plane.Height = 90;
    plane.Pixels.resize(120 * 90);
    for (int32_t y = 0; y < 90; ++y) {
        for (int32_t x = 0; x < 120; ++x) {
            plane.Pixels[static_cast<size_t>(y) * 120 + x] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7};
        }
    }
    const CFLine lines[] = {CFLine(CFPoint(30, 0), CFPoint(50, 90)), CFLine(CFPoint(0, 20), CFPoint(120, 60)),
                            CFLine(CFPoint(100, 0), CFPoint(90, 90)), CFLine(CFPoint(120, 10), CFPoint(0, 30))};
    for (const CFLine& line : lines) {
        for (const auto& [d1, d2] : {std::pair{-2.0, -6.0}, std::pair{2.0, 6.0}}) {
            const Image::CCropColorSamples samples = Image::CollectCropStripSamples(plane, line, d1, d2);
            std::set<std::pair<int32_t, int32_t>> seen;
            for (size_t i = 0; i < samples.Points.size(); ++i) {
                const Vtrl::CPoint p = samples.Points[i];
                ASSERT_TRUE(p.x >= 0 && p.x < 120 && p.y >= 0 && p.y < 90);
                EXPECT_TRUE(seen.insert({p.y, p.x}).second) << "twice: " << p.x << ", " << p.y;
                // The signed distance of inside samples is +2 .. +6, of outside ones -6 .. -2, up to
                // the rounding of the strip's corners and the pixels its boundary touches.
                const double distance = -line.GetValue(CFPoint(p.x, p.y));
                EXPECT_GE(distance, std::min(d1, d2) - 1.5);
                EXPECT_LE(distance, std::max(d1, d2) + 1.5);
                EXPECT_EQ(samples.Channels[0][i], p.x);
                EXPECT_EQ(samples.Channels[1][i], p.y);
                EXPECT_EQ(samples.Channels[2][i], 7);
            }
            // Every pixel well inside the strip is sampled, in row order.
            for (int32_t y = 0; y < 90; ++y) {
                for (int32_t x = 0; x < 120; ++x) {
                    const double distance = -line.GetValue(CFPoint(x, y));
                    if (distance > std::min(d1, d2) + 1 && distance < std::max(d1, d2) - 1) {
                        EXPECT_TRUE(seen.count({y, x})) << x << ", " << y;
                    }
                }
            }
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        }
    }
    // A strip wholly outside the plane has no sample.
    EXPECT_TRUE(Image::CollectCropStripSamples(plane, CFLine(1, 0, 500), 2, 6).Points.empty());
    EXPECT_TRUE(Image::CollectCropStripSamples(plane, CFLine(1, 0, 1e12), 2, 6).Points.empty());
}

// A two-point curve that is not the border.
CPtr<Image::IImageCurve> ColorsTestCandidate(Vtrl::CPoint a, Vtrl::CPoint b)
{
    const CPtr<Image::IImageCurve> curve = Image::CreateTwoPointImageCurve(a, b);
    curve->SetDefault(false);
    return curve;
}

TEST(CropColorsHelper, WhitePageOnBlack)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // A gray image (darkness) of 600 x 424: black, with a white page from (100, 80) to (500, 344).
    const int32_t w = 600;
    const int32_t h = 424;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 255);
    for (int32_t y = 80; y < 344; ++y) {
        for (int32_t x = 100; x < 500; ++x) {
            pixels[static_cast<size_t>(y) * w + x] = 0;
        }
    }
    const CPtr<Image::IImage> image(new Image::CMemoryGrayImage(w, h, pixels.data()));
    const CPtr<Image::CSidesHypotheses> sides(new Image::CSidesHypotheses());
    auto& s = sides->Sides;
    s[0].Add(ColorsTestCandidate({100, 80}, {100, 344}));
    s[1].Add(ColorsTestCandidate({100, 80}, {500, 80}));
    s[2].Add(ColorsTestCandidate({500, 80}, {500, 344}));
    s[3].Add(ColorsTestCandidate({100, 344}, {500, 344}));
    // The border candidates, and a left and a right beyond the image's right edge.
    const Vtrl::CPoint corners[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int32_t k = 0; k < 4; ++k) {
        s[static_cast<size_t>(k)].Add(Image::CreateTwoPointImageCurve(corners[(k + 3) % 4], corners[k]));
    }
    s[0].Add(ColorsTestCandidate({700, 0}, {700, h}));
    s[2].Add(ColorsTestCandidate({800, 0}, {800, h}));
    const CPtr<Image::CCropEstimatorGeometryHelper> geometry(
        new Image::CCropEstimatorGeometryHelper(Image::CollectCropSideSegments(*sides)));
    const CPtr<CCropEstimatorColorsHelper> colors(new CCropEstimatorColorsHelper(image, geometry, sides));
    EXPECT_NEAR(colors->GetScale(), 512.0 / 1024, 1e-15);
    for (int32_t side = 0; side < 4; ++side) {
        for (int32_t channel = 0; channel < 3; ++channel) {
            const CSideIndexes page{{0, 0, 0, 0}};
            const double inside = Image::CInsideColorFeature(colors, side, channel).Calculate(page);
            const double outside = Image::COutsideColorFeature(colors, side, channel).Calculate(page);
            EXPECT_GT(inside, 250) << side << " " << channel;
            EXPECT_LT(outside, 5) << side << " " << channel;
            // The border hypothesis: inside the image's own edge (black), nothing outside.
            const CSideIndexes border{{1, 1, 1, 1}};
            EXPECT_LT(Image::CInsideColorFeature(colors, side, channel).Calculate(border), 5);
            EXPECT_EQ(Image::COutsideColorFeature(colors, side, channel).Calculate(border), -1);
        }
    }
    // The top between a left at x = 700 and a right at x = 800: every sample of its strips lies
    // before its start corner.
    const CSideIndexes beyond{{2, 0, 2, 0}};
    EXPECT_EQ(Image::CInsideColorFeature(colors, 1, 0).Calculate(beyond), -1);
    EXPECT_EQ(Image::COutsideColorFeature(colors, 1, 2).Calculate(beyond), -1);
    EXPECT_TRUE(RaisesInternalError([&] { colors->GetInsideProjections(1, 2, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CInsideColorFeature(colors, 1, 3); }));
    EXPECT_TRUE(RaisesInternalError([&] { CCropEstimatorColorsHelper::GetMeanColor(nullptr, beyond, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { CCropEstimatorColorsHelper(nullptr, geometry, sides); }));
}

} // namespace
