// The Gauss, gradient, tone and binarizer row kernels: their tables and their edge cases, and the
// binarizer's sliding windows against windows made afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "kernels/binarizerrows.h"
#include "kernels/gausskernels.h"
#include "kernels/gaussrows.h"
#include "kernels/gradientrows.h"
#include "kernels/tonerows.h"
#include "transformertesting.h"

namespace {

using namespace Transformers;

// --- Gauss ---------------------------------------------------------------------------------------

TEST(GaussRows, KernelsAreNormalisedAndReachThreeSigma)
{
    // The sigmas run from a kernel that is practically one pixel to a radius of 300. For 0.01,
    // three sigma is 0.03, which rounds up to a radius of 1; 1.9 gives 5.7 and so 6; 3.5 gives
    // 10.5 and so 11.
    for (const double sigma : {0.01, 0.3, 1.0, 1.9, 2.0, 3.5, 20.0, 100.0}) {
        SCOPED_TRACE(sigma);
        const int radius = GaussRadius(sigma);
        EXPECT_EQ(radius, std::max(1, static_cast<int>(std::ceil(3 * sigma))));
        const std::vector<float> weights = GaussWeights(sigma);
        const std::vector<uint16_t> integer = IntegerGaussWeights(sigma);
        // Only half of the symmetric kernel is stored: the centre at index 0 and one side after
        // it. A radius of 3 thus needs 4 weights for 7 rows or pixels.
        ASSERT_EQ(weights.size(), size_t(radius) + 1);
        ASSERT_EQ(integer.size(), size_t(radius) + 1);
        double total = weights[0];
        int64_t integerTotal = integer[0];
        for (size_t k = 1; k < weights.size(); ++k) {
            // Each weight but the centre is used on both sides, so it counts twice in the sum.
            total += 2 * double(weights[k]);
            integerTotal += 2 * integer[k];
            // Equal neighbours are allowed, because far from the centre of a narrow kernel the
            // weights can all come down to 0.
            EXPECT_LE(weights[k], weights[k - 1]);
        }
        EXPECT_NEAR(total, 1.0, 1e-5);
        // The float weights may miss 1 slightly, but the integer ones must sum to exactly 16384,
        // which is 1 in their scale. A sum off by even one would shift flat areas, and rounding
        // each weight on its own does not ensure it.
        EXPECT_EQ(integerTotal, 16384);
    }
    EXPECT_THROW(GaussRadius(0), Vtrl::CInternalError);
    EXPECT_THROW(GaussRadius(-1), Vtrl::CInternalError);
    // The upper limit itself is not tested, only a value one percent above it. Zero is refused
    // like a negative sigma.
    EXPECT_THROW(GaussRadius(MaxGaussSigma * 1.01), Vtrl::CInternalError);
}

// A weighted mean of equal values is that value, so any change shows weights that do not sum to
// one, wrong rounding or a border that was not filled. The values at both ends of the byte range
// would also show an overflow.
TEST(GaussRows, FlatRowsStayFlatAndBordersRepeat)
{
    // A row of one value through both passes, in both arithmetics, with every extreme value.
    for (const uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t{255}}) {
        for (const int pixelBytes : {1, 3}) {
            const double sigma = 2.5;
            const int radius = GaussRadius(sigma);
            const int width = 9;
            const int count = width * pixelBytes;
            std::vector<uint8_t> row(static_cast<size_t>(count), value);
            // All 17 row pointers (the radius for 2.5 is 8) point to the same row, so the vertical
            // pass sees a flat column at every position.
            std::vector<const uint8_t*> rows(2 * size_t(radius) + 1, row.data());
            std::vector<float> floats(row.size());
            BytesToFloats(row.data(), count, floats.data());
            std::vector<const float*> floatRows(rows.size(), floats.data());
            // The -1 stands for a border not yet filled. The vertical pass writes only the middle,
            // from radius * pixelBytes on, and RepeatBorderPixels must replace the rest before the
            // horizontal pass, or the -1 would darken the pixels near the ends.
            std::vector<float> padded(size_t(width + 2 * radius) * size_t(pixelBytes), -1);
            GaussVertical(floatRows.data(), GaussWeights(sigma), count, padded.data() + radius * pixelBytes);
            RepeatBorderPixels(padded.data(), width, pixelBytes, radius);
            std::vector<uint8_t> out(row.size());
            GaussHorizontal(padded.data(), GaussWeights(sigma), width, pixelBytes, out.data());
            EXPECT_EQ(out, row) << int(value);
            std::vector<uint16_t> q8(padded.size());
            GaussVertical(rows.data(), IntegerGaussWeights(sigma), count, q8.data() + radius * pixelBytes);
            RepeatBorderPixels(q8.data(), width, pixelBytes, radius);
            // After the vertical pass a value is held with 7 fractional bits, so 255 becomes 32640
            // and still fits 16 bits. Index 0 lies in the left border, so this also checks that
            // the border was copied from the first pixel.
            EXPECT_EQ(q8[0], 128 * value);
            GaussHorizontal(q8.data(), IntegerGaussWeights(sigma), width, pixelBytes, out.data());
            // The horizontal pass multiplies by weights that sum to 16384, on top of the factor
            // 128 already there. Taking off both factors must give back the exact byte.
            EXPECT_EQ(out, row) << int(value);
        }
    }
}

