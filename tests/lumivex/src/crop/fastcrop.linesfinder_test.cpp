// The fast crop's preprocessor and lines finder: the square map, the adapted Hough transform
// against straight lines drawn on small maps, the two maxima modes against brute force, the line
// of a maximum, bands outside the map, heap ties and the transposed lists.
#include "crop/fastcrop.linesfinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "crop/fastcrop.preprocessor.h"
#include "fastcroptesting.h"
#include "graytesting.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using GrayTesting::CDenseGray;
using Image::CFastCropLine;
using Image::CPixelPlane;

// Follows the fast crop's search for lines step by step: an image becomes a square map, its edges
// are gathered in a Hough plane, maxima of that plane become lines, and lines get features and a
// score. Small drawn patterns make the expected numbers computable by hand, and the search for
// maxima is compared with a slow direct count. The last test runs the whole finder on a drawn
// rectangle and checks the best line of each side. Tests that need the transformer module call
// this loader first; its static flag limits the load to once per process.
void LoadLinesFinderModules()
{
    static const bool loaded = (TestSupport::LoadModules({TRANSFORMER_MODULE}), true);
    (void)loaded;
}

// The stride equals the width, so rows follow one another without gaps and a single copy fills the
// plane.
CPixelPlane LinesPlaneOf(const CDenseGray& gray)
{
    CPixelPlane plane;
    plane.Resize(gray.width, gray.height, 8, gray.width);
    std::copy(gray.values.begin(), gray.values.end(), plane.Pixels.begin());
    return plane;
}

// Builds the image from a function of column and row. Each line is locked, filled and unlocked
// before the next one.
Vtrl::CPtr<Image::IImage> ColourImageOf(int32_t w, int32_t h, const std::function<Image::CRGBColor(int, int)>& pixel)
{
    const Vtrl::CPtr<Image::IImage> image = TestSupport::Services()->CreateMappedRGBImage(w, h, 300, 4);
    const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < h; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < w; ++x) {
            line[x] = pixel(x, y);
        }
        writer->UnlockLine(y);
    }
    return image;
}

TEST(FastCropPreprocessor, TheMapIsSquareAndTooSmallImagesGiveNone)
{
    LoadLinesFinderModules();
    Image::CFastCropPreprocessorParams params = FastCropTesting::MakeModel(8)->Preprocessor;
    const Image::CFastCropPreprocessor preprocessor(params);
    Vtrl::CPtr<Image::IImage> map;
    double sx = 0;
    double sy = 0;
    preprocessor.Preprocess(
        GrayTesting::MakeGrayImage(CDenseGray(300, 200, [](int x, int) { return x < 150 ? 0 : 200; }), 300), map, sx,
        sy);
    ASSERT_FALSE(map.IsNull());
    EXPECT_EQ(map->GetColorType(), Image::ICT_Gray);
    EXPECT_EQ(map->GetImageInfo()->GetWidth(), 256);
    EXPECT_EQ(map->GetImageInfo()->GetHeight(), 256);
    // The scales are source size over map size, separately for each axis: 300 / 256 across and 200
    // / 256 down. A height of 200 is below the map's 256, yet the image is accepted, while 250 x
    // 240 below is not.
    EXPECT_EQ(sx, 300.0 / 256);
    EXPECT_EQ(sy, 200.0 / 256);
    // The value -1 cannot be a scale, so finding it afterwards shows that the outputs were left
    // alone. The map, which still holds the first result, must be reset to null.
    sx = sy = -1;
    preprocessor.Preprocess(GrayTesting::MakeGrayImage(CDenseGray(250, 240, 0), 300), map, sx, sy);
    EXPECT_TRUE(map.IsNull());
    EXPECT_EQ(sx, -1);
    // Black-and-white images large enough are the caller's error.
    const Vtrl::CPtr<Image::IImage> bw = TestSupport::Services()->CreateMemoryRLEImage(300, 300, 300);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { preprocessor.Preprocess(bw, map, sx, sy); }));
}

