// Tests of the Sobel magnitude, its histograms and the gradient threshold against direct sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "algorithms/gradientmagnitude.h"
#include "bwimagetesting.h"
#include "densetestimage.h"
#include "internalerror.h"

namespace {

using TestSupport::RaisesInternalError;

// (|Gx| + |Gy|) / 8 with replicated borders, straight from the kernels.
std::vector<uint8_t> SobelModel(const std::vector<uint8_t>& p, int32_t w, int32_t h)
{
    // Clamping both coordinates repeats the border pixels outward, so the kernels need no special
    // case at the edges. With w = 1 all three columns read the same pixel and gx is 0.
    const auto at = [&](int32_t x, int32_t y) {
        return int32_t(p[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))]);
    };
    static const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    static const int ky[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
    std::vector<uint8_t> out(p.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int gx = 0, gy = 0;
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    gx += kx[j][i] * at(x + i - 1, y + j - 1);
                    gy += ky[j][i] * at(x + i - 1, y + j - 1);
                }
            }
            // The sum of both magnitudes is at most 6 * 255 = 1530, so the result is at most 191
            // and the cast to a byte loses nothing. The division truncates.
            out[size_t(y) * size_t(w) + size_t(x)] = uint8_t((std::abs(gx) + std::abs(gy)) / 8);
        }
    }
    return out;
}

// The output of one calculator run, copied out of the image and the raw arrays so that tests can
// compare whole vectors.
struct CResult {
    std::vector<uint8_t> image;
    std::vector<int32_t> inner, outer;
};

// Runs the calculator once over a gray image. An omitted innerRect passes the default rectangle,
// for which the calculator chooses the inner area itself.
CResult Gradient(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, Vtrl::CRect innerRect = {})
{
    const auto source = DenseTest::Gray(w, h, pixels);
    // The target starts as 0xCD = 205, above the largest possible magnitude of 191, so a pixel
    // left unwritten can't match the model.
    const auto target = DenseTest::Gray(w, h, std::vector<uint8_t>(pixels.size(), 0xCD));
    CGradientCalculator calculator(source, innerRect);
    // Left uninitialised on purpose of the comparison: CalculateInto has to set all 256 bins of
    // both arrays, not just add to them.
    int32_t inner[256], outer[256];
    calculator.CalculateInto(target, inner, outer);
    return {target->Bytes(), std::vector<int32_t>(inner, inner + 256), std::vector<int32_t>(outer, outer + 256)};
}

// Checks the whole image against SobelModel first, then takes the scalar row function as the
// reference for the other row functions.
TEST(SobelGradient, RowsMatchDirectSumsAndBothFormsAgree)
{
    std::mt19937 random(23);
    std::vector<int32_t> widths;
    // Every width from 1 to 100 covers rows shorter than a 32-byte AVX2 register, exact multiples
    // of it and every remainder after it.
    for (int32_t w = 1; w <= 100; ++w) {
        widths.push_back(w);
    }
    widths.push_back(1025);
    widths.push_back(2480);
    for (int32_t w : widths) {
        // Heights run from 1 to 6. With height 1 the rows above, at and below are the same row.
        const int32_t h = w == 2480 ? 4 : 1 + int32_t(random() % 6);
        std::vector<uint8_t> pixels(size_t(w) * size_t(h));
        for (uint8_t& v : pixels) {
            v = random() % 4 == 0 ? 255 : uint8_t(random()); // many full steps: the largest sums
        }
        const std::vector<uint8_t> model = SobelModel(pixels, w, h);
        ASSERT_EQ(Gradient(pixels, w, h).image, model) << "width " << w;
        std::vector<uint8_t> scalar(static_cast<size_t>(w)), wide(static_cast<size_t>(w));
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = &pixels[size_t(y) * size_t(w)];
            // The row functions get their neighbours from the caller, so the vertical border is
            // replicated here: the first row is its own upper neighbour and the last its own lower
            // one.
            const uint8_t* above = &pixels[size_t(std::max(y - 1, 0)) * size_t(w)];
            const uint8_t* below = &pixels[size_t(std::min(y + 1, h - 1)) * size_t(w)];
            CalculateSobelRowScalar(above, row, below, w, scalar.data());
            CalculateSobelRow(above, row, below, w, wide.data());
            ASSERT_EQ(scalar, wide) << "width " << w << " row " << y;
            CalculateSobelRowPortable(above, row, below, w, wide.data());
            ASSERT_EQ(scalar, wide) << "portable, width " << w << " row " << y;
#if defined(__x86_64__) || defined(__i386__)
            // The AVX2 form may run only on a processor that has those instructions, hence the
            // run-time check inside the compile-time one.
            if (SobelRowUsesAvx2()) {
                CalculateSobelRowAvx2(above, row, below, w, wide.data());
                ASSERT_EQ(scalar, wide) << "AVX2, width " << w << " row " << y;
            }
#endif
        }
    }
}

