// The colour to gray and black-and-white fetchers: the pixel rules, random lines against the
// formula, the blocks a request fills, and the preconditions.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Image/imagepixels.h"
#include "internalerror.h"
#include "streams/colorkernels.h"
#include "streams/convertimageformat.h"
#include "stretchtesting.h"

namespace {

using namespace StretchTesting;
using Image::CConvertRGBToGrayImpl;
using Image::CConvertTrivialRGBToGrayImpl;
using Image::CConvertTrivialRGBToRLEImpl;
using TestSupport::RaisesInternalError;

// A fetcher made on the heap, as the counted objects are.
template <class F> Vtrl::CPtr<F> Make(const Vtrl::CPtr<Image::IImage>& source)
{
    // The Preconditions test builds through this helper, so a source the constructor refuses is
    // reported while the fetcher is being made, before any line is requested.
    return Vtrl::CPtr<F>(new F(source));
}

class ConvertImageFormat : public ::testing::Test {
protected:
    // Prepare has to come before each test body, because the bodies start making images at once.
    void SetUp() override { Prepare(); }
};

// The expected darkness of one pixel given as blue, green, red. The weights add up to 32768, which
// is 1 << 15, so the shift brings the sum back to 0..255, and 16384 is the half that rounds to
// nearest. For 10, 20, 30 the sum with the half is 732374, the shift gives 22, and the result is
// 255 - 22 = 233.
uint8_t Darkness(const uint8_t* bgr)
{
    return static_cast<uint8_t>(255 - ((3735 * bgr[0] + 19235 * bgr[1] + 9798 * bgr[2] + 16384) >> 15));
}

std::vector<uint8_t> Converted(const std::vector<uint8_t>& bgr, uint8_t (*rule)(const uint8_t*))
{
    std::vector<uint8_t> out;
    // Testing i + 3 against the size, rather than subtracting from it, keeps the unsigned
    // arithmetic right for an empty input, which gives an empty result.
    for (size_t i = 0; i + 3 <= bgr.size(); i += 3) {
        out.push_back(rule(&bgr[i]));
    }
    return out;
}

TEST_F(ConvertImageFormat, PixelTable)
{
    struct Case {
        uint8_t b, g, r, gray, trivial;
    };
    // Each row is blue, green, red, then the weighted and the trivial darkness. The trivial value
    // is 255 minus red alone, so pure green and pure blue both come out as 255 there, while the
    // weighted rule gives 105 and 226.
    const Case cases[] = {
        {255, 255, 255, 0, 0}, {0, 0, 0, 255, 255},   {10, 20, 30, 233, 225}, {0, 0, 200, 195, 55},
        {0, 0, 255, 179, 0},   {0, 255, 0, 105, 255}, {255, 0, 0, 226, 255},  {128, 128, 128, 127, 127},
    };
    std::vector<uint8_t> pixels;
    for (const Case& c : cases) {
        pixels.insert(pixels.end(), {c.b, c.g, c.r});
    }
    const int32_t width = static_cast<int32_t>(std::size(cases));
    // All cases lie side by side in one line, so pixel i of either result belongs to case i.
    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RGB, width, 1, pixels);
    const std::vector<uint8_t> gray = ReadPixels(Cached(ICT_Gray, width, 1, new CConvertRGBToGrayImpl(source)));
    const std::vector<uint8_t> trivial =
        ReadPixels(Cached(ICT_Gray, width, 1, new CConvertTrivialRGBToGrayImpl(source)));
    for (int32_t i = 0; i < width; ++i) {
        EXPECT_EQ(gray[i], cases[i].gray) << i;
        EXPECT_EQ(trivial[i], cases[i].trivial) << i;
    }
}

