// The colour finder: hue windows around the circle of period 255 with their half-open low ends,
// the membership image against a dense model, the best of several windows, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithms/coloritymap.h"
#include "internalerror.h"
#include "quality/colorfinder.h"
#include "stretchtesting.h"

namespace {

using namespace StretchTesting;
using Image::CColorTarget;
using Image::CColorTriple;
using TImage = Vtrl::CPtr<Image::IImage>;

// Compares the colour finder with a plain model: the hue windows are checked value by value, then
// each output pixel is recomputed as colority times the best window membership. Hues for the model
// come from the colority code, which a separate test ties to the finder's own hue. Prepare runs
// before the tests that build images. The last test covers the finder's handling of a null map, of
// images that are not colour, and of bad arguments.
TImage FinderImage(TImageColorType type, int32_t w, int32_t h, std::vector<uint8_t> pixels)
{
    return TImage(Dense(type, w, h, std::move(pixels)).Get());
}

// A colour whose hue is `hue`, found by search (every hue 0..255 has one with a large spread).
Image::CRGBColor ColorOfHue(int32_t hue)
{
    // Steps of 3 still reach both 0 and 255, and blue takes just its two extremes, which keeps the
    // search short.
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 3) {
            for (const int b : {0, 255}) {
                const Image::CRGBColor c{uint8_t(b), uint8_t(g), uint8_t(r)};
                // The spread above 100 keeps out near-gray colours, whose hue says little.
                if (ComputePixelColority(c).Hue == hue && std::max({r, g, b}) - std::min({r, g, b}) > 100) {
                    return c;
                }
            }
        }
    }
    // This records a failure without leaving the function, so a default colour still has to be
    // returned.
    ADD_FAILURE() << "no colour of hue " << hue;
    return {};
}

TEST(ColorFinderWindow, MembershipOfTheWindowsAroundTheCircle)
{
    const struct {
        int32_t hue, inner, outer;
        int32_t shift;
        // Between the tolerances the expected value is the squared remaining distance over the
        // squared band: hue 89 in (100, 10, 30) is 11 away, so (30 - 11)² / 20² = 361 / 400 =
        // 0.9025. Around the circle, hue 235 is 20 from hue 0, giving 100 / 400 = 0.25.
        std::vector<std::pair<int32_t, double>> memberships;
    } windows[] = {
        {0, 10, 30, 30, {{250, 1.0}, {235, 0.25}, {0, 1.0}, {10, 1.0}, {20, 0.25}, {30, 0.0}, {225, 0.0}}},
        {250, 10, 30, -30, {{5, 1.0}, {250, 1.0}, {240, 1.0}, {230, 0.25}, {220, 0.0}}},
        {100, 10, 30, 0, {{70, 0.0}, {80, 0.25}, {90, 1.0}, {110, 1.0}, {120, 0.25}, {130, 0.0}, {89, 0.9025}}},
        // Equal tolerances: no band; both zero: nothing fits, not even the centre.
        {100, 10, 10, 0, {{90, 0.0}, {91, 1.0}, {110, 1.0}, {111, 0.0}}},
        {100, 0, 0, 0, {{100, 0.0}, {99, 0.0}, {101, 0.0}}},
        // Both shifts would apply (a window wider than half the circle): the first wins.
        {100, 0, 200, 200, {}},
    };
    for (const auto& w : windows) {
        CColorTarget target;
        target.Set(w.hue, w.inner, w.outer);
        EXPECT_EQ(target.Shift, w.shift) << w.hue;
        // For the last window this is 200 x 200 = 40000; its membership list is empty, so shift
        // and band are all it checks.
        EXPECT_EQ(target.SquaredBandWidth, (w.outer - w.inner) * (w.outer - w.inner));
        for (const auto& [hue, expected] : w.memberships) {
            EXPECT_DOUBLE_EQ(target.Membership(hue), expected)
                << "window " << w.hue << ", " << w.inner << ", " << w.outer << " hue " << hue;
        }
    }
    CColorTarget target;
    // Hue 256 is out of range, and an outer tolerance below the inner one is refused, while equal
    // ones are accepted in the table above.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { target.Set(256, 1, 2); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { target.Set(100, 10, 9); }));
}

// The finder's own hue is the colority map's, over a grid of colours with every channel order.
TEST(ColorFinderWindow, HueIsThatOfThePixelColority)
{
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 1) {
                const Image::CRGBColor c{uint8_t(b), uint8_t(g), uint8_t(r)};
                // Fatal, so that one wrong formula reports a single colour and not up to a million
                // of them.
                ASSERT_EQ(Image::CColorFinder::HueOfPixel(c), ComputePixelColority(c).Hue) << r << " " << g << " " << b;
            }
        }
    }
}

