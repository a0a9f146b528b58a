// The glare detector's steps on small made-up images, and the whole detector on a drawn spot.
#include "quality/imageglaredetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Image/transformfunctions.h"
#include "bwimagetesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "quality/imagedefectpreparation.h"
#include "services.h"

namespace {

using Image::CGlareEllipse;
using Image::CGlareGrayImage;
using Image::CImageGlareDetector;

// Copies the values row by row into a gray image of the same size. Each line is locked for writing
// and unlocked before the next one, and the module is loaded before the image is created.
Vtrl::CPtr<Image::IImage> GlareGrayToImage(const CGlareGrayImage& gray)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const Vtrl::CPtr<Image::IImage> image = BWTesting::Services()->CreateMemoryGrayImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(gray.Width, gray.Height, 300, 300)), 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int y = 0; y < gray.Height; ++y) {
        std::copy_n(gray.Values.data() + size_t(y) * size_t(gray.Width), gray.Width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

CGlareGrayImage GlareFlatGray(int width, int height, int value)
{
    return CGlareGrayImage{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), uint8_t(value))};
}

// Fills a half-open box: right and bottom are excluded. Nothing is clipped, so the box must lie
// inside the image.
void GlareFill(CGlareGrayImage& gray, int left, int top, int right, int bottom, int value)
{
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            gray.Values[size_t(y) * size_t(gray.Width) + size_t(x)] = uint8_t(value);
        }
    }
}

// The areas of a black-and-white page, labelled with their runs.
struct CGlareLabelled {
    // The areas and the runs come from one labelling and belong together: the ellipse fit takes an
    // area along with the runs of the same page.
    Vtrl::CTree<Image::CGlareArea> areas;
    Vtrl::CArray<Image::CGlareRun> runs;
    explicit CGlareLabelled(const BWTesting::CDensePage& page)
    {
        Image::LabelRleConnectedAreas(BWTesting::MakeImage(page), areas, runs);
    }
};

TEST(ImageGlareDetector, ScaleAndSmoothingFollowThePageSize)
{
    // The scale brings the page to about 100,000 pixels: sqrt(100000 / 1000000) = sqrt(0.1).
    EXPECT_DOUBLE_EQ(Image::ComputeGlareScale(1000, 1000), std::sqrt(0.1));
    EXPECT_NEAR(Image::ComputeGlareSigma(Image::ComputeGlareScale(1000, 1000)), 1.3774, 1e-4);
    // 90,000 pixels are already below that size. The formula would give more than 1, but a page is
    // not enlarged.
    EXPECT_EQ(Image::ComputeGlareScale(300, 300), 1.0);
    EXPECT_EQ(Image::ComputeGlareSigma(1.0), 1.0);
    // s = 0.7 exactly at about 204,082 pixels; just above it the page is scaled.
    EXPECT_LT(Image::ComputeGlareScale(452, 452), 0.7);
    // 451 x 451 is 203,401 pixels, where the formula gives just over 0.7 and the page keeps its
    // size. 452 x 452 is 204,304 and gives just under 0.7.
    EXPECT_EQ(Image::ComputeGlareScale(451, 451), 1.0);
}

