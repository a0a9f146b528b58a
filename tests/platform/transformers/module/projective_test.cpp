// The projective transformation and perspective removal of the module, run through the library's
// run-by-name functions: exact copies and shifts, random homographies against a per-pixel
// double-precision bilinear model, a rendered page straightened back, agreement with the
// converter they append, the output sizes of perspective removal, corners outside the input, the
// parameters classes and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/imageerrors.h"
#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/archive.h"
#include "moduletesting.h"
#include "streamfile.h"

namespace {

using namespace TransformerTesting;
using Image::IImage;
using Vtrl::CPtr;
using Matrix = std::array<double, 9>;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::TImageColorType;

using Projective = ModuleTest;

// The first three entries are blue, green and red in the channel order of a dense image, then the
// darkness 15 that gray images take. The black and white test expects this record to fill with 0,
// where Fill gives 1.
const Image::CColorDescription LightFill{250, 240, 230, 15, 1, 0xE6F0FA};
// Matrices are stored row by row: entries 2 and 5 are the shifts in x and y, entries 6 to 8 the
// row that gives the divisor W.
const Matrix Identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The matrix takes source points to output points, so a caller who has the output-to-source
// mapping must pass its inverse. When a chain is given, a successful run appends its converter to
// it.
CPtr<IImage> Project(const CPtr<IImage>& source, const Matrix& matrix, Vtrl::CSize size,
                     const Image::CColorDescription& fill,
                     const CPtr<Image::ICompoundCoordinatesConverter>& chain = nullptr)
{
    // A fresh parameters object for each call, so no matrix, size or fill carries over from one
    // run to the next.
    const auto params =
        Vtrl::CreateObject<Image::IProjectiveTransformationParams>(Image::ProjectiveTransformationParamsName);
    params->SetMatrix(matrix);
    params->SetOutputSize(size);
    params->SetFillColor(fill);
    return Image::RunProjectiveTransformation(source, params, chain);
}

// The corners go row by row, not clockwise, and the tests fill them positionally. Exchanging the
// last two crosses the sides and gives a different picture, which RenderedPageComesBackStraight
// checks.
struct CCorners {
    Vtrl::CPoint topLeft, topRight, bottomLeft, bottomRight;
};

// A ratio of 0 leaves the output's proportions to the corners; a positive one must be at least 1,
// or the setter throws. Flag 1 repeats the border of the image instead of filling. The fill colour
// is not set here, so the default black applies.
CPtr<Image::IPerspectiveRemovalParams> PerspectiveParams(const CCorners& c, double ratio = 0, int32_t flags = 0)
{
    const auto params = Vtrl::CreateObject<Image::IPerspectiveRemovalParams>(Image::PerspectiveRemovalParamsName);
    params->SetTopLeft(c.topLeft);
    params->SetTopRight(c.topRight);
    params->SetBottomLeft(c.bottomLeft);
    params->SetBottomRight(c.bottomRight);
    params->SetAspectRatio(ratio);
    params->SetFlags(flags);
    return params;
}

// Takes the corners in source pixels. There is no fill argument, so output that looks outside the
// source is black unless flag 1 is given.
CPtr<IImage> Straighten(const CPtr<IImage>& source, const CCorners& c, double ratio = 0, int32_t flags = 0,
                        const CPtr<Image::ICompoundCoordinatesConverter>& chain = nullptr)
{
    return Image::RunPerspectiveRemovalTransformer(source, PerspectiveParams(c, ratio, flags), chain);
}

// --- The double-precision model ----------------------------------------------------------------

Matrix Inverse(const Matrix& m)
{
    // The cofactors of the first row serve twice: for the determinant and as the first column of
    // the result. For {2, 0, 0, 0, 2, 0, 0, 0, 1} a is 2 and the determinant 4, so the first entry
    // is 2 / 4 = 0.5. The matrix must be invertible, as the determinant is a divisor without a
    // check.
    const double a = m[4] * m[8] - m[5] * m[7];
    const double b = m[5] * m[6] - m[3] * m[8];
    const double c = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * a + m[1] * b + m[2] * c;
    return {a / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            b / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            c / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// Maps a point in homogeneous coordinates and divides by W, which must not be zero at (x, y). It
// serves both directions: with a matrix it goes from source to output, with its Inverse from
// output to source.
void Apply(const Matrix& m, double x, double y, double& u, double& v)
{
    const double w = m[6] * x + m[7] * y + m[8];
    u = (m[0] * x + m[1] * y + m[2]) / w;
    v = (m[3] * x + m[4] * y + m[5]) / w;
}

// Bilinear with real weights and the rotation's classes: no neighbour inside gives the fill, the
// outside neighbours of the others count as the fill.
double Bilinear(const CDense& src, int channel, double u, double v, double fill)
{
    // The floor, not a cast, finds the left neighbour, because a cast rounds negative values
    // towards zero. For u = -0.25 the floor is -1 and fx 0.75, so column 0 gets weight 0.75 and
    // the outside column 0.25; a cast would give column 0 and a negative fx.
    const double fi = std::floor(u);
    const double fj = std::floor(v);
    const double fx = u - fi;
    const double fy = v - fj;
    const int i = static_cast<int>(fi);
    const int j = static_cast<int>(fj);
    // Counts neighbours by position, not by weight: one that lies inside counts even when its
    // weight is 0.
    int inside = 0;
    double sum = 0;
    for (int dj = 0; dj < 2; ++dj) {
        for (int di = 0; di < 2; ++di) {
            const int x = i + di;
            const int y = j + dj;
            const bool in = x >= 0 && x < src.width && y >= 0 && y < src.height;
            inside += in ? 1 : 0;
            // The four weights add up to 1, so the sum stays between the smallest and the largest
            // of the four values. With fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and
            // 0.125.
            const double weight = (di != 0 ? fx : 1 - fx) * (dj != 0 ? fy : 1 - fy);
            sum += weight * (in ? src.At(x, y, channel) : fill);
        }
    }
    // With no neighbour inside the sum would equal the fill but for rounding; returning the fill
    // itself keeps it exact.
    return inside == 0 ? fill : sum;
}

// One-channel images take the darkness, the others blue, green, red for channels 0, 1, 2. Fill
// thus gives 200 for gray and 10, 20, 30 for RGB. A black and white image also has one channel,
// but its bytes are 0 and 1, so callers must handle that kind themselves.
double FillByte(const Image::CColorDescription& fill, int channels, int c)
{
    if (channels == 1) {
        return fill.Darkness;
    }
    return c == 0 ? fill.Blue : c == 1 ? fill.Green : fill.Red;
}

// The model of a projective transformation with a matrix that keeps W positive on the output.
CDense ProjectedModel(const CDense& src, const Matrix& m, int width, int height, const Image::CColorDescription& fill)
{
    // Works from the output back to the source, so every output pixel gets exactly one value and
    // no holes appear where the transformation enlarges.
    const Matrix back = Inverse(m);
    CDense out(width, height, src.pixelBytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double u = 0;
            double v = 0;
            // Whole coordinates are the pixels themselves, with no half-pixel offset. A shift by
            // whole pixels therefore meets one source pixel with weight 1 and copies it.
            Apply(back, x, y, u, v);
            for (int c = 0; c < src.pixelBytes; ++c) {
                // The value is a weighted mean of bytes and so fits a byte; lround takes it to the
                // nearest one instead of cutting the fraction off.
                out.At(x, y, c) =
                    static_cast<uint8_t>(std::lround(Bilinear(src, c, u, v, FillByte(fill, src.pixelBytes, c))));
            }
        }
    }
    return out;
}

// A difference in size fails the test through the EXPECT checks but does not stop the comparison,
// so the loop ends with the shorter buffer. The result alone says nothing about the sizes.
int MaxDifference(const CDense& a, const CDense& b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    int most = 0;
    for (size_t i = 0; i < a.bytes.size() && i < b.bytes.size(); ++i) {
        most = std::max(most, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
    }
    return most;
}

// A mild random homography from a w x h source into an output of about the same size.
Matrix RandomHomography(std::mt19937& random, int w, int h)
{
    // The draws follow a fixed order, also inside the returned braces, which are evaluated from
    // left to right. Adding or moving a draw changes the matrices that a given seed produces.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double angle = 0.3 * unit(random);
    const double scale = 1.0 + 0.3 * unit(random);
    // Over the source, g * x and k * y each stay within 0.4 of zero, so W lies between 0.2 and 1.8
    // and the horizon never crosses the source. For w = 40, g is at most 0.01 in size.
    const double g = 0.4 * unit(random) / w;
    const double k = 0.4 * unit(random) / h;
    return {scale * std::cos(angle),
            -scale * std::sin(angle),
            10 * unit(random) + w * 0.1,
            scale * std::sin(angle),
            scale * std::cos(angle),
            10 * unit(random),
            g,
            k,
            1.0};
}

// --- Exact cases -------------------------------------------------------------------------------

TEST_F(Projective, IdentityCopiesAndTranslationShiftsWithTheFill)
{
    std::mt19937 random(5);
    for (const TImageColorType kind : Kinds) {
        SCOPED_TRACE(KindName(kind));
        const CDense pixels = RandomImage(random, kind, 61, 37);
        const auto source = MakeImage(kind, pixels);
        const CPtr<IImage> image(source.Get());
        // The result is read in shuffled line order, so a line must come out right whichever lines
        // were asked for before it.
        const CPtr<IImage> same = Project(image, Identity, Vtrl::CSize(61, 37), Fill);
        EXPECT_EQ(same->GetColorType(), kind);
        EXPECT_TRUE(SameImage(ReadImage(same, TOrder::Random), pixels));

        // Shifted by (7, -4) into a larger output: source pixel (x, y) lands at (x + 7, y - 4).
        const CPtr<IImage> moved = Project(image, {1, 0, 7, 0, 1, -4, 0, 0, 1}, Vtrl::CSize(80, 40), Fill);
        CDense expected(80, 40, pixels.pixelBytes);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 80; ++x) {
                // The shift undone: output (7, 0) shows source (0, 4). Columns 7 to 67 and rows 0
                // to 32 show the source, the rest of the 80 x 40 output is fill.
                const int sx = x - 7;
                const int sy = y + 4;
                const bool in = sx >= 0 && sx < 61 && sy >= 0 && sy < 37;
                for (int c = 0; c < pixels.pixelBytes; ++c) {
                    expected.At(x, y, c) = in ? pixels.At(sx, sy, c)
                                           : kind == ICT_RLE
                                               ? uint8_t{1} // a dark fill is black
                                               : static_cast<uint8_t>(FillByte(Fill, pixels.pixelBytes, c));
                }
            }
        }
        EXPECT_TRUE(SameImage(ReadImage(moved, TOrder::BottomUp), expected));
        // Both results still exist here, so the holds on the source must have ended with the
        // reading, not with the destruction of the results.
        EXPECT_EQ(source->OutstandingHolds(), 0);
    }
}

TEST_F(Projective, BlackAndWhiteFillIsWhiteForALightRecord)
{
    // The white source covers pixels 5 to 14 of the 20 x 20 output in both directions, with fill
    // on all four sides. Copied and filled pixels alike must therefore be 0.
    const auto source = MakeImage(ICT_RLE, CDense(10, 10, 1));
    const CDense out = ReadImage(Project(CPtr<IImage>(source.Get()), {1, 0, 5, 0, 1, 5, 0, 0, 1}, {20, 20}, LightFill));
    for (const uint8_t b : out.bytes) {
        EXPECT_EQ(b, 0);
    }
}

TEST_F(Projective, RandomHomographiesFollowTheBilinearModelWithinOne)
{
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        // Gray and RGB take turns. Black and white is left out because the model yields shades
        // between the two values. The sizes grow from 40 x 30 to 117 x 85, so row lengths vary
        // too.
        const TImageColorType kind = round % 2 == 0 ? ICT_Gray : ICT_RGB;
        const int w = 40 + round * 7;
        const int h = 30 + round * 5;
        const CDense pixels = RandomImage(random, kind, w, h);
        const Matrix m = RandomHomography(random, w, h);
        const int outW = w + 20;
        const int outH = h + 10;
        const auto source = MakeImage(kind, pixels);
        const CDense out = ReadImage(Project(CPtr<IImage>(source.Get()), m, {outW, outH}, Fill), TOrder::Random, 3);
        // One step of a byte is allowed for rounding. A wrong neighbour, weight or fill shows up
        // as more than that on random pixels.
        EXPECT_LE(MaxDifference(out, ProjectedModel(pixels, m, outW, outH, Fill)), 1) << "round " << round;
        EXPECT_EQ(source->OutstandingHolds(), 0);
    }
}