TEST_F(ConvertImageFormat, RandomLinesFollowTheFormulaInAnyOrder)
{
    uint32_t seed = 1;
    for (const int32_t width : {1, 2, 15, 33, 34, 35, 66, 67, 300, 2480}) {
        const int32_t height = width > 1000 ? 40 : 9;
        SCOPED_TRACE(width);
        // The increment happens here, so the pixels use the old seed and the shuffled reading
        // below uses the next one: 1 and 2 for the first width.
        const std::vector<uint8_t> pixels = RandomPixels(ICT_RGB, width, height, seed++);
        const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RGB, width, height, pixels);
        // The expected bytes are in line order whatever order the lines are read in, so a line
        // that depended on the one fetched before it would show up as a difference.
        EXPECT_EQ(ReadPixelsShuffled(Cached(ICT_Gray, width, height, new CConvertRGBToGrayImpl(source)), seed),
                  Converted(pixels, Darkness));
        EXPECT_EQ(ReadPixels(Cached(ICT_Gray, width, height, new CConvertTrivialRGBToGrayImpl(source))),
                  Converted(pixels, [](const uint8_t* p) { return static_cast<uint8_t>(255 - p[2]); }));
        // Both fetchers have read the whole source by now, and each line they locked must have
        // been released again.
        EXPECT_EQ(source->GetOutstandingHolds(), 0);
    }
}

// With blue, green and red all equal to v, the weighted sum is 32768 * v, and the added half is
// lost in the shift. Both rules therefore give exactly 255 - v, for example 155 for v = 100, with
// no rounding difference at any of the 256 levels.
TEST_F(ConvertImageFormat, NeutralPixelsGiveTheSameGrayBothWays)
{
    std::vector<uint8_t> pixels;
    for (int v = 0; v < 256; ++v) {
        pixels.insert(pixels.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    }
    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RGB, 256, 1, pixels);
    EXPECT_EQ(ReadPixels(Cached(ICT_Gray, 256, 1, new CConvertRGBToGrayImpl(source))),
              ReadPixels(Cached(ICT_Gray, 256, 1, new CConvertTrivialRGBToGrayImpl(source))));
}

TEST_F(ConvertImageFormat, VectorKernelGivesTheScalarBytes)
{
    // The vector kernel is called directly below, so the test must stop here on a machine where it
    // cannot be used.
    if (!Image::ColorKernelsUseAvx2()) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 random(99);
    // Every width from 0 to 300 is tried, so whatever number of pixels the vector code takes at a
    // time, each possible remainder at the end of a row occurs.
    for (int32_t width = 0; width <= 300; ++width) {
        // One element more than the width gives the output a guard byte behind the row, and keeps
        // the buffers non-empty when the width is 0.
        std::vector<Image::CRGBColor> row(static_cast<size_t>(width) + 1);
        for (auto& p : row) {
            p = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
        }
        // Both outputs start filled with 7, so the comparison of whole vectors also covers the
        // guard element, and a byte that only one kernel left unwritten would normally differ.
        std::vector<uint8_t> scalar(row.size(), 7), vector(row.size(), 7);
        Image::RGBToDarknessRowScalar(row.data(), scalar.data(), width);
        Image::RGBToDarknessRowAvx2(row.data(), vector.data(), width);
        ASSERT_EQ(scalar, vector) << width;
        EXPECT_EQ(vector[static_cast<size_t>(width)], 7) << "nothing written past the row";
    }
}

