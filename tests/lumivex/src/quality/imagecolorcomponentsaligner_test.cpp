// The colour components aligner: its fits and reconciliation on exact tables, the sampling record,
// the resampled page against a dense model, and the whole estimate on a page whose red component
// was displaced by half a pixel.
#include "quality/imagecolorcomponentsaligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "bwimagetesting.h"
#include "imagemodel/bwoperations/bwimagehelper.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "quality/imagecolortypedetector.h"
#include "services.h"

namespace {

using Image::CBilinearWeights;
using Image::CChannelShifts;
using Image::CColorShift;
using Image::CImageColorComponentsAligner;
using Image::CParaboloidFit;

// A colour page as blue, green, red bytes, row after row.
struct CAlignerPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    // Three bytes per pixel without row padding; k is 0 for blue, 1 for green and 2 for red.
    // Coordinates are not checked, so callers must stay on the page.
    uint8_t& At(int x, int y, int k) { return bgr[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(k)]; }
    uint8_t At(int x, int y, int k) const { return bgr[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(k)]; }
};

Vtrl::CPtr<Image::IImage> AlignerImageOf(const CAlignerPage& page, int32_t xDpi = 300, int32_t yDpi = 300)
{
    // The module is loaded before the image services are asked for an image, so that callers can
    // build pages without any setup of their own.
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const Vtrl::CPtr<Image::IImage> image = TestSupport::Services()->CreateMappedRGBImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(page.width, page.height, xDpi, yDpi)), 4);
    const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int y = 0; y < page.height; ++y) {
        // Rows are copied one at a time through the lock, and only width * 3 bytes of each, so
        // nothing depends on how the image lays out its lines. Each line is unlocked before the
        // next one is locked.
        std::copy_n(page.bgr.data() + size_t(y) * size_t(page.width) * 3, size_t(page.width) * 3,
                    reinterpret_cast<uint8_t*>(writer->LockLine(y)));
        writer->UnlockLine(y);
    }
    return image;
}

CAlignerPage AlignerPageOf(const Vtrl::CPtr<Image::IImage>& image)
{
    // The inverse of AlignerImageOf: it reads the lines back into the packed layout, so that
    // results can be compared byte by byte.
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    CAlignerPage page{info->GetWidth(), info->GetHeight(), {}};
    page.bgr.resize(size_t(page.width) * size_t(page.height) * 3);
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
        std::copy_n(line, size_t(page.width) * 3, page.bgr.data() + size_t(y) * size_t(page.width) * 3);
        reader->UnlockLine(y);
    }
    return page;
}

CAlignerPage AlignerRandomPage(int width, int height, uint32_t seed)
{
    // The page depends only on the size and the seed, so a failure can be repeated. The low byte
    // of each random number becomes one component.
    std::mt19937 random(seed);
    CAlignerPage page{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (uint8_t& v : page.bgr) {
        v = uint8_t(random());
    }
    return page;
}

// The 5 x 5 table of a(dx - sx)^2 + b(dy - sy)^2 + base.
void AlignerParabolicTable(double a, double sx, double b, double sy, double base, Image::TAlignmentTable& table)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            // The table runs row after row from offset (-2, -2) at index 0 over (0, 0) at index 12
            // to (2, 2) at index 24. With positive curvatures its minimum `base` lies at (sx, sy).
            table[(dy + 2) * 5 + dx + 2] = a * (dx - sx) * (dx - sx) + b * (dy - sy) * (dy - sy) + base;
        }
    }
}