TEST_F(Projective, UniformStaysExact)
{
    std::mt19937 random(13);
    // Source and fill have the same colour, so pixels inside, on the edge and outside must all
    // keep it. Interpolation weights that do not add up to exactly 1 would move a value by a step.
    // Three different channel values also reveal exchanged channels.
    CDense flat(50, 40, 3);
    for (int i = 0; i < 50 * 40; ++i) {
        flat.bytes[size_t(3 * i)] = 17;
        flat.bytes[size_t(3 * i + 1)] = 129;
        flat.bytes[size_t(3 * i + 2)] = 250;
    }
    const auto source = MakeImage(ICT_RGB, flat);
    const Matrix m = RandomHomography(random, 50, 40);
    // Only blue, green and red count for an RGB image, so the darkness and the rest can stay 0.
    const Image::CColorDescription sameFill{17, 129, 250, 0, 0, 0};
    const CDense out = ReadImage(Project(CPtr<IImage>(source.Get()), m, {70, 60}, sameFill));
    for (int i = 0; i < 70 * 60; ++i) {
        ASSERT_EQ(out.bytes[size_t(3 * i)], 17);
        ASSERT_EQ(out.bytes[size_t(3 * i + 1)], 129);
        ASSERT_EQ(out.bytes[size_t(3 * i + 2)], 250);
    }
}

