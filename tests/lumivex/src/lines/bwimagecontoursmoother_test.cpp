// Tests of the black-and-white contour smoother: short outlines kept, zoom, holes, the size limit
// and refused parameters, the recursive Gaussian, and random pages against the nearest-neighbour
// enlargement.
#include "lines/bwimagecontoursmoother.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "bwimagetesting.h"
#include "internalerror.h"

namespace {

using BWTesting::CDensePage;

CDensePage SmootherTestPage(const CRLEImageDataPtr& data)
{
    EXPECT_TRUE(IsValidRleImageData(data));
    CDensePage page(GetRleDataWidth(data), GetRleDataHeight(data));
    const Image::CRleStroke* s = GetRleStrokeData(data);
    for (int y = 0; y < page.height; ++y) {
        BWTesting::SetRow(page, y, s);
        while (!IsRleTerminator(*s)) {
            ++s;
        }
        ++s;
    }
    return page;
}

CDensePage SmootherTestEnlarged(const CDensePage& page, int zoom)
{
    CDensePage out(page.width * zoom, page.height * zoom);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            out.At(x, y) = page.At(x / zoom, y / zoom);
        }
    }
    return out;
}

CDensePage SmootherTestRun(const CDensePage& page, int32_t radius, double sigma, double cutoff, int32_t order,
                           int32_t zoom)
{
    return SmootherTestPage(
        Image::CBWImageContourSmoother(radius, sigma, cutoff, order, zoom).Smooth(BWTesting::RleDataOf(page)));
}

TEST(BWImageContourSmoother, OutlinesBelowSevenVerticesAreKeptAtZoomOne)
{
    struct {
        int w, h;
        std::vector<std::array<int, 4>> blocks;
    } const cases[] = {
        {1, 1, {{0, 0, 1, 1}}},
        {5, 4, {{2, 1, 3, 2}}},
        {5, 4, {{1, 1, 3, 2}}},
        {5, 4, {{1, 1, 2, 3}}},
        {7, 5, {{0, 0, 1, 2}, {3, 3, 5, 4}, {6, 4, 7, 5}}},
    };
    for (const auto& c : cases) {
        CDensePage page(c.w, c.h);
        for (const auto& b : c.blocks) {
            page.Fill(b[0], b[1], b[2], b[3]);
        }
        for (const double cutoff : {0.1, 0.0, std::nan("")}) {
            EXPECT_EQ(SmootherTestRun(page, 0, 0.0, cutoff, 4, 1), page) << c.w << "x" << c.h << " " << cutoff;
            EXPECT_EQ(SmootherTestRun(page, 2, 1.0, cutoff, 4, 1), page) << c.w << "x" << c.h << " " << cutoff;
        }
    }
}

TEST(BWImageContourSmoother, PixelAtZoomThreeIsABlock)
{
    CDensePage page(3, 3);
    page.Fill(1, 1, 2, 2);
    EXPECT_EQ(SmootherTestRun(page, 1, 1.0, 0.1, 4, 3), SmootherTestEnlarged(page, 3));
}

TEST(BWImageContourSmoother, OnePixelHoleSurvives)
{
    CDensePage page(9, 9);
    page.Fill(1, 1, 8, 8);
    page.At(4, 4) = 0;
    const CDensePage out = SmootherTestRun(page, 1, 1.0, 0.1, 4, 1);
    EXPECT_EQ(out.At(4, 4), 0);
    for (const auto& [x, y] : {std::pair{3, 4}, {5, 4}, {4, 3}, {4, 5}, {3, 3}, {5, 5}}) {
        EXPECT_EQ(out.At(x, y), 1) << x << "," << y;
    }
}

TEST(BWImageContourSmoother, ZoomedSidesAboveTheLimitAreRefusedIn64Bits)
{
    struct {
        int w, h;
        int32_t zoom;
    } const cases[] = {{16000, 100, 3}, {100, 10838, 3}, {10838, 1, 3}, {100, 100, 1 << 30}, {2, 2, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        CDensePage page(c.w, c.h);
        page.At(0, 0) = 1;
        const CRLEImageDataPtr data = BWTesting::RleDataOf(page);
        EXPECT_EQ(TestSupport::CheckErrorAndParameterOf(
                      [&] { Image::CBWImageContourSmoother(1, 1.0, 0.1, 4, c.zoom).Smooth(data); }),
                  "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512")
            << c.w << "x" << c.h << " zoom " << c.zoom;
    }
    // 32511 itself is allowed.
    CDensePage page(10837, 1);
    EXPECT_EQ(SmootherTestRun(page, 1, 1.0, 0.1, 4, 3).width, 32511);
}

TEST(BWImageContourSmoother, BadParametersAreInternalErrors)
{
    struct {
        int32_t order;
        double cutoff;
        int32_t zoom;
    } const construction[] = {{4, 0.1, 0}, {4, 0.1, -3}, {0, 0.1, 1}, {13, 0.1, 1}, {0x7FFFFFFF, 0.1, 1}, {4, 0.3, 1}};
    for (const auto& c : construction) {
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
            Image::CBWImageContourSmoother(1, 1.0, c.cutoff, c.order, c.zoom);
        })) << c.order
            << " " << c.cutoff << " " << c.zoom;
    }
    // Without taps an outline of seven vertices or more is the error, before any division by the
    // cutoff; the constructor accepted these.
    CDensePage page(6, 6);
    page.Fill(1, 1, 4, 3);
    const CRLEImageDataPtr data = BWTesting::RleDataOf(page);
    for (const double cutoff : {0.0, -1.0, 0.5, 0.7, std::nan(""), double(INFINITY)}) {
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
            Image::CBWImageContourSmoother(1, 1.0, cutoff, 4, 1).Smooth(data);
        })) << cutoff;
    }
}