TEST(ColorComponentsAligner, ParaboloidFitRecoversAnExactParaboloid)
{
    const struct {
        double a, sx, b, sy;
    } cases[] = {{3.0, 0.25, 5.0, -0.4}, {120.0, -1.0, 80.0, 0.0}, {0.5, 0.0, 0.5, 1.2}};
    // The offsets lie between the samples, exactly on one, and off centre at 1.2. The base of 40
    // must not influence the fit.
    for (const auto& c : cases) {
        Image::TAlignmentTable table;
        AlignerParabolicTable(c.a, c.sx, c.b, c.sy, 40.0, table);
        const CParaboloidFit fit = Image::FitDifferenceParaboloid(table);
        EXPECT_NEAR(fit.CurvatureX, c.a, 1e-9);
        EXPECT_NEAR(fit.CurvatureY, c.b, 1e-9);
        EXPECT_NEAR(fit.OffsetX, c.sx, 1e-9);
        EXPECT_NEAR(fit.OffsetY, c.sy, 1e-9);
    }
    // A flat table has no curvature and no offset.
    Image::TAlignmentTable flat;
    AlignerParabolicTable(0, 0, 0, 0, 7.0, flat);
    const CParaboloidFit fit = Image::FitDifferenceParaboloid(flat);
    // The offset of a paraboloid is found by dividing by its curvature, which is 0 here. The fit
    // has to give exactly 0 instead of NaN or a huge number.
    EXPECT_EQ(fit.OffsetX, 0.0);
    EXPECT_EQ(fit.OffsetY, 0.0);
}

// The arguments go axis by axis, curvature then offset, while the fit stores both curvatures first
// and both offsets after them. The return statement reorders them.
CParaboloidFit AlignerFit(double a, double sx, double b, double sy)
{
    return {a, b, sx, sy};
}

TEST(ColorComponentsAligner, PairFitsAreReconciledOrRefused)
{
    CChannelShifts t;
    // Consistent pair shifts: g = (0.5, 0), b = (0.5, 0), c = 0; the first rule splits g.
    ASSERT_TRUE(
        Image::ReconcilePairFits(AlignerFit(1, 0.5, 1, 0), AlignerFit(1, 0.5, 1, 0), AlignerFit(1, 0, 1, 0), t));
    EXPECT_NEAR(t.Red.X, -0.25, 1e-12);
    EXPECT_NEAR(t.Green.X, 0.25, 1e-12);
    EXPECT_NEAR(t.Blue.X, 0.25, 1e-12);
    EXPECT_NEAR(t.Red.Y, 0, 1e-12);

    const struct {
        const char* name;
        // The fits are red-green, red-blue and green-blue in this order. Their offsets agree when
        // the third equals the second minus the first, as in 0.5, 0.5, 0.
        CParaboloidFit p1, p2, p3;
        bool accepted;
    } cases[] = {
        {"shift just below 1.5", AlignerFit(1, 1.4999, 1, 0), AlignerFit(1, 1.4999, 1, 0), AlignerFit(1, 0, 1, 0),
         true},
        {"shift of exactly 1.5", AlignerFit(1, 1.5, 1, 0), AlignerFit(1, 1.5, 1, 0), AlignerFit(1, 0, 1, 0), false},
        {"curvature 0", AlignerFit(0, 0.1, 1, 0), AlignerFit(1, 0.1, 1, 0), AlignerFit(1, 0, 1, 0), false},
        {"negative curvature", AlignerFit(1, 0.1, -1, 0), AlignerFit(1, 0.1, 1, 0), AlignerFit(1, 0, 1, 0), false},
        {"curvatures 8 apart", AlignerFit(8, 0.1, 1, 0), AlignerFit(1, 0.1, 1, 0), AlignerFit(1, 0, 1, 0), false},
        {"curvatures 7.9 apart", AlignerFit(7.9, 0.1, 1, 0), AlignerFit(7.9, 0.1, 1, 0), AlignerFit(7.9, 0, 1, 0),
         true},
        // g from red-green alone would be 0.6 but green-blue says b - g = 0.6 while red-blue says b = 0:
        // the pairs contradict each other.
        {"inconsistent pairs", AlignerFit(1, 0.6, 1, 0), AlignerFit(1, 0, 1, 0), AlignerFit(1, 0.6, 1, 0), false},
        {"no shift at all", AlignerFit(1, 0, 1, 0), AlignerFit(1, 0, 1, 0), AlignerFit(1, 0, 1, 0), true},
    };
    // Only the verdict is compared. An offset of 1.5 is already refused, both curvatures must be
    // positive, and a curvature of 8 against 1 is too uneven while 7.9 against 1 still passes.
    for (const auto& c : cases) {
        EXPECT_EQ(Image::ReconcilePairFits(c.p1, c.p2, c.p3, t), c.accepted) << c.name;
    }
}

