// The defect analyser's preparation: its steps on small pages and the whole of it on a textured one.
#include "quality/imagedefectpreparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Image/transformfunctions.h"
#include "bwimagetesting.h"
#include "graytesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CImageDefectPreparation;

using CPrepGray = GrayTesting::CDenseGray;

// Loads the transformer module before the image is built, so tests that get their pages here need
// no loading step of their own.
Vtrl::CPtr<Image::IImage> PrepGrayImage(const CPrepGray& gray)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    return GrayTesting::MakeGrayImage(gray, 150);
}

// Returns the pixels packed row after row without padding, so images of equal size can be compared
// index by index. Every line is released before the next is locked.
std::vector<uint8_t> PrepReadGray(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    std::vector<uint8_t> values(size_t(size.cx) * size_t(size.cy));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int y = 0; y < size.cy; ++y) {
        std::copy_n(reader->LockLine(y), size.cx, values.data() + size_t(y) * size_t(size.cx));
        reader->UnlockLine(y);
    }
    return values;
}

// Dark blobs of many sizes and some noise all over the page, edges reaching every border.
CPrepGray PrepTexturedPage(int width, int height, uint32_t seed, double noiseSigma)
{
    CPrepGray page(width, height, 30);
    std::mt19937 random(seed);
    // The number of blobs grows with the area, which keeps the density alike on all page sizes:
    // 420 x 300 gives 840 blobs. They may overlap and merge.
    for (int i = 0; i < width * height / 150; ++i) {
        // Sides run from 2 to 13 pixels. The four draws are separate statements, which fixes their
        // order; as arguments of a single call they could be evaluated in any order and change the
        // page.
        const int w = 2 + int(random() % 12);
        const int h = 2 + int(random() % 12);
        const int x0 = int(random() % unsigned(width));
        const int y0 = int(random() % unsigned(height));
        // A blob may start at any pixel and is cut at the bottom and right borders, which is how
        // edges come to touch the rim that the mask must clear.
        for (int y = y0; y < std::min(height, y0 + h); ++y) {
            for (int x = x0; x < std::min(width, x0 + w); ++x) {
                page.At(x, y) = 210;
            }
        }
    }
    std::normal_distribution<double> noise(0.0, noiseSigma);
    for (uint8_t& v : page.values) {
        // Clamped before the narrowing cast, so strong noise saturates at 0 or 255 and does not
        // wrap round.
        v = uint8_t(std::clamp(std::lround(v + noise(random)), 0L, 255L));
    }
    return page;
}

// The threshold rises with the noise but stays within 4 to 254. Noise of 0 and of 1 both give 4,
// and 10 gives 37. Infinity and NaN must end at 254 too; converting either to int directly would
// be undefined behaviour.
TEST(ImageDefectPreparation, EdgeThresholdFollowsTheNoise)
{
    struct CCase {
        double noise;
        int threshold;
    };
    const CCase cases[] = {{0.0, 4},    {1.0, 4},     {1.1, 5},        {10.0, 37}, {68.6, 254},
                           {68.7, 254}, {500.0, 254}, {INFINITY, 254}, {NAN, 254}};
    for (const CCase c : cases) {
        EXPECT_EQ(Image::ComputeEdgeThreshold(c.noise), c.threshold) << c.noise;
    }
}

// Runs the whole preparation and checks its fields against each other: the size of the edge
// source, the cleared rim of the edge image, and the statistics recomputed from the cells.
TEST(ImageDefectPreparation, PreparesATexturedPage)
{
    const int width = 420;
    const int height = 300;
    const Vtrl::CPtr<Image::IImage> working = PrepGrayImage(PrepTexturedPage(width, height, 3, 4.0));
    CImageDefectPreparation preparation;
    preparation.Prepare(working);
    // The working image is kept as the same object, not as a copy.
    EXPECT_EQ(preparation.WorkingImage.Get(), working.Get());
    EXPECT_GT(preparation.NoiseLevel, 0.0);
    EXPECT_EQ(preparation.CellStatistics.Rows, 5);
    EXPECT_EQ(preparation.CellStatistics.Columns, 7);
    EXPECT_EQ(TestSupport::SizeOf(*preparation.EdgeSource), (Vtrl::CSize{width, height}));

    // Edges within 32 pixels of the left, right and bottom borders, and 33 of the top, never
    // reach the edge image; inside they do.
    const BWTesting::CDensePage edges = BWTesting::ReadPage(preparation.EdgeImage);
    // The size is asserted first because the loops below index the page by the expected width and
    // height.
    ASSERT_EQ(edges.width, width);
    ASSERT_EQ(edges.height, height);
    int inside = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (edges.At(x, y) == 0) {
                continue;
            }
            ++inside;
            // For 420 x 300 this allows columns 32 to 387 and rows 33 to 267.
            ASSERT_TRUE(x >= 32 && x <= width - 33 && y >= 33 && y <= height - 33) << x << ", " << y;
        }
    }
    // Without a lower bound an empty edge image would pass the border check above.
    EXPECT_GT(inside, 1000);

    // The edge statistics are the cells above 16 samples; the ratio is their mean over the noise.
    Image::CSignalAccumulator merged;
    for (int i = 0; i < preparation.CellStatistics.Cells.GetSize(); ++i) {
        // A cell with exactly 16 samples is left out; 17 is the first count that contributes.
        if (preparation.CellStatistics.Cells[i].Count > 16) {
            merged.Merge(preparation.CellStatistics.Cells[i]);
        }
    }
    EXPECT_EQ(preparation.EdgeStatistics.Count, merged.Count);
    EXPECT_GT(merged.Count, 0);
    // The small addend is the double epsilon, 2 to the power of -52. It leaves ordinary ratios
    // practically unchanged and keeps the division finite when the noise is 0.
    EXPECT_DOUBLE_EQ(preparation.ContrastToNoiseRatio,
                     merged.GetMean() / (preparation.NoiseLevel + 2.220446049250313e-16));
}