TEST(ImageGlareDetector, BisectsTheBrightThreshold)
{
    // 1000 x 20 pixels at an area fraction of 0.01: 400 to 999 bright pixels are wanted, in fewer
    // run-length words (20 of them row terminators) than 0.12 of them.
    struct CCase {
        const char* what;
        // The first threshold tried; it may lie above the gray range, as the cases with 300 show.
        int initial;
        int limit;
        int expected;
        int expectedPixels;
    };
    // 600 pixels of value 220: none are bright at 235, all are at 213, which is inside the wanted
    // range.
    CGlareGrayImage tooFew = GlareFlatGray(1000, 20, 0);
    GlareFill(tooFew, 0, 0, 30, 20, 220);
    // 600 pixels of 250 and 2000 of 240: 2600 are bright at 235, but 600 at 245.
    CGlareGrayImage tooMany = GlareFlatGray(1000, 20, 0);
    GlareFill(tooMany, 0, 0, 30, 20, 250);
    GlareFill(tooMany, 100, 0, 200, 20, 240);
    // At 235 this has 600 + 300 = 900 bright pixels, a permitted count. The 15 single-pixel specks
    // make 16 runs in every row, 320 in all, against a limit of 0.12 * 900 = 108 words, so the
    // search must go up to 245, where the specks vanish.
    CGlareGrayImage fragmented = GlareFlatGray(1000, 20, 0);
    GlareFill(fragmented, 0, 0, 30, 20, 250);
    for (int y = 0; y < 20; ++y) {
        for (int x = 300; x < 330; x += 2) {
            GlareFill(fragmented, x, y, x + 1, y + 1, 240);
        }
    }
    const CGlareGrayImage dark = GlareFlatGray(1000, 20, 0);
    // The expected thresholds are those of halving between 191 and 255. Too few at 235 leads to
    // (191 + 235) / 2 = 213, too many to (235 + 255) / 2 = 245, and too few at 300 to (191 + 300)
    // / 2 = 245. The dark page goes through 235, 213, 202, 196, 193 and ends at 192, one above the
    // lower bound and before the limit of 10 steps. The entries point to the images above, which
    // must outlive the list.
    const std::vector<std::pair<const CGlareGrayImage*, CCase>> cases = {
        {&tooFew, {"too few at 235, then 213", 235, 10, 213, 600}},
        {&tooMany, {"too many at 235, then 245", 235, 10, 245, 600}},
        {&fragmented, {"fragmented at 235 counts as too many", 235, 10, 245, 600}},
        {&dark, {"never met: stops when hi - lo <= 1", 235, 10, 192, 0}},
        {&tooFew, {"one step reports the threshold of its mask", 235, 1, 235, 0}},
        {&tooMany, {"above 255 converts as 255", 300, 1, 300, 0}},
        {&tooMany, {"above 255, then down to 245", 300, 10, 245, 600}},
    };
    for (const auto& [gray, c] : cases) {
        SCOPED_TRACE(c.what);
        const Vtrl::CPtr<Image::IImage> image = GlareGrayToImage(*gray);
        const CImageGlareDetector detector(image, c.initial, c.limit, 0.01, 1.0);
        // The search does not return -1 in these cases, so a threshold left unwritten would show.
        int32_t threshold = -1;
        const Vtrl::CPtr<Image::IImage> mask = detector.FindBrightSpotMask(image, threshold);
        EXPECT_EQ(threshold, c.expected);
        EXPECT_EQ(Image::CountBlackPixels(mask), c.expectedPixels);
    }
}

TEST(ImageGlareDetector, RefusesAnIterationLimitBelowOne)
{
    const Vtrl::CPtr<Image::IImage> image = GlareGrayToImage(GlareFlatGray(10, 10, 0));
    // Each refusal changes one argument of an otherwise accepted call: the iteration limit, the
    // image pointer, then the kind of image.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageGlareDetector(image, 235, 0, 0.01, 1.0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageGlareDetector(nullptr, 235, 10, 0.01, 1.0); }));
    const Vtrl::CPtr<Image::IImage> bw = BWTesting::MakeImage(BWTesting::CDensePage(10, 10));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CImageGlareDetector(bw, 235, 10, 0.01, 1.0); }));
}

TEST(ImageGlareDetector, FitsTwentyPixelsAndNoFewer)
{
    struct CCase {
        int pixels;
        bool fits;
    };
    for (const CCase c : {CCase{19, false}, CCase{20, true}}) {
        // Rows of 5 pixels, the last one shorter.
        BWTesting::CDensePage page(20, 20);
        // 19 pixels make three full rows and one of 4, 20 make four full rows. Both blobs are
        // connected and spread in two directions, so the pixel count alone decides.
        for (int i = 0; i < c.pixels; ++i) {
            page.At(5 + i % 5, 5 + i / 5) = 1;
        }
        CGlareLabelled labelled(page);
        ASSERT_EQ(labelled.areas.GetFirstChild()->PixelCount, c.pixels);
        CGlareEllipse ellipse;
        EXPECT_EQ(Image::FitGlareMomentEllipse(*labelled.areas.GetFirstChild(), labelled.runs, ellipse), c.fits);
    }
}