// Every pixel's value is trunc(colority x membership) of its own hue, with the given map.
TEST(ColorFinder, MembershipImageIsColorityTimesFit)
{
    Prepare();
    const int32_t w = 33, h = 7;
    // A fixed seed gives the same pixels in each run.
    std::mt19937 random(5);
    std::vector<uint8_t> bgr(size_t(w) * h * 3), colority(size_t(w) * h);
    for (auto& v : bgr) {
        v = uint8_t(random());
    }
    for (auto& v : colority) {
        v = uint8_t(random());
    }
    // Planted: colority 200 at hue 80 in window (100, 10, 30) gives 200 x 0.25 = 50.
    const Image::CRGBColor hue80 = ColorOfHue(80);
    bgr[0] = hue80.Blue, bgr[1] = hue80.Green, bgr[2] = hue80.Red;
    colority[0] = 200;
    const TImage page = FinderImage(ICT_RGB, w, h, bgr), map = FinderImage(ICT_Gray, w, h, colority);
    const Vtrl::CArray<CColorTriple> none;
    // The lists cover a window in the middle, one that crosses the end of the circle, two
    // together, and three of which the last, with zero tolerances, fits nothing.
    for (const std::vector<CColorTriple>& triples : std::vector<std::vector<CColorTriple>>{
             {{100, 10, 30}}, {{0, 10, 30}}, {{250, 10, 30}, {100, 10, 30}}, {{40, 0, 25}, {170, 20, 40}, {0, 0, 0}}}) {
        std::vector<CColorTarget> targets(triples.size());
        Vtrl::CArray<CColorTriple> ranges;
        for (size_t i = 0; i < triples.size(); ++i) {
            // The same triple feeds the model as a target and the finder as a range.
            targets[i].Set(triples[i].Hue, triples[i].Inner, triples[i].Outer);
            ranges.Add(triples[i]);
        }
        std::vector<uint8_t> expected(colority.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const int32_t hue = ComputePixelColority(Image::CRGBColor{bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]}).Hue;
            // Several windows compete by maximum and do not add up; a hue outside all of them
            // keeps 0.
            double best = 0;
            for (const CColorTarget& t : targets) {
                best = std::max(best, t.Membership(hue));
            }
            // Truncated, not rounded: 200 x 0.9025 = 180.5 gives 180.
            expected[i] = uint8_t(std::trunc(colority[i] * best));
        }
        const std::vector<uint8_t> found = ReadPixels(Image::CColorFinder().FindColors(page, ranges, map));
        EXPECT_EQ(found, expected) << triples.size() << " windows";
        // With one window the single-range call must give the same image as the list call.
        if (triples.size() == 1) {
            const uint8_t range[3] = {triples[0].Hue, triples[0].Inner, triples[0].Outer};
            EXPECT_EQ(ReadPixels(Image::CColorFinder().FindColor(page, range, map)), expected);
        }
        if (triples[0].Hue == 100) {
            EXPECT_EQ(found[0], 50);
        }
    }
    // An empty list gives an image of zeros, not the page or an error.
    EXPECT_EQ(ReadPixels(Image::CColorFinder().FindColors(page, none, map)), std::vector<uint8_t>(colority.size(), 0));
}

TEST(ColorFinder, BuildsItsOwnMapAndReturnsOtherImagesThemselves)
{
    Prepare();
    const TImage page = TImage(RandomImage(ICT_RGB, 20, 9, 3).Get());
    Vtrl::CPtr<Image::IImage> a, c, d;
    // c receives the colority map, the one the finder has to reproduce when it is given none.
    CColorityMap().Build(*Services(), page, a, c, d);
    const uint8_t range[3] = {250, 10, 30};
    EXPECT_EQ(ReadPixels(Image::CColorFinder().FindColor(page, range, nullptr)),
              ReadPixels(Image::CColorFinder().FindColor(page, range, c)));
    for (const TImageColorType type : {ICT_Gray, ICT_RLE}) {
        const TImage other = TImage(RandomImage(type, 20, 9, 4).Get());
        // Compared by pointer: a gray or run-length page comes back as the same object, even with
        // no windows.
        EXPECT_EQ(Image::CColorFinder().FindColor(other, range, nullptr).Get(), other.Get());
        EXPECT_EQ(Image::CColorFinder().FindColors(other, Vtrl::CArray<CColorTriple>(), nullptr).Get(), other.Get());
    }
    // One column narrower than the page, so the map's size does not match.
    const TImage narrow = TImage(RandomImage(ICT_Gray, 19, 9, 4).Get());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CColorFinder().FindColor(page, range, narrow); }));
    // The size fits here, but a colour image cannot serve as the map.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CColorFinder().FindColor(page, range, page); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CColorFinder().FindColor(nullptr, range, nullptr); }));
    const uint8_t narrowing[3] = {100, 10, 9};
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CColorFinder().FindColor(page, narrowing, c); }));
}

} // namespace