TEST_F(Projective, PointsPastTheHorizonTakeTheFill)
{
    // W = 1 - x / 30 on the output: the columns from 30 on look past the horizon.
    const CDense white(40, 40, 1);
    // A dense image starts with zero bytes, which is white in gray darkness, so the fill of 200 is
    // easy to tell from the source.
    const auto source = MakeImage(ICT_Gray, white);
    // This matrix goes from output to source, hence the Inverse in the call below. Output column
    // 15 has W = 0.5 and looks at source x = 30; at column 30 W reaches 0, and further right it is
    // negative.
    const Matrix back{1, 0, 0, 0, 1, 0, -1.0 / 30, 0, 1};
    const CDense out = ReadImage(Project(CPtr<IImage>(source.Get()), Inverse(back), {60, 40}, Fill));
    for (int y = 0; y < 40; ++y) {
        for (int x = 30; x < 60; ++x) {
            ASSERT_EQ(out.At(x, y), Fill.Darkness) << x << ", " << y;
        }
        // Column 0 has W = 1 and copies the source, which shows that the output is not simply fill
        // everywhere.
        EXPECT_EQ(out.At(0, y), 0);
    }
}

// --- Perspective removal -----------------------------------------------------------------------

// A text-like page: dark word blocks on white lines, gray darkness bytes.
CDense TextPage(int width, int height)
{
    // The generator is local and has a fixed seed, so a given size always yields the same page.
    std::mt19937 random(21);
    CDense page(width, height, 1);
    // Text lines are 10 rows high with 8 blank rows between them, and a line starts only if it
    // fits whole. A page 240 high gets 13 lines, the last from row 228.
    for (int line = 12; line + 10 < height; line += 18) {
        for (int x = 10; x < width - 10;) {
            // Words are 8 to 37 pixels wide. The last one is cut at the right margin, and x grows
            // by at least 14 each time, so the loop ends.
            const int word = 8 + int(random() % 30);
            for (int y = line; y < line + 10; ++y) {
                for (int i = x; i < std::min(x + word, width - 10); ++i) {
                    page.At(i, y) = 230;
                }
            }
            x += word + 6;
        }
    }
    return page;
}