// Calls the steps one by one instead of Prepare, because only then can a noise level of 0 be
// passed in; the page itself does carry noise.
TEST(ImageDefectPreparation, NoNoiseGivesTheSmallestThresholdAndAHugeRatio)
{
    const Vtrl::CPtr<Image::IImage> working = PrepGrayImage(PrepTexturedPage(300, 260, 8, 1.0));
    CImageDefectPreparation preparation;
    preparation.WorkingImage = working;
    // The working image has to be downscaled for this step, and the sketch it returns is the input
    // for picking the edges.
    const Vtrl::CPtr<Image::IImage> sketch = preparation.MeasureNoise(Image::DownscaleTwiceWithSmoothing(working));
    preparation.PickMaskedEdges(sketch, 0.0);
    EXPECT_EQ(preparation.NoiseLevel, 0.0);
    ASSERT_GT(preparation.EdgeStatistics.Count, 0);
    // With no noise the divisor is the epsilon alone, and dividing by it multiplies by
    // 4503599627370496, which is 2 to the power of 52. A power of two only shifts the exponent, so
    // exact equality holds.
    EXPECT_EQ(preparation.ContrastToNoiseRatio, preparation.EdgeStatistics.GetMean() * 4503599627370496.0);

    // Threshold 4: the same cells as the edge picker gives with it.
    Image::CImageEdgePicker picker;
    Image::CCellMatrix cells;
    picker.PickEdges(preparation.EdgeSource, Image::CImageEdgePickerParams(4, 1, 64), cells);
    // Both matrices must have the same length before they are compared cell by cell.
    ASSERT_EQ(cells.Cells.GetSize(), preparation.CellStatistics.Cells.GetSize());
    for (int i = 0; i < cells.Cells.GetSize(); ++i) {
        EXPECT_EQ(cells.Cells[i].Count, preparation.CellStatistics.Cells[i].Count) << i;
    }
}

TEST(ImageDefectPreparation, SparseCellsGiveARatioOfZero)
{
    // A flat page with one faint dot: no cell gets more than 16 samples.
    for (const bool dot : {false, true}) {
        CPrepGray page(256, 256, 60);
        if (dot) {
            // The dot sits in the middle, well inside the rim that the mask clears, so its edges
            // do reach the cells.
            page.At(128, 128) = 200;
        }
        CImageDefectPreparation preparation;
        preparation.Prepare(PrepGrayImage(page));
        int64_t samples = 0;
        for (int i = 0; i < preparation.CellStatistics.Cells.GetSize(); ++i) {
            ASSERT_LE(preparation.CellStatistics.Cells[i].Count, 16);
            samples += preparation.CellStatistics.Cells[i].Count;
        }
        // The dot must leave some samples and the flat page none. So in the dotted case the zeros
        // below come from the limit of 16 per cell, not from a lack of edges.
        EXPECT_EQ(samples > 0, dot);
        EXPECT_EQ(preparation.EdgeStatistics.Count, 0);
        EXPECT_EQ(preparation.ContrastToNoiseRatio, 0.0);
        EXPECT_LE(preparation.FindFullestCell().Count, 16);
    }
}

// An empty matrix is an internal error, while a matrix of empty cells is not and gives a count of
// 0. Among equally full cells the first one wins.
TEST(ImageDefectPreparation, FindsTheFirstFullestCell)
{
    CImageDefectPreparation preparation;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { preparation.FindFullestCell(); }));
    preparation.CellStatistics.Rows = 2;
    preparation.CellStatistics.Columns = 3;
    preparation.CellStatistics.Cells.SetSize(6);
    EXPECT_EQ(preparation.FindFullestCell().Count, 0);
    const int counts[] = {3, 7, 1, 7, 2, 0};
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < counts[i]; ++k) {
            // Every sample carries the cell's index plus one, so the minimum identifies the cell.
            // Cells 1 and 3 both hold seven samples; a minimum of 2 means cell 1 was taken, where
            // 4 would mean cell 3.
            preparation.CellStatistics.Cells[i].Add(i + 1);
        }
    }
    const Image::CSignalAccumulator fullest = preparation.FindFullestCell();
    EXPECT_EQ(fullest.Count, 7);
    EXPECT_EQ(fullest.Minimum, 2);
}

