// Transposition kernels against the dense transposition: pixel blocks of every shape, and the
// run-length column builder over bands at every offset.
#include "kernels/transpose.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Image::CGrayColor;
using Image::CRGBColor;

// The pointers start at row `from`, so element 0 of the result is that row and a kernel counts its
// rows from there. The cast relies on Pixel having the same size as the image's bytes per pixel.
// The pointers are valid as long as the image keeps its buffer.
template <class Pixel> std::vector<const Pixel*> RowPointers(const CDense& image, int from)
{
    std::vector<const Pixel*> rows;
    for (int y = from; y < image.height; ++y) {
        rows.push_back(reinterpret_cast<const Pixel*>(image.Row(y)));
    }
    return rows;
}

template <class Pixel> std::vector<Pixel*> RowPointers(CDense& image)
{
    std::vector<Pixel*> rows;
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(reinterpret_cast<Pixel*>(image.Row(y)));
    }
    return rows;
}

TEST(Transpose, PixelBlocksOfEveryShape)
{
    std::mt19937 random(21);
    // The sizes lie below, at and above 16 and 32, so a kernel that works in steps of such a size
    // meets full blocks, leftovers and blocks smaller than one step, in both directions.
    const int sizes[] = {1, 2, 7, 15, 16, 17, 31, 32, 33, 50};
    for (const int pixelBytes : {1, 3}) {
        for (const int rows : sizes) {
            for (const int columns : sizes) {
                // A block out of the middle of a larger source into the middle of a larger result.
                const CDense source = RandomPixels(random, columns + 5, rows + 3, pixelBytes);
                // Rows and columns swap, so the width comes from `rows`. The block leaves a margin
                // of 2 pixels on the left and right and 1 row above and below.
                CDense result(rows + 4, columns + 2, pixelBytes);
                const CDense untouched = result;
                const int srcX = 3;
                const int dstX = 2;
                // The source has rows + 3 rows, so this is 3 and the block reaches the last source
                // row.
                const int firstRow = source.height - rows;
                if (pixelBytes == 1) {
                    const auto src = RowPointers<CGrayColor>(source, firstRow);
                    const auto dst = RowPointers<CGrayColor>(result);
                    // Source column srcX + j goes to result row j + 1, because the destination
                    // pointers are passed from the second one on. The source is columns + 5 wide,
                    // so columns + 2 remain after srcX and the minimum is `columns`.
                    Transformers::TransposeGrayBlock(src.data(), rows, srcX, std::min(columns, source.width - srcX),
                                                     dst.data() + 1, dstX);
                } else {
                    const auto src = RowPointers<CRGBColor>(source, firstRow);
                    const auto dst = RowPointers<CRGBColor>(result);
                    Transformers::TransposeRGBBlock(src.data(), rows, srcX, std::min(columns, source.width - srcX),
                                                    dst.data() + 1, dstX);
                }
                const int written = std::min(columns, source.width - srcX);
                for (int y = 0; y < result.height; ++y) {
                    for (int x = 0; x < result.width; ++x) {
                        const int j = y - 1;
                        const int i = x - dstX;
                        for (int c = 0; c < pixelBytes; ++c) {
                            // This runs the mapping backwards. Result pixel (5, 1) gives j = 0 and
                            // i = 3, so with three or more spare rows in the block it comes from
                            // source pixel (3, 6). Outside the block the bytes must equal the copy
                            // taken before the call.
                            const uint8_t expected = j >= 0 && j < written && i >= 0 && i < rows
                                                         ? source.At(srcX + j, firstRow + i, c)
                                                         : untouched.At(x, y, c);
                            ASSERT_EQ(result.At(x, y, c), expected)
                                << pixelBytes << " bytes, " << rows << " x " << columns << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// The dense transposition of columns first .. first + count - 1 of a black-and-white image.
CDense DenseColumns(const CDense& image, int first, int count)
{
    // Column first + j of the image becomes row j, so the result is as wide as the image is high.
    CDense out(image.height, count, 1);
    for (int j = 0; j < count; ++j) {
        for (int i = 0; i < image.height; ++i) {
            out.At(i, j) = image.At(first + j, i);
        }
    }
    return out;
}

TEST(Transpose, RunLengthColumnsOfRandomImages)
{
    std::mt19937 random(22);
    Transformers::CRleColumnBuilder builder; // reused across images, as a fetcher reuses it
    for (int k = 0; k < 60; ++k) {
        const int width = 1 + int(random() % 120);
        const int height = 1 + int(random() % 120);
        const CDense image = RandomBW(random, width, height, k % 3 == 0 ? 0.5 : 0.1, 0.4);
        const std::vector<Strokes> lines = ToLines(image);
        // Bands advance by 1 to 40 columns and are 1 to 50 wide, so they may overlap or leave
        // columns out. Each band is built on its own from all the lines.
        for (int first = 0; first < width; first += 1 + int(random() % 40)) {
            const int count = std::min(width - first, 1 + int(random() % 50));
            builder.Begin(first, count, height);
            for (const Strokes& line : lines) {
                // The builder gets the complete line, not one cut to the band, and has to pick
                // columns first to first + count - 1 itself.
                builder.AddLine(line.data());
            }
            builder.Finish();
            const CDense expected = DenseColumns(image, first, count);
            for (int j = 0; j < count; ++j) {
                // GetWords includes the terminator, as the line from ToLine does. The column is
                // copied out before the next Begin reuses the builder.
                const Strokes column(builder.GetLine(j), builder.GetLine(j) + builder.GetWords(j));
                ASSERT_TRUE(IsValidLine(column, height));
                ASSERT_EQ(column, ToLine(expected.Row(j), height)) << "image " << k << " column " << first + j;
            }
        }
    }
}

TEST(Transpose, RunLengthColumnsAtTheExtremes)
{
    // All black: one run per column from top to bottom. A one-line image. The widest column.
    Transformers::CRleColumnBuilder builder;
    const Strokes black{{0, 10}, RleTerminator};
    builder.Begin(0, 10, 3);
    for (int i = 0; i < 3; ++i) {
        builder.AddLine(black.data());
    }
    builder.Finish();
    for (int j = 0; j < 10; ++j) {
        // The 2 words are one stroke and the terminator.
        ASSERT_EQ(builder.GetWords(j), 2);
        EXPECT_EQ(builder.GetLine(j)[0], (Image::CRleStroke{0, 3}));
    }
    builder.Begin(4, 2, 1);
    builder.AddLine(black.data());
    builder.Finish();
    EXPECT_EQ(builder.GetLine(1)[0], (Image::CRleStroke{0, 1}));

    // Alternating lines: the most runs a column can hold.
    builder.Begin(0, 1, RleMaxWidth);
    const Strokes white{RleTerminator};
    for (int i = 0; i < RleMaxWidth; ++i) {
        // Even lines are black, so the column reads {0, 1}, {2, 3} and so on, with no two strokes
        // to merge. That must fill the room of a line exactly.
        builder.AddLine(i % 2 ? white.data() : black.data());
    }
    builder.Finish();
    EXPECT_EQ(builder.GetWords(0), RleLineRoom(RleMaxWidth));
    // More lines than the height is the internal error.
    builder.Begin(0, 1, 1);
    // The first line is within the height of 1; the second is the one refused.
    builder.AddLine(black.data());
    EXPECT_THROW(builder.AddLine(black.data()), Vtrl::CInternalError);
}

} // namespace