TEST(ColorComponentsAligner, LongestPairIsSplit)
{
    const struct {
        CColorShift g, b;
        CChannelShifts expected;
    } cases[] = {
        // g longest: red and green split it, blue follows green by c.
        {{0.8, 0}, {0.2, 0}, {{-0.4, 0}, {0.4, 0}, {-0.2, 0}}},
        // b longest.
        {{0.1, 0}, {0.1, 0.6}, {{-0.05, -0.3}, {0.05, -0.3}, {0.05, 0.3}}},
        // c = b - g longest.
        {{0.4, 0}, {-0.4, 0}, {{0.0, 0}, {0.4, 0}, {-0.4, 0}}},
    };
    for (const auto& c : cases) {
        // The third pair shift is derived from the other two, so the three are consistent by
        // construction and only the splitting rule is under examination.
        const CColorShift d{c.b.X - c.g.X, c.b.Y - c.g.Y};
        const CChannelShifts t = Image::SplitChannelShifts(c.g, c.b, d);
        // For g = 0.8 and b = 0.2 the third shift is -0.6, so g is the longest. Red gets -0.4,
        // green 0.4, and blue follows green at 0.4 - 0.6 = -0.2. Halving the longest shift keeps
        // the largest single movement small.
        EXPECT_NEAR(t.Red.X, c.expected.Red.X, 1e-12);
        EXPECT_NEAR(t.Red.Y, c.expected.Red.Y, 1e-12);
        EXPECT_NEAR(t.Green.X, c.expected.Green.X, 1e-12);
        EXPECT_NEAR(t.Green.Y, c.expected.Green.Y, 1e-12);
        EXPECT_NEAR(t.Blue.X, c.expected.Blue.X, 1e-12);
        EXPECT_NEAR(t.Blue.Y, c.expected.Blue.Y, 1e-12);
        // Whatever the rule, the components keep the pair shifts.
        EXPECT_NEAR(t.Green.X - t.Red.X, c.g.X, 1e-12);
        EXPECT_NEAR(t.Blue.Y - t.Red.Y, c.b.Y, 1e-12);
    }
}

TEST(ColorComponentsAligner, BilinearWeights)
{
    const struct {
        double shift;
        int32_t ix, fx;
    } cases[] = {{-0.25, -1, 24576}, {0.99999, 1, 0}, {0.5, 0, 16384}, {0.0, 0, 0}, {-1.0, -1, 0}, {1.25, 1, 8192}};
    for (const auto& c : cases) {
        const CBilinearWeights w = Image::ComputeBilinearWeights({c.shift, c.shift});
        EXPECT_EQ(w.Ix, c.ix) << c.shift;
        EXPECT_EQ(w.Fx, c.fx) << c.shift;
        EXPECT_EQ(w.Iy, c.ix) << c.shift;
        EXPECT_EQ(w.Fy, c.fx) << c.shift;
        // Widened to 64 bits before the products are formed. Both axes carry the same shift here,
        // so W01 and W10 must be equal.
        const int64_t f = c.fx;
        EXPECT_EQ(w.W00, ((32768 - f) * (32768 - f)) >> 15);
        EXPECT_EQ(w.W01, ((32768 - f) * f) >> 15);
        EXPECT_EQ(w.W10, w.W01);
        EXPECT_EQ(w.W11, (f * f) >> 15);
    }
    // Unequal fractions, 8192 in x and 24576 in y, tell the two mixed weights apart: W01 belongs
    // to the right neighbour and is 2048, W10 to the lower one and is 18432. Swapped axes would go
    // unnoticed in the loop above.
    const CBilinearWeights mixed = Image::ComputeBilinearWeights({0.25, 0.75});
    EXPECT_EQ(mixed.W00, (8192LL * 24576) >> 15);
    EXPECT_EQ(mixed.W01, (8192LL * 8192) >> 15);
    EXPECT_EQ(mixed.W10, (24576LL * 24576) >> 15);
    EXPECT_EQ(mixed.W11, (8192LL * 24576) >> 15);
    // Neither NaN nor 1e300 has a whole part that fits into 32 bits, so both must be refused
    // before any conversion.
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::ComputeBilinearWeights({std::nan(""), 0}); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::ComputeBilinearWeights({0, 1e300}); }));
}

