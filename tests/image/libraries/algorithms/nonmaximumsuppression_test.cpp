// Tests of the block non-maximum suppression against brute-force window maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "algorithms/nonmaximumsuppression.h"
#include "densetestimage.h"
#include "internalerror.h"

namespace {

using TestSupport::RaisesInternalError;
using TPoints = std::vector<std::tuple<int32_t, int32_t, int32_t>>;

// Checks non-maximum suppression by running it and a brute-force model on the same small pictures
// and comparing the point lists, order included. The picture is a plain row-major byte array that
// both sides read: the model looks at each window directly, while the wrapper builds an image from
// it, sets the radii and turns the output into tuples. Both the strict variant and the one that
// keeps plateaus go through this path. Further tests fix hand-made edge cases and the arguments
// that must be refused.
struct CPicture {
    int32_t w, h;
    std::vector<uint8_t> p;
    int32_t At(int32_t x, int32_t y) const { return p[size_t(y) * size_t(w) + size_t(x)]; }
};

bool Beats(const CPicture& pic, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // The order is by value, then by x + y, then by x. Two different pixels cannot agree in all
    // three, so exactly one of them wins: of equal pixels at (5, 5) and (6, 5) the second does,
    // with 11 against 10.
    return std::tuple(pic.At(x1, y1), x1 + y1, x1) > std::tuple(pic.At(x2, y2), x2 + y2, x2);
}

// Strict: the non-zero pixels that beat every other pixel of their window. Plateaus: the non-zero
// block maxima with no strictly greater pixel in their window. Both in band and block order.
TPoints Model(const CPicture& pic, int32_t rx, int32_t ry, bool plateaus)
{
    TPoints out;
    // Blocks are ry + 1 rows by rx + 1 columns, cut off at the picture's edge. Any two pixels of a
    // block lie in each other's window, and a block has at most one maximum. This loop order is
    // also the order of the expected points.
    for (int32_t b0 = 0; b0 < pic.h; b0 += ry + 1) {
        for (int32_t k0 = 0; k0 < pic.w; k0 += rx + 1) {
            for (int32_t y = b0; y < std::min(b0 + ry + 1, pic.h); ++y) {
                for (int32_t x = k0; x < std::min(k0 + rx + 1, pic.w); ++x) {
                    // A zero pixel is not reported even when nothing in its window is greater, so
                    // an all-zero picture gives no points.
                    if (pic.At(x, y) == 0) {
                        continue;
                    }
                    bool blockMax = true, kept = true;
                    for (int32_t v = std::max(y - ry, 0); v < std::min(y + ry + 1, pic.h); ++v) {
                        for (int32_t u = std::max(x - rx, 0); u < std::min(x + rx + 1, pic.w); ++u) {
                            if (u == x && v == y) {
                                continue;
                            }
                            // No test against the picture's edge is needed, because u and v are
                            // already clipped to it.
                            const bool inBlock = u >= k0 && u < k0 + rx + 1 && v >= b0 && v < b0 + ry + 1;
                            if (inBlock && Beats(pic, u, v, x, y)) {
                                blockMax = false;
                            }
                            // In strict mode a tie can lose here, and since the window covers the
                            // block, being kept implies being the block maximum. With plateaus
                            // only a greater value rejects the pixel, so equal pixels in different
                            // blocks survive together.
                            if (plateaus ? pic.At(u, v) > pic.At(x, y) : Beats(pic, u, v, x, y)) {
                                kept = false;
                            }
                        }
                    }
                    if (blockMax && kept) {
                        out.emplace_back(x, y, pic.At(x, y));
                    }
                }
            }
        }
    }
    return out;
}

TPoints Suppress(const CPicture& pic, int32_t rx, int32_t ry, bool plateaus)
{
    const auto image = DenseTest::Gray(pic.w, pic.h, pic.p);
    CNonMaximumSuppression state;
    state.radiusX = rx;
    state.radiusY = ry;
    Vtrl::CArray<CPointWithByteValue> out;
    if (plateaus) {
        SuppressNonMaximaKeepingPlateaus(state, image, out);
    } else {
        SuppressNonMaxima(state, image, out);
    }
    TPoints points;
    for (const CPointWithByteValue& p : out) {
        // Tuples bring comparison and order along, so a test can compare whole lists with the
        // model.
        points.emplace_back(p.x, p.y, p.value);
    }
    return points;
}

TEST(NonMaximumSuppression, MatchesBruteForceWindowMaxima)
{
    // The seed is fixed, so a failing trial can be repeated.
    std::mt19937 random(17);
    for (int trial = 0; trial < 400; ++trial) {
        CPicture pic{1 + int32_t(random() % 23), 1 + int32_t(random() % 19), {}};
        const uint32_t levels = trial % 3 == 0 ? 3 : 256; // few levels: many plateaus
        for (int i = 0; i < pic.w * pic.h; ++i) {
            pic.p.push_back(uint8_t(random() % levels));
        }
        // Radii of 0 to 4 give blocks of 1 to 5 pixels a side, which can be larger than a picture
        // that may be a single pixel.
        const int32_t rx = int32_t(random() % 5), ry = int32_t(random() % 5);
        for (bool plateaus : {false, true}) {
            ASSERT_EQ(Suppress(pic, rx, ry, plateaus), Model(pic, rx, ry, plateaus))
                << pic.w << " x " << pic.h << " radii " << rx << ", " << ry << (plateaus ? " plateaus" : " strict");
        }
    }
}

TEST(NonMaximumSuppression, EdgeCases)
{
    CPicture pic{12, 9, std::vector<uint8_t>(108, 0)};
    EXPECT_TRUE(Suppress(pic, 2, 2, false).empty());
    EXPECT_TRUE(Suppress(pic, 2, 2, true).empty());
    // Index 3 * 12 + 7 is the pixel x = 7, y = 3.
    pic.p[3 * 12 + 7] = 200;
    EXPECT_EQ(Suppress(pic, 2, 2, false), (TPoints{{7, 3, 200}}));

    // Two equal pixels in one neighbourhood, in different blocks of 3 columns.
    CPicture plateau{12, 9, std::vector<uint8_t>(108, 0)};
    // Columns 5 and 6 fall in the blocks 3 to 5 and 6 to 8, yet each lies in the other's window.
    plateau.p[5 * 12 + 5] = plateau.p[5 * 12 + 6] = 9;
    EXPECT_EQ(Suppress(plateau, 2, 2, false), (TPoints{{6, 5, 9}}));
    EXPECT_EQ(Suppress(plateau, 2, 2, true), (TPoints{{5, 5, 9}, {6, 5, 9}}));

    // Regression: with height - 1 a multiple of ry + 1 the last row held no candidate.
    CPicture last{6, 5, std::vector<uint8_t>(30, 0)};
    // Bands of two rows over five rows leave row 4 alone in the last band.
    last.p[4 * 6 + 2] = 50;
    EXPECT_EQ(Suppress(last, 1, 1, false), (TPoints{{2, 4, 50}}));
    // Regression: a vertical radius of 0 (one-row bands) and one-row images.
    EXPECT_EQ(Suppress(last, 1, 0, true), (TPoints{{2, 4, 50}}));
    CPicture row{5, 1, {1, 4, 2, 4, 0}};
    // The two fours are two columns apart, outside each other's window of radius 1, so both
    // remain. With radius 2 they meet, and the tie goes to the greater x + y, at x = 3.
    EXPECT_EQ(Suppress(row, 1, 0, false), (TPoints{{1, 0, 4}, {3, 0, 4}}));
    EXPECT_EQ(Suppress(row, 2, 0, false), (TPoints{{3, 0, 4}}));
    EXPECT_EQ(Suppress(row, 1, 0, true), (TPoints{{1, 0, 4}, {3, 0, 4}}));
}

TEST(NonMaximumSuppression, RefusesBadArguments)
{
    const auto gray = DenseTest::Gray(3, 3, std::vector<uint8_t>(9, 1));
    const Vtrl::CPtr<DenseTest::CImage> colour(new DenseTest::CImage(Image::ICT_RGB, 3, 3, std::vector<uint8_t>(27)));
    const Vtrl::CPtr<DenseTest::CImage> bw(new DenseTest::CImage(Image::ICT_RLE, 3, 3, std::vector<uint8_t>(9)));
    CNonMaximumSuppression state;
    Vtrl::CArray<CPointWithByteValue> out;
    // A null image, a colour image and a run-length image must be refused by both variants, with
    // radii and output otherwise in order.
    for (const Vtrl::CPtr<Image::IImage>& image :
         {Vtrl::CPtr<Image::IImage>(), Vtrl::CPtr<Image::IImage>(colour), Vtrl::CPtr<Image::IImage>(bw)}) {
        EXPECT_TRUE(RaisesInternalError([&] { SuppressNonMaxima(state, image, out); }));
        EXPECT_TRUE(RaisesInternalError([&] { SuppressNonMaximaKeepingPlateaus(state, image, out); }));
    }
    // An output array that already has a point is refused rather than cleared or appended to.
    out.Add({0, 0, 1});
    EXPECT_TRUE(RaisesInternalError([&] { SuppressNonMaxima(state, gray, out); }));
    EXPECT_TRUE(RaisesInternalError([&] { SuppressNonMaximaKeepingPlateaus(state, gray, out); }));
    // The array is emptied so that the negative radius is the only fault left.
    out.DeleteAll();
    state.radiusX = -1;
    EXPECT_TRUE(RaisesInternalError([&] { SuppressNonMaxima(state, gray, out); }));
}

} // namespace
