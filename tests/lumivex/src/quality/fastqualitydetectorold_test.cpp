// The old fast quality estimate: flat and planted pages whose answer is known, a dense reference
// that sorts the absolute differences, the rectangle each entry reads, refusals, and rendered pages
// that lose quality as they are blurred.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "internalerror.h"
#include "quality/fastqualitydetectorold.h"
#include "stretchtesting.h"

namespace {

using Image::EstimateImageQualityOld;
using Image::EstimateImageQualityOldWithMargins;
using StretchTesting::CDenseImage;
using StretchTesting::Dense;
using TestSupport::RaisesInternalError;

struct COldQualityPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> gray;

    COldQualityPage(int32_t w, int32_t h, uint8_t value = 0) : width(w), height(h), gray(size_t(w) * h, value) {}
    uint8_t& At(int32_t x, int32_t y) { return gray[size_t(y) * width + x]; }
    uint8_t At(int32_t x, int32_t y) const { return gray[size_t(y) * width + x]; }
    Vtrl::CPtr<CDenseImage> ToImage() const
    {
        StretchTesting::Prepare();
        return Dense(Image::ICT_Gray, width, height, gray);
    }
};

// A page with smooth shading under noise of `amplitude`, so that tails end at every level.
COldQualityPage OldQualityRandomPage(int32_t width, int32_t height, int32_t amplitude, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> noise(-amplitude, amplitude);
    COldQualityPage page(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            page.At(x, y) = uint8_t(std::clamp(100 + x + y / 2 + noise(random), 0, 255));
        }
    }
    return page;
}

// The estimate from its definition: all samples' differences kept and sorted, the tail of T
// samples ending at the T-th largest |difference|.
int32_t OldQualityReference(const COldQualityPage& page, int32_t a, int32_t step, const Vtrl::CRect& rect)
{
    const int32_t left = std::max(rect.left, 1);
    const int32_t bottom = std::max(rect.bottom, 1);
    std::vector<int32_t> differences[4];
    for (int64_t y = bottom; y < rect.top; y += step) {
        for (int64_t x = left; x < rect.right; x += step) {
            const int32_t here = page.At(int32_t(x), int32_t(y));
            const int32_t leftOf = page.At(int32_t(x - 1), int32_t(y));
            const int32_t up = page.At(int32_t(x), int32_t(y - 1));
            const int32_t upLeft = page.At(int32_t(x - 1), int32_t(y - 1));
            differences[0].push_back(std::abs(here - leftOf));
            differences[1].push_back(std::abs(here - up));
            differences[2].push_back(std::abs(here - upLeft));
            differences[3].push_back(std::abs(leftOf - up));
        }
    }
    int64_t wanted = 0;
    if (left < rect.right && bottom < rect.top) {
        wanted = (int64_t{rect.right - left} / step * (rect.top - bottom) / step * a) / 1000;
    }
    int32_t k[4];
    for (int32_t i = 0; i < 4; ++i) {
        std::vector<int32_t>& d = differences[i];
        std::sort(d.begin(), d.end(), std::greater<>());
        k[i] = wanted <= 0 ? 0 : wanted > int64_t(d.size()) ? 256 : 256 - d[size_t(wanted - 1)];
    }
    return (510 - std::max(k[0], k[1]) - std::max(k[2], k[3])) / 2;
}

TEST(FastQualityOld, FlatPagesAreTheLowestUnlessNothingIsAsked)
{
    const struct {
        uint8_t value;
        int32_t share;
        int32_t step;
        int32_t expected;
    } cases[] = {
        {0, 10, 1, -1},    {128, 10, 3, -1},       {255, 1, 1, -1}, {77, 1000, 1, -1},
        {77, 2000, 1, -1}, {77, INT32_MAX, 1, -1}, {77, 0, 1, 255}, {77, -5, 2, 255},
    };
    for (const auto& c : cases) {
        const COldQualityPage page(60, 40, c.value);
        EXPECT_EQ(EstimateImageQualityOld(page.ToImage(), c.share, c.step, {0, 40, 60, 0}), c.expected)
            << int(c.value) << " share " << c.share << " step " << c.step;
        EXPECT_EQ(EstimateImageQualityOldWithMargins(page.ToImage(), c.share, c.step, 5), c.expected);
    }
}