// The resampled page against a dense model of the window and the neutral border.
TEST(ColorComponentsAligner, ShiftedImageMatchesTheDenseModel)
{
    const CAlignerPage page = AlignerRandomPage(9, 7, 41);
    const Vtrl::CPtr<Image::IImage> image = AlignerImageOf(page);
    // The mask is blank because the shifts are handed over directly; it only has to match the page
    // in size for the constructor.
    const Vtrl::CPtr<Image::IImage> mask = BWTesting::MakeImage(BWTesting::CDensePage(9, 7));
    const CImageColorComponentsAligner aligner(image, mask);
    const auto luminance = [&](int x, int y) {
        // The weights add up to 32768, so a grey pixel keeps its value, and 16384 rounds to the
        // nearest level. Red has the weight 9798 and is byte 2.
        return (9798 * page.At(x, y, 2) + 19235 * page.At(x, y, 1) + 3735 * page.At(x, y, 0) + 16384) >> 15;
    };
    const struct {
        const char* name;
        CChannelShifts t;
        // One window serves all three components. It starts at minus the smallest whole shift and
        // ends one pixel early for the right or lower neighbour. For "all up" the whole y shifts
        // are -1, -2 and -1: the top is 2, and the bottom stays 6 although no component reaches
        // down.
        int left, right, top, bottom; // the window, right and bottom exclusive
    } cases[] = {
        // ixmin -1 and ixmax 0: the first and the last column and the last line are neutral.
        {"red right, green left", {{0.3, 0}, {-0.3, 0}, {0, 0}}, 1, 8, 0, 6},
        {"blue down and left", {{0, 0}, {0, 0}, {-1.2, 0.6}}, 2, 8, 0, 6},
        {"all up", {{0.1, -0.7}, {0.2, -1.1}, {0, -0.05}}, 0, 8, 2, 6},
    };
    for (const auto& c : cases) {
        const CAlignerPage out = AlignerPageOf(aligner.MakeShiftedImage(c.t));
        // Byte order blue, green, red.
        const CColorShift shifts[3] = {c.t.Blue, c.t.Green, c.t.Red};
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                for (int k = 0; k < 3; ++k) {
                    // Outside the window all three bytes take the luminance of the unshifted
                    // pixel, so the border is grey instead of showing coloured fringes.
                    int expected = luminance(x, y);
                    if (inside) {
                        const CBilinearWeights w = Image::ComputeBilinearWeights(shifts[k]);
                        // The shift says where to read, not where to write: a component with a
                        // shift of -0.3 is read from x - 1 and x with the weights 0.3 and 0.7.
                        const int sx = x + w.Ix, sy = y + w.Iy;
                        expected = (w.W00 * page.At(sx, sy, k) + w.W01 * page.At(sx + 1, sy, k) +
                                    w.W10 * page.At(sx, sy + 1, k) + w.W11 * page.At(sx + 1, sy + 1, k) + 16384) >>
                                   15;
                    }
                    ASSERT_EQ(out.At(x, y, k), expected) << c.name << " at " << x << ", " << y << " byte " << k;
                }
            }
        }
    }
}

// A page narrower or lower than the shifts' span has an empty window: every pixel neutral.
TEST(ColorComponentsAligner, PageSmallerThanTheShiftSpanIsNeutral)
{
    // Shifts of 0.6 and -0.6 have the whole parts 0 and -1, so the window runs from 1 to size - 1.
    // It is empty for a size of 1 or 2, and one such axis is enough: 6 x 1 fails only in height.
    for (const auto& size : {std::pair{1, 5}, std::pair{2, 2}, std::pair{6, 1}}) {
        const CAlignerPage page = AlignerRandomPage(size.first, size.second, 5);
        const CImageColorComponentsAligner aligner(
            AlignerImageOf(page), BWTesting::MakeImage(BWTesting::CDensePage(size.first, size.second)));
        const CAlignerPage out = AlignerPageOf(aligner.MakeShiftedImage({{0.6, 0.6}, {-0.6, -0.6}, {0, 0}}));
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                const int v =
                    (9798 * page.At(x, y, 2) + 19235 * page.At(x, y, 1) + 3735 * page.At(x, y, 0) + 16384) >> 15;
                EXPECT_EQ(out.At(x, y, 0), v);
                EXPECT_EQ(out.At(x, y, 1), v);
                EXPECT_EQ(out.At(x, y, 2), v);
            }
        }
    }
}