TEST(SobelGradient, EdgeCases)
{
    // Uniform: all zero, every counted pixel in bin 0.
    const CResult flat = Gradient(std::vector<uint8_t>(100 * 100, 90), 100, 100);
    EXPECT_TRUE(std::all_of(flat.image.begin(), flat.image.end(), [](uint8_t v) { return v == 0; }));
    // For 100 by 100 pixels the default inner area leaves out 10 pixels on each side: 80 * 80 =
    // 6400 pixels. The outer histogram gets the other 9900 - 6400 = 3500.
    EXPECT_EQ(flat.inner[0], 80 * 80);
    EXPECT_EQ(flat.outer[0], 99 * 100 - 80 * 80); // row 0 in neither

    // A vertical step between columns 9 and 10: 127 at both, 0 elsewhere, in every row.
    std::vector<uint8_t> step(40 * 8, 0);
    for (int32_t y = 0; y < 8; ++y) {
        std::fill(step.begin() + y * 40 + 10, step.begin() + y * 40 + 40, 255);
    }
    const CResult edge = Gradient(step, 40, 8);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            // At both columns |Gx| is (1 + 2 + 1) * 255 = 1020 and Gy is 0, so 1020 / 8 truncates
            // to 127. Replicated borders keep rows 0 and 7 the same as the rest.
            ASSERT_EQ(edge.image[size_t(y * 40 + x)], x == 9 || x == 10 ? 127 : 0) << x << ", " << y;
        }
    }

    // Counting against a dense split of random magnitudes, default and given rectangles.
    std::mt19937 random(2);
    std::vector<uint8_t> noise(100 * 100);
    for (uint8_t& v : noise) {
        v = uint8_t(random());
    }
    // The second rectangle reaches past the left and bottom sides; the third has left > right and
    // so holds no pixel.
    for (const Vtrl::CRect& rect : {Vtrl::CRect(), Vtrl::CRect(-5, 3, 30, 200), Vtrl::CRect(50, 50, 40, 60)}) {
        const CResult r = Gradient(noise, 100, 100, rect);
        const Vtrl::CRect in = rect == Vtrl::CRect() ? Vtrl::CRect(10, 10, 90, 90) : rect;
        std::vector<int32_t> inner(256, 0), outer(256, 0);
        for (int32_t y = 1; y < 100; ++y) {
            for (int32_t x = 0; x < 100; ++x) {
                // Row 99 is never inner, even if the rectangle reaches past it, but still counts
                // as outer. The second rectangle thus has rows 3 to 98 and columns 0 to 29 inside:
                // 96 * 30 = 2880 pixels.
                const bool isInner = y >= std::max(in.top, 1) && y < std::min(99, in.bottom) && x >= in.left &&
                                     x < std::max(in.left, in.right);
                ++(isInner ? inner : outer)[r.image[size_t(y * 100 + x)]];
            }
        }
        EXPECT_EQ(r.inner, inner);
        EXPECT_EQ(r.outer, outer);
    }

    const Vtrl::CPtr<DenseTest::CImage> colour(new DenseTest::CImage(Image::ICT_RGB, 4, 4, std::vector<uint8_t>(48)));
    EXPECT_TRUE(RaisesInternalError([&] { CGradientCalculator c(colour, {}); }));
    int32_t a[256], b[256];
    EXPECT_TRUE(
        RaisesInternalError([&] { CalculateSobelGradientImage(*BWTesting::Services(), colour, {}, a, b, true); }));
    // A width of 2 is refused by CalculateSobelGradientImage, although the calculator itself takes
    // images one pixel wide.
    const auto small = DenseTest::Gray(2, 5, std::vector<uint8_t>(10));
    EXPECT_TRUE(
        RaisesInternalError([&] { CalculateSobelGradientImage(*BWTesting::Services(), small, {}, a, b, true); }));
}