// Scalar, SSE2 and AVX2 versions are compared for exact equality, floats included. A vector
// version must therefore add and round in the same order as the scalar one; a change of order that
// is harmless in mathematics can fail here.
TEST(GaussRows, VectorisedPassesGiveTheScalarBytes)
{
    if (!Kernels::UseSse2()) {
        GTEST_SKIP() << "no SSE2 on this processor";
    }
    std::mt19937 random(330);
    for (const double sigma : {0.4, 1.0, 2.0, 7.3, 100.0}) {
        for (const int pixelBytes : {1, 3}) {
            // The widths lie below, at and just above multiples of 16 and 32, where the last
            // values no longer fill a register. The passes count values and not pixels: 11 pixels
            // of 3 bytes are 33 values, one more than 32.
            for (const int width : {1, 5, 11, 16, 31, 32, 33, 37, 64, 67, 300}) {
                SCOPED_TRACE(testing::Message()
                             << "sigma " << sigma << ", " << pixelBytes << " bytes, width " << width);
                // SSE2 is required for the whole test, while AVX2 is asked for separately, so a
                // processor without it still checks everything else.
                const bool avx2 = Kernels::GaussAvx2Available();
                const int radius = GaussRadius(sigma);
                const int count = width * pixelBytes;
                const std::vector<float> weights = GaussWeights(sigma);
                const std::vector<uint16_t> integer = IntegerGaussWeights(sigma);
                // Each row has its own content, unlike in the flat test, so a version that reads
                // the wrong row or pairs a row with the wrong weight gives other sums. For sigma
                // 100 there are 601 rows.
                std::vector<std::vector<uint8_t>> rows(2 * size_t(radius) + 1, std::vector<uint8_t>(size_t(count)));
                std::vector<std::vector<float>> floats(rows.size(), std::vector<float>(size_t(count)));
                std::vector<const uint8_t*> byteRows;
                std::vector<const float*> floatRows;
                for (size_t k = 0; k < rows.size(); ++k) {
                    for (uint8_t& b : rows[k]) {
                        // About a quarter of the bytes are forced to 0 or 255, because plain
                        // random bytes seldom bring the extreme sums at which rounding and
                        // saturation differ.
                        b = static_cast<uint8_t>(random() % 4 == 0 ? 255 * (random() % 2) : random() % 256);
                    }
                    BytesToFloats(rows[k].data(), count, floats[k].data());
                    byteRows.push_back(rows[k].data());
                    floatRows.push_back(floats[k].data());
                }
                const size_t paddedSize = size_t(width + 2 * radius) * size_t(pixelBytes);
                std::vector<float> scalarFloat(paddedSize);
                std::vector<float> vectorFloat(paddedSize);
                Kernels::GaussVerticalScalar(floatRows.data(), weights.data(), radius, count,
                                             scalarFloat.data() + radius * pixelBytes);
                Kernels::GaussVerticalSse2(floatRows.data(), weights.data(), radius, count,
                                           vectorFloat.data() + radius * pixelBytes);
                // The whole padded buffers are compared. Both borders are still zero at this
                // point, so a value that a vector version writes next to its range shows as well.
                ASSERT_EQ(scalarFloat, vectorFloat);
                // The pass over the bytes themselves: the sums of the pass over the rows made float.
                Kernels::GaussVerticalScalar(byteRows.data(), weights.data(), radius, count,
                                             vectorFloat.data() + radius * pixelBytes);
                // Converting a byte to float is exact, so reading the bytes directly must give the
                // same sums to the last bit.
                ASSERT_EQ(scalarFloat, vectorFloat) << "scalar over bytes";
                if (avx2) {
                    Kernels::GaussVerticalAvx2(byteRows.data(), weights.data(), radius, count,
                                               vectorFloat.data() + radius * pixelBytes);
                    ASSERT_EQ(scalarFloat, vectorFloat) << "AVX2 over bytes";
                }
                // Only the scalar buffer gets its border, and every horizontal version then reads
                // this one buffer. A difference in the output can therefore come from the
                // horizontal pass alone.
                RepeatBorderPixels(scalarFloat.data(), width, pixelBytes, radius);
                std::vector<uint8_t> scalarOut(static_cast<size_t>(count));
                std::vector<uint8_t> vectorOut(static_cast<size_t>(count));
                // The pass works on count values; pixelBytes is the distance to the neighbour of
                // the same channel. The input pointer is the start of the padded buffer, so the
                // first output value reads the repeated border on its left.
                Kernels::GaussHorizontalScalar(scalarFloat.data(), weights.data(), radius, count, pixelBytes,
                                               scalarOut.data());
                Kernels::GaussHorizontalSse2(scalarFloat.data(), weights.data(), radius, count, pixelBytes,
                                             vectorOut.data());
                ASSERT_EQ(scalarOut, vectorOut);
                if (avx2) {
                    Kernels::GaussHorizontalAvx2(scalarFloat.data(), weights.data(), radius, count, pixelBytes,
                                                 vectorOut.data());
                    ASSERT_EQ(scalarOut, vectorOut) << "AVX2";
                }
                // The same comparison in integer arithmetic. The sums have to be narrowed to 16
                // bits after the vertical pass, so the versions must also agree on how they round
                // there.
                std::vector<uint16_t> scalarQ7(paddedSize);
                std::vector<uint16_t> vectorQ7(paddedSize);
                Kernels::GaussVerticalScalar(byteRows.data(), integer.data(), radius, count,
                                             scalarQ7.data() + radius * pixelBytes);
                Kernels::GaussVerticalSse2(byteRows.data(), integer.data(), radius, count,
                                           vectorQ7.data() + radius * pixelBytes);
                ASSERT_EQ(scalarQ7, vectorQ7);
                if (avx2) {
                    Kernels::GaussVerticalAvx2(byteRows.data(), integer.data(), radius, count,
                                               vectorQ7.data() + radius * pixelBytes);
                    ASSERT_EQ(scalarQ7, vectorQ7) << "AVX2";
                }
                // The border must be filled between the two passes here too. At width 1 and sigma
                // 100 it makes 600 of the 601 pixels read.
                RepeatBorderPixels(scalarQ7.data(), width, pixelBytes, radius);
                Kernels::GaussHorizontalScalar(scalarQ7.data(), integer.data(), radius, count, pixelBytes,
                                               scalarOut.data());
                Kernels::GaussHorizontalSse2(scalarQ7.data(), integer.data(), radius, count, pixelBytes,
                                             vectorOut.data());
                ASSERT_EQ(scalarOut, vectorOut);
                if (avx2) {
                    Kernels::GaussHorizontalAvx2(scalarQ7.data(), integer.data(), radius, count, pixelBytes,
                                                 vectorOut.data());
                    ASSERT_EQ(scalarOut, vectorOut) << "AVX2";
                }
            }
        }
    }
}

