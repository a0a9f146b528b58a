// The shading pass of the reduction to gray: the vectorised pass (by division) gives the scalar
// bytes (by table) and leaves the same cleared counts, up to the largest box it takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "toolset/stretchkernels.h"
#include "toolset/stretchshades.h"

namespace {

// Checks the pass that turns the counts of a row of boxes into gray bytes. A box's total is its
// own count plus its width times the number of runs covering it whole, and that number is the
// running sum of fullRuns, which holds differences between neighbouring boxes. The tests build
// inputs whose totals stay within the box area, since a larger total would index past the shade
// table. Both passes change the input they are given, so each works on its own copy. The last test
// checks the float division by itself.
struct CInput {
    std::vector<uint32_t> counts;
    std::vector<int32_t> fullRuns;
    std::vector<uint8_t> longBox;
};

// Boxes whose totals stay inside their tables: each box's covering runs times its width plus its
// own count is at most its area.
CInput RandomInput(int32_t boxes, uint32_t shortWidth, uint32_t rows, std::mt19937& random)
{
    // The entry after the last box takes the difference that brings the running sum back to zero.
    CInput input{std::vector<uint32_t>(static_cast<size_t>(boxes) + 1, 0),
                 std::vector<int32_t>(static_cast<size_t>(boxes) + 1, 0),
                 std::vector<uint8_t>(static_cast<size_t>(boxes), 0)};
    int32_t covering = 0;
    for (int32_t c = 0; c < boxes; ++c) {
        input.longBox[static_cast<size_t>(c)] = static_cast<uint8_t>(random() % 2);
        const int32_t wanted = static_cast<int32_t>(random() % (rows + 1));
        // Stores the change, not the number: wanted values 2, 5, 1 become 2, 3, -4.
        input.fullRuns[static_cast<size_t>(c)] += wanted - covering;
        covering = wanted;
        const uint32_t width = shortWidth + input.longBox[static_cast<size_t>(c)];
        // With width 3, 9 rows and 4 covering runs, 27 - 12 = 15 is left, so the total is at most
        // 27, the last index of the table.
        const uint32_t room = (width * rows) - static_cast<uint32_t>(covering) * width;
        input.counts[static_cast<size_t>(c)] = static_cast<uint32_t>(random() % (room + 1));
    }
    input.fullRuns[static_cast<size_t>(boxes)] -= covering;
    return input;
}

TEST(StretchShades, TheVectorisedPassGivesTheScalarBytes)
{
    if (!Image::StretchKernelsAvailable()) {
        GTEST_SKIP() << "no vector kernels on this processor";
    }
    std::mt19937 random(3);
    for (const uint32_t shortWidth : {1u, 2u, 3u, 40u}) {
        for (const uint32_t rows : {1u, 2u, 3u, 9u, 1500u}) {
            // The scalar pass's tables: (255 k + area / 2) / area.
            const uint32_t shortArea = shortWidth * rows;
            // At most 41 x 1500 = 61,500, which keeps 255 k + area / 2 at or below 15,713,250,
            // under 2^24, where single precision still holds every integer.
            const uint32_t longArea = (shortWidth + 1) * rows;
            std::vector<uint8_t> tables;
            for (uint32_t k = 0; k <= shortArea; ++k) {
                // Half the area is added to round to nearest: for area 6 and k = 1, (255 + 3) / 6
                // = 43. The ends come out as 0 and 255.
                tables.push_back(static_cast<uint8_t>((255 * k + shortArea / 2) / shortArea));
            }
            const size_t longStart = tables.size();
            for (uint32_t k = 0; k <= longArea; ++k) {
                tables.push_back(static_cast<uint8_t>((255 * k + longArea / 2) / longArea));
            }
            Image::CBoxShading shading;
            // The pointers are taken only after both tables are filled, because push_back may move
            // the storage.
            shading.ShortShades = tables.data();
            shading.LongShades = tables.data() + longStart;
            shading.ShortWidth = shortWidth;
            shading.Rows = rows;
            for (const int32_t boxes : {1, 7, 8, 9, 16, 17, 100}) {
                // The whole row, a later start, an earlier end and a single box. With one box all
                // four are 0..0.
                for (const auto& [low, high] : std::vector<std::pair<int32_t, int32_t>>{
                         {0, boxes - 1}, {boxes / 3, boxes - 1}, {0, boxes / 2}, {boxes / 2, boxes / 2}}) {
                    CInput input = RandomInput(boxes, shortWidth, rows, random);
                    // Outside low..high nothing counts.
                    for (int32_t c = 0; c < boxes; ++c) {
                        if (c < low || c > high) {
                            input.counts[static_cast<size_t>(c)] = 0;
                        }
                    }
                    // The generated runs start at box 0, but the running sum has to start from
                    // zero at low, so they are drawn again.
                    input.fullRuns.assign(input.fullRuns.size(), 0);
                    int32_t covering = 0;
                    for (int32_t c = low; c <= high; ++c) {
                        const int32_t wanted = static_cast<int32_t>(random() % (rows + 1));
                        input.fullRuns[static_cast<size_t>(c)] = wanted - covering;
                        covering = wanted;
                        const uint32_t width = shortWidth + input.longBox[static_cast<size_t>(c)];
                        // Fits the old count to the new covering: width 2, 3 rows and 2 covering
                        // runs give a modulus of 3, so a count of 5 becomes 2 and the total is 6,
                        // the full area.
                        input.counts[static_cast<size_t>(c)] %=
                            width * rows - static_cast<uint32_t>(covering) * width + 1;
                    }
                    input.fullRuns[static_cast<size_t>(high) + 1] = -covering;
                    CInput scalarInput = input;
                    // Equal fill in both outputs makes a byte written outside low..high by just
                    // one pass show up.
                    std::vector<uint8_t> scalar(static_cast<size_t>(boxes), 0xEE);
                    std::vector<uint8_t> vector = scalar;
                    Image::ShadeBoxesScalar(scalarInput.counts.data(), scalarInput.fullRuns.data(),
                                            scalarInput.longBox.data(), shading, low, high, scalar.data());
                    Image::ShadeBoxesVector(input.counts.data(), input.fullRuns.data(), input.longBox.data(), shading,
                                            low, high, vector.data());
                    ASSERT_EQ(scalar, vector) << boxes << " boxes " << low << ".." << high;
                    EXPECT_EQ(input.counts, scalarInput.counts);
                    // The whole array is compared, so the closing entry at high + 1 must be
                    // cleared as well.
                    EXPECT_EQ(input.fullRuns, std::vector<int32_t>(input.fullRuns.size(), 0));
                    EXPECT_EQ(scalarInput.fullRuns, std::vector<int32_t>(input.fullRuns.size(), 0));
                }
            }
        }
    }
}

TEST(StretchShades, CoveringRunsCountTheirBoxesWhole)
{
    // Three boxes of width 2 (the middle one 3) over two rows: a run covering boxes 0..2 of one
    // row adds 1 to box 0 and box 2 as ends and covers box 1 whole; the other row adds 2 to box 1.
    const uint8_t tables[] = {0, 1, 2, 3, 4, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0};
    Image::CBoxShading shading;
    shading.ShortShades = tables;
    // The long table holds 10 plus the total, so an output byte shows which table was read and at
    // which index.
    shading.LongShades = tables + 9;
    shading.ShortWidth = 2;
    shading.Rows = 2;
    std::vector<uint32_t> counts = {1, 2, 1, 0};
    std::vector<int32_t> fullRuns = {0, 1, -1, 0};
    const std::vector<uint8_t> longBox = {0, 1, 0};
    uint8_t out[3] = {};
    Image::ShadeBoxesScalar(counts.data(), fullRuns.data(), longBox.data(), shading, 0, 2, out);
    // Boxes 0 and 2 have no covering run and keep their count of 1. Box 1 has one, so its total is
    // 2 + 1 x 3 = 5, which the long table maps to 15.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 15, 1}));
}

TEST(StretchShades, DivisionInSinglePrecisionIsExactUpToTheLargestBox)
{
    // Every count of every box area the vectorised pass takes: the float quotient truncates to the
    // integer one.
    for (uint32_t area = 1; area <= Image::MaxVectorShadeArea; area += area < 600 ? 1 : 97) {
        for (uint32_t black = 0; black <= area; ++black) {
            const uint32_t numerator = 255 * black + area / 2;
            // A quotient that is not whole lies at least 1 / area below the next integer, while
            // rounding a value under 256 moves it by at most 2^-17. Truncation therefore holds for
            // areas below 131,072, as long as the numerator itself is exact as a float.
            const auto quotient = static_cast<uint32_t>(static_cast<float>(numerator) / static_cast<float>(area));
            ASSERT_EQ(quotient, numerator / area) << black << " of " << area;
        }
    }
    // The steps of 97 above can pass over the largest area, so it gets a loop of its own.
    for (uint32_t black = 0; black <= Image::MaxVectorShadeArea; ++black) {
        const uint32_t area = Image::MaxVectorShadeArea;
        const uint32_t numerator = 255 * black + area / 2;
        ASSERT_EQ(static_cast<uint32_t>(static_cast<float>(numerator) / static_cast<float>(area)), numerator / area);
    }
}

} // namespace