TEST(FastCropPreprocessor, AColourImageOfStrongRedIsSearchedOnItsRedChannel)
{
    LoadLinesFinderModules();
    Image::CFastCropPreprocessorParams params = FastCropTesting::MakeModel(6)->Preprocessor;
    // A checkerboard of 9 x 7 cells with values 30 and 230, which gives strong edges in both
    // directions.
    const auto red = [](int x, int y) { return static_cast<uint8_t>(((x / 9) + (y / 7)) % 2 == 0 ? 30 : 230); };
    // The other two channels are constant, so every edge of this image lies in red. A search on
    // that channel must therefore give the same plane as a gray image holding the red values.
    const Vtrl::CPtr<Image::IImage> colour = ColourImageOf(100, 80, [&](int x, int y) {
        return Image::CRGBColor{120, 120, red(x, y)};
    });
    const Vtrl::CPtr<Image::IImage> gray =
        GrayTesting::MakeGrayImage(CDenseGray(100, 80, [&](int x, int y) { return red(x, y); }), 300);
    CPixelPlane fromColour;
    CPixelPlane fromGray;
    ASSERT_TRUE(Image::BuildFastCropEdgePlane(colour, params, fromColour));
    ASSERT_TRUE(Image::BuildFastCropEdgePlane(gray, params, fromGray));
    EXPECT_TRUE(std::equal(fromColour.Pixels.begin(), fromColour.Pixels.end(), fromGray.Pixels.begin()));
    // Two planes of zeros would also be equal, so at least one edge has to be present.
    EXPECT_GT(*std::max_element(fromGray.Pixels.begin(), fromGray.Pixels.end()), 0);
}

TEST(FastCropHough, TheTransformMeasuresTheStraightLinesOfItsContract)
{
    LoadLinesFinderModules();
    // Three-pixel-wide straight lines from column a at row 0 to column e at row H: the pixel
    // (a + H, e - a + H - 1) sees only the line.
    constexpr int32_t H = 16;
    constexpr int32_t W = 24;
    // One upright line, one leaning each way, one starting at the left border and one ending at
    // the last column.
    const std::vector<std::pair<int32_t, int32_t>> lines = {{10, 10}, {4, 18}, {20, 6}, {0, 15}, {12, 23}};
    for (const auto& [a, e] : lines) {
        SCOPED_TRACE(testing::Message() << a << " -> " << e);
        const CDenseGray gray(W, H, [&](int x, int y) {
            // The centre is taken at the middle of the row: for 4 -> 18 it is 4.4375 in row 0 and
            // 17.5625 in row 15.
            const double centre = a + (e - a) * (y + 0.5) / H;
            return std::abs(x + 0.5 - centre) <= 1.6 ? 255 : 0;
        });
        const Vtrl::CPtr<Image::IImage> hough = Image::AdaptedHoughTransform(GrayTesting::MakeGrayImage(gray, 300));
        // H columns are added on both sides, so the plane is 24 + 32 = 56 wide.
        EXPECT_EQ(hough->GetImageInfo()->GetWidth(), W + 2 * H);
        ASSERT_GE(hough->GetImageInfo()->GetHeight(), 2 * H);
        const CPixelPlane plane = Image::ReadGrayPlane(hough);
        // The slant e - a is shifted by H - 1 to give a row that is not negative, and a by H to
        // skip the padding. For 4 -> 18 this is row 29, column 20; for 20 -> 6 it is row 1, column
        // 36.
        EXPECT_EQ(plane.Row(e - a + H - 1)[a + H], 255);
        // The padding makes room for lines that start left of the map.
        const CFastCropLine line = Image::MakeFastCropLine({a + H, e - a + H - 1, 255}, H);
        // The line is A * x + B * y + C = 0 and must pass exactly through (a, 0) and (e, H). All
        // terms are whole numbers, so no tolerance is needed.
        EXPECT_EQ(line.A * a + line.C, 0);
        EXPECT_EQ(line.A * e + line.B * H + line.C, 0);
    }
    // The padding: H zero columns, the row, H zero columns.
    const Vtrl::CPtr<Image::IImage> padded =
        Image::PadImageRowsForHough(GrayTesting::MakeGrayImage(CDenseGray(3, 2, 9), 300), 4);
    const CPixelPlane paddedPlane = Image::ReadGrayPlane(padded);
    EXPECT_EQ(paddedPlane.Width, 11);
    EXPECT_EQ(std::vector<uint8_t>(paddedPlane.Row(1), paddedPlane.Row(1) + 11),
              (std::vector<uint8_t>{0, 0, 0, 0, 9, 9, 9, 0, 0, 0, 0}));
    // A map of 12 rows, which is not a power of two, raises an internal error, while the 16 rows
    // above are accepted.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::AdaptedHoughTransform(GrayTesting::MakeGrayImage(CDenseGray(8, 12, 0), 300)); }));
}