TEST(ImageGlareDetector, FitsADiscAndRefusesCollinearPixels)
{
    BWTesting::CDensePage page(80, 80);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
            if ((x - 40) * (x - 40) + (y - 30) * (y - 30) <= 400) {
                page.At(x, y) = 1;
            }
        }
    }
    CGlareLabelled disc(page);
    CGlareEllipse ellipse;
    ASSERT_TRUE(Image::FitGlareMomentEllipse(*disc.areas.GetFirstChild(), disc.runs, ellipse));
    // A uniform disc of radius r has Sxx / n = r^2 / 4: the test ellipse has a = c = 8 / r^2.
    EXPECT_NEAR(ellipse.A, 8.0 / 400, 0.05 * 8.0 / 400);
    EXPECT_NEAR(ellipse.C, 8.0 / 400, 0.05 * 8.0 / 400);
    // The disc mirrors onto itself about its centre lines, so the mixed moment cancels. A and C
    // get 5 percent because a disc of pixels only approximates the true circle.
    EXPECT_NEAR(ellipse.B, 0.0, 1e-9);
    // The centre is a mean of pixel indices, without a half-pixel shift: columns 20 to 60 average
    // to 40.
    EXPECT_DOUBLE_EQ(ellipse.CenterX, 40.0);
    EXPECT_DOUBLE_EQ(ellipse.CenterY, 30.0);

    // Horizontal, vertical and diagonal lines of 30 pixels: Sxx Syy - Sxy^2 is 0.
    for (const int direction : {0, 1, 2}) {
        // 30 pixels are more than the required 20, so the refusal must come from the moments being
        // degenerate, not from the count.
        BWTesting::CDensePage line(80, 80);
        for (int i = 0; i < 30; ++i) {
            const int x = direction == 1 ? 10 : 5 + i;
            const int y = direction == 0 ? 10 : 5 + i;
            line.At(x, y) = 1;
        }
        CGlareLabelled labelled(line);
        // For the diagonal this also shows that pixels touching at a corner are labelled as one
        // area; otherwise the first area would hold a single pixel.
        ASSERT_EQ(labelled.areas.GetFirstChild()->PixelCount, 30);
        CGlareEllipse none;
        EXPECT_FALSE(Image::FitGlareMomentEllipse(*labelled.areas.GetFirstChild(), labelled.runs, none)) << direction;
    }
}

TEST(ImageGlareDetector, SelectsTheLargestCompactCandidate)
{
    // A 10 x 10 box holding 30 pixels (top row, left column, bottom row, two more) is refused;
    // with one pixel more it is a candidate.
    for (const int extra : {2, 3}) {
        BWTesting::CDensePage page(40, 40);
        // The parts count 10 + 9 + 9 = 28 pixels, and the last fill adds 2 or 3 on the right side
        // without changing the 10 x 10 box.
        page.Fill(0, 0, 10, 1);
        page.Fill(0, 1, 1, 10);
        page.Fill(1, 9, 10, 10);
        page.Fill(9, 1, 10, 1 + extra);
        CGlareLabelled labelled(page);
        ASSERT_EQ(labelled.areas.GetFirstChild()->PixelCount, 28 + extra);
        // The area must cover strictly more than 0.3 of its box: 30 of 100 is refused, 31 of 100
        // accepted. The minimal area of 50 does not interfere.
        EXPECT_EQ(Image::SelectGlareCandidate(labelled.areas, 50) != nullptr, extra == 3) << extra;
        // The box must be larger than the minimal area.
        EXPECT_EQ(Image::SelectGlareCandidate(labelled.areas, 100), nullptr);
    }
    // 5000 pixels beat 3000; of two equal counts the first in labelling order wins.
    BWTesting::CDensePage page(300, 200);
    page.Fill(0, 0, 60, 50);     // 3000
    page.Fill(100, 0, 200, 50);  // 5000
    page.Fill(0, 100, 100, 150); // 5000, later
    CGlareLabelled labelled(page);
    const Image::CGlareArea* chosen = Image::SelectGlareCandidate(labelled.areas, 100);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->PixelCount, 5000);
    // Both boxes of 5000 pixels have the right count; the left edge tells which one was chosen.
    EXPECT_EQ(chosen->Rect.left, 100);
}