TEST_F(Projective, RenderedPageComesBackStraight)
{
    const int pageW = 320;
    const int pageH = 240;
    const CDense page = TextPage(pageW, pageH);
    // The page rendered into a quadrangle of a 480 x 400 photograph by the homography H taking
    // the page's corners (0, 0), (W, 0), (0, H), (W, H) to the quadrangle's.
    // A page tilted back, seen by a camera centred on it (the image centre is (240, 200)).
    const CCorners c{{90, 60}, {390, 60}, {40, 340}, {440, 340}};
    // The page corners stand in the same order as the quadrangle's in q; the equations below pair
    // them by index.
    const double sx[4] = {0, double(pageW), 0, double(pageW)};
    const double sy[4] = {0, 0, double(pageH), double(pageH)};
    const Vtrl::CPoint q[4] = {c.topLeft, c.topRight, c.bottomLeft, c.bottomRight};
    // Solve H with the library's own 8 x 8 system through a simple Gauss elimination.
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        // Each pair of corners gives two equations. Multiplying u = (h0 x + h1 y + h2) / (h6 x +
        // h7 y + 1) by its divisor and moving the h6 and h7 terms to the left leaves a linear row
        // with u on the right; v works the same way.
        const double x = sx[i], y = sy[i], u = q[i].x, v = q[i].y;
        const double r0[9] = {x, y, 1, 0, 0, 0, -x * u, -y * u, u};
        const double r1[9] = {0, 0, 0, x, y, 1, -x * v, -y * v, v};
        std::copy(r0, r0 + 9, a[2 * i]);
        std::copy(r1, r1 + 9, a[2 * i + 1]);
    }
    for (int col = 0; col < 8; ++col) {
        // The row exchange is needed, not just more accurate: the first page corner is (0, 0), so
        // the first row starts with 0 and could not be divided by. The row with 320 in that column
        // takes its place.
        int pivot = col;
        for (int r = col + 1; r < 8; ++r) {
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(a[col], a[pivot]);
        // Clears the column above the diagonal as well as below it, so no back substitution is
        // needed and each unknown is one division at the end.
        for (int r = 0; r < 8; ++r) {
            if (r != col) {
                // The factor is taken before the row changes, as the loop below overwrites
                // a[r][col] in its first step.
                const double f = a[r][col] / a[col][col];
                for (int k = col; k < 9; ++k) {
                    a[r][k] -= f * a[col][k];
                }
            }
        }
    }
    Matrix h{};
    for (int i = 0; i < 8; ++i) {
        h[size_t(i)] = a[i][8] / a[i][i];
    }
    // The equations were written with the last entry fixed at 1, which settles the free scale of a
    // homography.
    h[8] = 1;
    // The photograph is painted pixel by pixel, so each of its pixels has to be taken back to the
    // page.
    const Matrix toPage = Inverse(h);
    CDense photo(480, 400, 1);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 480; ++x) {
            double u = 0, v = 0;
            Apply(toPage, x, y, u, v);
            // The surroundings of the page get 60, which differs from both the paper at 0 and the
            // words at 230.
            photo.At(x, y) = static_cast<uint8_t>(std::lround(Bilinear(page, 0, u, v, 60)));
        }
    }
    const auto source = MakeImage(ICT_Gray, photo);
    const double ratio = double(pageW) / pageH;
    // Output (x', y') shows page point (x' W / w, y' H / h).
    const auto meanDifference = [&](const CCorners& corners, CDense& out) {
        // The image goes back through the parameter so that the caller can check its size after
        // the mean.
        out = ReadImage(Straighten(CPtr<IImage>(source.Get()), corners, ratio));
        double total = 0;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                // Scaling by the actual output size lets the comparison work at whatever size the
                // module chooses. In an output 400 wide, column 100 is compared with page x = 100
                // * 320 / 400 = 80.
                const double expected =
                    Bilinear(page, 0, x * double(pageW) / out.width, y * double(pageH) / out.height, 0);
                total += std::abs(out.At(x, y) - expected);
            }
        }
        return total / (out.width * out.height);
    };
    CDense out(1, 1, 1);
    // The limit is loose because the page is resampled twice, into the photograph and back, which
    // blurs the edges of the words.
    EXPECT_LT(meanDifference(c, out), 12.0);
    // A mean over a tiny output would say little, so the test stops here if the result is not of a
    // useful size.
    ASSERT_GT(out.width, 200);
    EXPECT_NEAR(double(out.width) / out.height, ratio, 0.02);
    // The clockwise order of the crop code passed as it stands (bottom corners exchanged) shows a
    // different page.
    EXPECT_GT(meanDifference({c.topLeft, c.topRight, c.bottomRight, c.bottomLeft}, out), 30.0);
}

