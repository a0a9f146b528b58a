// The vertical slant calculator: its lengths, the run histograms against a per-pixel model, the
// direction search against a brute-force shear search, and slanted rules found end to end.
#include "skew/verticalslantcalculator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "bwimagetesting.h"
#include "internalerror.h"
#include "skewtestpages.h"

namespace {

using BWTesting::CDensePage;
using Image::CSlantHistogram;
using Image::CVerticalSlantCalculator;

constexpr const char* SlantUnit = "verticalslantcalculator.cpp";

class VerticalSlantTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// The histogram of a dense page built pixel by pixel: the model of the run arithmetic.
CSlantHistogram SlantHistogramByPixels(const CDensePage& page)
{
    CSlantHistogram histogram(static_cast<size_t>(page.height));
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (!page.At(x, y)) {
                continue;
            }
            ++histogram[size_t(y)].Counters[32];
            for (int k = 1; k <= 31; ++k) {
                const int b = x / (1024 / k);
                if (y + b < page.height) {
                    ++histogram[size_t(y + b)].Counters[size_t(k)];
                }
                if (y - b > 0) {
                    ++histogram[size_t(y - b)].Counters[size_t(33 + k)];
                }
            }
        }
    }
    return histogram;
}

// The brute-force shear search: every direction's score over the model histogram, the positive
// side (unsheared first) before the negative one, strictly better scores only.
Vtrl::rational SlantByShearSearch(const CDensePage& page)
{
    const CSlantHistogram histogram = SlantHistogramByPixels(page);
    const int64_t n = page.height;
    const auto score = [&](int counter) {
        int64_t sum = 0, squares = 0;
        for (const Image::CSlantHistogramRow& row : histogram) {
            sum += row.Counters[size_t(counter)];
            squares += int64_t{row.Counters[size_t(counter)]} * row.Counters[size_t(counter)];
        }
        return squares / n - sum * sum / (n * n);
    };
    int64_t best = -32768;
    int slant = 0;
    for (int k = 0; k <= 31; ++k) {
        if (const int64_t s = score(k == 0 ? 32 : k); s > best) {
            best = s;
            slant = k;
        }
    }
    for (int k = 1; k <= 31; ++k) {
        if (const int64_t s = score(33 + k); s > best) {
            best = s;
            slant = -k;
        }
    }
    return Vtrl::rational(slant, 1024);
}

CSlantHistogram SlantHistogramByRuns(const CDensePage& page)
{
    CSlantHistogram histogram(static_cast<size_t>(page.height));
    for (int y = 0; y < page.height; ++y) {
        const BWTesting::Strokes line = BWTesting::RowLine(page, y);
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            Image::AddRunToSlantHistograms(y, line[i], histogram);
        }
    }
    return histogram;
}

// A box series whose two rules (3 pixels thick) climb (sign +1: y = c - x / d) or fall (sign -1)
// one row per block of direction k, with walls of 3 pixels every 40 columns between them, as a
// field scanned with a slant shows it.
CDensePage SlantedBoxes(int width, int height, int k, int sign)
{
    CDensePage page(width, height);
    const int d = 1024 / k;
    const int top = height / 2 - 40;
    const int bottom = height / 2 + 40;
    for (int x = 0; x < width; ++x) {
        const int shift = -sign * (x / d);
        const bool wall = x % 40 >= 20 && x % 40 < 23;
        for (int y = top + shift; y < bottom + shift + 3; ++y) {
            if ((wall || y < top + shift + 3 || y >= bottom + shift) && y >= 0 && y < height) {
                page.At(x, y) = 1;
            }
        }
    }
    return page;
}