// A pixel is black only when its red is exactly 0. Reds of 1 and 2 already count as white, as the
// fourth case shows, and the bits expected use 1 for black.
TEST_F(ConvertImageFormat, BlackAndWhiteRuns)
{
    struct Case {
        std::vector<uint8_t> reds;
        std::vector<uint8_t> bits;
    };
    const Case cases[] = {
        {{0, 255, 0, 0, 255}, {1, 0, 1, 1, 0}},
        {{255, 255, 255, 255, 255}, {0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}},
        {{1, 0, 2, 0, 0}, {0, 1, 0, 1, 1}},
        {{0}, {1}},
        {{7}, {0}},
    };
    for (const Case& c : cases) {
        const int32_t width = static_cast<int32_t>(c.reds.size());
        std::vector<uint8_t> pixels;
        for (const uint8_t red : c.reds) {
            // Blue stays at 255 and green at 0 in every pixel, so a rule that looked at blue would
            // fail the black cases.
            pixels.insert(pixels.end(), {255, 0, red});
        }
        const Vtrl::CPtr<Image::IImage> image =
            Cached(ICT_RLE, width, 1, new CConvertTrivialRGBToRLEImpl(Dense(ICT_RGB, width, 1, pixels)));
        EXPECT_EQ(ReadPixels(image), c.bits);
    }
    // The words themselves: 0 | 1 << 16, 2 | 4 << 16, the terminator.
    std::vector<uint8_t> pixels;
    // Black pixels at 0 and at 2..3 must become the strokes {0, 1} and {2, 4}: the end of a stroke
    // is the first pixel after it.
    for (const uint8_t red : {0, 255, 0, 0, 255}) {
        pixels.insert(pixels.end(), {0, 0, red});
    }
    const Vtrl::CPtr<Image::IImage> image =
        Cached(ICT_RLE, 5, 1, new CConvertTrivialRGBToRLEImpl(Dense(ICT_RGB, 5, 1, pixels)));
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    const Image::CRleStroke* line = reader->LockLine(0);
    EXPECT_EQ(line[0], (Image::CRleStroke{0, 1}));
    EXPECT_EQ(line[1], (Image::CRleStroke{2, 4}));
    EXPECT_TRUE(IsRleTerminator(line[2]));
    reader->UnlockLine(0);
}

TEST_F(ConvertImageFormat, RandomBlackAndWhiteLines)
{
    uint32_t seed = 40;
    for (const int32_t width : {1, 2, 3, 64, 301}) {
        std::mt19937 random(seed++);
        const int32_t height = 7;
        std::vector<uint8_t> pixels, bits;
        // The product is formed in 64 bits and counts pixels, not bytes; each turn adds three
        // bytes to the picture and one expected bit.
        for (int64_t i = 0; i < int64_t{width} * height; ++i) {
            const bool black = random() % 2 == 0;
            // A white pixel gets a red of 1 + 0..254, that is 1..255, so it can never turn black
            // by chance. Blue and green are random in both cases and must not matter.
            pixels.insert(pixels.end(), {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                         static_cast<uint8_t>(black ? 0 : 1 + random() % 255)});
            bits.push_back(black ? 1 : 0);
        }
        EXPECT_EQ(ReadPixelsShuffled(Cached(ICT_RLE, width, height,
                                            new CConvertTrivialRGBToRLEImpl(Dense(ICT_RGB, width, height, pixels))),
                                     seed),
                  bits)
            << width;
    }
}

TEST_F(ConvertImageFormat, BlocksOfLines)
{
    const Vtrl::CPtr<CDenseImage> narrow = Dense(ICT_RGB, 300, 2000, RandomPixels(ICT_RGB, 300, 2000, 5));
    EXPECT_EQ(Vtrl::CPtr<CConvertRGBToGrayImpl>(new CConvertRGBToGrayImpl(narrow))->GetLinesPerBlock(), 866);
    EXPECT_EQ(Vtrl::CPtr<CConvertTrivialRGBToGrayImpl>(new CConvertTrivialRGBToGrayImpl(narrow))->GetLinesPerBlock(),
              866);
    EXPECT_EQ(Vtrl::CPtr<CConvertTrivialRGBToRLEImpl>(new CConvertTrivialRGBToRLEImpl(narrow))->GetLinesPerBlock(),
              430);
    // One line of this image is too large to share a block, yet the block must still hold one line
    // and not zero. Only the block size is asked for, so no pixels are supplied.
    const Vtrl::CPtr<CDenseImage> wide = Dense(ICT_RGB, 300000, 2, {});
    EXPECT_EQ(Vtrl::CPtr<CConvertRGBToGrayImpl>(new CConvertRGBToGrayImpl(wide))->GetLinesPerBlock(), 1);

    // Line 900 brings lines 866 .. 1731 and no other.
    const Vtrl::CPtr<Image::IImage> image = Cached(ICT_Gray, 300, 2000, new CConvertRGBToGrayImpl(narrow));
    narrow->ResetCounts();
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    reader->LockLine(900);
    reader->UnlockLine(900);
    for (int32_t y = 0; y < 2000; ++y) {
        // Blocks begin at multiples of their size: 900 / 866 is 1, so the block runs from 866 to 2
        // * 866 - 1 = 1731. The expected count is exactly 1, so locking a source line twice fails
        // as well.
        ASSERT_EQ(narrow->GetLockCount(y), y >= 866 && y <= 1731 ? 1 : 0) << y;
    }
    EXPECT_EQ(narrow->GetOutstandingHolds(), 0);
}