TEST(ImageGlareDetector, FindsTheCellOfTheCentre)
{
    struct CCase {
        int width;
        int height;
        int rows;
        int columns;
        double xc;
        double yc;
        int column;
        int row;
    };
    // The cell is the coordinate times the cell count over the image size, rounded down and
    // clamped: 133 * 20 / 266 = 10 and 188 * 28 / 376 = 14, while 266 gives 20 and is clamped to
    // 19. In the last case 10.5 * 40 / 20 = 21 and 5.5 * 30 / 10 = 16.5 gives 16.
    const CCase cases[] = {
        {266, 376, 28, 20, 0.0, 0.0, 0, 0},
        {266, 376, 28, 20, 133.0, 188.0, 10, 14},
        // The last column of G maps to K without the clamp.
        {266, 376, 28, 20, 266.0, 376.0, 19, 27},
        {266, 376, 28, 20, -5.0, 1000.0, 0, 27},
        // More cells than pixels of G: W' / K below 1 in integers would be 0.
        {20, 10, 30, 40, 10.5, 5.5, 21, 16},
    };
    for (const CCase& c : cases) {
        int32_t column = -1;
        int32_t row = -1;
        // Mind the order: the inputs name rows before columns, the outputs column before row.
        Image::GetGlareCellPosition(c.width, c.height, c.rows, c.columns, c.xc, c.yc, column, row);
        EXPECT_EQ(column, c.column) << c.xc;
        EXPECT_EQ(row, c.row) << c.yc;
    }
}

// Works the accumulator's formulas backwards so that it reports the given mean and deviation. For
// 100, 10 and 1 the sum is 1000 and the square sum 101 * 99 = 9999, and 9999 / 99 - 100 = 1. The
// count must be at least 2, or the deviation is lost. The extremes are left alone.
Image::CSignalAccumulator GlareCell(int64_t count, double mean, double deviation)
{
    Image::CSignalAccumulator cell;
    cell.Count = count;
    cell.Sum = mean * double(count);
    cell.SquareSum = (deviation * deviation + mean * mean) * double(count - 1);
    return cell;
}

TEST(ImageGlareDetector, LooksAtTheQuietestNeighbouringCell)
{
    Image::CCellMatrix cells;
    cells.Rows = 4;
    cells.Columns = 4;
    cells.Cells.SetSize(16);
    for (int i = 0; i < 16; ++i) {
        cells.Cells[i] = GlareCell(100, 10.0, 1.0);
    }
    // Cells are stored row by row, so row 2, column 2 is index 10. It is the quietest of all, but
    // two steps away from the corner.
    cells.Cells[2 * 4 + 2] = GlareCell(100, 1.0, 1.0);
    // From the corner only rows 0..1 and columns 0..1 are seen.
    EXPECT_EQ(Image::FindQuietestGlareCell(cells, 0, 0), 0);
    cells.Cells[1 * 4 + 1] = GlareCell(100, 5.0, 1.0);
    EXPECT_EQ(Image::FindQuietestGlareCell(cells, 0, 0), 5);
    // From (1, 1) the search reaches row 2 and column 2, so the mean of 1 at index 10 beats the 5
    // of the start cell.
    EXPECT_EQ(Image::FindQuietestGlareCell(cells, 1, 1), 10);
    // Equal means keep the first in row order from the start cell.
    cells.Cells[3 * 4 + 3] = GlareCell(100, 1.0, 1.0);
    // Index 10 has the same mean of 1 and an earlier place in the matrix, yet the start cell wins
    // the tie.
    EXPECT_EQ(Image::FindQuietestGlareCell(cells, 3, 3), 15);
    cells.Cells[0] = GlareCell(100, 10.0, 1.0);
    cells.Cells[3] = GlareCell(100, 10.0, 1.0);
    // The arguments are row, then column: (0, 3) is index 3, while the other order would give 12.
    EXPECT_EQ(Image::FindQuietestGlareCell(cells, 0, 3), 3);
}