TEST(BWImageContourSmoother, RecursiveGaussianKeepsConstantsAndApproximatesAGaussian)
{
    for (const double sigma : {0.5, 1.0, 2.0, 4.0}) {
        float c[8];
        Image::CBWImageContourSmoother::MakeRecursiveGaussianCoefficients(sigma, c);
        std::vector<float> constant(40, 17.25f);
        std::vector<float> out(40);
        Image::CBWImageContourSmoother::RecursiveGaussianClosed(c, constant.data(), out.data(), 40);
        for (const float v : out) {
            EXPECT_NEAR(v, 17.25f, 1e-3) << sigma;
        }
        const int n = 201;
        std::vector<float> impulse(n, 0.0f);
        impulse[100] = 1.0f;
        out.assign(n, 0.0f);
        Image::CBWImageContourSmoother::RecursiveGaussianClosed(c, impulse.data(), out.data(), n);
        for (int i = 0; i < n; ++i) {
            const double d = i - 100;
            const double gauss = std::exp(-d * d / (2 * sigma * sigma)) / (std::sqrt(2 * std::numbers::pi) * sigma);
            EXPECT_NEAR(out[i], gauss, sigma < 1.0 ? 0.12 : 0.04) << sigma << " " << i;
        }
    }
    float none[8];
    Image::CBWImageContourSmoother::MakeRecursiveGaussianCoefficients(0.0, none);
    for (const float v : none) {
        EXPECT_EQ(v, 0.0f);
    }
}

// Every pixel where the smoothed page differs from the plain enlargement lies within `band` of a
// pixel of the other colour in the enlargement (white beyond the page). The low-pass's delay
// moves an outline along itself by a few samples, so the band is two source pixels wide.
bool SmootherTestWithinBand(const CDensePage& smoothed, const CDensePage& enlarged, int band)
{
    for (int y = 0; y < enlarged.height; ++y) {
        for (int x = 0; x < enlarged.width; ++x) {
            if (smoothed.At(x, y) == enlarged.At(x, y)) {
                continue;
            }
            bool near = false;
            for (int dy = -band; dy <= band && !near; ++dy) {
                for (int dx = -band; dx <= band && !near; ++dx) {
                    const int xx = x + dx;
                    const int yy = y + dy;
                    // Beyond the page is white: a black area there has an edge at the border.
                    near = enlarged.IsBlack(xx, yy) != (enlarged.At(x, y) != 0);
                }
            }
            if (!near) {
                ADD_FAILURE() << "pixel " << x << "," << y << " far from any edge";
                return false;
            }
        }
    }
    return true;
}

TEST(BWImageContourSmoother, RandomPagesStayNearTheirEnlargement)
{
    std::mt19937 random(81);
    for (int trial = 0; trial < 12; ++trial) {
        const CDensePage page = BWTesting::RandomPage(random, 60, 45);
        for (const int32_t zoom : {1, 3}) {
            const CDensePage smoothed = SmootherTestRun(page, 1, 1.0, 0.1, 4, zoom);
            ASSERT_EQ(smoothed.width, page.width * zoom);
            EXPECT_TRUE(SmootherTestWithinBand(smoothed, SmootherTestEnlarged(page, zoom), 2 * zoom))
                << trial << " zoom " << zoom;
        }
    }
}

TEST(BWImageContourSmoother, OutlinesOnTheBottomRowAndWildFiltersStayValid)
{
    // A large blob on the last rows: its smoothed bottom can round to row H. An order 12 filter at
    // f = 0.01 has float taps far from stable: whatever it produces, no mark outside the page.
    CDensePage page(40, 30);
    page.Fill(3, 10, 37, 30);
    page.Fill(10, 5, 20, 30);
    for (const auto& [order, cutoff, zoom] : {std::tuple{4, 0.2, 3}, {12, 0.01, 2}, {12, 0.01, 1}, {1, 0.24, 1}}) {
        const CDensePage out = SmootherTestRun(page, 3, 3.0, cutoff, order, zoom);
        EXPECT_EQ(out.height, page.height * zoom);
    }
}

TEST(BWImageContourSmoother, DeeplyNestedRingsAreWalkedWithoutRecursion)
{
    // Concentric one-pixel rings, each a hole in the previous: hundreds of levels.
    const int size = 1601;
    CDensePage page(size, size);
    for (int k = 0; 2 * k < size; k += 2) {
        for (int i = k; i < size - k; ++i) {
            page.At(i, k) = page.At(i, size - 1 - k) = page.At(k, i) = page.At(size - 1 - k, i) = 1;
        }
    }
    const CDensePage out = SmootherTestRun(page, 0, 0.0, 0.1, 2, 1);
    EXPECT_TRUE(SmootherTestWithinBand(out, page, 2));
}

} // namespace