// --- Gradient ----------------------------------------------------------------------------------

TEST(GradientRows, AStepGivesItsHeightAndColourTakesTheStrongestChannel)
{
    // The scratch buffer starts empty and is handed to calls of different widths and pixel sizes,
    // so making it large enough is left to the row function.
    std::vector<int32_t> scratch;
    const int width = 8;
    // A vertical step from 10 to 110 between columns 3 and 4.
    std::vector<uint8_t> row(width);
    for (int x = 0; x < width; ++x) {
        row[size_t(x)] = x < 4 ? 10 : 110;
    }
    std::vector<uint8_t> out(width);
    // The same row is given as the one above, the current one and the one below, so nothing
    // changes vertically and only the step across the columns counts.
    GradientMagnitudeRow(row.data(), row.data(), row.data(), width, 1, out.data(), scratch);
    // Columns 3 and 4 both have 10 on their left and 110 on their right and so give the full 100.
    // Column 2 sees 10 on both sides, and the outer columns take themselves as the missing
    // neighbour, which gives 0.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 100, 100, 0, 0, 0}));
    // The same step in the red channel only, a smaller one in blue.
    std::vector<uint8_t> colour(3 * size_t(width));
    // Byte 0 of each pixel steps by 20, byte 1 stays 0 and byte 2 steps by 100. The expected 100
    // is the largest of the three, not their sum of 120 or their mean of 40.
    for (int x = 0; x < width; ++x) {
        colour[3 * size_t(x)] = x < 4 ? 50 : 70;
        colour[3 * size_t(x) + 2] = row[size_t(x)];
    }
    GradientMagnitudeRow(colour.data(), colour.data(), colour.data(), width, 3, out.data(), scratch);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 100, 100, 0, 0, 0}));
    // The largest gradient is limited to 255.
    std::vector<uint8_t> up(width, 0);
    std::vector<uint8_t> down(width, 255);
    for (int x = 0; x < width; ++x) {
        up[size_t(x)] = x < 4 ? 0 : 255;
        down[size_t(x)] = x < 4 ? 255 : 255;
    }
    // At column 3 the values rise to the right in the first two rows and also towards the third
    // row, which is 255 throughout. Together the two directions exceed what a byte holds, and the
    // result must stop at 255 and not wrap around.
    GradientMagnitudeRow(up.data(), up.data(), down.data(), width, 1, out.data(), scratch);
    EXPECT_EQ(out[3], 255);
    // One pixel: every neighbour is the pixel itself.
    GradientMagnitudeRow(row.data(), row.data(), row.data(), 1, 1, out.data(), scratch);
    // Only the first value is checked, as a call of width 1 leaves the rest of the buffer from the
    // call before.
    EXPECT_EQ(out[0], 0);
}