TEST(ImageGlareDetector, ChecksTheCellStatistics)
{
    struct CCase {
        const char* what;
        int64_t count;
        double mean;
        double deviation;
        double noise;
        bool holds;
    };
    // The ratio in the labels is the mean over the noise level: 4.8 / 0.3 = 16 still takes the low
    // branch, 5.1 / 0.3 = 17 the high one. The cases come mostly in pairs that differ in one
    // quantity, so that each condition is seen to decide by itself, as with 1019 and 1020 samples.
    const CCase cases[] = {
        {"empty cell", 0, 0.0, 0.0, 1.0, false},
        {"faint cell", 500, 2.4, 1.0, 1.0, false},
        {"high ratio, strong mean", 500, 6.0, 1.0, 0.1, false},
        {"high ratio, wide deviation", 2000, 5.0, 4.1, 0.1, true},
        {"high ratio, few samples", 600, 5.0, 3.0, 0.1, true},
        {"high ratio, narrow deviation", 2000, 5.0, 2.0, 0.1, false},
        {"ratio 16 passes", 2000, 4.8, 3.0, 0.3, true},
        {"ratio 17 fails", 2000, 5.1, 3.0, 0.3, false},
        {"low ratio, too few samples", 19, 3.0, 1.0, 1.0, false},
        {"low ratio, wide deviation", 2000, 3.0, 3.1, 1.0, true},
        {"low ratio, strong mean", 2000, 3.8, 1.0, 1.0, true},
        {"low ratio, many samples", 1020, 3.0, 1.0, 1.0, false},
        {"low ratio, fewer samples", 1019, 3.0, 1.0, 1.0, true},
    };
    // The image just has to be one the constructor accepts; the statistics under test come from
    // the cells.
    const Vtrl::CPtr<Image::IImage> image = GlareGrayToImage(GlareFlatGray(10, 10, 0));
    for (const CCase& c : cases) {
        Image::CCellMatrix cells;
        // With a single cell the search for the quietest neighbour has no choice, so the verdict
        // depends on that cell alone.
        cells.Rows = 1;
        cells.Columns = 1;
        cells.Cells.SetSize(1);
        cells.Cells[0] = c.count == 0 ? Image::CSignalAccumulator() : GlareCell(c.count, c.mean, c.deviation);
        // The noise level is a constructor argument, hence a new detector for each case.
        const CImageGlareDetector detector(image, 235, 10, 0.01, c.noise);
        EXPECT_EQ(detector.CheckCellStatistics(100, 100, 50, 50, cells), c.holds) << c.what;
    }
}