TEST_F(Projective, PerspectiveRemovalSizes)
{
    const auto source = MakeImage(ICT_Gray, CDense(400, 300, 1));
    const CPtr<IImage> image(source.Get());
    // The transformer is asked for the size directly, and each case is also run, so the announced
    // size and the size of the real output must agree.
    const auto transformer = Vtrl::CreateObject<Image::IImageTransformer>(Image::PerspectiveRemovalTransformerName);
    const CCorners rect{{0, 0}, {200, 0}, {0, 100}, {200, 100}};
    struct CSizeCase {
        CCorners corners;
        double ratio;
        Vtrl::CSize size;
    };
    // With a ratio the expected size keeps the area: 200 x 100 is 20000, and sqrt(20000 * 1.5) =
    // 173.2 and sqrt(20000 / 1.5) = 115.5 are cut to 173 and 115. The last case, 1000 x 900, is
    // limited side by side to 400 x 300; limiting it in proportion would give 333 x 300.
    const CSizeCase cases[] = {
        {rect, 0, {200, 100}},
        {rect, 1.5, {173, 115}},
        // Taller than wide: the ratio is turned to 1 / 1.5.
        {{{0, 0}, {100, 0}, {0, 200}, {100, 200}}, 1.5, {115, 173}},
        // Larger than the image: limited to it.
        {{{-300, -300}, {700, -300}, {-300, 600}, {700, 600}}, 0, {400, 300}},
    };
    for (const CSizeCase& c : cases) {
        Vtrl::CSize size;
        ASSERT_TRUE(transformer->GetResultSize({400, 300}, PerspectiveParams(c.corners, c.ratio).Get(), size));
        EXPECT_EQ(size, c.size);
        const CPtr<IImage> out = Straighten(image, c.corners, c.ratio);
        EXPECT_EQ(out->GetImageInfo()->GetWidth(), c.size.cx);
        EXPECT_EQ(out->GetImageInfo()->GetHeight(), c.size.cy);
    }
    // The axis-parallel rectangle at its own size is a plain copy.
    std::mt19937 random(8);
    // The rectangle starts at (0, 0), so output and source coordinates are equal and no shift is
    // needed in the comparison.
    const CDense pixels = RandomImage(random, ICT_RGB, 400, 300);
    const auto colour = MakeImage(ICT_RGB, pixels);
    const CDense out = ReadImage(Straighten(CPtr<IImage>(colour.Get()), rect));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(out.At(x, y, ch), pixels.At(x, y, ch)) << x << ", " << y;
            }
        }
    }
}

