// Gray and colour row kernels against per-pixel references, over widths that cover every tail of
// the vectorised loops.
#include "kernels/pixelrows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Image::CGrayColor;
using Image::CRGBColor;

// Widths around the 16-, 64- and 5-pixel steps of the kernels, and a long row.
const int Widths[] = {1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 2481};

// Draws the bytes as a one-channel image count pixels wide and one high. The generator is taken by
// reference and advances, so successive calls give different data, repeatable from the seed.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t count)
{
    return RandomPixels(random, static_cast<int>(count), 1, 1).bytes;
}

// Looks at the same memory as three-byte pixels without copying. The pointer is valid only while
// the vector lives and is not reallocated, and the length should be a multiple of three.
const CRGBColor* AsRGB(const std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<const CRGBColor*>(bytes.data());
}
// Chosen for vectors that are not const; what a kernel writes through it lands directly in the
// vector's bytes.
CRGBColor* AsRGB(std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<CRGBColor*>(bytes.data());
}

TEST(PixelRows, InversionOfEveryByte)
{
    std::mt19937 random(1);
    for (const int width : Widths) {
        const std::vector<uint8_t> src = RandomBytes(random, size_t(width));
        std::vector<uint8_t> dst(src.size());
        Transformers::InvertBytes(src.data(), dst.data(), src.size());
        for (size_t i = 0; i < src.size(); ++i) {
            ASSERT_EQ(dst[i], 255 - src[i]) << "width " << width << " byte " << i;
        }
    }
}

TEST(PixelRows, InversionInsideRunsOnly)
{
    std::mt19937 random(2);
    for (const int pixelBytes : {1, 3}) {
        for (const int width : Widths) {
            const std::vector<uint8_t> src = RandomBytes(random, size_t(width) * size_t(pixelBytes));
            const Strokes runs = RandomLine(random, width, 0.1);
            const std::vector<uint8_t> inside = ToDense(runs.data(), width);
            // The filler shows that bytes outside the runs must be written too, as copies of the
            // source: leaving them alone would keep 0x5A.
            std::vector<uint8_t> dst(src.size(), 0x5A);
            Transformers::InvertBytesInRuns(src.data(), dst.data(), width, pixelBytes, runs.data());
            for (size_t i = 0; i < src.size(); ++i) {
                // Runs count pixels while the loop counts bytes, hence the division: with three
                // bytes per pixel, byte 7 belongs to pixel 2.
                const uint8_t expected = inside[i / size_t(pixelBytes)] ? uint8_t(255 - src[i]) : src[i];
                ASSERT_EQ(dst[i], expected) << "width " << width << " byte " << i;
            }
        }
    }
}

TEST(PixelRows, MirrorReversesPixels)
{
    std::mt19937 random(3);
    for (const int width : Widths) {
        // Source and result are separate buffers; mirroring in place is not exercised.
        const std::vector<uint8_t> gray = RandomBytes(random, size_t(width));
        std::vector<uint8_t> out(gray.size());
        Transformers::MirrorGrayRow(gray.data(), out.data(), width);
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(out[size_t(x)], gray[size_t(width - 1 - x)]) << "width " << width;
        }

        const std::vector<uint8_t> rgb = RandomBytes(random, 3 * size_t(width));
        // One guard pixel past the end: the four-byte moves must not write beyond the row.
        std::vector<uint8_t> mirrored(rgb.size() + 3, 0xC3);
        Transformers::MirrorRGBRow(AsRGB(rgb), AsRGB(mirrored), width);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Pixels change places but the bytes within each keep their order. At width 5
                // result bytes 0 to 2 come from source bytes 12 to 14, not 14 down to 12.
                ASSERT_EQ(mirrored[size_t(3 * x + c)], rgb[size_t(3 * (width - 1 - x) + c)]) << "width " << width;
            }
        }
        EXPECT_EQ(mirrored[rgb.size()], 0xC3);
    }
}