TEST(FastCropLine, TheLineOfAMaximumAndItsProfiles)
{
    constexpr int32_t H = 32;
    // Column H + 10 means that the line starts at x = 10, and row H - 1 that it has no slant. With
    // A = -32 and C = 320 the equation gives x = 10.
    const CFastCropLine vertical = Image::MakeFastCropLine({H + 10, H - 1, 200}, H);
    EXPECT_EQ(vertical.A, -H);
    EXPECT_EQ(vertical.B, 0);
    EXPECT_EQ(vertical.C, 10 * H);
    EXPECT_EQ(vertical.Position, 10.0f);
    EXPECT_EQ(vertical.MaximumValue, 200);

    // Column 0 holds the row number, column 10 a strong edge in the first half only.
    CDenseGray gray(40, H, [](int x, int y) { return x == 0 ? y : (x == 11 && y < H / 2 ? 100 : 0); });
    const CPixelPlane map = LinesPlaneOf(gray);
    CPixelPlane hough;
    hough.Resize(3 * H, 2 * H, 8, 3 * H);
    std::fill(hough.Pixels.begin(), hough.Pixels.end(), uint8_t{0});
    // The line's own maximum is set to 255, and a second value, 51, is put in the plane's corner
    // for the sample taken far outside.
    hough.Row(H - 1)[H + 10] = 255;
    hough.Row(0)[0] = 51;
    Image::CFastCropLinesFinderParams params;
    // The band reaches one pixel to each side of the line, so the values of 100 in column 11 count
    // for the line at x = 10.
    params.ProfileBandHalfWidth = 1;
    // The offsets are relative to the line's maximum. The first reads 255 and gives 1, the second
    // reads 0, and the third is pulled back to the corner (0, 0), where 51 gives about 0.2.
    params.HoughSampleOffsets = {{0, 0}, {1, 0}, {-1000, -1000}};
    CFastCropLine line = vertical;
    Image::ComputeFastCropLineFeatures(line, map, hough, params);
    // A profile has one entry more than the map has rows, because entry k covers the first k rows
    // and entry 0 none.
    ASSERT_EQ(line.ValueProfile.size(), static_cast<size_t>(H) + 1);
    EXPECT_EQ(line.ValueProfile[0], 0);
    EXPECT_EQ(line.ValueProfile[H], 100.0f * H / 2);
    // Support rises to 16 over the 16 rows with an edge and is back at 0 after the 16 rows without
    // one, so empty rows count against a line.
    EXPECT_EQ(line.SupportProfile[H / 2], H / 2);
    EXPECT_EQ(line.SupportProfile[H], 0);
    EXPECT_EQ(line.OuterSupportProfile, line.SupportProfile);
    EXPECT_EQ(line.HoughSamples, (std::vector<float>{1.0f, 0.0f, 51 * 0.003921569f}));
    // Quarters: 8 rows of 100, 8 rows of 100 and 16 of 0.
    EXPECT_FLOAT_EQ(line.FirstQuarterRatio, 800.0f / (800 + 800 + 1));
    // The last quarter holds nothing. The 1 in the divisor above makes the first ratio 800 / 1601,
    // about 0.4997, instead of exactly one half.
    EXPECT_FLOAT_EQ(line.LastQuarterRatio, 0.0f);
    const Nvrx::CFloatVector features = Image::MakeFastCropLineFeatures(line, params);
    // Three Hough samples, then the position at index 3 and the two quarter ratios.
    ASSERT_EQ(features.Size(), 6);
    EXPECT_EQ(features[3], 10.0f);
    EXPECT_FLOAT_EQ(features[4], line.FirstQuarterRatio);

    // Lines whose band lies wholly left or right of the map sample each row's first pixel.
    for (const int32_t x : {-20, 70}) {
        SCOPED_TRACE(x);
        CFastCropLine outside = Image::MakeFastCropLine({H + x, H - 1, 9}, H);
        Image::ComputeFastCropLineFeatures(outside, map, hough, params);
        // Column 0 holds the row number, so reading it in every row adds up to 0 + 1 + ... + 31 =
        // 496. A band to the right of the map also falls back to the first pixel, not to the
        // nearest one.
        EXPECT_EQ(outside.ValueProfile[H], static_cast<float>(H * (H - 1) / 2));
    }
    // A line crossing the map's border is profiled; profiles are filled once only.
    CFastCropLine slanted = Image::MakeFastCropLine({H - 5, 2 * H - 1, 9}, H);
    // Row 2 * H - 1 means a slant of 32, so this line runs from x = -5 at the top to x = 27 at the
    // bottom and enters the map on the way.
    EXPECT_NO_THROW(Image::ComputeFastCropLineFeatures(slanted, map, hough, params));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::ComputeFastCropLineFeatures(slanted, map, hough, params); }));
}