// The tail holds exactly T = ((right - left) / step x (top - bottom) / step x share) / 1000
// samples, integer divisions from left to right: T - 1 differences of 200 and one of 100 per
// histogram are planted at the first 2 T samples, so that T gives 99, fewer samples 199 and more
// reach the zeros (-1).
TEST(FastQualityOld, TailHoldsTheShareOfTheGrid)
{
    const struct {
        int32_t width, height, step, planted, share, expected;
    } cases[] = {
        {200, 100, 2, 50, 10, 99}, // T = (100 x 50 x 10) / 1000
        {200, 100, 2, 50, 9, 199}, // T = 45
        {200, 100, 2, 50, 11, -1}, // T = 55
        // 9 / 2 x 9 / 2 x 500 / 1000 would be 8; left to right it is ((4 x 9) / 2 x 500) / 1000 = 9.
        {9, 9, 2, 9, 500, 99},
    };
    for (const auto& c : cases) {
        // The rectangle starts at column and line 1, whose neighbours are column and line 0.
        COldQualityPage page(c.width + 1, c.height + 1);
        const int32_t perLine = (c.width + c.step - 1) / c.step;
        ASSERT_LE(2 * c.planted, perLine * ((c.height + c.step - 1) / c.step));
        for (int32_t i = 0; i < 2 * c.planted; ++i) {
            const int32_t x = 1 + i % perLine * c.step;
            const int32_t y = 1 + i / perLine * c.step;
            const uint8_t value = i % c.planted == c.planted - 1 ? 100 : 200;
            // The first T samples are bright themselves (horizontal, vertical, diagonal), the next
            // T have a bright left neighbour (horizontal and the other diagonal).
            page.At(i < c.planted ? x : x - 1, y) = value;
        }
        EXPECT_EQ(EstimateImageQualityOld(page.ToImage(), c.share, c.step, {1, c.height + 1, c.width + 1, 1}),
                  c.expected)
            << c.width << " x " << c.height << " share " << c.share;
    }
}

TEST(FastQualityOld, EqualsTheSortingReference)
{
    std::mt19937 random(515);
    const int32_t shares[] = {1, 5, 10, 50, 200, 999, 1000, 1001, 1500};
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t width = 1 + int32_t(random() % 70);
        const int32_t height = 1 + int32_t(random() % 50);
        const COldQualityPage page = OldQualityRandomPage(width, height, int32_t(random() % 130), uint32_t(trial));
        const auto image = page.ToImage();
        for (int32_t r = 0; r < 4; ++r) {
            Vtrl::CRect rect;
            rect.left = int32_t(random() % (width + 1));
            rect.right = rect.left + int32_t(random() % (width - rect.left + 1));
            rect.bottom = int32_t(random() % (height + 1));
            rect.top = rect.bottom + int32_t(random() % (height - rect.bottom + 1));
            if (r == 0) {
                rect = {0, height, width, 0}; // the whole image
            }
            const int32_t step = r == 3 ? 1 + int32_t(random() % 100) : 1 + int32_t(random() % 5);
            const int32_t share = random() % 3 == 0 ? int32_t(random() % 2000) : shares[random() % std::size(shares)];
            ASSERT_EQ(EstimateImageQualityOld(image, share, step, rect), OldQualityReference(page, share, step, rect))
                << width << " x " << height << " rect (" << rect.left << ", " << rect.top << ", " << rect.right << ", "
                << rect.bottom << ") step " << step << " share " << share;
        }
        EXPECT_EQ(image->GetOutstandingHolds(), 0);
    }
}