TEST_F(Projective, ConverterAgreesWithThePixels)
{
    CDense dark(300, 200, 1);
    // A single dark pixel on white marks one source point that can be found again in the output.
    // It must lie inside the quadrangle.
    const Vtrl::CPoint dot(120, 80);
    dark.At(dot.x, dot.y) = 255;
    const auto source = MakeImage(ICT_Gray, dark);
    // The corners lie inside the 300 x 200 source. The default black fill would otherwise be as
    // dark as the dot and could win the search below.
    const CCorners c{{30, 20}, {270, 40}, {10, 190}, {290, 170}};
    const auto chain = MakeChain();
    const CPtr<IImage> out = Straighten(CPtr<IImage>(source.Get()), c, 0, 0, chain);
    ASSERT_EQ(ChainCount(chain), 1);
    EXPECT_EQ(ChainClass(chain, 0), Vtrl::CUnicodeString(u"Image.ProjectiveTransformationCoordinatesConverter"));
    const CDense pixels = ReadImage(out);
    // The strict comparison keeps the first of equally dark pixels in reading order.
    int bestX = 0, bestY = 0;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            if (pixels.At(x, y) > pixels.At(bestX, bestY)) {
                bestX = x;
                bestY = y;
            }
        }
    }
    // The converter changes the point in place, so it works on a copy.
    Vtrl::CPoint forward = dot;
    chain->ConvertPoint(forward, false);
    // The dot may land between pixels, so the darkest output pixel and the converted, whole-number
    // point can differ by one.
    EXPECT_LE(std::abs(forward.x - bestX), 1);
    EXPECT_LE(std::abs(forward.y - bestY), 1);
    // The output's corners go back to the quadrangle's.
    const int w = pixels.width;
    const int h = pixels.height;
    // The far corners are w and h, not w - 1 and h - 1: the quadrangle's corners belong to the
    // edges of the output, one step past its last pixel.
    const std::pair<Vtrl::CPoint, Vtrl::CPoint> corners[] = {
        {{0, 0}, c.topLeft}, {{w, 0}, c.topRight}, {{0, h}, c.bottomLeft}, {{w, h}, c.bottomRight}};
    for (const auto& [outPoint, quad] : corners) {
        Vtrl::CPoint back = outPoint;
        chain->ConvertPointBack(back, false);
        EXPECT_EQ(back, quad);
    }
    // The projective transformation appends its converter the same way.
    const auto chain2 = MakeChain();
    // The image is dropped, as just the converter matters here. Doubling takes (3, 4) to (6, 8).
    Project(CPtr<IImage>(source.Get()), {2, 0, 0, 0, 2, 0, 0, 0, 1}, {600, 400}, Fill, chain2);
    ASSERT_EQ(ChainCount(chain2), 1);
    Vtrl::CPoint p(3, 4);
    chain2->ConvertPoint(p, false);
    EXPECT_EQ(p, Vtrl::CPoint(6, 8));
}

TEST_F(Projective, CornersOutsideTheInputFillOrRepeatTheBorder)
{
    std::mt19937 random(31);
    const CDense pixels = RandomImage(random, ICT_Gray, 120, 80);
    const auto source = MakeImage(ICT_Gray, pixels);
    const CPtr<IImage> image(source.Get());
    // Every corner 10 pixels outside the image.
    const CCorners c{{-10, -10}, {129, -10}, {-10, 89}, {129, 89}};
    const CDense filled = ReadImage(Straighten(image, c));
    // Perspective removal fills with black by default.
    EXPECT_EQ(filled.At(0, 0), 255);
    EXPECT_EQ(filled.At(filled.width - 1, filled.height - 1), 255);
    // Flag 1 gives the nearest border pixel where the output looks outside, so the four output
    // corners show the source's corner pixels, up to (119, 79).
    const CDense repeated = ReadImage(Straighten(image, c, 0, 1));
    // The checks below address both images by their own middle, which is comparable only if the
    // widths agree.
    ASSERT_EQ(repeated.width, filled.width);
    EXPECT_EQ(repeated.At(0, 0), pixels.At(0, 0));
    EXPECT_EQ(repeated.At(repeated.width - 1, 0), pixels.At(119, 0));
    EXPECT_EQ(repeated.At(0, repeated.height - 1), pixels.At(0, 79));
    EXPECT_EQ(repeated.At(repeated.width - 1, repeated.height - 1), pixels.At(119, 79));
    // Inside the image both agree.
    EXPECT_EQ(repeated.At(repeated.width / 2, repeated.height / 2), filled.At(filled.width / 2, filled.height / 2));
    EXPECT_EQ(source->OutstandingHolds(), 0);
}