TEST(VerticalSlant, WideningAndFilterLengthFollowTheResolution)
{
    const Vtrl::CPtr<Image::IImageServices> services = SkewTesting::Services();
    const int32_t widenings[][2] = {{300, 3}, {149, 1}, {150, 2}, {100, 1}, {49, 0}, {50, 1}, {0, 0}};
    for (const auto& c : widenings) {
        EXPECT_EQ(CVerticalSlantCalculator(services->CreateMemoryRLEImage(8, 8, c[0])).GetStrokeWidening(), c[1])
            << c[0];
    }
    // (typical length, widening, filter length): 300 dpi with a typical stroke of 5 keeps runs of 2.
    const int32_t filters[][3] = {{5, 3, 2}, {3, 3, 1}, {0, 0, 1}, {40, 2, 38}};
    for (const auto& c : filters) {
        EXPECT_EQ(CVerticalSlantCalculator::GetFilterLength(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    }
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(SlantUnit, [] { CVerticalSlantCalculator(nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        SlantUnit, [] { CVerticalSlantCalculator(SkewTesting::ToImage(SkewTesting::CGrayPage(8, 8))); }));
    const Vtrl::CPtr<Image::IImage> unequal =
        services->CreateMemoryRLEImage(services->CreateImageInfo(8, 8, 300, 200, nullptr, nullptr));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(SlantUnit, [&] { CVerticalSlantCalculator{unequal}; }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(SlantUnit, [&] { Image::MeasureTypicalStrokeLength(unequal); }));
}

TEST(VerticalSlant, TypicalStrokeLengthIsThePercentileOfBlackPixels)
{
    struct CCase {
        int resolutionDpi;
        std::vector<std::pair<int, int>> runs; // (length, count), one run per row
        int expected;
    };
    const CCase cases[] = {
        {300, {{6, 10}}, 5},           // 30 % is reached at length 6
        {300, {{2, 10}}, 3},           // the resolution's floor, 300 / 100
        {100, {{2, 10}, {20, 4}}, 19}, // 20 of 100 pixels in short runs: not yet 30 %
        {100, {{2, 20}, {20, 4}}, 1},  // 40 of 120 pixels: 30 % at length 2
        {100, {}, 0},                  // no black
    };
    for (const CCase& c : cases) {
        int rows = 0;
        for (const auto& [length, count] : c.runs) {
            rows += count;
        }
        CDensePage page(40, std::max(rows, 1));
        int y = 0;
        for (const auto& [length, count] : c.runs) {
            for (int i = 0; i < count; ++i, ++y) {
                page.Fill(3, y, 3 + length, y + 1);
            }
        }
        EXPECT_EQ(Image::MeasureTypicalStrokeLength(BWTesting::MakeImage(page, c.resolutionDpi)), c.expected)
            << c.resolutionDpi << " dpi, case with " << c.runs.size() << " lengths";
    }
}

TEST(VerticalSlant, RunsFillTheirBlocks)
{
    struct CCase {
        int y;
        int16_t start, end;
        int k;
        std::vector<std::pair<int, int>> positive; // (row, pixels) on counter k
        std::vector<std::pair<int, int>> negative; // (row, pixels) on counter 33 + k
    };
    const CCase cases[] = {
        {10, 100, 120, 1, {{10, 20}}, {{10, 20}}},                     // one block of 1024
        {10, 1000, 1100, 2, {{11, 24}, {12, 76}}, {{9, 24}, {8, 76}}}, // blocks 1 and 2 of 512
        {0, 1000, 1100, 2, {{1, 24}, {2, 76}}, {}},                    // row 0 never reaches the negative side
        {1, 0, 1100, 2, {{1, 512}, {2, 512}, {3, 76}}, {{1, 512}}},    // block 1 of row 1 would land on row 0
        {18, 0, 1100, 2, {{18, 512}, {19, 512}}, {{18, 512}, {17, 512}, {16, 76}}}, // row 20 is beyond the histogram
    };
    for (const CCase& c : cases) {
        CSlantHistogram histogram(20);
        Image::AddRunToSlantHistograms(c.y, {c.start, c.end}, histogram);
        CSlantHistogram expected(20);
        expected[size_t(c.y)].Counters[32] = c.end - c.start;
        for (const auto& [row, pixels] : c.positive) {
            expected[size_t(row)].Counters[size_t(c.k)] = pixels;
        }
        for (const auto& [row, pixels] : c.negative) {
            expected[size_t(row)].Counters[size_t(33 + c.k)] = pixels;
        }
        for (size_t row = 0; row < histogram.size(); ++row) {
            EXPECT_EQ(histogram[row].Counters[size_t(c.k)], expected[row].Counters[size_t(c.k)])
                << "run [" << c.start << ", " << c.end << ") of row " << c.y << ", k " << c.k << ", row " << row;
            EXPECT_EQ(histogram[row].Counters[size_t(33 + c.k)], expected[row].Counters[size_t(33 + c.k)])
                << "run [" << c.start << ", " << c.end << ") of row " << c.y << ", k " << c.k << ", row " << row;
            EXPECT_EQ(histogram[row].Counters[32], expected[row].Counters[32]) << row;
            EXPECT_EQ(histogram[row].Counters[0], 0);
            EXPECT_EQ(histogram[row].Counters[33], 0);
        }
    }
    CSlantHistogram histogram(4);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        SlantUnit, [&] { Image::AddRunToSlantHistograms(1, RleTerminator, histogram); }));
}

TEST(VerticalSlant, HistogramsAndSearchAgreeWithThePixelModel)
{
    std::mt19937 random(20250314);
    const int sizes[][2] = {{1200, 40}, {300, 90}, {2100, 12}, {64, 1}};
    for (const auto& size : sizes) {
        for (int round = 0; round < 3; ++round) {
            const CDensePage page = BWTesting::RandomPage(random, size[0], size[1], 0.3 * (round + 1));
            const CSlantHistogram byRuns = SlantHistogramByRuns(page);
            const CSlantHistogram byPixels = SlantHistogramByPixels(page);
            for (size_t row = 0; row < byRuns.size(); ++row) {
                ASSERT_EQ(byRuns[row].Counters, byPixels[row].Counters)
                    << size[0] << " x " << size[1] << " row " << row;
            }
            EXPECT_EQ(Image::FindSlantFromHistograms(BWTesting::MakeImage(page)), SlantByShearSearch(page))
                << size[0] << " x " << size[1] << " round " << round;
        }
    }
}

TEST(VerticalSlant, EqualRowsAndRowZero)
{
    // One row: every score is 0 and the unsheared direction stays.
    CDensePage single(200, 1);
    single.Fill(10, 0, 30, 1);
    EXPECT_EQ(Image::FindSlantFromHistograms(BWTesting::MakeImage(single)), Vtrl::rational(0));
    // Equal rows that no shear moves (black only in the first 33 columns): the positive scores are
    // all 0, but the negative columns lack row 0, so the first negative direction wins.
    CDensePage equal(200, 30);
    equal.Fill(5, 0, 25, 30);
    EXPECT_EQ(Image::FindSlantFromHistograms(BWTesting::MakeImage(equal)), Vtrl::rational(-1, 1024));
    // A white image scores 0 everywhere.
    EXPECT_EQ(Image::FindSlantFromHistograms(BWTesting::MakeImage(CDensePage(50, 20))), Vtrl::rational(0));
}

TEST_F(VerticalSlantTest, SlantedBoxesGiveTheirDirection)
{
    struct CCase {
        int k;
        int sign;
        int resolutionDpi;
    };
    const CCase cases[] = {{10, 1, 100}, {10, -1, 100}, {3, 1, 300}, {27, -1, 150}};
    for (const CCase& c : cases) {
        const CDensePage page = SlantedBoxes(1400, 130, c.k, c.sign);
        const Vtrl::rational expected(c.sign * c.k, 1024);
        EXPECT_EQ(Image::FindSlantFromHistograms(BWTesting::MakeImage(page, c.resolutionDpi)), expected)
            << c.sign * c.k;
        EXPECT_EQ(CVerticalSlantCalculator(BWTesting::MakeImage(page, c.resolutionDpi)).Calculate(), expected)
            << c.sign * c.k;
    }
    // A white page: typical length 0, filter length 1, slant 0.
    EXPECT_EQ(CVerticalSlantCalculator(BWTesting::MakeImage(CDensePage(100, 40), 300)).Calculate(), Vtrl::rational(0));
}

} // namespace