// Brute force of mode 1: every pixel of the partition that beats its neighbours.
std::vector<int32_t> BruteForceMaximaValues(const CPixelPlane& q, bool second, size_t keep)
{
    std::vector<int32_t> values;
    // Border pixels are left out because they lack some of the eight neighbours.
    for (int32_t y = 1; y < q.Height - 1; ++y) {
        for (int32_t x = 1; x < q.Width - 1; ++x) {
            const int32_t g = q.Row(y)[x];
            bool maximum = true;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) {
                        continue;
                    }
                    const int32_t n = q.Row(y + dy)[x + dx];
                    // Before in the scan's sense (left column, or above in this column): may equal.
                    const bool mayEqual = dx < 0 || (dx == 0 && dy < 0);
                    // Of two equal neighbours the later one in column order wins: with 80 beside
                    // 80, the left pixel fails against its right neighbour and the right pixel
                    // passes. A zero cannot win, since it would have to exceed a later neighbour.
                    maximum = maximum && (mayEqual ? g >= n : g > n);
                }
            }
            // The slanted boundary splits the plane in two, and a pixel exactly on it belongs to
            // the first part. In a 48 x 32 plane the limit is 64, and (24, 16) gives 16 + 48 = 64.
            if (maximum && ((y + 2 * x > q.Width + q.Height / 2) == second)) {
                values.push_back(g);
            }
        }
    }
    // Only values are returned, as equal ones leave open which position is kept when the list is
    // cut.
    std::sort(values.begin(), values.end(), std::greater<>());
    values.resize(std::min(values.size(), keep));
    return values;
}

TEST(FastCropHough, BothMaximaModesAgreeWithBruteForce)
{
    LoadLinesFinderModules();
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Just six levels, 0 to 200 in steps of 40, so equal neighbours are frequent and the tie
        // rule is really tested.
        CDenseGray gray(48, 32, [&](int, int) { return static_cast<int>(random() % 6) * 40; });
        const CPixelPlane q = LinesPlaneOf(gray);
        const Vtrl::CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(gray, 300);
        // Two maxima are never adjacent, so the 46 x 30 inner pixels hold at most 23 * 15 = 345 of
        // them, and 1000 keeps them all.
        for (const int32_t keep : {1, 4, 1000}) {
            std::vector<CPointWithByteValue> first;
            std::vector<CPointWithByteValue> second;
            // Mode 1 works on the plane alone, so the image may be null.
            Image::FindFastCropHoughMaxima(nullptr, q, 1, keep, first, second);
            const auto valuesOf = [](const std::vector<CPointWithByteValue>& list) {
                std::vector<int32_t> values;
                for (const CPointWithByteValue& p : list) {
                    values.push_back(p.value);
                }
                return values;
            };
            EXPECT_EQ(valuesOf(first), BruteForceMaximaValues(q, false, static_cast<size_t>(keep)));
            EXPECT_EQ(valuesOf(second), BruteForceMaximaValues(q, true, static_cast<size_t>(keep)));
        }
        // Block suppression: the suppression's maxima split by the same rule, sorted and cut.
        CNonMaximumSuppression state;
        state.radiusX = state.radiusY = 2;
        Vtrl::CArray<CPointWithByteValue> all;
        SuppressNonMaxima(state, image, all);
        std::vector<int32_t> expected[2];
        for (int i = 0; i < all.GetSize(); ++i) {
            // The same boundary as in the brute force: width 48 plus half the height, 16.
            expected[all[i].y + 2 * all[i].x > 48 + 16 ? 1 : 0].push_back(all[i].value);
        }
        std::vector<CPointWithByteValue> lists[2];
        Image::FindFastCropHoughMaxima(image, q, 2, 3, lists[0], lists[1]);
        for (int side = 0; side < 2; ++side) {
            std::sort(expected[side].begin(), expected[side].end(), std::greater<>());
            expected[side].resize(std::min<size_t>(expected[side].size(), 3));
            // The sizes must match before the loop below indexes both lists.
            ASSERT_EQ(lists[side].size(), expected[side].size());
            for (size_t i = 0; i < lists[side].size(); ++i) {
                EXPECT_EQ(lists[side][i].value, expected[side][i]);
            }
        }
    }
}