// Left 0 and bottom 0 are read as 1 (a sample reads column x - 1 and line y - 1; the test image
// refuses line -1); a rectangle empty in this reading gives 255, nothing being asked.
TEST(FastQualityOld, EdgesOfTheImageAndEmptyRectangles)
{
    const COldQualityPage page = OldQualityRandomPage(31, 23, 60, 9);
    const auto image = page.ToImage();
    for (const int32_t step : {1, 2, 5}) {
        for (const int32_t share : {3, 40, 700}) {
            const int32_t atOne = EstimateImageQualityOld(image, share, step, {1, 23, 31, 1});
            EXPECT_EQ(EstimateImageQualityOld(image, share, step, {0, 23, 31, 0}), atOne);
            EXPECT_EQ(EstimateImageQualityOld(image, share, step, {0, 23, 31, 1}), atOne);
            EXPECT_EQ(EstimateImageQualityOld(image, share, step, {1, 23, 31, 0}), atOne);
        }
    }
    const Vtrl::CRect empty[] = {
        {0, 0, 31, 23}, // an ordinary rectangle: top 0 is below bottom in this reading
        {31, 0, 0, 23}, // inverted both ways: no sample, though the extents' product is positive
        {0, 23, 1, 0},  // column 0 alone cannot be sampled
        {5, 12, 5, 3},  // no columns
        {0, 1, 31, 0},  // line 0 alone
    };
    for (const Vtrl::CRect& rect : empty) {
        EXPECT_EQ(EstimateImageQualityOld(image, 10, 1, rect), 255)
            << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom;
    }
    // Steps beyond the rectangle sample its first line and column.
    EXPECT_EQ(EstimateImageQualityOld(image, 1000, INT32_MAX, {4, 23, 31, 7}),
              OldQualityReference(page, 1000, INT32_MAX, {4, 23, 31, 7}));
    EXPECT_EQ(image->GetOutstandingHolds(), 0);
}

// Exactly which pixels an estimate reads, at step 1: a page flat but for one line or column of
// contrast reads it (the result rises above -1) at the rectangle's first and last lines and
// columns and not one beyond (-1).
void ExpectOldQualityReads(int32_t width, int32_t height, const Vtrl::CRect& rect,
                           const std::function<int32_t(const Vtrl::CPtr<Image::IImage>&, int32_t)>& estimate)
{
    // A share for a T below the samples of one line or column of the rectangle, and at least one.
    const int32_t share = 1000 / (std::max(rect.right - rect.left, rect.top - rect.bottom) + 1);
    const auto withColumn = [&](int32_t column) {
        COldQualityPage page(width, height, 128);
        for (int32_t y = 0; y < height; ++y) {
            page.At(column, y) = y % 2 == 0 ? 0 : 255;
        }
        return estimate(page.ToImage(), share);
    };
    const auto withLine = [&](int32_t line) {
        COldQualityPage page(width, height, 128);
        for (int32_t x = 0; x < width; ++x) {
            page.At(x, line) = x % 2 == 0 ? 0 : 255;
        }
        return estimate(page.ToImage(), share);
    };
    const std::string where = std::to_string(width) + " x " + std::to_string(height);
    EXPECT_GT(withColumn(rect.left - 1), -1) << where << ": the left neighbour of the first column";
    EXPECT_GT(withColumn(rect.right - 1), -1) << where << ": the last column";
    EXPECT_GT(withLine(rect.bottom - 1), -1) << where << ": the line above the first";
    EXPECT_GT(withLine(rect.top - 1), -1) << where << ": the last line";
    if (rect.left >= 2) {
        EXPECT_EQ(withColumn(rect.left - 2), -1) << where;
    }
    if (rect.right < width) {
        EXPECT_EQ(withColumn(rect.right), -1) << where;
    }
    if (rect.bottom >= 2) {
        EXPECT_EQ(withLine(rect.bottom - 2), -1) << where;
    }
    if (rect.top < height) {
        EXPECT_EQ(withLine(rect.top), -1) << where;
    }
}