// Dark glyph-like strokes on light paper, softened by a 3 x 3 box so that edges are ramps; the red
// component sampled `redShift` pixels to the left (its content moves right by that much).
CAlignerPage AlignerStrokePage(int width, int height, double redShift, BWTesting::CDensePage& strokes)
{
    strokes = BWTesting::CDensePage(width, height);
    // The fixed seed makes the strokes independent of `redShift`. A mask built from one page
    // therefore also fits another page of the same size with a different shift.
    std::mt19937 random(17);
    for (int y = 12; y + 30 < height; y += 44) {
        // Strokes 3 to 6 wide and 30 high are set 6 to 15 pixels apart, about half of them with a
        // crossbar 16 wide. The edges in both directions let an offset be found in x as well as in
        // y.
        for (int x = 12; x + 40 < width;) {
            const int w = 3 + int(random() % 4);
            strokes.Fill(x, y, x + w, y + 30);
            if (random() % 2 != 0) {
                strokes.Fill(x, y + 14, x + 16, y + 14 + w);
            }
            x += w + 6 + int(random() % 10);
        }
    }
    std::vector<double> soft(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Pixels along the border ask for neighbours one step outside the page, so
                    // IsBlack has to accept such coordinates.
                    sum += strokes.IsBlack(x + dx, y + dy) ? 25.0 : 235.0;
                }
            }
            soft[size_t(y) * size_t(width) + size_t(x)] = sum / 9;
        }
    }
    CAlignerPage page{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = soft[size_t(y) * size_t(width) + size_t(x)];
            // For x = 10 and a shift of 0.5 the red value lies midway between columns 9 and 10. A
            // shift of 0 gives f = 0, so red equals the other two bytes and the page is pure grey.
            const double fx = x - redShift;
            const int x0 = int(std::floor(fx));
            const double f = fx - x0;
            const auto at = [&](int xx) {
                // Clamping repeats the first and last column, because x0 becomes -1 at the left
                // edge and x0 + 1 reaches `width` at the right edge.
                return soft[size_t(y) * size_t(width) + size_t(std::clamp(xx, 0, width - 1))];
            };
            page.At(x, y, 0) = uint8_t(std::lround(v));
            page.At(x, y, 1) = uint8_t(std::lround(v));
            page.At(x, y, 2) = uint8_t(std::lround(at(x0) * (1 - f) + at(x0 + 1) * f));
        }
    }
    return page;
}

int64_t AlignerColorfulnessSum(const CAlignerPage& page)
{
    const uint8_t* table = Image::GetColorfulnessTable();
    // Summed in 64 bits over all pixels; the loop steps by 3 to pass each pixel's blue, green and
    // red. A lower sum means a page closer to grey.
    int64_t sum = 0;
    for (size_t i = 0; i < page.bgr.size(); i += 3) {
        sum += Image::PixelColorfulness(table, page.bgr[i], page.bgr[i + 1], page.bgr[i + 2]);
    }
    return sum;
}