TEST(FastCropHough, ALaterEqualMaximumDoesNotEnterAFullHeap)
{
    CDenseGray gray(20, 8, 0);
    gray.At(2, 2) = 90;
    // Both peaks lie in the first part, with 6 and 14 against a limit of 20 + 4 = 24, so they
    // compete for its single place.
    gray.At(5, 4) = 90;
    const CPixelPlane q = LinesPlaneOf(gray);
    std::vector<CPointWithByteValue> first;
    std::vector<CPointWithByteValue> second;
    Image::FindFastCropHoughMaxima(nullptr, q, 1, 1, first, second);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].x, 2);
    EXPECT_EQ(first[0].y, 2);
    EXPECT_TRUE(second.empty());
    // The list is emptied first, so that the limit of 0 is what gets refused.
    first.clear();
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::FindFastCropHoughMaxima(nullptr, q, 1, 0, first, second); }));
}

TEST(FastCropLinesFinder, EachSideGetsItsLinesAndTheTransposedOnesAreLinesOfTheMap)
{
    LoadLinesFinderModules();
    constexpr int32_t S = 64;
    // Edges of a rectangle: columns 12 and 50, rows 9 and 55.
    const CDenseGray gray(S, S, [](int x, int y) {
        // Only the frame of the rectangle is lit, one pixel wide; its inside is as dark as the
        // outside.
        const bool inside = x >= 12 && x <= 50 && y >= 9 && y <= 55;
        return inside && (x == 12 || x == 50 || y == 9 || y == 55) ? 250 : 0;
    });
    const Vtrl::CPtr<Image::CFastCropParams> model = FastCropTesting::MakeModel(6);
    const Image::CFastCropLinesFinder finder(model->LinesFinder);
    Image::CFastCropLineLists lists;
    finder.FindLines(GrayTesting::MakeGrayImage(gray, 300), lists);
    // Sides come in the order left, top, right, bottom.
    const double expected[4] = {12, 9, 50, 55};
    for (int side = 0; side < 4; ++side) {
        SCOPED_TRACE(side);
        const std::vector<CFastCropLine>& list = lists.Sides[side];
        ASSERT_FALSE(list.empty());
        // This model keeps at most five lines for a side, best score first, which is why entry 0
        // is taken as the best.
        EXPECT_LE(list.size(), 5u);
        for (size_t i = 1; i < list.size(); ++i) {
            EXPECT_GE(list[i - 1].Score, list[i].Score);
        }
        const CFastCropLine& best = list[0];
        // Left and right are upright lines, with x = -C / A: for column 12, C is 768 and A is -64.
        // Top and bottom are found on the transposed map, so A and B must have been exchanged for
        // them to describe rows of the real map.
        if (side % 2 == 0) {
            EXPECT_EQ(best.A, -S);
            EXPECT_EQ(best.B, 0);
            EXPECT_EQ(-static_cast<double>(best.C) / best.A, expected[side]);
        } else {
            EXPECT_EQ(best.A, 0);
            EXPECT_EQ(best.B, -S);
            EXPECT_EQ(-static_cast<double>(best.C) / best.B, expected[side]);
        }
    }
    // Lists must be empty on entry; a model without a line classifier fails when it scores.
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { finder.FindLines(GrayTesting::MakeGrayImage(gray, 300), lists); }));
    // A copy, so that releasing the classifier leaves the model itself as it was.
    Image::CFastCropLinesFinderParams without = model->LinesFinder;
    without.LineClassifier.Release();
    // New lists are needed here, since filled ones would raise the same kind of error on entry and
    // hide the missing classifier.
    Image::CFastCropLineLists fresh;
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::CFastCropLinesFinder(without).FindLines(GrayTesting::MakeGrayImage(gray, 300), fresh); }));
}

} // namespace
