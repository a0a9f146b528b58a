// Perspective removal: output sizes and the aspect ratio, settings and their refusals, a warped
// checkerboard straightened, the converter against the image, and corners far outside the image.
#include "edges/removeperspectivedistortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "graytesting.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CRemovePerspectiveDistortion;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;
using Vtrl::CSize;

// Corners top left, top right, bottom left, bottom right (the setter order of the interface).
void PerspectiveSetCorners(CRemovePerspectiveDistortion& removal, CPoint tl, CPoint tr, CPoint bl, CPoint br)
{
    removal.SetTopLeft(tl);
    removal.SetTopRight(tr);
    removal.SetBottomLeft(bl);
    removal.SetBottomRight(br);
}

// Applies a row-major 3 x 3 matrix to (x, y, 1) and divides by the third component. The caller
// must choose a point where w is not zero.
CFPoint PerspectiveThroughMatrix(const std::array<double, 9>& m, double x, double y)
{
    const double w = m[6] * x + m[7] * y + m[8];
    return CFPoint((m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w);
}

TEST(RemovePerspectiveDistortion, OutputSizeKeepsTheAreaAndTakesTheRatio)
{
    // A ratio of 0 asks for the estimate from the corners. With 1.5 the area 200 * 100 = 20000 is
    // kept: the long side is sqrt(20000 * 1.5) = 173.2 and the short one 20000 / 173.2 = 115.5,
    // giving 173 and 115. In the last case 600 x 500 becomes 400 x 300, so each side is limited on
    // its own and the ratio 1.2 is not kept.
    struct CCase {
        const char* what;
        CPoint tl, tr, bl, br;
        double ratio;
        CSize expected;
    } const cases[] = {
        {"a rectangle: the estimate 2, area 20000", {0, 0}, {200, 0}, {0, 100}, {200, 100}, 0.0, {200, 100}},
        {"the same with ratio 1.5: L = 173.2", {0, 0}, {200, 0}, {0, 100}, {200, 100}, 1.5, {173, 115}},
        {"taller than wide with ratio 1.5 takes 1 / 1.5", {0, 0}, {100, 0}, {0, 200}, {100, 200}, 1.5, {115, 173}},
        {"larger than the image: limited to it", {-100, -100}, {500, -100}, {-100, 400}, {500, 400}, 0.0, {400, 300}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CRemovePerspectiveDistortion removal;
        PerspectiveSetCorners(removal, c.tl, c.tr, c.bl, c.br);
        removal.SetAspectRatio(c.ratio);
        // The argument is the size of the source image; in the first three cases it is too large
        // to limit anything.
        EXPECT_EQ(removal.GetOutputSize(CSize(400, 300)), c.expected);
    }
    // No perspective: the matrix is the identity on the rectangle.
    CRemovePerspectiveDistortion plain;
    PerspectiveSetCorners(plain, {0, 0}, {200, 0}, {0, 100}, {200, 100});
    // ComputeMatrix has to run before GetMatrix is read here, because setting corners and asking
    // for the size are separate steps.
    plain.ComputeMatrix(plain.GetOutputSize(CSize(400, 300)));
    const CFPoint far = PerspectiveThroughMatrix(plain.GetMatrix(), 200, 100);
    EXPECT_NEAR(far.x, 200, 1e-9);
    EXPECT_NEAR(far.y, 100, 1e-9);
    // A parallelogram maps affinely: the last row stays (0, 0, 1).
    CRemovePerspectiveDistortion slanted;
    // The bottom side is the top side moved by (-10, 100), so opposite sides are equal and
    // parallel.
    PerspectiveSetCorners(slanted, {10, 0}, {210, 0}, {0, 100}, {200, 100});
    slanted.ComputeMatrix(CSize(200, 100));
    // With the last row at (0, 0, 1) the divisor w is 1 at each point, which is what makes the
    // mapping affine. The check on element 8 also fixes the scale of the matrix.
    EXPECT_NEAR(slanted.GetMatrix()[6], 0, 1e-12);
    EXPECT_NEAR(slanted.GetMatrix()[7], 0, 1e-12);
    EXPECT_NEAR(slanted.GetMatrix()[8], 1, 1e-12);
}

TEST(RemovePerspectiveDistortion, SettingsAndRefusals)
{
    CRemovePerspectiveDistortion removal;
    EXPECT_EQ(removal.GetFillColor(), Image::ColorDescriptionFromBgr(0, 0, 0));
    EXPECT_EQ(removal.GetFillColor().Darkness, 255);
    removal.SetFillColor(128, 128, 128);
    // For these greys the darkness is 255 minus the level: 255 - 128 = 127 here and 255 - 129 =
    // 126 below. IsLight changes between these two neighbours, so the pair pins the threshold from
    // both sides.
    EXPECT_EQ(removal.GetFillColor().Darkness, 127);
    EXPECT_EQ(removal.GetFillColor().IsLight, 0);
    removal.SetFillColor(129, 129, 129);
    EXPECT_EQ(removal.GetFillColor().Darkness, 126);
    EXPECT_EQ(removal.GetFillColor().IsLight, 1);
    removal.SetFillColor(1, 2, 3);
    // The first argument lands in the lowest byte: 1 + 512 + 196608 = 197121. Three different
    // values reveal a swapped channel, which the equal greys above cannot.
    EXPECT_EQ(removal.GetFillColor().Rgb, 1 + 2 * 256 + 3 * 65536);

    // Zero is accepted elsewhere as the request for an estimate, but values between 0 and 1 are
    // refused. NaN is listed because it compares false with everything, so a plain "less than 1"
    // test would let it through.
    for (const double bad : {0.5, -1.0, 0.999, std::nan("")}) {
        EXPECT_TRUE(RaisesInternalError([&] { removal.SetAspectRatio(bad); })) << bad;
    }
    // A negative component is refused by the setter itself, whereas a single zero passes the
    // setter and fails later in Apply.
    EXPECT_TRUE(RaisesInternalError([&] { removal.SetOutputSize(CSize(-1, 5)); }));
    EXPECT_TRUE(RaisesInternalError([&] { removal.SetOutputSize(CSize(5, -1)); }));

    // The tests that call Apply load this module first; the size and matrix test above does
    // without it.
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(400, 300, 30), 300);
    CPtr<Image::IImage> result;
    // The null under test is the image. The third argument may be null, as the successful Apply
    // further down shows.
    EXPECT_TRUE(RaisesInternalError([&] { removal.Apply(result, nullptr, nullptr); }));
    CPtr<Image::ICoordinatesConverter> converter;
    EXPECT_TRUE(RaisesInternalError([&] { removal.CreateCoordinatesConverter(converter, CSize(0, 5)); }));

    // Degenerate quadrangles: the default corners, three on a line, two equal.
    EXPECT_TRUE(RaisesInternalError([&] { removal.Apply(result, image, nullptr); }));
    // Top left, top right and bottom left share y = 0. Until this call no corner had been set, so
    // the check just above ran on the defaults.
    PerspectiveSetCorners(removal, {0, 0}, {100, 0}, {200, 0}, {50, 80});
    EXPECT_TRUE(RaisesInternalError([&] { removal.Apply(result, image, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { removal.CreateCoordinatesConverter(converter, CSize(400, 300)); }));
    PerspectiveSetCorners(removal, {0, 0}, {0, 0}, {0, 100}, {200, 100});
    // With top left equal to top right, asking for the size is already refused; no matrix or image
    // is needed to detect it.
    EXPECT_TRUE(RaisesInternalError([&] { removal.GetOutputSize(CSize(400, 300)); }));

    // A fixed size, and 0 x 0 keeping it; one zero component is refused when used.
    PerspectiveSetCorners(removal, {0, 0}, {200, 0}, {0, 100}, {200, 100});
    removal.SetOutputSize(CSize(300, 200));
    // A size of 0 x 0 does not clear the earlier one: the result must be 300 x 200 and not the 200
    // x 100 that the corners alone would give.
    removal.SetOutputSize(CSize(0, 0));
    removal.Apply(result, image, nullptr);
    EXPECT_EQ(result->GetImageInfo()->GetWidth(), 300);
    EXPECT_EQ(result->GetImageInfo()->GetHeight(), 200);
    removal.SetOutputSize(CSize(0, 7));
    EXPECT_TRUE(RaisesInternalError([&] { removal.Apply(result, image, nullptr); }));
}

// A checkerboard of 20-pixel squares (dark 200, light 30) seen through a known homography.
constexpr int32_t CheckerSquare = 20;
// Both sides are multiples of the square: 280 / 20 = 14 columns and 200 / 20 = 10 rows. The
// crossing count below relies on this.
constexpr int32_t CheckerWidth = 280;
constexpr int32_t CheckerHeight = 200;
constexpr int32_t CheckerDark = 200;
constexpr int32_t CheckerLight = 30;

// Gives the level at a point in page units. The page is half open, so X = 280 is already outside
// and takes the surround level 120. Inside, the parity of column plus row picks the level: (25, 5)
// is in column 1, row 0, sum 1, hence light. The bounds test comes first, so the sum cannot be
// negative and the remainder is 0 or 1.
int CheckerValue(double X, double Y)
{
    if (X < 0 || Y < 0 || X >= CheckerWidth || Y >= CheckerHeight) {
        return 120;
    }
    const int cell = static_cast<int>(std::floor(X / CheckerSquare)) + static_cast<int>(std::floor(Y / CheckerSquare));
    return cell % 2 == 0 ? CheckerDark : CheckerLight;
}

TEST(RemovePerspectiveDistortion, AWarpedCheckerboardComesBackStraight)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // These corners run clockwise: top left, top right, bottom right, bottom left. The removal
    // takes bottom left before bottom right, so the last two change places when the same corners
    // are set below.
    const std::array<TestSupport::CPhotoPoint, 4> quad = {{{60, 40}, {340, 55}, {320, 265}, {80, 250}}};
    const TestSupport::CSquareToQuad homography(quad);
    // Photo pixel (x, y) is centred at (x, y); 4 x 4 samples a pixel.
    const GrayTesting::CDenseGray photo(400, 300, [&](int x, int y) {
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // The offsets are -0.375, -0.125, 0.125 and 0.375, symmetric about the pixel
                // centre, so the averaging does not shift an edge. ToPage returns fractions of the
                // page, which are then scaled to its size.
                const TestSupport::CPhotoPoint uv = homography.ToPage(x - 0.375 + 0.25 * i, y - 0.375 + 0.25 * j);
                sum += CheckerValue(uv.X * CheckerWidth, uv.Y * CheckerHeight);
            }
        }
        // Adding 8 before dividing by 16 rounds to the nearest level: seven dark and nine light
        // samples sum to 1670, and 1678 / 16 gives 104.
        return (sum + 8) / 16;
    });
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(photo, 300);
    CRemovePerspectiveDistortion removal;
    PerspectiveSetCorners(removal, {60, 40}, {340, 55}, {80, 250}, {320, 265});
    // Fixing the size makes one output pixel equal to one page unit, so that edges can be compared
    // with multiples of 20 directly.
    removal.SetOutputSize(CSize(CheckerWidth, CheckerHeight));
    CPtr<Image::IImage> straight;
    removal.Apply(straight, image, nullptr);
    ASSERT_EQ(straight->GetImageInfo()->GetWidth(), CheckerWidth);
    ASSERT_EQ(straight->GetImageInfo()->GetHeight(), CheckerHeight);
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(straight);
    std::vector<std::vector<int>> out(CheckerHeight, std::vector<int>(CheckerWidth));
    for (int32_t y = 0; y < CheckerHeight; ++y) {
        // The line is copied out before it is unlocked; the pointer is not used after UnlockLine.
        const Image::CGrayColor* line = reader->LockLine(y);
        for (int32_t x = 0; x < CheckerWidth; ++x) {
            out[static_cast<size_t>(y)][static_cast<size_t>(x)] = line[x];
        }
        reader->UnlockLine(y);
    }
    // Every edge crossing at half height between the two levels, found along rows and columns in
    // the middle of the squares, lies within half a pixel of the square grid.
    const double middle = (CheckerDark + CheckerLight) / 2.0;
    double worst = 0;
    // Counted as well as measured, because an output without any edge would leave the worst error
    // at 0 and pass. A perfect board gives 130 + 126 = 256, and up to 8 may be missing.
    int crossings = 0;
    // Interpolates linearly to the position where the level reaches 115. For a = 200, b = 30 and
    // at = 19 the result is 19 + (-85) / (-170) = 19.5. It is called only when the two samples lie
    // on opposite sides of 115, so b - a is not zero.
    const auto crossing = [&](int a, int b, int at) {
        // Between samples `at` and `at + 1`, pixel centres at integer positions.
        return at + (middle - a) / static_cast<double>(b - a);
    };
    for (int32_t row = CheckerSquare / 2; row < CheckerHeight; row += CheckerSquare) {
        const auto& line = out[static_cast<size_t>(row)];
        // The first two and last few samples are left out, because near the border the surround
        // level can mix into the page.
        for (int32_t x = 2; x + 3 < CheckerWidth; ++x) {
            // A negative product means that the samples lie on opposite sides of the middle. A
            // sample exactly at 115 gives zero and is not counted as a crossing.
            if ((line[x] - middle) * (line[x + 1] - middle) < 0) {
                const double edge =
                    crossing(line[x], line[x + 1], x); // pixel centres at integer positions, as the corners
                // The distance to the nearest multiple of 20: an edge at 39.7 rounds to 2 squares,
                // or 40, and gives an error of 0.3.
                worst = std::max(worst, std::fabs(edge - CheckerSquare * std::round(edge / CheckerSquare)));
                ++crossings;
            }
        }
    }
    // The same measurement down the columns at x = 10, 30 and so on to 270. Rows alone would not
    // notice a vertical error.
    for (int32_t column = CheckerSquare / 2; column < CheckerWidth; column += CheckerSquare) {
        for (int32_t y = 2; y + 3 < CheckerHeight; ++y) {
            const int a = out[static_cast<size_t>(y)][static_cast<size_t>(column)];
            const int b = out[static_cast<size_t>(y + 1)][static_cast<size_t>(column)];
            if ((a - middle) * (b - middle) < 0) {
                const double edge = crossing(a, b, y);
                worst = std::max(worst, std::fabs(edge - CheckerSquare * std::round(edge / CheckerSquare)));
                ++crossings;
            }
        }
    }
    // 13 inner edges on each of 10 rows, 9 on each of 14 columns.
    EXPECT_GE(crossings, 13 * 10 + 9 * 14 - 8);
    EXPECT_LE(worst, 0.5);
    RecordProperty("worst_edge_error_px", std::to_string(worst));

    // The converter of the same mapping sends the square corners of the photo onto the grid.
    CPtr<Image::ICoordinatesConverter> converter;
    // The size passed is that of the photo; the target is still the 280 x 200 set on the removal
    // above.
    removal.CreateCoordinatesConverter(converter, CSize(400, 300));
    // The bounds are inclusive, so the outer border is tested too: 15 x 11 = 165 grid points.
    for (int32_t i = 0; i <= CheckerWidth / CheckerSquare; ++i) {
        for (int32_t j = 0; j <= CheckerHeight / CheckerSquare; ++j) {
            const double X = i * CheckerSquare, Y = j * CheckerSquare;
            const TestSupport::CPhotoPoint p = homography.ToPhoto(X / CheckerWidth, Y / CheckerHeight);
            CFPoint point(p.X, p.Y);
            // ConvertPoint overwrites its argument, and false selects the direction from photo to
            // output.
            converter->ConvertPoint(point, false);
            EXPECT_NEAR(point.x, X, 0.5);
            EXPECT_NEAR(point.y, Y, 0.5);
        }
    }
}

