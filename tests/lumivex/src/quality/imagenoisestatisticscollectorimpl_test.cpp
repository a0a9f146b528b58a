// The noise statistics collector against a dense transcription of its cells, on Gaussian noise,
// and the mask relaxation of the page's noise level.
#include "quality/imagenoisestatisticscollectorimpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bwimagetesting.h"
#include "graytesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CImageNoiseStatisticsCollector;

using CNoiseGray = GrayTesting::CDenseGray;

// Gray pages are drawn in plain arrays, turned into images and measured by the collector, whose
// level and cell estimates are compared with a slow reference computed from the same arrays.
// Further tests use drawn columns and seeded Gaussian noise, where the right answer is known
// without the reference. A mask limits the measurement to its black pixels. The last test drives
// the outer search, which shrinks the masked-out zone around a sketch until a level above zero
// appears.
Vtrl::CPtr<Image::IImage> NoiseGrayImage(const CNoiseGray& gray)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    return GrayTesting::MakeGrayImage(gray, 300);
}

// The seed fixes the generator's sequence. Values are centred on 128, so at the largest sigma
// used, 10, the clamp lies more than twelve deviations away and does not distort the spread.
CNoiseGray GaussianNoiseGray(int width, int height, double sigma, uint32_t seed)
{
    CNoiseGray gray(width, height, 128);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (uint8_t& v : gray.values) {
        v = static_cast<uint8_t>(std::clamp(std::lround(128.0 + noise(random)), 0L, 255L));
    }
    return gray;
}

// The estimate read straight from its definition: a cell's sums run over every band so far, the
// first column cell covers columns 1..64 and the next one starts at 64.
struct CNoiseDenseResult {
    // The mean of the cells that measured something, or 0 when none did.
    double level = 0.0;
    // Stored band by band, so cell k of band j is at j * columns + k; a cell with too few samples
    // stays 0.
    std::vector<double> cells;
};

// The mask may differ from the image by a row or a column. A lower mask cuts the rows measured,
// but the number of bands still follows the image. A mask one column narrower is read within its
// bounds, because x stops at width - 2.
CNoiseDenseResult NoiseDenseEstimate(const CNoiseGray& gray, const BWTesting::CDensePage* mask)
{
    const int w = gray.width;
    const int h = mask != nullptr ? std::min(gray.height, mask->height) : gray.height;
    const int columns = (w + 63) / 64;
    const int bands = (gray.height + 63) / 64;
    CNoiseDenseResult result;
    result.cells.assign(size_t(columns) * size_t(bands), 0.0);
    // Sums and counts live outside the band loop and are not reset, so the estimate of band j
    // rests on bands 0 to j. With 130 rows and a mask of 129, the third band adds no row and
    // repeats the second band's estimates.
    std::vector<int64_t> sums(size_t(columns), 0);
    std::vector<int64_t> counts(size_t(columns), 0);
    for (int j = 0; j < bands; ++j) {
        for (int y = std::max(64 * j, 1); y < std::min(64 * j + 64, h - 1); ++y) {
            for (int k = 0; k < columns; ++k) {
                // The first cell starts at 1 because the response needs a left neighbour, yet it
                // is still 64 wide. That makes it cover 1..64, while the second covers 64..127 and
                // the third 128..191.
                const int s = std::max(64 * k, 1);
                for (int x = s; x < std::min(s + 64, w - 1); ++x) {
                    if (mask != nullptr && !mask->IsBlack(x, y)) {
                        continue;
                    }
                    // The weights are 1, -2, 1 / -2, 4, -2 / 1, -2, 1. They cancel on flat areas
                    // and on even slopes, so what remains is mostly noise.
                    const int e = gray.At(x - 1, y - 1) + gray.At(x + 1, y - 1) + gray.At(x - 1, y + 1) +
                                  gray.At(x + 1, y + 1) + 4 * gray.At(x, y) -
                                  2 * (gray.At(x, y - 1) + gray.At(x - 1, y) + gray.At(x + 1, y) + gray.At(x, y + 1));
                    sums[size_t(k)] += std::abs(e);
                    ++counts[size_t(k)];
                }
            }
        }
        for (int k = 0; k < columns; ++k) {
            // Fewer than 256 samples leave the cell at 0. The factor scales the mean absolute
            // response to the deviation of the noise.
            if (counts[size_t(k)] >= 256) {
                result.cells[size_t(j) * size_t(columns) + size_t(k)] =
                    double(sums[size_t(k)]) / double(counts[size_t(k)]) * 0.20888568955258335;
            }
        }
    }
    double total = 0.0;
    int counted = 0;
    for (const double v : result.cells) {
        // Cells without an estimate, or with one of practically zero, are left out so that they do
        // not pull the average down.
        if (v >= 2.220446049250313e-16) {
            total += v;
            ++counted;
        }
    }
    result.level = counted == 0 ? 0.0 : total / counted;
    return result;
}