// --- Tone --------------------------------------------------------------------------------------

TEST(ToneRows, AutoContrastTables)
{
    CHistogram histogram{};
    // Nothing counted, or one value: the identity.
    std::array<uint8_t, 256> identity{};
    std::iota(identity.begin(), identity.end(), uint8_t{0});
    // With no pixels counted there are no darkest and lightest values to find, whatever the shares
    // are.
    EXPECT_EQ(AutoContrastTable(histogram, 0.01, 0.01), identity);
    histogram[77] = 1000;
    // With a single value the range to stretch is empty, and scaling by it would divide by zero.
    EXPECT_EQ(AutoContrastTable(histogram, 0, 0), identity);
    // Two values: white and black.
    histogram[180] = 1000;
    std::array<uint8_t, 256> table = AutoContrastTable(histogram, 0, 0);
    // The used range 77 to 180 is stretched over 0 to 255. Values outside it, such as 0 and 255,
    // are held at the ends.
    EXPECT_EQ(table[77], 0);
    EXPECT_EQ(table[180], 255);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 255);
    // 128 lies 51 above 77 in a range of 103, so it becomes 51 * 255 / 103 = 126.26. Adding half
    // the divisor rounds to the nearest, here 126.
    EXPECT_EQ(table[128], (51 * 255 * 2 + 103) / (2 * 103));
    // Clip shares that take in one value or meet: the identity.
    EXPECT_EQ(AutoContrastTable(histogram, 0.5, 0.5), identity);
    // A share of a single pixel among 2001 pixels at each end saturates it.
    histogram[250] = 1;
    // The share 0.0006 of 2001 pixels is 1.2, enough to drop the one pixel at 250, so the range
    // ends at 180. This also shows that the first share applies to the upper end of the values.
    table = AutoContrastTable(histogram, 0.0006, 0);
    EXPECT_EQ(table[180], 255);
    EXPECT_EQ(table[250], 255);
    // Now the share is only 0.8 of a pixel, so 250 stays the end of the range and 180 maps to
    // about 152.
    table = AutoContrastTable(histogram, 0.0004, 0);
    EXPECT_EQ(table[250], 255);
    EXPECT_LT(table[180], 255);
    EXPECT_THROW(AutoContrastTable(histogram, -0.1, 0), Vtrl::CInternalError);
    // Counting: the histogram of a row.
    CHistogram counted{};
    const std::vector<uint8_t> values = {1, 2, 2, 3, 3, 3, 255, 0, 0};
    // The values include both ends of the table: 0, which comes last in the row, and 255.
    AddToHistogram(values.data(), int32_t(values.size()), counted);
    EXPECT_EQ(counted[0], 2u);
    EXPECT_EQ(counted[3], 3u);
    EXPECT_EQ(counted[255], 1u);
}