TEST(ImageGlareDetector, RowSpansOfEllipses)
{
    // A circle of radius 10 about (50.5, 40): a = c = 1 / 100.
    const CGlareEllipse circle{0.01, 0.0, 0.01, 50.5, 40.0};
    int32_t left = 0;
    int32_t right = 0;
    // The row through the centre meets the circle at 40.5 and 60.5, and both ends are rounded
    // down.
    ASSERT_TRUE(Image::GetGlareEllipseRowSpan(circle, 40, left, right));
    EXPECT_EQ(left, 40);
    EXPECT_EQ(right, 60);
    // The circle ends at y = 50, so row 51 has no crossing.
    EXPECT_FALSE(Image::GetGlareEllipseRowSpan(circle, 51, left, right));
    // With a of 0 the line meets the conic once.
    ASSERT_TRUE(Image::GetGlareEllipseRowSpan(CGlareEllipse{0.0, 0.5, 0.0, 10.0, 0.0}, 2, left, right));
    // The conic is A u^2 + 2 B u v + C v^2 = 1 about the centre. With A and C of 0, B of 0.5 and v
    // = 2 it becomes 2 u = 1, so x is 10.5 and both ends round down to 10.
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 10);
    // In the centre row v is 0 and the remaining term vanishes, so no x solves the equation.
    EXPECT_FALSE(Image::GetGlareEllipseRowSpan(CGlareEllipse{0.0, 0.5, 0.0, 10.0, 0.0}, 0, left, right));
    // A coefficient that is not a number must end in a refusal, not in a column converted from it.
    EXPECT_FALSE(Image::GetGlareEllipseRowSpan(CGlareEllipse{NAN, 0.0, 1.0, 0.0, 0.0}, 0, left, right));
}

TEST(ImageGlareDetector, OutlinesAcrossEveryBorderStayInsideG)
{
    CGlareGrayImage gray = GlareFlatGray(60, 40, 50);
    std::mt19937 random(5);
    for (uint8_t& v : gray.Values) {
        // Noise replaces the flat gray, so that neighbouring samples differ in both directions
        // along the outline.
        v = uint8_t(random() % 256);
    }
    struct CCase {
        double xc;
        double yc;
    };
    // The centres lie on all four borders, at or near two corners, and well outside the image, so
    // the outline is cut on every side or mostly missing.
    const CCase centres[] = {{0.0, 20.0},    {59.5, 20.0},  {30.0, 0.0}, {30.0, 39.9},
                             {-30.0, -30.0}, {200.0, 10.0}, {0.0, 0.0},  {59.0, 39.0}};
    for (const CCase c : centres) {
        // A tilted ellipse of semi-axes about 25 and 10.
        const CGlareEllipse ellipse{0.004, 0.003, 0.006, c.xc, c.yc};
        const Image::CGlareRingStatistics statistics = Image::CollectGlareRingStatistics(gray, ellipse);
        // Every gray sample taken must be counted on exactly one side, positive or negative, also
        // where the border cuts the outline.
        EXPECT_EQ(statistics.PositiveCount + statistics.NegativeCount, statistics.Gray.Count);
        // The verdict on random gray means nothing here and is dropped; the call has to get
        // through the cut outline.
        Image::CheckGlareRings(gray, ellipse);
    }
    // Degenerate ellipses have no outline.
    for (const CGlareEllipse& e : {CGlareEllipse{0.0, 0.0, 0.0, 30, 20}, CGlareEllipse{1.0, 1.0, 1.0, 30, 20},
                                   CGlareEllipse{INFINITY, 0.0, 1.0, 30, 20}}) {
        // All zeros, a form with A C - B^2 = 0 and an infinite coefficient do not describe a
        // closed curve, so no samples may be taken.
        EXPECT_EQ(Image::CollectGlareRingStatistics(gray, e).Gray.Count, 0);
    }
    // The ellipse is a proper one this time; the image of a single column is what leaves nothing
    // to sample.
    EXPECT_EQ(
        Image::CollectGlareRingStatistics(GlareFlatGray(1, 40, 0), CGlareEllipse{0.01, 0, 0.01, 0, 20}).Gray.Count, 0);
}