// The threshold straight from its definition, in doubles where it uses them.
int32_t ThresholdModel(std::vector<int64_t> h, int64_t w, int64_t ht, bool raise, bool cap)
{
    // c is the first bin in use. An empty histogram returns here, before the division by the
    // total.
    int c = 0;
    while (c < 256 && h[size_t(c)] == 0) {
        ++c;
    }
    if (c == 256) {
        return 1;
    }
    // A bin counts as significant only above this limit, which grows with the image area: 2480 *
    // 3508 * 100 / 8750000 truncates to 99.
    const int64_t limit = w * ht * 100 / 8750000;
    // e is the last significant bin. It stays -1 if there is none, and the final minimum with e
    // then leads to the result 1.
    int e = -1;
    for (int i = 0; i < 256; ++i) {
        if (h[size_t(i)] > limit) {
            e = i;
        }
    }
    // The band c..c + f covers about a fiftieth of the span: for c = 50 and e = 255, f = 205 * 5 /
    // 255 = 4.
    const int f = (e - c) * 5 / 255;
    if (cap) {
        // A band bin more than five times the bin just after the band drops to that bin's own
        // count, not to five times it. h is a by-value copy, so the caller keeps its counts.
        const int64_t r = h[size_t(std::min(c + f + 1, 255))];
        for (int i = c; i <= c + f && i < 256; ++i) {
            h[size_t(i)] = h[size_t(i)] > 5 * r ? r : h[size_t(i)];
        }
    }
    int64_t band = 0, total = 0;
    for (int i = 0; i < 256; ++i) {
        total += h[size_t(i)];
        band += i >= c && i <= c + f ? h[size_t(i)] : 0;
    }
    const int64_t share = band * 100 / total;
    // The more of the pixels lie in the band, the lower t gets. The line joins both ends without a
    // jump: 20 percent gives 60, 40 gives 45 and 60 gives 30.
    int t = share <= 20 ? 60 : share >= 60 ? 30 : int(75 - 0.75 * double(share));
    t += raise ? 10 : 0;
    // t is a position on a 0..255 scale stretched over c..e: c = 100, e = 255 and t = 45 give
    // 127.35, rounded to 127.
    const double x = c + double(e - c) * t / 255;
    const long r = std::min<long>(std::lround(x), e);
    return r <= 0 ? 1 : int32_t(r);
}

TEST(GradientThreshold, MatchesDefinition)
{
    const auto gray = DenseTest::Gray(1, 1, {0});
    std::mt19937 random(4);
    for (int trial = 0; trial < 300; ++trial) {
        int32_t h[256];
        std::vector<int64_t> copy(256);
        const int32_t first = int32_t(random() % 200);
        for (int i = 0; i < 256; ++i) {
            // The 20 bins from first on get much larger counts, like a histogram whose weight sits
            // at the low end.
            h[i] = i < first ? 0 : int32_t(random() % (i < first + 20 ? 100000 : 3000));
            copy[size_t(i)] = h[i];
        }
        // The two periods, 2 and 3, bring up all four combinations of the flags within every six
        // trials.
        const bool raise = trial % 2, cap = trial % 3 == 0;
        const int32_t expected = ThresholdModel(copy, 2480, 3508, raise, cap);
        const int32_t got = CalculateGradientThreshold(gray, h, {2480, 3508}, raise, cap);
        EXPECT_EQ(got, expected) << trial;
        EXPECT_GE(got, 1);
    }
    // Only bin 0, and (regression) an empty histogram: 1, not a division by zero.
    int32_t only[256] = {};
    // Here c = e = 0, so the computed threshold is 0 and is raised to the minimum of 1.
    only[0] = 1000;
    EXPECT_EQ(CalculateGradientThreshold(gray, only, {100, 100}, false, false), 1);
    int32_t empty[256] = {};
    EXPECT_EQ(CalculateGradientThreshold(gray, empty, {100, 100}, true, true), 1);
    const Vtrl::CPtr<DenseTest::CImage> colour(new DenseTest::CImage(Image::ICT_RGB, 1, 1, std::vector<uint8_t>(3)));
    EXPECT_TRUE(RaisesInternalError([&] { CalculateGradientThreshold(colour, only, {1, 1}, false, false); }));
}

} // namespace