// A gain is a fixed-point factor with 4096 as 1, and the table is indexed by the local light from
// 0 to LocalLightSteps. The first amount works below the target light and the second above it,
// each as the exponent of target / light.
TEST(ToneRows, GainsLiftShadowsAndTameHighlights)
{
    const std::vector<uint16_t> gains = ShadowsHighlightsGains(0.5, 0.25);
    ASSERT_EQ(gains.size(), size_t(LocalLightSteps) + 1);
    // Rounds a light between 0 and 1 to the nearest table index. The tolerance of 2 in the checks
    // below covers this rounding and that of the gain itself.
    const auto stepOf = [](double light) { return static_cast<size_t>(std::lround(light * LocalLightSteps)); };
    EXPECT_NEAR(gains[stepOf(ShadowsTargetLight)], 4096, 2);
    EXPECT_NEAR(gains[stepOf(0.1875)], 4096 * 2, 2) << "(0.75 / 0.1875)^0.5 = 2";
    // Above the target the ratio is less than 1: 0.75 to the power 0.25 is about 0.931, so full
    // light gets a gain near 3812 and is darkened a little.
    EXPECT_NEAR(gains[stepOf(1.0)], 4096 * std::pow(0.75, 0.25), 2);
    // At light 0 the ratio has no finite value, so the cap alone decides the gain.
    EXPECT_EQ(gains[0], 4096 * MaxShadowGain);
    // The order has to hold over the whole table, also where the cap ends and where the exponent
    // changes at the target light. Equal neighbours are fine, as under the cap.
    for (size_t i = 1; i < gains.size(); ++i) {
        ASSERT_LE(gains[i], gains[i - 1]) << "darker parts never get less light";
    }
    // Nothing to do: amounts 0.
    for (const uint16_t gain : ShadowsHighlightsGains(0, 0)) {
        // An exponent of 0 makes every ratio 1, and this must hold at light 0 too, where the cap
        // would otherwise apply.
        ASSERT_EQ(gain, 4096);
    }
    // Rows: gray is darkness, colour is light; light above white is white.
    const std::vector<uint16_t> light = {0, uint16_t(stepOf(0.75)), uint16_t(stepOf(0.1875))};
    // A gray value must be turned into light before the gain and back afterwards: 200 is light 55,
    // four times that is 220, and it is stored as 35. Multiplying the stored value itself would
    // darken the shadows.
    const std::vector<uint8_t> gray = {200, 100, 0};
    std::vector<uint8_t> out(3);
    ApplyLocalGains(gray.data(), 3, 1, light.data(), gains, out.data());
    // Light 55 x 4, 155 kept, 255 x 2 clipped at white.
    EXPECT_EQ(out, (std::vector<uint8_t>{255 - 220, 100, 0}));
    const std::vector<uint8_t> colour = {10, 20, 30, 40, 50, 60, 200, 100, 0};
    std::vector<uint8_t> colourOut(9);
    ApplyLocalGains(colour.data(), 3, 3, light.data(), gains, colourOut.data());
    // One gain per pixel is used for its three channels: 10, 20, 30 times 4, then 40, 50, 60 kept,
    // then 200, 100, 0 times 2. Each channel is clipped on its own, so 400 becomes 255 while the
    // 200 beside it stays.
    EXPECT_EQ(colourOut, (std::vector<uint8_t>{40, 80, 120, 40, 50, 60, 255, 200, 0}));
}