TEST(PixelRows, CutCopiesInsideAndFillsOutside)
{
    std::mt19937 random(4);
    // One fill has equal bytes and two have differing ones, which would reveal a fill whose
    // channels are swapped or shifted. Gray rows use only the first byte.
    const uint8_t fills[][3] = {{7, 7, 7}, {1, 2, 3}, {255, 0, 128}};
    for (const int pixelBytes : {1, 3}) {
        for (const int width : Widths) {
            for (const auto& fill : fills) {
                // Result pixel x is source pixel x + sourceLeft, where that pixel exists.
                const int sourceLeft = int(random() % 11) - 5;
                // The source may be shorter or up to five pixels longer than the result, and the
                // offset runs from -5 to 5, so either end of the result can lie outside the
                // source.
                const int sourceWidth = 1 + int(random() % size_t(width + 5));
                const std::vector<uint8_t> src = RandomBytes(random, size_t(sourceWidth) * size_t(pixelBytes));
                std::vector<uint8_t> inside = ToDense(RandomLine(random, width, 0.05).data(), width);
                for (int x = 0; x < width; ++x) {
                    // Runs may cover only pixels the source has. With sourceLeft -2, result pixels
                    // 0 and 1 would read source pixels -2 and -1, so they are taken out of the
                    // mask and expect the fill.
                    inside[size_t(x)] &= uint8_t(x + sourceLeft >= 0 && x + sourceLeft < sourceWidth);
                }
                // The runs are rebuilt from the trimmed mask, so the kernel and the expected
                // values below work from the same set of pixels.
                const Strokes runs = ToLine(inside);
                const size_t bytes = size_t(width) * size_t(pixelBytes);
                // Three spare bytes hold the filler, and the first of them is checked after the
                // row has been compared.
                std::vector<uint8_t> dst(bytes + 3, 0x5A);
                Transformers::CopyRunsWithFill(src.data(), sourceLeft, dst.data(), width, pixelBytes, fill,
                                               runs.data());
                for (size_t i = 0; i < bytes; ++i) {
                    const int x = int(i) / pixelBytes;
                    const int c = int(i) % pixelBytes;
                    const uint8_t expected =
                        inside[size_t(x)] ? src[size_t((x + sourceLeft) * pixelBytes + c)] : fill[c];
                    ASSERT_EQ(dst[i], expected) << "width " << width << " byte " << i;
                }
                EXPECT_EQ(dst[bytes], 0x5A) << "written past the row";
            }
        }
    }
    // A row outside the source: no source at all.
    std::vector<uint8_t> dst(12);
    const uint8_t fill[3] = {9, 8, 7};
    // A line with only the terminator has no runs, so there is nothing to copy and the source
    // pointer can be null; all four pixels become the fill.
    const Image::CRleStroke empty[1] = {RleTerminator};
    Transformers::CopyRunsWithFill(nullptr, 0, dst.data(), 4, 3, fill, empty);
    EXPECT_EQ(dst, (std::vector<uint8_t>{9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}));
}

TEST(PixelRows, ColourToGrayBothPolaritiesAndBack)
{
    std::mt19937 random(5);
    for (const int width : Widths) {
        const std::vector<uint8_t> rgb = RandomBytes(random, 3 * size_t(width));
        std::vector<uint8_t> darkness(static_cast<size_t>(width));
        std::vector<uint8_t> lightness(static_cast<size_t>(width));
        Transformers::RGBToDarknessRow(AsRGB(rgb), darkness.data(), width);
        Transformers::RGBToLightnessRow(AsRGB(rgb), lightness.data(), width);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rgb.data() + 3 * x;
            // The weights add up to 32768, which is 2 to the 15th, so the shift divides by their
            // sum, and 16384 is half of it, for rounding. Three bytes of 255 give exactly 255.
            const uint32_t luma = (3735u * p[0] + 19235u * p[1] + 9798u * p[2] + 16384u) >> 15;
            // Darkness is the complement of the rounded luma and not a rounding of its own, so the
            // two results add up to 255 at every pixel.
            ASSERT_EQ(darkness[size_t(x)], 255 - luma);
            ASSERT_EQ(lightness[size_t(x)], luma);
        }
        std::vector<uint8_t> back(3 * size_t(width));
        Transformers::GrayToRGBRow(darkness.data(), AsRGB(back), width);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The way back takes darkness, so it inverts: darkness 0 becomes white, and all
                // three channels get the same value.
                ASSERT_EQ(back[size_t(3 * x + c)], 255 - darkness[size_t(x)]);
            }
        }
    }
    // The fixed points of the conversion: white, black and mid gray.
    const CRGBColor colours[] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {0, 0, 255}};
    CGrayColor gray[4];
    Transformers::RGBToDarknessRow(colours, gray, 4);
    EXPECT_EQ(gray[0], 0);
    EXPECT_EQ(gray[1], 255);
    // 128 in each channel has luma 128, and 255 - 128 is 127.
    EXPECT_EQ(gray[2], 127);
    // Only the third byte is set: (9798 * 255 + 16384) >> 15 is 76, and 255 - 76 is 179.
    EXPECT_EQ(gray[3], 179);
}