TEST(ImageNoiseStatisticsCollector, MatchesTheDenseEstimateWithAndWithoutAMask)
{
    struct CCase {
        int width;
        int height;
        int maskWidthDelta;
        int maskHeightDelta;
    };
    // The sizes sit around the 64-pixel grid. At 3 x 3 a single pixel has all its neighbours, far
    // below 256 samples, so the level is 0. At widths 65 and 129 the last column cell starts on
    // the image's last column and gets no sample.
    const CCase cases[] = {{3, 3, 0, 0},      {65, 70, 0, 0},   {64, 64, 1, -1},  {129, 200, -1, 1},
                           {300, 130, 0, -1}, {200, 257, 1, 1}, {1000, 40, -1, 0}};
    std::mt19937 random(20240611);
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        CNoiseGray gray(c.width, c.height, 128);
        std::uniform_int_distribution<int> value(0, 255);
        for (uint8_t& v : gray.values) {
            v = uint8_t(value(random));
        }
        // The mask has its own generator, seeded by one draw, so the pixels of later cases do not
        // depend on how many numbers RandomPage takes.
        std::mt19937 pageRandom(random());
        const BWTesting::CDensePage mask =
            BWTesting::RandomPage(pageRandom, c.width + c.maskWidthDelta, c.height + c.maskHeightDelta, 0.5);
        const Vtrl::CPtr<Image::IImage> image = NoiseGrayImage(gray);
        for (const bool masked : {false, true}) {
            CImageNoiseStatisticsCollector collector;
            const double level = collector.Collect(image, masked ? BWTesting::MakeImage(mask) : nullptr, false);
            const CNoiseDenseResult expected = NoiseDenseEstimate(gray, masked ? &mask : nullptr);
            EXPECT_DOUBLE_EQ(level, expected.level) << (masked ? "masked" : "whole");
            // The sizes must agree before the loops below index the expected cells.
            ASSERT_EQ(size_t(collector.GetColumnCells()) * size_t(collector.GetRowBands()), expected.cells.size());
            for (int j = 0; j < collector.GetRowBands(); ++j) {
                for (int k = 0; k < collector.GetColumnCells(); ++k) {
                    EXPECT_DOUBLE_EQ(collector.GetCellEstimate(j, k),
                                     expected.cells[size_t(j) * size_t(collector.GetColumnCells()) + size_t(k)])
                        << "band " << j << " cell " << k;
                }
            }
        }
    }
}

TEST(ImageNoiseStatisticsCollector, ColumnSixtyFourCountsInTwoCells)
{
    // A mask of column 64 alone: both the first and the second column cell measure it, and after
    // the fifth band (298 rows in all) each holds enough samples for an estimate.
    CNoiseGray gray(192, 300, 128);
    for (int y = 0; y < 300; ++y) {
        // Beside a constant 128 the alternation gives a response of 4 * (100 - 156) = -224 or +224
        // on each row, so every sample has the same magnitude.
        gray.At(64, y) = y % 2 == 0 ? 100 : 156;
    }
    BWTesting::CDensePage mask(192, 300);
    mask.Fill(64, 0, 65, 300);
    CImageNoiseStatisticsCollector collector;
    collector.Collect(NoiseGrayImage(gray), BWTesting::MakeImage(mask), false);
    // Bands 0 to 3 supply rows 1..255, which is 255 samples and one short of the 256 needed. The
    // fifth band adds rows 256..298.
    EXPECT_EQ(collector.GetCellEstimate(3, 0), 0.0);
    EXPECT_GT(collector.GetCellEstimate(4, 0), 0.0);
    EXPECT_EQ(collector.GetCellEstimate(4, 0), collector.GetCellEstimate(4, 1));
    // The third cell starts at column 128, where the mask is white, so it has no samples at all.
    EXPECT_EQ(collector.GetCellEstimate(4, 2), 0.0);
}

