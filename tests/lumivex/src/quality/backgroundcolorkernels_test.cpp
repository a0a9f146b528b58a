// The background colour kernels: the vector conversion gives the scalar bins and pixel words over
// the whole colour cube, the vector counting the scalar sums on runs of every length and mix of
// bins, and the halved chroma widening reads the sample of each column.
#include "quality/backgroundcolorkernels.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "streams/ycbcr.h"

namespace BackgroundKernelsTesting {

using Image::CBackgroundPartialBin;

// The sums of bin i of the two tables.
std::array<uint64_t, 4> SumsOfBin(const std::vector<CBackgroundPartialBin>& tables, int32_t i)
{
    const CBackgroundPartialBin& a = tables[size_t(i)];
    const CBackgroundPartialBin& b = tables[size_t(Image::BackgroundPartialBins + i)];
    return {uint64_t(a.Blue) + b.Blue, uint64_t(a.Green) + b.Green, uint64_t(a.Red) + b.Red,
            uint64_t(a.Count) + b.Count};
}

TEST(BackgroundColorKernels, ScalarConversionIsTheInGamutConversion)
{
    std::mt19937 random(99);
    for (int i = 0; i < 20000; ++i) {
        const uint8_t luma = static_cast<uint8_t>(random());
        const uint8_t cb = static_cast<uint8_t>(random());
        const uint8_t cr = static_cast<uint8_t>(random());
        uint16_t bin = 0;
        uint32_t pixel = 0;
        Image::ConvertBackgroundSpanScalar(&luma, &cb, &cr, 1, &bin, &pixel);
        const uint8_t ycc[3] = {static_cast<uint8_t>(255 - luma), cb, cr};
        double factor = 1.0;
        const Image::CRGBColor c = Image::ConvertYCbCrToBgrInGamut(ycc, factor);
        ASSERT_EQ(pixel, Image::PackBackgroundPixel(c.Blue, c.Green, c.Red));
        ASSERT_EQ(bin, (c.Red >> 4) * 256 + (c.Green >> 4) * 16 + (c.Blue >> 4));
    }
    uint8_t luma[3] = {0, 128, 255};
    uint16_t bins[3];
    uint32_t pixels[3];
    Image::ConvertGrayBackgroundSpan(luma, 3, bins, pixels);
    EXPECT_EQ(bins[0], 0xFFF);
    EXPECT_EQ(pixels[1], Image::PackBackgroundPixel(127, 127, 127));
    EXPECT_EQ(bins[2], 0);
}

TEST(BackgroundColorKernels, VectorConversionGivesTheScalarResultsOverTheCube)
{
    if (!Image::BackgroundColorKernelsUseAvx2()) {
        GTEST_SKIP() << "no AVX2";
    }
    // Every (stored luminance, Cb) with all 256 Cr along one row; the row starts at every offset
    // of a vector step and ends in a tail.
    constexpr int32_t width = 256 + 15;
    uint8_t luma[width], cb[width], cr[width];
    for (int32_t i = 0; i < width; ++i) {
        cr[i] = static_cast<uint8_t>(i);
    }
    for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
            std::fill(std::begin(luma), std::end(luma), static_cast<uint8_t>(g));
            std::fill(std::begin(cb), std::end(cb), static_cast<uint8_t>(b));
            const int32_t offset = (g + b) % 16;
            const int32_t count = 256 - (b % 7);
            uint16_t scalarBins[width], vectorBins[width];
            uint32_t scalarPixels[width], vectorPixels[width];
            Image::ConvertBackgroundSpanScalar(luma + offset, cb + offset, cr + offset, count, scalarBins,
                                               scalarPixels);
            Image::ConvertBackgroundSpanAvx2(luma + offset, cb + offset, cr + offset, count, vectorBins, vectorPixels);
            for (int32_t x = 0; x < count; ++x) {
                ASSERT_EQ(vectorBins[x], scalarBins[x]) << g << " " << b << " " << x;
                ASSERT_EQ(vectorPixels[x], scalarPixels[x]) << g << " " << b << " " << x;
            }
        }
    }
}

// Runs of 0 .. 70 pixels over few or many bins, plain stretches among them, counted run by run
// into one pair of tables by each kernel: every bin's sums agree.
TEST(BackgroundColorKernels, VectorCountingGivesTheScalarSums)
{
    if (!Image::BackgroundColorKernelsUseAvx2()) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 random(5150);
    constexpr int32_t width = 4000;
    for (const int spread : {1, 2, 3, 8, 4096}) {
        std::vector<uint16_t> bins(width + 16);
        std::vector<uint32_t> pixels(width + 16);
        const int base = static_cast<int>(random() % 4000);
        for (int32_t x = 0; x < width; ++x) {
            // Stretches of one colour, others of mixed bins.
            const bool plain = (x / 50) % 3 == 0;
            const int bin = plain ? base : (base + static_cast<int>(random() % spread)) % 4096;
            bins[size_t(x)] = static_cast<uint16_t>(bin);
            pixels[size_t(x)] = Image::PackBackgroundPixel(
                static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
        }
        std::vector<CBackgroundPartialBin> scalar(2 * Image::BackgroundPartialBins, CBackgroundPartialBin{});
        std::vector<CBackgroundPartialBin> vector(2 * Image::BackgroundPartialBins, CBackgroundPartialBin{});
        for (int32_t x = 0; x < width;) {
            const int32_t n = std::min(width - x, static_cast<int32_t>(random() % 71));
            Image::CountBackgroundRunScalar(bins.data() + x, pixels.data() + x, n, scalar.data());
            Image::CountBackgroundRunAvx2(bins.data() + x, pixels.data() + x, n, vector.data());
            x += n + static_cast<int32_t>(random() % 3);
        }
        for (int32_t i = 0; i < Image::BackgroundPartialBins; ++i) {
            ASSERT_EQ(SumsOfBin(vector, i), SumsOfBin(scalar, i)) << "spread " << spread << " bin " << i;
        }
    }
}

TEST(BackgroundColorKernels, HalvedChromaWideningReadsEachColumnsSample)
{
    uint8_t samples[40];
    for (int i = 0; i < 40; ++i) {
        samples[i] = static_cast<uint8_t>(3 * i + 1);
    }
    for (const int32_t phase : {0, 1}) {
        for (int32_t count = 0; count <= 60; ++count) {
            std::vector<uint8_t> out(size_t(count) + 1, 0xEE);
            Image::ExpandHalvedChromaRow(samples, phase, count, out.data());
            for (int32_t x = 0; x < count; ++x) {
                const int32_t cx = x == 0 ? 0 : phase + (x - phase) / 2;
                ASSERT_EQ(out[size_t(x)], samples[cx]) << phase << " " << count << " " << x;
            }
            EXPECT_EQ(out[size_t(count)], 0xEE);
        }
    }
}

} // namespace BackgroundKernelsTesting