// --- Binarizer ---------------------------------------------------------------------------------

TEST(BinarizerRows, CellRowsHoldTheSumsOfTheirPixels)
{
    std::mt19937 random(321);
    // A cell is 4 pixels wide, so the widths give a cell only partly filled, one filled exactly,
    // and a last cell of a single pixel (5 and 17).
    for (const int width : {1, 3, 4, 5, 17}) {
        CCellRowBuilder builder(width);
        builder.Clear();
        // Three lines instead of the full four, as at the bottom of a page whose height is no
        // multiple of 4. The sums then hold just the lines added.
        std::vector<std::vector<uint8_t>> lines(3, std::vector<uint8_t>(size_t(width)));
        for (auto& line : lines) {
            for (uint8_t& b : line) {
                b = static_cast<uint8_t>(random() % 256);
            }
            builder.AddLine(line.data());
        }
        CCellRow cells;
        builder.Finish(cells);
        ASSERT_EQ(cells.sums.size(), size_t(BinarizerCellCount(width)));
        for (size_t i = 0; i < cells.sums.size(); ++i) {
            uint32_t sum = 0;
            uint32_t squares = 0;
            for (const auto& line : lines) {
                // Cell i covers columns 4 * i to 4 * i + 3, cut at the width: for width 17, cell 4
                // holds column 16 alone.
                for (size_t x = 4 * i; x < std::min(size_t(width), 4 * i + 4); ++x) {
                    sum += line[x];
                    // The squares need 32 bits: a full cell of 16 pixels of 255 sums to 1040400.
                    squares += uint32_t(line[x]) * line[x];
                }
            }
            EXPECT_EQ(cells.sums[i], sum) << "width " << width << ", cell " << i;
            EXPECT_EQ(cells.squares[i], squares) << "width " << width << ", cell " << i;
        }
    }
}

// Sliding carries its window sums from one node row to the next, so a cell row added twice or
// never taken out would spoil every later row as well. Comparing after each step shows the first
// row at which this happens.
TEST(BinarizerRows, SlidingNodeRowsEqualNodeRowsMadeAfresh)
{
    std::mt19937 random(322);
    // The sizes give an image smaller than one cell, one with partial cells on both sides, and one
    // tall enough for many steps.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{13, 9}, std::pair{70, 130}}) {
        const int cellRows = BinarizerCellCount(height);
        std::vector<CCellRow> cells(static_cast<size_t>(cellRows));
        CCellRowBuilder builder(width);
        std::vector<uint8_t> line(static_cast<size_t>(width));
        for (int c = 0; c < cellRows; ++c) {
            // One builder serves all cell rows, so without this call each row would also hold the
            // sums of the rows before it.
            builder.Clear();
            for (int y = 4 * c; y < std::min(height, 4 * c + 4); ++y) {
                for (uint8_t& b : line) {
                    // Every seventh line spans the whole byte range and the others stay within 40
                    // to 69, so mean and spread change as the window moves. On even content a
                    // wrong window could still give the right thresholds.
                    b = static_cast<uint8_t>(y % 7 == 0 ? random() % 256 : 40 + random() % 30);
                }
                builder.AddLine(line.data());
            }
            builder.Finish(cells[size_t(c)]);
        }
        // Hands out the finished cell rows by index, as references into the vector, which is not
        // resized while the node rows are made.
        const auto cellRow = [&](int32_t c) -> const CCellRow& { return cells[size_t(c)]; };
        const int nodeColumns = BinarizerNodeCount(width);
        CNodeThresholds sliding(width, height);
        std::vector<uint8_t> slid(static_cast<size_t>(nodeColumns));
        std::vector<uint8_t> fresh(static_cast<size_t>(nodeColumns));
        for (int j = 0; j < BinarizerNodeCount(height); ++j) {
            if (j == 0) {
                // Start must come first, as Next continues from the state left by the call before.
                // Next is then called once for each node row, in order.
                sliding.Start(0, cellRow, slid.data());
            } else {
                sliding.Next(cellRow, slid.data());
            }
            // A new object for every row, started directly at row j, so nothing from earlier rows
            // can reach the expected thresholds.
            CNodeThresholds once(width, height);
            once.Start(j, cellRow, fresh.data());
            ASSERT_EQ(slid, fresh) << width << " x " << height << ", node row " << j;
        }
    }
}