TEST(PixelRows, ThresholdGivesTheRunsAboveIt)
{
    std::mt19937 random(6);
    for (const int width : Widths) {
        // The comparison is strict, so at threshold 255 no pixel can be in a run, and at 0 every
        // nonzero pixel is.
        for (const int threshold : {0, 1, 127, 128, 254, 255}) {
            std::vector<uint8_t> gray = RandomBytes(random, size_t(width));
            std::vector<uint8_t> above(gray.size());
            for (size_t i = 0; i < gray.size(); ++i) {
                above[i] = gray[i] > threshold;
            }
            // Room for the longest line plus four strokes of slack, so an overrun of a few strokes
            // is caught by the check on the returned end and does not damage other memory.
            Strokes out(size_t(RleLineRoom(width)) + 4, Image::CRleStroke{0x1234, 0x4321});
            Image::CRleStroke* end = Transformers::ThresholdGrayRow(gray.data(), width, uint8_t(threshold), out.data());
            ASSERT_LE(end - out.data(), RleLineRoom(width));
            // The returned pointer marks the end of what was written; cutting there leaves only
            // the kernel's strokes for an exact comparison.
            out.resize(size_t(end - out.data()));
            ASSERT_EQ(out, ToLine(above)) << "width " << width << " threshold " << threshold;
        }
    }
    // Uniform rows, where runs cross every 64-pixel group.
    for (const int width : {64, 128, 130, 32766}) {
        // Against threshold 127, value 0 gives no run at all and 255 a single run as wide as the
        // row, which must not be split at group borders.
        for (const uint8_t value : {uint8_t(0), uint8_t(255)}) {
            const std::vector<uint8_t> row(size_t(width), value);
            Strokes out(size_t(RleLineRoom(width)));
            // The kernel runs while the argument is being evaluated, when the vector still has its
            // full room; only then is it cut to the strokes written.
            out.resize(size_t(Transformers::ThresholdGrayRow(row.data(), width, 127, out.data()) - out.data()));
            std::vector<uint8_t> above(size_t(width), value > 127);
            EXPECT_EQ(out, ToLine(above)) << "width " << width;
        }
    }
}

TEST(PixelRows, ThresholdOfColourUsesItsDarkness)
{
    std::mt19937 random(7);
    const int width = 301;
    const std::vector<uint8_t> rgb = RandomBytes(random, 3 * size_t(width));
    std::vector<uint8_t> above(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        // The reference converts each pixel on its own and then applies the same strict
        // comparison, so a pixel of gray 100 stays outside the runs.
        above[size_t(x)] = Image::ColorToGray(rgb[size_t(3 * x)], rgb[size_t(3 * x + 1)], rgb[size_t(3 * x + 2)]) > 100;
    }
    // Working space of one gray byte per pixel, a third of the colour row's size.
    std::vector<uint8_t> scratch(static_cast<size_t>(width));
    Strokes out(size_t(RleLineRoom(width)));
    out.resize(size_t(Transformers::ThresholdRGBRow(AsRGB(rgb), width, 100, scratch.data(), out.data()) - out.data()));
    EXPECT_EQ(out, ToLine(above));
}

TEST(PixelRows, RunsToDenseBytes)
{
    std::mt19937 random(8);
    for (const int pixelBytes : {1, 3}) {
        for (const int width : Widths) {
            const Strokes line = RandomLine(random, width);
            const std::vector<uint8_t> dense = ToDense(line.data(), width);
            // The last byte is a guard: the loop below stops before it, and it is checked
            // separately.
            std::vector<uint8_t> out(size_t(width) * size_t(pixelBytes) + 1, 0x77);
            // 200 is the value for pixels inside runs and 10 for those outside. With three bytes
            // per pixel, the chosen value is repeated in all three.
            Transformers::RleLineToBytes(line.data(), width, pixelBytes, 200, 10, out.data());
            for (size_t i = 0; i + 1 < out.size(); ++i) {
                ASSERT_EQ(out[i], dense[i / size_t(pixelBytes)] ? 200 : 10);
            }
            EXPECT_EQ(out.back(), 0x77);
        }
    }
}

} // namespace
