// The compact crop's side search against a literal search on small planes (both kernels), its tie
// rules and the lines of an empty edge map; the geometry and support tests at their boundaries;
// and the side choice, whose mask order decides between sides that fail support.
#include "crop/compact.cropgeometrytest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "internalerror.h"

namespace {

using Image::CBandBest;
using Image::CCompactCropPreset;
using Image::CPixelPlane;
using Image::CSideLines;
using Tolvar::Geometry::CFLine;

CPixelPlane SideTestPlane(int32_t w, int32_t h, uint8_t value = 0)
{
    CPixelPlane plane;
    plane.Resize(w, h, 8, w);
    std::fill(plane.Pixels.begin(), plane.Pixels.end(), value);
    return plane;
}

// The plane whose rows and columns alternate in pairs: every side has contrast everywhere.
CPixelPlane SideTestCheckerPlane(int32_t w, int32_t h)
{
    CPixelPlane plane = SideTestPlane(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            plane.Row(y)[x] = ((x % 4 < 2) != (y % 4 < 2)) ? 200 : 50;
        }
    }
    return plane;
}

// Left, top, right, bottom through the corners TopLeft, TopRight, BottomRight, BottomLeft.
CSideLines SideTestQuadrangle(CFPoint tl, CFPoint tr, CFPoint br, CFPoint bl)
{
    return {CFLine(bl, tl), CFLine(tl, tr), CFLine(tr, br), CFLine(bl, br)};
}

TEST(CompactSideSearch, EqualsTheLiteralSearch)
{
    std::mt19937 random(115);
    struct CSize {
        int32_t w;
        int32_t h;
    };
    const CSize sizes[] = {{1, 1}, {2, 3}, {7, 5}, {13, 9}, {20, 31}, {33, 17}, {40, 40}};
    for (const CSize& size : sizes) {
        for (int32_t trial = 0; trial < 3; ++trial) {
            CPixelPlane plane = SideTestPlane(size.w, size.h);
            for (uint8_t& v : plane.Pixels) {
                // Sparse edges as in an edge map; trial 2 saturates so that 16-bit sums would wrap.
                v = trial == 2 ? 255 : (random() % 5 == 0 ? static_cast<uint8_t>(128 + random() % 128) : 0);
            }
            for (bool alongRows : {false, true}) {
                CBandBest nearReference;
                CBandBest farReference;
                Image::SearchBandPairReference(plane, alongRows, nearReference, farReference);
                CBandBest nearBest;
                CBandBest farBest;
                Image::SearchBandPair(plane, alongRows, nearBest, farBest);
                EXPECT_EQ(nearBest, nearReference) << size.w << " x " << size.h << " " << alongRows;
                EXPECT_EQ(farBest, farReference) << size.w << " x " << size.h << " " << alongRows;
                Image::SearchBandPairPortable(plane, alongRows, nearBest, farBest);
                EXPECT_EQ(nearBest, nearReference);
                EXPECT_EQ(farBest, farReference);
            }
        }
    }
}

// A full plane wider than 257 columns: the 16-bit partial sums are flushed in time.
TEST(CompactSideSearch, LongBandsOfFullValues)
{
    CPixelPlane plane = SideTestPlane(600, 20, 255);
    CBandBest nearBest;
    CBandBest farBest;
    Image::SearchBandPair(plane, false, nearBest, farBest);
    EXPECT_EQ(nearBest.Sum, 600 * 255);
    EXPECT_EQ(nearBest.Base, 0);
    EXPECT_EQ(nearBest.Slope, -480);
}

TEST(CompactSideSearch, TiesGoToTheSmallerBaseThenSlope)
{
    // Rows 2 and 5 bright: bases 2 and 5 at slope 0 tie, and slope 1 gives base 2 the same sum.
    CPixelPlane plane = SideTestPlane(30, 20);
    for (int32_t x = 0; x < 30; ++x) {
        plane.Row(2)[x] = 200;
        plane.Row(5)[x] = 200;
    }
    CBandBest nearBest;
    CBandBest farBest;
    Image::SearchBandPair(plane, false, nearBest, farBest);
    EXPECT_EQ(nearBest, (CBandBest{2, 0, 30 * 200}));
}