// Spreading gives thresholds 8 times too large and the blend between two node rows another 8
// times, so a pixel is compared as 64 times its darkness. No division is needed, and nothing is
// lost to rounding.
TEST(BinarizerRows, LinesCompareTheirDarknessWithTheInterpolatedNodes)
{
    const int width = 10;
    // Nodes 0 .. 3 (cells 0 .. 2, the last one two pixels wide).
    const std::vector<uint8_t> above = {100, 140, 20, 255};
    const std::vector<uint8_t> below = {120, 100, 60, 255};
    std::vector<uint16_t> a(width);
    std::vector<uint16_t> b(width);
    SpreadNodeRow(above.data(), width, a.data());
    SpreadNodeRow(below.data(), width, b.data());
    // The centre of pixel 0 lies half a pixel into a cell of 4, an eighth of the way to the next
    // node, so the weights are 7 and 1. Pixel 3 mirrors this with 1 and 7.
    EXPECT_EQ(a[0], 7 * 100 + 140);
    EXPECT_EQ(a[3], 100 + 7 * 140);
    // Pixel 9 is the second in its cell, three eighths of the way, so its weights are 5 and 3.
    // They stay the same in the last cell although it is only two pixels wide.
    EXPECT_EQ(a[9], 5 * 20 + 3 * 255);
    std::vector<uint8_t> line(width);
    std::vector<uint8_t> mask(width);
    std::vector<Image::CRleStroke> out(RleLineRoom(width) + 4);
    for (int lineInCell = 0; lineInCell < 4; ++lineInCell) {
        // The line's centre within the cell in eighths: 1, 3, 5 and 7 for the four lines.
        const int wy = 2 * lineInCell + 1;
        for (int x = 0; x < width; ++x) {
            const int threshold = (8 - wy) * a[size_t(x)] + wy * b[size_t(x)];
            // Just below, at and just above the threshold.
            line[size_t(x)] = static_cast<uint8_t>(std::clamp(threshold / 64 + x % 3 - 1, 0, 255));
        }
        const Image::CRleStroke* end =
            BinarizeLine(line.data(), a.data(), b.data(), lineInCell, width, mask.data(), out.data());
        std::vector<uint8_t> expected(width);
        for (int x = 0; x < width; ++x) {
            // The comparison is strict, so a pixel exactly at its threshold stays white.
            expected[size_t(x)] = 64 * line[size_t(x)] > (8 - wy) * a[size_t(x)] + wy * b[size_t(x)] ? 1 : 0;
        }
        // Cut at the returned end, since the buffer is used for all four lines and may still hold
        // strokes of an earlier one behind it.
        const std::vector<Image::CRleStroke> written(out.cbegin(), out.cbegin() + (end - out.data()));
        EXPECT_EQ(written, TransformerTesting::ToLine(expected)) << "line " << lineInCell;
        EXPECT_TRUE(TransformerTesting::IsValidLine(written, width));
    }
    // Nodes of 255 hold no ink, even under black pixels.
    const std::vector<uint8_t> none(4, 255);
    SpreadNodeRow(none.data(), width, a.data());
    std::fill(line.begin(), line.end(), uint8_t{255});
    // One spread row serves as both the upper and the lower one. The threshold is 8 * 8 * 255 =
    // 16320, which is just what 64 times a darkness of 255 gives, so the strict comparison leaves
    // every pixel white.
    const Image::CRleStroke* end = BinarizeLine(line.data(), a.data(), a.data(), 2, width, mask.data(), out.data());
    // The returned end counts the terminator, so a line without ink has length 1 and not 0.
    EXPECT_EQ(end - out.data(), 1);
    EXPECT_TRUE(IsRleTerminator(out[0]));
}

} // namespace