TEST_F(ConvertImageFormat, ResultInformationIsACopyOfTheSource)
{
    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RGB, 12, 5, RandomPixels(ICT_RGB, 12, 5, 2), 150);
    const Vtrl::CPtr<CConvertRGBToGrayImpl> fetcher(new CConvertRGBToGrayImpl(source));
    const Vtrl::CPtr<Image::IImageInfo> info = fetcher->GetResultInfo();
    // The information must be a separate object with equal values, so the pointers differ while
    // the size and resolution below agree.
    EXPECT_NE(info.Get(), source->GetImageInfo().Get());
    EXPECT_EQ(info->GetWidth(), 12);
    EXPECT_EQ(info->GetHeight(), 5);
    EXPECT_EQ(info->GetHorizontalResolution(), 150);
    EXPECT_EQ(info->GetVerticalResolution(), 150);
}

TEST_F(ConvertImageFormat, Preconditions)
{
    const Vtrl::CPtr<CDenseImage> gray = Dense(ICT_Gray, 4, 4, RandomPixels(ICT_Gray, 4, 4, 1));
    const Vtrl::CPtr<CDenseImage> empty = Dense(ICT_RGB, 0, 4, {});
    // 32767 is the largest value of int16_t, the type stroke positions are kept in, and the
    // black-and-white fetcher must already refuse that width.
    const Vtrl::CPtr<CDenseImage> tooWide = Dense(ICT_RGB, 32767, 1, {});
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertRGBToGrayImpl>(nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertRGBToGrayImpl>(gray); }));
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertTrivialRGBToGrayImpl>(gray); }));
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertTrivialRGBToRLEImpl>(gray); }));
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertRGBToGrayImpl>(empty); }));
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertTrivialRGBToRLEImpl>(empty); }));
    EXPECT_TRUE(RaisesInternalError([&] { Make<CConvertTrivialRGBToRLEImpl>(tooWide); }));

    const Vtrl::CPtr<CDenseImage> rgb = Dense(ICT_RGB, 4, 4, RandomPixels(ICT_RGB, 4, 4, 1));
    const Vtrl::CPtr<Image::IImage> target = Services()->CreateMappedGrayImage(4, 4, 300, 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(target);
    const Vtrl::CPtr<CConvertRGBToGrayImpl> fetcher(new CConvertRGBToGrayImpl(rgb));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(-1, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(4, *writer); }));
    const Vtrl::CPtr<CConvertTrivialRGBToGrayImpl> trivial(new CConvertTrivialRGBToGrayImpl(rgb));
    EXPECT_TRUE(RaisesInternalError([&] { trivial->FetchLines(4, *writer); }));
    const Vtrl::CPtr<Image::IImage> bw = Services()->CreateMemoryRLEImage(4, 4, 300);
    const Vtrl::CPtr<Image::IRLEImageWriter> rleWriter = Image::CreateRLEImageWriter(bw);
    const Vtrl::CPtr<CConvertTrivialRGBToRLEImpl> rle(new CConvertTrivialRGBToRLEImpl(rgb));
    EXPECT_TRUE(RaisesInternalError([&] { rle->FetchLines(-1, *rleWriter); }));
    // The last valid line must still be fetched after the refused requests, and neither they nor
    // this one may leave a source line held.
    fetcher->FetchLines(3, *writer);
    EXPECT_EQ(rgb->GetOutstandingHolds(), 0);
}

} // namespace