TEST(CompactSideSearch, EmptyEdgeMapGivesTheHalfPixelBorderLines)
{
    const int32_t w = 40;
    const int32_t h = 30;
    const CPixelPlane edges = SideTestPlane(w, h);
    CFLine top;
    CFLine bottom;
    CFLine left;
    CFLine right;
    Image::FindTopBottomLines(edges, top, bottom);
    Image::FindLeftRightLines(edges, left, right);
    for (double t : {0.0, 17.0, 39.0}) {
        EXPECT_NEAR(top.GetValue(CFPoint(t, -0.5)), 0, 1e-12);
        EXPECT_NEAR(bottom.GetValue(CFPoint(t, h - 1.5)), 0, 1e-12);
        EXPECT_NEAR(left.GetValue(CFPoint(-0.5, t)), 0, 1e-12);
        EXPECT_NEAR(right.GetValue(CFPoint(w - 1.5, t)), 0, 1e-12);
    }
    EXPECT_EQ(top.a, 0);
    EXPECT_EQ(left.b, 0);
    // On a uniform image no found side has support: the answer is the border.
    CSideLines lines{left, top, right, bottom};
    uint32_t bits = 0;
    Image::ChooseSides(lines, SideTestPlane(w, h, 90), CCompactCropPreset{}, bits);
    EXPECT_EQ(bits, 0xFu);
    const CSideLines border = Image::MakeBorderLines(w, h);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(lines[k].IsSameLine(border[k])) << k;
    }
}

TEST(CompactSideSearch, LinesOfACandidate)
{
    // y = (s / n) x + p - (s + 1) / 2 and x = (s / n) y + p - (s + 1) / 2.
    const CFLine horizontal = Image::MakeHorizontalSideLine(10, 8, 40);
    EXPECT_NEAR(horizontal.GetValue(CFPoint(0, 10 - 4.5)), 0, 1e-12);
    EXPECT_NEAR(horizontal.GetValue(CFPoint(40, 10 - 4.5 + 8)), 0, 1e-12);
    const CFLine vertical = Image::MakeVerticalSideLine(3, -6, 30);
    EXPECT_NEAR(vertical.GetValue(CFPoint(3 + 2.5, 0)), 0, 1e-12);
    EXPECT_NEAR(vertical.GetValue(CFPoint(3 + 2.5 - 6, 30)), 0, 1e-12);
}

TEST(CompactGeometryTest, OppositeSidesMustExceedHalf)
{
    CCompactCropPreset preset;
    // Top 50 against bottom 100: exactly half fails; 52 against 100 passes.
    EXPECT_FALSE(
        Image::PassesGeometryTest(SideTestQuadrangle({75, 20}, {125, 20}, {150, 120}, {50, 120}), 200, 150, preset));
    EXPECT_TRUE(
        Image::PassesGeometryTest(SideTestQuadrangle({74, 20}, {126, 20}, {150, 120}, {50, 120}), 200, 150, preset));
}

TEST(CompactGeometryTest, Boundaries)
{
    CCompactCropPreset preset;
    struct CCase {
        const char* what;
        CSideLines lines;
        bool passes;
    };
    const CCase cases[] = {
        {"rectangle", SideTestQuadrangle({20, 20}, {180, 20}, {180, 130}, {20, 130}), true},
        // 15 % of 200 x 150 is 4500: 60 x 75 is exactly that and fails, 61 x 75 passes.
        {"area at the limit", SideTestQuadrangle({20, 20}, {80, 20}, {80, 95}, {20, 95}), false},
        {"area above the limit", SideTestQuadrangle({20, 20}, {81, 20}, {81, 95}, {20, 95}), true},
        // A parallelogram sheared by 45°: neighbouring corners differ by 90°.
        {"sheared", SideTestQuadrangle({60, 20}, {180, 20}, {120, 80}, {0, 80}), false},
        {"turned over", SideTestQuadrangle({180, 130}, {20, 130}, {20, 20}, {180, 20}), false},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::PassesGeometryTest(c.lines, 200, 150, preset), c.passes) << c.what;
    }
}

TEST(CompactGeometryTest, AspectRange)
{
    const CSideLines border = Image::MakeBorderLines(200, 100);
    CCompactCropPreset preset;
    EXPECT_TRUE(Image::PassesGeometryTest(border, 200, 100, preset));
    preset.MinAspectRatio = 1.0;
    preset.MaxAspectRatio = 1.2;
    EXPECT_FALSE(Image::PassesGeometryTest(border, 200, 100, preset));
    preset.MaxAspectRatio = 1.8; // 2.01 within 10 % above 1.8 -> 1.98 fails
    EXPECT_FALSE(Image::PassesGeometryTest(border, 200, 100, preset));
    preset.MaxAspectRatio = 1.9;
    EXPECT_TRUE(Image::PassesGeometryTest(border, 200, 100, preset));
    preset.MinAspectRatio = 0;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::PassesGeometryTest(border, 200, 100, preset); }));

    // All four borders of a 2:1 plane against 1.0 to 1.2: the border comes by the fallback, which
    // or-s the bits into those given.
    CSideLines lines = border;
    uint32_t bits = 0x10;
    preset.MinAspectRatio = 1.0;
    preset.MaxAspectRatio = 1.2;
    Image::ChooseSides(lines, SideTestPlane(200, 100, 90), preset, bits);
    EXPECT_EQ(bits, 0x1Fu);
    bits = 0x10;
    preset = CCompactCropPreset{};
    Image::ChooseSides(lines, SideTestPlane(200, 100, 90), preset, bits);
    EXPECT_EQ(bits, 0xFu);
}