TEST(ImageNoiseStatisticsCollector, RecoversTheDeviationOfGaussianNoise)
{
    for (const double sigma : {2.0, 5.0, 10.0}) {
        const Vtrl::CPtr<Image::IImage> image = NoiseGrayImage(GaussianNoiseGray(512, 512, sigma, 7));
        CImageNoiseStatisticsCollector collector;
        // Rounding to whole gray values adds a little spread, about 2.02 for a sigma of 2, well
        // inside the tenth allowed.
        EXPECT_NEAR(collector.Collect(image, nullptr, false), sigma, 0.1 * sigma) << sigma;
    }
}

TEST(ImageNoiseStatisticsCollector, FlatImageGivesZeroAndFallsBackOnlyWhenAsked)
{
    CNoiseGray flat(200, 200, 90);
    const Vtrl::CPtr<Image::IImage> flatImage = NoiseGrayImage(flat);
    CImageNoiseStatisticsCollector collector;
    EXPECT_EQ(collector.Collect(flatImage, nullptr, true), 0.0);

    // Noise only where the mask is white: the masked estimate is 0, the fallback measures it.
    CNoiseGray half = GaussianNoiseGray(200, 200, 6.0, 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 100; ++x) {
            half.At(x, y) = 128;
        }
    }
    BWTesting::CDensePage mask(200, 200);
    // The mask ends at column 95, whose response reads up to column 96. The noise begins at 100,
    // so no masked sample touches it.
    mask.Fill(0, 0, 96, 200);
    const Vtrl::CPtr<Image::IImage> image = NoiseGrayImage(half);
    EXPECT_EQ(collector.Collect(image, BWTesting::MakeImage(mask), false), 0.0);
    EXPECT_GT(collector.Collect(image, BWTesting::MakeImage(mask), true), 1.0);
}

TEST(ImageNoiseStatisticsCollector, RefusesWhatItCannotMeasure)
{
    CImageNoiseStatisticsCollector collector;
    // Two columns or two rows leave no pixel with neighbours on both sides.
    const Vtrl::CPtr<Image::IImage> narrow = NoiseGrayImage(CNoiseGray(2, 50, 128));
    const Vtrl::CPtr<Image::IImage> low = NoiseGrayImage(CNoiseGray(50, 2, 128));
    const Vtrl::CPtr<Image::IImage> image = NoiseGrayImage(CNoiseGray(50, 50, 128));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { collector.Collect(narrow, nullptr, false); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { collector.Collect(low, nullptr, false); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { collector.Collect(nullptr, nullptr, false); }));
    // A mask two columns wider is refused, while the dense comparison relies on a difference of
    // one being accepted.
    const BWTesting::CDensePage wide(52, 50);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { collector.Collect(image, BWTesting::MakeImage(wide), false); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { collector.Collect(image, image, false); }));
    const Vtrl::CPtr<Image::IImage> bw = BWTesting::MakeImage(BWTesting::CDensePage(50, 50));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { collector.Collect(bw, nullptr, false); }));
}

TEST(EstimateNoiseLevel, RelaxesTheMaskUntilItMeasuresSomething)
{
    // The sketch is the column 100; the mask at size s is black where |x - 100| > s. A column of
    // alternating values at x gives responses at x - 1..x + 1.
    struct CCase {
        int noiseColumn;
        int expectedSize;
    };
    // Column 95 responds at 94..96, at most 6 from the sketch: size 6 hides it, size 5 would show
    // it, yet 4 is expected, so 5 is not tried. Column 97 likewise skips 3 and ends at 2. Column
    // 100 responds at 99..101, which even size 1 hides, so its level above zero must come from
    // measuring without the mask.
    const CCase cases[] = {{90, 6}, {95, 4}, {97, 2}, {100, 1}, {-1, 1}};
    BWTesting::CDensePage sketch(256, 256);
    sketch.Fill(100, 0, 101, 256);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.noiseColumn);
        CNoiseGray gray(256, 256, 128);
        if (c.noiseColumn >= 0) {
            for (int y = 0; y < 256; ++y) {
                gray.At(c.noiseColumn, y) = y % 2 == 0 ? 100 : 160;
            }
        }
        // Passed in as the starting size and changed by the call to the size at which the search
        // stopped.
        int32_t size = 6;
        const double level = Image::EstimateNoiseLevel(NoiseGrayImage(gray), BWTesting::MakeImage(sketch), size);
        EXPECT_EQ(size, c.expectedSize);
        if (c.noiseColumn >= 0) {
            EXPECT_GT(level, 0.0);
        } else {
            EXPECT_EQ(level, 0.0);
        }
    }
}

} // namespace
