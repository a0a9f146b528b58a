// The texture smoother transformer: black and white and narrow gray pages come back as they are
// while a chain still gets its identical converter, gray pages are the filter's result, and colour
// pages are the filter on each plane split by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformfunctions.h"
#include "filters/texturesmoother.h"
#include "filters/texturesmoothfilter.h"
#include "filtertesting.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"

namespace {

using namespace FilterTesting;
using Image::CTextureSmoother;
using TImage = Vtrl::CPtr<Image::IImage>;

// The transformer is built anew for this call, so nothing carries over between calls. Null stands
// for the parameters, and without a chain argument no coordinate converter is asked for. The
// source pointer stays owned by the caller.
TImage Smooth(const TImage& source, Image::ICompoundCoordinatesConverter* chain = nullptr)
{
    return CTextureSmoother().Transform(source.Get(), nullptr, chain);
}

// One channel of a dense colour image as a dense gray image.
TImage Plane(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int channel)
{
    // Widening the width first makes the product a size_t computation instead of a 32-bit one.
    std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < plane.size(); ++i) {
        // Pixel i occupies bytes 3 * i to 3 * i + 2, so channel 1 of pixel 2 is byte 7.
        plane[i] = rgb[3 * i + static_cast<size_t>(channel)];
    }
    return Dense(ICT_Gray, width, height, plane);
}

TEST(TextureSmoother, UnchangedSourcesAreTheSameObjectAndChainsStillGetTheIdentity)
{
    LoadTransformers();
    const struct {
        const char* name;
        TImage source;
    } cases[] = {
        {"black and white", RandomImage(ICT_RLE, 40, 30, 1)},
        {"gray 2 wide", RandomImage(ICT_Gray, 2, 100, 2)},
        {"gray 2 high", RandomImage(ICT_Gray, 100, 2, 3)},
        {"colour 1 wide", RandomImage(ICT_RGB, 1, 9, 4)},
    };
    for (const auto& c : cases) {
        const Vtrl::CSize size = SizeOf(*c.source);
        // A fresh chain per case makes the count of 1 below mean exactly one converter from this
        // one call.
        const Vtrl::CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
        const TImage result = Smooth(c.source, chain.Get());
        // Object identity is required only of the sources that are not colour. A narrow colour
        // page may come back as another object, so its pixels are compared instead.
        if (c.source->GetColorType() != ICT_RGB) {
            EXPECT_EQ(result.Get(), c.source.Get()) << c.name;
        } else {
            EXPECT_EQ(ReadPixels(result), ReadPixels(c.source)) << c.name;
        }
        // The count must be asserted fatally, because the next line takes element 0 of the chain.
        ASSERT_EQ(chain->GetCount(), 1) << c.name;
        EXPECT_NE(dynamic_cast<const Image::CIdenticalCoordinatesConverter*>(&*chain->GetAt(0)), nullptr) << c.name;
        EXPECT_EQ(chain->GetTargetSize(), size) << c.name;
        Vtrl::CSize out;
        EXPECT_TRUE(CTextureSmoother().GetResultSize(size, nullptr, out));
        EXPECT_EQ(out, size);
    }
    EXPECT_TRUE(RaisesInternalError([] { CTextureSmoother().Transform(nullptr, nullptr, nullptr); }));
    EXPECT_TRUE(CTextureSmoother().AcceptsParams(nullptr));
}

TEST(TextureSmoother, GrayIsTheFilterAndColourIsTheFilterOnEachPlane)
{
    LoadTransformers();
    // 3 x 3 is the smallest page that is really filtered, since a side of 2 returns the source.
    // The others give odd row lengths: 70 is two blocks of 32 columns and 6 more.
    for (const Vtrl::CSize size : {Vtrl::CSize(3, 3), Vtrl::CSize(31, 7), Vtrl::CSize(70, 23)}) {
        const TImage gray = RandomImage(ICT_Gray, size.cx, size.cy, 11);
        const TImage smoothed = Smooth(gray);
        // The transformer must add nothing of its own on gray pages, so the filter called directly
        // is the whole expectation.
        EXPECT_EQ(ReadPixels(smoothed), ReadPixels(Image::CTextureSmoothFilter(gray).Apply(true)));
        EXPECT_EQ(smoothed->GetImageInfo()->GetHorizontalResolution(), 300);

        // The bytes are kept beside the image because the expected planes are split from this same
        // vector, independently of how the transformer splits them.
        const std::vector<uint8_t> rgb = RandomPixels(ICT_RGB, size.cx, size.cy, 12);
        const TImage colour = Dense(ICT_RGB, size.cx, size.cy, rgb);
        const TImage result = Smooth(colour);
        ASSERT_EQ(result->GetColorType(), ICT_RGB);
        EXPECT_EQ(SizeOf(*result), size);
        const std::vector<uint8_t> pixels = ReadPixels(result);
        for (int channel = 0; channel < 3; ++channel) {
            const std::vector<uint8_t> expected =
                ReadPixels(Image::CTextureSmoothFilter(Plane(rgb, size.cx, size.cy, channel)).Apply(true));
            // The expected plane has one byte per pixel and the result three, so plane index i is
            // compared with byte 3 * i + channel. A fatal assertion stops at the first wrong
            // pixel.
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(pixels[3 * i + static_cast<size_t>(channel)], expected[i])
                    << "channel " << channel << " pixel " << i << " of " << size.cx << " x " << size.cy;
            }
        }
    }
}

TEST(TextureSmoother, AConstantChannelStaysConstant)
{
    LoadTransformers();
    const int32_t w = 50, h = 20;
    std::vector<uint8_t> rgb = RandomPixels(ICT_RGB, w, h, 21);
    // Steps of 3 visit the first byte of each pixel. The two other channels stay random, so a
    // filter that mixed channels would disturb the constant one.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i + 1] = 140; // green
    }
    // With 140 in the whole window each difference is 0 and each weight 25, so the mean is 9 * 25
    // * 140 / (9 * 25) = 140 with no rounding loss.
    const std::vector<uint8_t> pixels = ReadPixels(Smooth(Dense(ICT_RGB, w, h, rgb)));
    ASSERT_EQ(pixels.size(), rgb.size());
    for (size_t i = 0; i < pixels.size(); i += 3) {
        ASSERT_EQ(pixels[i + 1], 140) << i / 3;
    }
}

TEST(TextureSmoother, RunsByName)
{
    LoadTransformers();
    const TImage gray = RandomImage(ICT_Gray, 40, 12, 31);
    // The name lookup and the direct call must agree on both a gray and a colour page, which
    // covers the two branches of the transformer.
    EXPECT_EQ(ReadPixels(Image::RunTransformerByName(gray, Vtrl::CUnicodeString(Image::TextureSmootherName))),
              ReadPixels(Smooth(gray)));
    const TImage colour = RandomImage(ICT_RGB, 40, 12, 32);
    EXPECT_EQ(ReadPixels(Image::RunTransformerByName(colour, Vtrl::CUnicodeString(Image::TextureSmootherName))),
              ReadPixels(Smooth(colour)));
}

} // namespace