TEST(RemovePerspectiveDistortion, TheConverterAgreesWithTheImageAndFarCornersStayFinite)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // The far corners exercise the arithmetic: a quadrangle of about 80000 x 80000 has an area
    // near 6.4e9, beyond 32 bits. The sliver is equally wide but only a few pixels high, close to
    // degenerate without being refused.
    struct CCase {
        const char* what;
        CPoint tl, tr, bl, br;
        double ratio;
    } const cases[] = {
        {"a photographed page", {60, 40}, {340, 55}, {80, 250}, {320, 265}, 0.0},
        {"with a ratio", {60, 40}, {340, 55}, {80, 250}, {320, 265}, 1.41},
        {"corners at +-40000", {-40000, -40000}, {40000, -39000}, {-40000, 40000}, {39000, 40000}, 0.0},
        {"a far sliver", {-40000, 0}, {40000, 1}, {-40000, 3}, {40000, 5}, 0.0},
    };
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(400, 300, 40), 300);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CRemovePerspectiveDistortion removal;
        PerspectiveSetCorners(removal, c.tl, c.tr, c.bl, c.br);
        removal.SetAspectRatio(c.ratio);
        // The chain is handed to Apply, which records its mapping there. It can then be compared
        // with the converter that the removal creates separately.
        const auto chain =
            Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
        CPtr<Image::IImage> result;
        removal.Apply(result, image, chain);
        const CSize size(result->GetImageInfo()->GetWidth(), result->GetImageInfo()->GetHeight());
        EXPECT_GE(size.cx, 1);
        EXPECT_LE(size.cx, 400);
        EXPECT_GE(size.cy, 1);
        EXPECT_LE(size.cy, 300);
        // No ComputeMatrix call is made here: the matrix read is the one that Apply has left
        // behind.
        for (const double m : removal.GetMatrix()) {
            EXPECT_TRUE(std::isfinite(m));
        }
        CPtr<Image::ICoordinatesConverter> converter;
        removal.CreateCoordinatesConverter(converter, CSize(400, 300));
        EXPECT_EQ(converter->GetTargetSize(), size);
        EXPECT_EQ(chain->GetTargetSize(), size);
        for (const CFPoint p : {CFPoint(100, 100), CFPoint(200, 150), CFPoint(c.tr.x, c.tr.y)}) {
            // Two copies are needed because each converter changes its point in place.
            CFPoint a = p, b = p;
            converter->ConvertPoint(a, false);
            chain->ConvertPoint(b, false);
            // The tolerance grows with the coordinate, as rounding errors do: near 400 it is about
            // 4e-4, and near 0 it stays at 1e-6.
            EXPECT_NEAR(a.x, b.x, 1e-6 * (1 + std::fabs(a.x)));
            EXPECT_NEAR(a.y, b.y, 1e-6 * (1 + std::fabs(a.y)));
        }
        // The top-right corner lands on the output's top-right.
        CFPoint corner(c.tr.x, c.tr.y);
        // The corner must map to x = size.cx and not to size.cx - 1: corners are mapped to the
        // edges of the output size.
        converter->ConvertPoint(corner, false);
        EXPECT_NEAR(corner.x, size.cx, 1e-6 * size.cx);
        EXPECT_NEAR(corner.y, 0, 1e-6);
    }
}

TEST(RemovePerspectiveDistortion, RegisteredByName)
{
    // Modules have to be initialised before an object can be created by name. From here on the
    // test uses the interface alone, not the class.
    Vtrl::InitializeModules();
    const CPtr<Image::IRemovePerspectiveDistortion> removal =
        Vtrl::CreateObject<Image::IRemovePerspectiveDistortion>(Image::RemovePerspectiveDistortionName);
    ASSERT_FALSE(removal.IsNull());
    removal->SetTopLeft({0, 0});
    removal->SetTopRight({200, 0});
    removal->SetBottomLeft({0, 100});
    removal->SetBottomRight({200, 100});
    CPtr<Image::ICoordinatesConverter> converter;
    removal->CreateCoordinatesConverter(converter, CSize(400, 300));
    // Neither a size nor a ratio was set, so 200 x 100 comes from the corners; the 400 x 300
    // source does not limit it.
    EXPECT_EQ(converter->GetTargetSize(), CSize(200, 100));
}

} // namespace