TEST(ColorComponentsAligner, RedShiftedHalfAPixelIsFoundAndCorrected)
{
    BWTesting::CDensePage strokes;
    const CAlignerPage page = AlignerStrokePage(400, 300, 0.5, strokes);
    const Vtrl::CPtr<Image::IImage> image = AlignerImageOf(page);
    // The detector's mask: the stroke edges widened by 2.
    Image::CBWImageHelper helper(BWTesting::MakeImage(strokes));
    const Vtrl::CPtr<Image::IImage> mask = Image::ExpandStrokesBothDirections(helper.BuildEdgeMask(true), 2);
    CImageColorComponentsAligner aligner(image, mask);
    CChannelShifts t;
    ASSERT_TRUE(aligner.EstimateShifts(t));
    // Green and blue lie 0.5 pixel left of red.
    EXPECT_NEAR(t.Green.X - t.Red.X, -0.5, 0.1);
    EXPECT_NEAR(t.Blue.X - t.Red.X, -0.5, 0.1);
    EXPECT_NEAR(t.Green.Y - t.Red.Y, 0, 0.1);
    EXPECT_NEAR(t.Blue.X - t.Green.X, 0, 0.1);
    aligner.Align();
    ASSERT_TRUE(aligner.IsAligned());
    const CAlignerPage aligned = AlignerPageOf(aligner.GetAlignedImage());
    // Red has been interpolated once when the page was made and again by the alignment, so it
    // cannot match green and blue exactly. Halving the colourfulness is asked for, not removing
    // it.
    EXPECT_LT(AlignerColorfulnessSum(aligned), AlignerColorfulnessSum(page) / 2);

    // The same page in register: nothing to do, the page itself comes back.
    CImageColorComponentsAligner still(AlignerImageOf(AlignerStrokePage(400, 300, 0, strokes)), mask);
    // The estimate succeeds on a page in register too; its shifts are just close to 0. IsAligned
    // turns false because of their size and not because of a failed estimate.
    ASSERT_TRUE(still.EstimateShifts(t));
    EXPECT_LT(
        std::max({std::hypot(t.Red.X, t.Red.Y), std::hypot(t.Green.X, t.Green.Y), std::hypot(t.Blue.X, t.Blue.Y)}),
        0.05);
    still.Align();
    EXPECT_FALSE(still.IsAligned());
}

TEST(ColorComponentsAligner, TooFewMaskPixelsGiveNoAlignment)
{
    BWTesting::CDensePage strokes;
    const Vtrl::CPtr<Image::IImage> image = AlignerImageOf(AlignerStrokePage(200, 120, 0.5, strokes));
    BWTesting::CDensePage few(200, 120);
    few.Fill(50, 50, 56, 58); // 48 pixels: every offset seen fewer than 50 times
    // An empty mask and one just below the limit take the same path: no tables, no alignment, and
    // the very image object that was passed in is returned.
    for (const BWTesting::CDensePage& mask : {BWTesting::CDensePage(200, 120), few}) {
        CImageColorComponentsAligner aligner(image, BWTesting::MakeImage(mask));
        Image::TAlignmentTable a, b, c;
        EXPECT_FALSE(aligner.AccumulateDifferences(a, b, c));
        aligner.Align();
        EXPECT_FALSE(aligner.IsAligned());
        EXPECT_EQ(aligner.GetAlignedImage().Get(), image.Get());
    }
    // 7 x 8 pixels away from the page's edges: 56 at every offset.
    few.Fill(50, 50, 57, 58);
    Image::TAlignmentTable a, b, c;
    EXPECT_TRUE(CImageColorComponentsAligner(image, BWTesting::MakeImage(few)).AccumulateDifferences(a, b, c));
}

TEST(ColorComponentsAligner, RefusesBrokenArguments)
{
    const Vtrl::CPtr<Image::IImage> rgb = AlignerImageOf(AlignerRandomPage(8, 6, 1));
    const Vtrl::CPtr<Image::IImage> mask = BWTesting::MakeImage(BWTesting::CDensePage(8, 6));
    const Vtrl::CPtr<Image::IImage> wide = BWTesting::MakeImage(BWTesting::CDensePage(9, 6));
    // Each call spoils one thing: a missing image, a missing mask, a bilevel image in place of the
    // colour one, a colour mask, and a mask one pixel too wide.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageColorComponentsAligner(nullptr, mask); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageColorComponentsAligner(rgb, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageColorComponentsAligner(mask, mask); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageColorComponentsAligner(rgb, rgb); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageColorComponentsAligner(rgb, wide); }));
    // Size and type are right here and only the resolution differs between the axes, 204 against
    // 196, which is enough for the constructor to refuse the image.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CImageColorComponentsAligner(AlignerImageOf(AlignerRandomPage(8, 6, 1), 204, 196), mask); }));
}

} // namespace