TEST(ImageDefectPreparation, DifferenceOfGaussiansIsTheClampedDifference)
{
    // Small white squares on the black left half and black squares on the white right half: the
    // narrow smoothing keeps them, the wide one spreads them, and the difference leaves 0..255.
    CPrepGray page(97, 61, 0);
    for (int y = 0; y < 61; ++y) {
        for (int x = 48; x < 97; ++x) {
            page.At(x, y) = 255;
        }
    }
    for (int y = 5; y + 3 < 61; y += 12) {
        // Squares start at columns 5, 17, 29, 41, 53 and so on. The one at 41 ends at 43 and the
        // next starts at 53, so none straddles the change of colour at column 48.
        for (int x = 5; x + 3 < 97; x += 12) {
            for (int k = 0; k < 9; ++k) {
                // k runs through the nine pixels of a 3 x 3 square: k % 3 is the column and k / 3
                // the row.
                page.At(x + k % 3, y + k / 3) = x < 48 ? 255 : 0;
            }
        }
    }
    const Vtrl::CPtr<Image::IImage> image = PrepGrayImage(page);
    const std::vector<uint8_t> dog = PrepReadGray(Image::MakeDifferenceOfGaussians(image, 0.7, 3.0));
    const std::vector<uint8_t> a = PrepReadGray(Image::GaussSmoothImageInteger(image, 0.7));
    const std::vector<uint8_t> b = PrepReadGray(Image::GaussSmoothImageInteger(image, 3.0));
    bool clampedLow = false;
    bool clampedHigh = false;
    for (size_t i = 0; i < dog.size(); ++i) {
        const int expected = std::clamp(128 + int(a[i]) - int(b[i]), 0, 255);
        ASSERT_EQ(int(dog[i]), expected) << i;
        // Tested on the unclamped value, to prove that the page really drives the difference past
        // both ends. Otherwise the comparison above could pass without any clamping.
        clampedLow |= 128 + int(a[i]) - int(b[i]) < 0;
        clampedHigh |= 128 + int(a[i]) - int(b[i]) > 255;
    }
    EXPECT_TRUE(clampedLow && clampedHigh);
}

TEST(ImageDefectPreparation, SketchMaskKeepsTheInsideOfThePage)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // An all-black sketch of half size becomes exactly columns 32..w - 33 of rows 33..h - 33.
    struct CCase {
        int width;
        int height;
    };
    // Odd sides test the rounding. For 64 x 66 the columns would run from 32 to 31, so the mask
    // must be empty, and 40 x 30 is smaller than the rim itself.
    for (const CCase c : {CCase{101, 99}, CCase{200, 140}, CCase{64, 66}, CCase{40, 30}}) {
        // Half size is rounded up, so an odd last column or row is still covered: 101 x 99 needs a
        // sketch of 51 x 50.
        BWTesting::CDensePage sketch((c.width + 1) / 2, (c.height + 1) / 2);
        sketch.Fill(0, 0, sketch.width, sketch.height);
        // The mask takes its size and resolution from this info and not from the sketch; the 200
        // is checked at the end of the loop.
        const Vtrl::CPtr<Image::IImageInfo> info(new Image::CImageInfo(c.width, c.height, 200, 100));
        const Vtrl::CPtr<Image::IImage> mask = Image::MakeSketchMask(BWTesting::MakeImage(sketch), info);
        const BWTesting::CDensePage page = BWTesting::ReadPage(mask);
        BWTesting::CDensePage expected(c.width, c.height);
        for (int y = 33; y <= c.height - 33; ++y) {
            for (int x = 32; x <= c.width - 33; ++x) {
                expected.At(x, y) = 1;
            }
        }
        EXPECT_TRUE(BWTesting::SamePage(page, expected)) << c.width << " x " << c.height;
        EXPECT_EQ(mask->GetImageInfo()->GetHorizontalResolution(), 200);
    }
}

TEST(ImageDefectPreparation, RemovesSpecksOfTwoPixels)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // The single pixel and the pair must go. The lower shape meets its two-pixel tail only at a
    // corner, so the tail survives only if diagonal neighbours count as connected.
    const BWTesting::CDensePage page = BWTesting::DrawPage({
        "..........",
        ".#....##..",
        "..........",
        "...###....",
        "......#...",
        "......#...",
    });
    const BWTesting::CDensePage expected = BWTesting::DrawPage({
        "..........",
        "..........",
        "..........",
        "...###....",
        "......#...",
        "......#...",
    });
    EXPECT_TRUE(
        BWTesting::SamePage(BWTesting::ReadPage(Image::RemoveEdgeGarbage(BWTesting::MakeImage(page))), expected));
}

} // namespace