TEST_F(Projective, SelfCrossingQuadrangleGivesFillNotGarbage)
{
    const auto source = MakeImage(ICT_RGB, CDense(100, 100, 3));
    // A bow-tie: the top side crosses the bottom one, so part of the output looks past the horizon.
    const CCorners bowTie{{10, 10}, {90, 80}, {10, 90}, {80, 15}};
    const CDense out = ReadImage(Straighten(CPtr<IImage>(source.Get()), bowTie));
    // An empty output would let the loop below pass without checking a byte.
    EXPECT_GE(out.width, 1);
    for (size_t i = 0; i < out.bytes.size(); ++i) {
        ASSERT_TRUE(out.bytes[i] == 0) << i; // black source, black fill
    }
}

// --- Refusals ----------------------------------------------------------------------------------

void ExpectError(const Vtrl::CError& expected, const std::function<void()>& run)
{
    // Checks which error was raised, not just its type. Returning normally is a failure, and an
    // exception of another type passes through to the test framework.
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(expected)) << error.what();
    }
}

TEST_F(Projective, Refusals)
{
    const auto source = MakeImage(ICT_Gray, CDense(20, 10, 1));
    const CPtr<IImage> image(source.Get());
    const double inf = INFINITY;
    const double nan = NAN;
    // The first matrix has a second row twice its first, so its determinant is 0. The last has a
    // determinant of 1e-18, not zero, and must be refused all the same.
    const Matrix bad[] = {
        {1, 2, 3, 2, 4, 6, 0, 0, 1},   // singular
        {0, 0, 0, 0, 0, 0, 0, 0, 0},   // zero
        {inf, 0, 0, 0, 1, 0, 0, 0, 1}, // infinite entry
        {1, 0, nan, 0, 1, 0, 0, 0, 1}, // not a number
        {1e-9, 0, 0, 0, 1e-9, 0, 0, 0, 1},
    };
    for (const Matrix& m : bad) {
        ExpectError(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX, [&] { Project(image, m, {10, 10}, Fill); });
    }
    // A refused run must leave the chain as it was, or later point conversions would include a
    // transformation that never took place.
    const auto chain = MakeChain();
    ExpectError(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX, [&] { Project(image, bad[0], {10, 10}, Fill, chain); });
    EXPECT_EQ(ChainCount(chain), 0);
    // Output sides.
    EXPECT_THROW(Project(image, Identity, {0, 10}, Fill), Vtrl::CInternalError);
    // The largest side is 32512: one more is refused with its own error, while a side of 0 above
    // raises an internal error.
    ExpectError(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, [&] { Project(image, Identity, {32513, 1}, Fill); });
    EXPECT_NO_THROW(Project(image, Identity, {32512, 1}, Fill));
    // Degenerate quadrangles: equal corners, three on a line, parallel diagonals.
    const CCorners degenerate[] = {
        {{0, 0}, {0, 0}, {0, 9}, {19, 9}},
        {{0, 0}, {10, 0}, {19, 0}, {19, 9}},
        {{0, 0}, {0, 1}, {10, 1}, {10, 0}},
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}},
    };
    // In the third case the diagonals run from (0, 0) to (10, 0) and from (0, 1) to (10, 1), so
    // they never meet although no three corners are on a line.
    for (const CCorners& c : degenerate) {
        ExpectError(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX, [&] { Straighten(image, c); });
    }
    // Corners far out of range do not overflow.
    const CCorners huge{
        {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN + 5}, {INT32_MIN + 7, INT32_MAX}, {INT32_MAX, INT32_MAX}};
    // Differences between these corners reach 2^32 - 1, more than 32 bits with a sign can hold.
    // Two outcomes are accepted: an output limited to the image's width of 20, or the singular
    // matrix error.
    try {
        const CDense out = ReadImage(Straighten(image, huge));
        EXPECT_LE(out.width, 20);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX)) << error.what();
    }
    // Parameters refuse what no run could use.
    const auto params = PerspectiveParams({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    // A ratio is the longer side to the shorter, so 0.5 is refused; 0 stays allowed and means that
    // no ratio is given.
    EXPECT_THROW(params->SetAspectRatio(0.5), Vtrl::CInternalError);
    EXPECT_THROW(params->SetAspectRatio(nan), Vtrl::CInternalError);
    EXPECT_THROW(params->SetAspectRatio(-1), Vtrl::CInternalError);
    EXPECT_THROW(params->SetFlags(2), Vtrl::CInternalError);
    const auto projective =
        Vtrl::CreateObject<Image::IProjectiveTransformationParams>(Image::ProjectiveTransformationParamsName);
    EXPECT_THROW(projective->SetOutputSize({-1, 5}), Vtrl::CInternalError);
}

TEST_F(Projective, ParametersDefaultsAndArchives)
{
    const auto projective =
        Vtrl::CreateObject<Image::IProjectiveTransformationParams>(Image::ProjectiveTransformationParamsName);
    EXPECT_EQ(projective->GetMatrix(), Identity);
    // The size starts as 0 x 0, and a zero side is refused, so a caller must set the size before a
    // run.
    EXPECT_EQ(projective->GetOutputSize(), Vtrl::CSize(0, 0));
    EXPECT_EQ(projective->GetFillColor().Darkness, 255);
    const auto perspective = Vtrl::CreateObject<Image::IPerspectiveRemovalParams>(Image::PerspectiveRemovalParamsName);
    EXPECT_EQ(perspective->GetAspectRatio(), 0.0);
    EXPECT_EQ(perspective->GetFlags(), 0);
    EXPECT_EQ(perspective->GetFillColor().Darkness, 255);

    // The values differ from one another so that exchanged entries show up. With 9.5 as the last
    // entry the determinant is -1.5; with 9 the matrix would be singular.
    projective->SetMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9.5});
    projective->SetOutputSize({30, 40});
    projective->SetFillColor(Fill);
    perspective->SetTopLeft({1, 2});
    perspective->SetTopRight({3, 4});
    perspective->SetBottomLeft({5, 6});
    perspective->SetBottomRight({7, 8});
    perspective->SetAspectRatio(1.41);
    perspective->SetFlags(1);
    perspective->SetFillColor(LightFill);
    const std::vector<uint8_t> bytes1 = TestSupport::StoredBytes(*projective);
    const std::vector<uint8_t> bytes2 = TestSupport::StoredBytes(*perspective);
    const auto p1 =
        Vtrl::CreateObject<Image::IProjectiveTransformationParams>(Image::ProjectiveTransformationParamsName);
    const auto p2 = Vtrl::CreateObject<Image::IPerspectiveRemovalParams>(Image::PerspectiveRemovalParamsName);
    // The count must equal the whole archive: a load that stops early or skips a field at the end
    // would return less.
    EXPECT_EQ(TestSupport::LoadBytes(*p1, bytes1, u"params"), int64_t(bytes1.size()));
    EXPECT_EQ(TestSupport::LoadBytes(*p2, bytes2, u"params"), int64_t(bytes2.size()));
    EXPECT_EQ(p1->GetMatrix(), projective->GetMatrix());
    EXPECT_EQ(p1->GetOutputSize(), Vtrl::CSize(30, 40));
    EXPECT_EQ(p1->GetFillColor(), Fill);
    EXPECT_EQ(p2->GetTopLeft(), Vtrl::CPoint(1, 2));
    EXPECT_EQ(p2->GetBottomRight(), Vtrl::CPoint(7, 8));
    EXPECT_EQ(p2->GetAspectRatio(), 1.41);
    EXPECT_EQ(p2->GetFlags(), 1);
    EXPECT_EQ(p2->GetFillColor(), LightFill);
    // Values the setters refuse do not load: a negative side, a ratio below 1, an unknown flag.
    const auto damaged = [](std::vector<uint8_t> bytes, size_t at, uint8_t value, const auto& make) {
        // The bytes come in by value, so each call damages its own copy and the good archive can
        // be used again.
        bytes[at] = value;
        const auto object = make();
        try {
            TestSupport::LoadBytes(*object, bytes, u"damaged");
            ADD_FAILURE() << "a damaged archive loaded";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE)) << error.what();
        }
    };
    const auto makeProjective = [] {
        return Vtrl::CreateObject<Image::IProjectiveTransformationParams>(Image::ProjectiveTransformationParamsName);
    };
    const auto makePerspective = [] {
        return Vtrl::CreateObject<Image::IPerspectiveRemovalParams>(Image::PerspectiveRemovalParamsName);
    };
    // Version mark, nine doubles, then the width's high byte.
    const size_t version = bytes1.size() - (72 + 8 + 12);
    // Numbers are stored low byte first, so the fourth byte of the width holds its sign. Setting
    // it to 0x80 turns 30 into a large negative number.
    damaged(bytes1, version + 72 + 3, 0x80, makeProjective);
    // The flags are the last int32, the ratio the double before them.
    damaged(bytes2, bytes2.size() - 4, 2, makePerspective);
    std::vector<uint8_t> halfRatio = bytes2;
    const double half = 0.5;
    // The ratio starts 12 bytes before the end: its own 8 bytes and the 4 of the flags.
    std::memcpy(halfRatio.data() + halfRatio.size() - 12, &half, 8);
    // The flags already hold 1, so writing 1 there changes nothing and the ratio of 0.5 is the
    // sole reason for the refusal.
    damaged(halfRatio, halfRatio.size() - 4, 1, makePerspective);
}

} // namespace
