// Tests of the brightness adjuster on synthetic pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithms/brightnessadjuster.h"
#include "bwimagetesting.h"
#include "densetestimage.h"
#include "internalerror.h"

namespace {

using TestSupport::RaisesInternalError;

std::vector<uint8_t> Adjusted(const std::vector<uint8_t>& pixels, int32_t w, int32_t h,
                              std::vector<int32_t>* gains = nullptr)
{
    const auto source = DenseTest::Gray(w, h, pixels);
    const auto target = DenseTest::Gray(w, h, std::vector<uint8_t>(pixels.size(), 0xCD));
    CImageBrightnessAdjuster adjuster(source);
    adjuster.AdjustInto(target);
    if (gains != nullptr) {
        gains->assign(adjuster.GetCellGains().begin(), adjuster.GetCellGains().end());
    }
    return target->Bytes();
}

TEST(BrightnessAdjuster, UpperQuartileLevels)
{
    struct Case {
        std::vector<std::pair<int, int>> bins; // value, count
        int32_t level;
    };
    const Case cases[] = {
        {{{200, 9}}, -1},             // too few pixels
        {{{100, 40}}, 99},            // uniform: one below
        {{{0, 30}, {50, 10}}, 49},    // a quarter reached at 50
        {{{0, 31}, {50, 9}}, 0},      // reached only at 0
        {{{10, 30}, {255, 10}}, 254}, // the darkest bin
    };
    for (const Case& c : cases) {
        CBrightnessCell cell{};
        for (auto [v, n] : c.bins) {
            cell.histogram[v] += n;
        }
        FindUpperQuartileBin(cell);
        EXPECT_EQ(cell.level, c.level);
    }
}

TEST(BrightnessAdjuster, UniformAndSmallPages)
{
    // Level 99 everywhere, reference 98: gain 98 * 32768 / 99, every pixel 99.
    std::vector<int32_t> gains;
    const std::vector<uint8_t> out = Adjusted(std::vector<uint8_t>(640 * 500, 100), 640, 500, &gains);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 99; }));
    EXPECT_TRUE(std::all_of(gains.begin(), gains.end(), [](int32_t g) { return g == 98 * 32768 / 99; }));

    // A page of one cell across or down comes back as it is, the same object.
    for (auto [w, h] : {std::pair{64, 300}, std::pair{300, 64}, std::pair{10, 10}}) {
        const auto page = DenseTest::Gray(w, h, std::vector<uint8_t>(size_t(w) * size_t(h), 7));
        CImageBrightnessAdjuster adjuster(page);
        EXPECT_EQ(adjuster.Adjust(*BWTesting::Services()).Get(), static_cast<Image::IImage*>(page.Get()));
    }
    const Vtrl::CPtr<DenseTest::CImage> colour(new DenseTest::CImage(Image::ICT_RGB, 2, 2, std::vector<uint8_t>(12)));
    EXPECT_TRUE(RaisesInternalError([&] { CImageBrightnessAdjuster a(colour); }));
}

// Regression: a page where no cell has a usable gain kept the marker gain of 10.0 and came out ten
// times darker; it now stays as it is.
TEST(BrightnessAdjuster, PageWithoutUsableGainIsLeftAlone)
{
    std::mt19937 random(1);
    std::vector<uint8_t> faint(256 * 200, 0);
    for (uint8_t& v : faint) {
        v = random() % 5 == 0 ? 2 : 0; // a fifth of faint pixels: every level is 0
    }
    EXPECT_EQ(Adjusted(faint, 256, 200), faint);
}

// Columns of cells of different strength; a white column and a too faint one take their gains from
// their neighbours (between two gains: the integer step; at the start: the first gain after).
TEST(BrightnessAdjuster, MissingGainsAreInterpolated)
{
    const int32_t w = 512, h = 512, across = 8;
    std::vector<int32_t> value(across);
    std::vector<uint8_t> page(size_t(w) * size_t(h));
    for (int32_t j = 0; j < across; ++j) {
        value[size_t(j)] = j == 3 ? 0 : 60 + 20 * j;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            page[size_t(y) * size_t(w) + size_t(x)] = uint8_t(value[size_t(x / 64)]);
        }
    }
    // Inner cells: rows and columns 1..6; the reference is one below the level that a quarter of
    // them reach, going down from the darkest.
    std::vector<int32_t> inner;
    for (int32_t j = 1; j < across - 1; ++j) {
        for (int32_t i = 1; i < 7; ++i) {
            inner.push_back(std::max(value[size_t(j)] - 1, 0));
        }
    }
    std::sort(inner.rbegin(), inner.rend());
    const int32_t reference = inner[inner.size() / 4 - 1] - 1;
    std::vector<int32_t> direct(across, -1);
    for (int32_t j = 0; j < across; ++j) {
        const int32_t level = value[size_t(j)] - 1;
        const int64_t g = level > 0 ? int64_t{reference} * 32768 / level : -1;
        direct[size_t(j)] = g < 0 || g > 81920 ? -1 : int32_t(std::min<int64_t>(g, 49152));
    }
    ASSERT_EQ(direct[0], -1); // too faint: above 2.5
    ASSERT_EQ(direct[3], -1); // white
    std::vector<int32_t> gains;
    Adjusted(page, w, h, &gains);
    ASSERT_EQ(gains.size(), size_t(across * 8));
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t* row = &gains[size_t(i * across)];
        EXPECT_EQ(row[0], direct[1]);
        EXPECT_EQ(row[3], direct[2] + (direct[4] - direct[2]) / 2);
        for (int32_t j : {1, 2, 4, 5, 6, 7}) {
            EXPECT_EQ(row[j], direct[size_t(j)]) << i << ", " << j;
        }
    }
}

// A page whose ink fades from left to right: the adjustment evens the ink strength out.
TEST(BrightnessAdjuster, EvensOutUnevenInk)
{
    const int32_t w = 640, h = 448;
    std::vector<uint8_t> page(size_t(w) * size_t(h), 0);
    std::mt19937 random(9);
    const auto inkAt = [&](int32_t x) { return 220 - 140 * x / (w - 1); }; // 220 on the left, 80 right
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if ((x / 4 + y / 4) % 2 == 0 && random() % 3 != 0) {
                page[size_t(y) * size_t(w) + size_t(x)] = uint8_t(inkAt(x));
            }
        }
    }
    std::vector<int32_t> gains;
    const std::vector<uint8_t> out = Adjusted(page, w, h, &gains);
    const auto inkOf = [&](const std::vector<uint8_t>& p, int32_t x0, int32_t x1) {
        int64_t sum = 0, n = 0;
        for (int32_t y = 64; y < h - 64; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                if (page[size_t(y) * size_t(w) + size_t(x)] != 0) {
                    sum += p[size_t(y) * size_t(w) + size_t(x)];
                    ++n;
                }
            }
        }
        return double(sum) / double(n);
    };
    const double before = inkOf(page, 64, 128) - inkOf(page, w - 128, w - 64);
    const double after = inkOf(out, 64, 128) - inkOf(out, w - 128, w - 64);
    EXPECT_LT(std::abs(after), 0.5 * std::abs(before)) << before << " -> " << after;
    for (int32_t g : gains) {
        EXPECT_GT(g, 0);
        EXPECT_LE(g, 49152);
    }
    // Every output pixel is its input times a gain of at most 1.5, and white stays white.
    for (size_t i = 0; i < page.size(); ++i) {
        ASSERT_LE(out[i], std::min(255, (page[i] * 3 + 1) / 2));
        if (page[i] == 0) {
            ASSERT_EQ(out[i], 0);
        }
    }
}

} // namespace