// A text-like working image (darkness): lines of word boxes on light paper with a little noise,
// and a glare spot that lifts the paper and the ink towards white around (cx, cy): by `strength`
// on its plateau, then falling off as a Gaussian of a quarter of the axes.
CGlareGrayImage GlareTextPage(int width, int height, double cx, double cy, double axisX, double axisY, uint32_t seed,
                              double strength = 0.9, double plateau = 3.0)
{
    CGlareGrayImage page = GlareFlatGray(width, height, 40);
    // The words are drawn first and the noise afterwards, one value per pixel. Pages of equal size
    // and seed therefore share text and noise and differ in the spot alone.
    std::mt19937 random(seed);
    for (int top = 60; top + 14 < height - 60; top += 28) {
        // A word starts before width - 80 and is cut at width - 60, so even the last one in a line
        // is at least 20 pixels wide and stays inside the margin.
        for (int x = 60; x < width - 80;) {
            const int word = 20 + int(random() % 60);
            GlareFill(page, x, top, std::min(x + word, width - 60), top + 14, 200);
            x += word + 12;
        }
    }
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x - cx) / axisX;
            const double v = (y - cy) / axisY;
            // The product with the plateau is cut at 1, so the lift is constant while exp(-2 r^2)
            // is at least 1 / 3, which is up to about 0.74 of the axes. At strength 0.9 the paper
            // goes from 40 to 4 and the ink from 200 to 20, before the noise.
            const double lift = strength * std::min(1.0, plateau * std::exp(-0.5 * (u * u + v * v) * 4.0));
            uint8_t& value = page.Values[size_t(y) * size_t(width) + size_t(x)];
            // The bounds are long because lround returns long and clamp takes one type. Without
            // the clamp, noise below 0 would wrap round to a high value.
            value = uint8_t(std::clamp(std::lround(value * (1.0 - lift) + noise(random)), 0L, 255L));
        }
    }
    return page;
}

TEST(ImageGlareDetector, FindsADrawnSpotOnATextPage)
{
    const int width = 620;
    const int height = 877;
    const double cx = 380.0;
    const double cy = 300.0;
    const Vtrl::CPtr<Image::IImage> image = GlareGrayToImage(GlareTextPage(width, height, cx, cy, 90.0, 60.0, 11));
    Image::CImageDefectPreparation preparation;
    // The preparation must run first: it supplies the noise level for the constructor and the
    // cells for GetResult.
    preparation.Prepare(image);
    CImageGlareDetector detector(image, 235, 10, 0.01, preparation.NoiseLevel);
    const Vtrl::CPtr<Image::IImageGlareDetectorResult> result = detector.GetResult(preparation.CellStatistics);
    ASSERT_TRUE(result->HasGlare());
    // The ellipse is given in the coordinates of the reduced image. For 620 x 877 the scale is
    // about 0.429, so the centre is expected near (163, 129).
    const double scale = Image::ComputeGlareScale(width, height);
    EXPECT_NEAR(result->GetGlareEllipse().CenterX, cx * scale, 2.0);
    EXPECT_NEAR(result->GetGlareEllipse().CenterY, cy * scale, 2.0);
    // The reported threshold cannot lie below 191, the lower end of the bisection.
    EXPECT_GE(result->GetGlareThreshold(), 191);
    // The result is computed once and kept: a second call returns the same object.
    EXPECT_EQ(detector.GetResult(preparation.CellStatistics).Get(), result.Get());

    // The page without the spot has none.
    const Vtrl::CPtr<Image::IImage> plain = GlareGrayToImage(GlareTextPage(width, height, -1e4, -1e4, 1, 1, 11));
    // Starts from an empty preparation, so that no noise level or cell of the first page is
    // carried over.
    preparation = Image::CImageDefectPreparation();
    preparation.Prepare(plain);
    CImageGlareDetector plainDetector(plain, 235, 10, 0.01, preparation.NoiseLevel);
    EXPECT_FALSE(plainDetector.GetResult(preparation.CellStatistics)->HasGlare());
    // Without glare the threshold is reported as 0, whatever the search ended on.
    EXPECT_EQ(plainDetector.GetResult(preparation.CellStatistics)->GetGlareThreshold(), 0);
}

} // namespace