TEST(FastQualityOld, MarginsLeaveAtLeastOnePixel)
{
    const struct {
        int32_t width, height, margin;
        Vtrl::CRect rect; // as read: left, top (the larger), right, bottom
    } cases[] = {
        {100, 100, 10, {10, 90, 90, 10}}, {100, 100, 0, {1, 99, 99, 1}},
        {37, 19, 3, {1, 18, 36, 1}}, // 3 % of 37 is 1, of 19 is 0: max(…, 1)
        {40, 60, -20, {1, 59, 39, 1}},    {203, 58, 7, {14, 54, 189, 4}},
    };
    for (const auto& c : cases) {
        ExpectOldQualityReads(c.width, c.height, c.rect, [&](const Vtrl::CPtr<Image::IImage>& image, int32_t share) {
            return EstimateImageQualityOldWithMargins(image, share, 1, c.margin);
        });
        // The same rectangle given to the estimate over a rectangle reads the same pixels.
        ExpectOldQualityReads(c.width, c.height, c.rect, [&](const Vtrl::CPtr<Image::IImage>& image, int32_t share) {
            return EstimateImageQualityOld(image, share, 1, c.rect);
        });
        const COldQualityPage page = OldQualityRandomPage(c.width, c.height, 40, uint32_t(c.width));
        for (const int32_t step : {1, 3}) {
            EXPECT_EQ(EstimateImageQualityOldWithMargins(page.ToImage(), 25, step, c.margin),
                      OldQualityReference(page, 25, step, c.rect));
        }
    }
    // A margin of half the image or more leaves nothing to sample; one wider than the image (51 of
    // 50 columns) puts the rectangle outside it.
    const COldQualityPage page = OldQualityRandomPage(50, 30, 40, 4);
    EXPECT_EQ(EstimateImageQualityOldWithMargins(page.ToImage(), 10, 1, 50), 255);
    EXPECT_EQ(EstimateImageQualityOldWithMargins(page.ToImage(), 10, 1, 100), 255);
    EXPECT_TRUE(RaisesInternalError([&] { EstimateImageQualityOldWithMargins(page.ToImage(), 10, 1, 103); }));
    EXPECT_TRUE(RaisesInternalError([&] { EstimateImageQualityOldWithMargins(page.ToImage(), 10, 1, INT32_MAX); }));
    EXPECT_EQ(EstimateImageQualityOldWithMargins(COldQualityPage(1, 1).ToImage(), 10, 1, 0), 255);
}

// Only the sampled lines and the lines above them are locked, and every lock is given back.
TEST(FastQualityOld, LocksTheSampledLinesAndTheirNeighbours)
{
    const COldQualityPage page = OldQualityRandomPage(30, 40, 20, 2);
    const auto image = page.ToImage();
    EstimateImageQualityOld(image, 10, 3, {2, 33, 30, 5});
    for (int32_t y = 0; y < 40; ++y) {
        const bool sampled = y >= 5 && y < 33 && (y - 5) % 3 == 0;
        const bool above = y + 1 >= 5 && y + 1 < 33 && (y + 1 - 5) % 3 == 0;
        EXPECT_EQ(image->GetLockCount(y), int64_t{sampled} + int64_t{above}) << "line " << y;
    }
    EXPECT_EQ(image->GetOutstandingHolds(), 0);
}