TEST(CompactSupportTest, FortyThreeOfAHundred)
{
    for (int32_t counted : {42, 43}) {
        // The top side from (0, 5) to (100, 5): 100 positions long, 101 visited.
        CPixelPlane plane = SideTestPlane(101, 30, 100);
        for (int32_t x = 0; x < counted; ++x) {
            plane.Row(6)[2 * x] = 200;
        }
        EXPECT_DOUBLE_EQ(Image::SideContrastFraction(plane, {0, 5}, {100, 5}, true, 7), counted / 100.0);
        CSideLines lines = Image::MakeBorderLines(101, 30);
        lines[1] = CFLine(0, 1, -5);
        EXPECT_EQ(Image::PassesSupportTest(lines, 1 | 4 | 8, plane, CCompactCropPreset{}), counted == 43) << counted;
    }
}

TEST(CompactSupportTest, ContrastFractionCases)
{
    CPixelPlane plane = SideTestPlane(50, 40, 100);
    for (int32_t x = 0; x < 50; ++x) {
        plane.Row(11)[x] = 110; // 10 against 100: (2293 x 210) >> 16 = 7, counts
    }
    for (int32_t y = 0; y < 40; ++y) {
        plane.Row(y)[21] = 107; // 7 against 100: (2293 x 207) >> 16 = 7, does not count
        plane.Row(y)[31] = 108; // 8 against 100 counts
    }
    // Along y = 10 every column counts but 21 and 31 (equal above and below there).
    EXPECT_DOUBLE_EQ(Image::SideContrastFraction(plane, {0, 10}, {49, 10}, true, 7), 48 / 49.0);
    // Along x = 20 nothing counts; along x = 30 the 40 rows but 11 (110 against 108).
    EXPECT_EQ(Image::SideContrastFraction(plane, {20, 0}, {20, 39}, false, 7), 0);
    EXPECT_DOUBLE_EQ(Image::SideContrastFraction(plane, {30, 0}, {30, 39}, false, 7), 39 / 39.0);
    // Positions beyond the plane count as nothing; a side without length gives 0.
    EXPECT_DOUBLE_EQ(Image::SideContrastFraction(plane, {-50, 10}, {49, 10}, true, 7), 48 / 99.0);
    EXPECT_EQ(Image::SideContrastFraction(plane, {7, 10}, {7, 12}, true, 7), 0);
}

// The side whose support fails becomes the border; with several, the first covering mask of
// SideMaskOrder wins.
TEST(CompactChooseSides, FailingSidesBecomeBorders)
{
    const int32_t w = 120;
    const int32_t h = 90;
    // Found lines 20 pixels inside the border, on a plane with contrast everywhere except in the
    // bands of the sides listed as unsupported.
    const CSideLines found = SideTestQuadrangle({20, 20}, {99, 20}, {99, 69}, {20, 69});
    for (uint32_t unsupported = 0; unsupported < 16; ++unsupported) {
        CPixelPlane plane = SideTestCheckerPlane(w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Each band covers the pixels beside its found line at every shift (±10).
                const bool band =
                    ((unsupported & 1) != 0 && x >= 9 && x <= 31) || ((unsupported & 4) != 0 && x >= 88 && x <= 110) ||
                    ((unsupported & 2) != 0 && y >= 9 && y <= 31) || ((unsupported & 8) != 0 && y >= 58 && y <= 80);
                if (band) {
                    plane.Row(y)[x] = 90;
                }
            }
        }
        CSideLines lines = found;
        uint32_t bits = 0;
        Image::ChooseSides(lines, plane, CCompactCropPreset{}, bits);
        EXPECT_EQ(bits, unsupported);
    }
}

// When two masks of one count both pass, the earlier one of the order wins: left before right.
TEST(CompactChooseSides, MaskOrderDecidesBetweenEqualCounts)
{
    // Found 200 x 150 in a 400 x 200 plane; against 2:1, only a border on the left or on the right
    // makes the shape long enough (300 or 299 by 150).
    const CSideLines found = SideTestQuadrangle({100, 25}, {300, 25}, {300, 175}, {100, 175});
    CCompactCropPreset preset;
    preset.MinAspectRatio = 2;
    preset.MaxAspectRatio = 2;
    CSideLines lines = found;
    uint32_t bits = 0;
    Image::ChooseSides(lines, SideTestCheckerPlane(400, 200), preset, bits);
    EXPECT_EQ(bits, 1u);
    EXPECT_TRUE(lines[0].IsSameLine(CFLine(-1, 0, 0)));
    EXPECT_TRUE(lines[2].IsSameLine(found[2]));
}

} // namespace