TEST(FastQualityOld, RefusesWhatIsNotAGrayImageOrRectangle)
{
    StretchTesting::Prepare();
    const COldQualityPage page(24, 16, 50);
    const auto gray = page.ToImage();
    const auto colour = StretchTesting::RandomImage(Image::ICT_RGB, 24, 16, 1);
    const auto bw = StretchTesting::RandomImage(Image::ICT_RLE, 24, 16, 1);
    const struct {
        const char* what;
        std::function<void()> call;
    } refused[] = {
        {"no image",
         [] {
             EstimateImageQualityOld(nullptr, 10, 1, {1, 10, 10, 1});
         }},
        {"no image, margins", [] { EstimateImageQualityOldWithMargins(nullptr, 10, 1, 5); }},
        {"colour",
         [&] {
             EstimateImageQualityOld(colour, 10, 1, {1, 10, 10, 1});
         }},
        {"black and white",
         [&] {
             EstimateImageQualityOld(bw, 10, 1, {1, 10, 10, 1});
         }},
        {"colour, margins", [&] { EstimateImageQualityOldWithMargins(colour, 10, 1, 5); }},
        {"step 0",
         [&] {
             EstimateImageQualityOld(gray, 10, 0, {1, 10, 10, 1});
         }},
        {"step -1",
         [&] {
             EstimateImageQualityOld(gray, 10, -1, {1, 10, 10, 1});
         }},
        {"step 0, margins", [&] { EstimateImageQualityOldWithMargins(gray, 10, 0, 5); }},
        {"left -1",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {-1, 10, 10, 1});
         }},
        {"bottom -1",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {1, 10, 10, -1});
         }},
        {"right past the width",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {1, 10, 25, 1});
         }},
        {"top past the height",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {1, 17, 10, 1});
         }},
        {"left past the width",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {25, 10, 10, 1});
         }},
        {"bottom past the height",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {1, 10, 10, 17});
         }},
        {"right negative",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {1, 10, -3, 1});
         }},
        {"top negative",
         [&] {
             EstimateImageQualityOld(gray, 10, 1, {1, -3, 10, 1});
         }},
    };
    for (const auto& r : refused) {
        EXPECT_TRUE(RaisesInternalError(r.call)) << r.what;
    }
    EXPECT_EQ(gray->GetOutstandingHolds(), 0);
}

// --- Rendered pages blurred ---------------------------------------------------------------------

// A rendered 300 dpi page of the skew benchmark as darkness; empty when it cannot be read.
COldQualityPage OldQualityRenderedPage(const std::string& name)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages/skew/" + name;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        return COldQualityPage(0, 0);
    }
    png.format = PNG_FORMAT_GRAY;
    COldQualityPage page(int32_t(png.width), int32_t(png.height));
    if (png_image_finish_read(&png, nullptr, page.gray.data(), 0, nullptr) == 0) {
        return COldQualityPage(0, 0);
    }
    for (uint8_t& value : page.gray) {
        value = uint8_t(255 - value);
    }
    return page;
}

// A separable Gaussian of `sigma` (0 leaves the page), borders repeated, rounded to nearest.
COldQualityPage OldQualityBlurred(const COldQualityPage& page, double sigma)
{
    if (sigma <= 0) {
        return page;
    }
    const int32_t radius = int32_t(std::ceil(3 * sigma));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int32_t i = -radius; i <= radius; ++i) {
        sum += kernel[size_t(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    }
    for (double& w : kernel) {
        w /= sum;
    }
    const int32_t w = page.width, h = page.height;
    std::vector<double> across(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double v = 0;
            for (int32_t i = -radius; i <= radius; ++i) {
                v += kernel[size_t(i + radius)] * page.At(std::clamp(x + i, 0, w - 1), y);
            }
            across[size_t(y) * w + x] = v;
        }
    }
    COldQualityPage out(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double v = 0;
            for (int32_t i = -radius; i <= radius; ++i) {
                v += kernel[size_t(i + radius)] * across[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            }
            out.At(x, y) = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

TEST(FastQualityOld, BlurNeverRaisesTheQualityOfRenderedPages)
{
    for (const char* name : {"prose-booktabs.png", "sparse-ctable.png", "table-octave-refcard-2.png"}) {
        const COldQualityPage page = OldQualityRenderedPage(name);
        ASSERT_GT(page.width, 0) << name;
        for (const int32_t step : {1, 4}) {
            std::vector<int32_t> qualities;
            for (const double sigma : {0.0, 1.0, 2.0, 3.0}) {
                qualities.push_back(
                    EstimateImageQualityOldWithMargins(OldQualityBlurred(page, sigma).ToImage(), 10, step, 5));
            }
            const std::string seen = std::string(name) + " step " + std::to_string(step) + ": " +
                                     std::to_string(qualities[0]) + " " + std::to_string(qualities[1]) + " " +
                                     std::to_string(qualities[2]) + " " + std::to_string(qualities[3]);
            EXPECT_TRUE(std::is_sorted(qualities.rbegin(), qualities.rend())) << seen;
            EXPECT_GT(qualities[0], qualities[3]) << seen;
        }
    }
}

} // namespace
