// The edge cases of the stretch fetchers and the transformer in one table, and the lazy reading
// of every fetcher: lines in random order with collections between give the top-to-bottom image.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Image/transformfunctions.h"
#include "stretchtesting.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/roughcompress.h"
#include "transforms/stretch/stretchbyneighbour.h"
#include "transforms/stretch/stretchimpl.h"

namespace {

using namespace StretchTesting;
using Vtrl::CPtr;

// One row of the table. The image is described by a function instead of being stored, so it is
// built only inside the running test, after Prepare().
struct CEdgeCase {
    const char* name;
    std::function<CPtr<Image::IImage>()> make;
    std::vector<uint8_t> expected;
};

CPtr<Image::IImage> Gray(int32_t w, int32_t h, std::vector<uint8_t> pixels)
{
    return Dense(ICT_Gray, w, h, std::move(pixels));
}
CPtr<Image::IImage> Bits(int32_t w, int32_t h, std::vector<uint8_t> bits)
{
    return Dense(ICT_RLE, w, h, std::move(bits));
}

// Picks the area fetcher that fits the colour type of the source. The gray and colour fetchers
// take a last argument that asks for the vectorised road; the black-and-white one has no such
// choice.
CPtr<Image::IImage> Area(const CPtr<Image::IImage>& source, int32_t w, int32_t h)
{
    if (source->GetColorType() == ICT_RLE) {
        return Cached(ICT_RLE, w, h, new Image::CStretchRleImpl(source, w, h));
    }
    if (source->GetColorType() == ICT_RGB) {
        return Cached(ICT_RGB, w, h, new Image::CRGBStretchImpl(source, w, h, true));
    }
    return Cached(ICT_Gray, w, h, new Image::CGrayStretchImpl(source, w, h, true));
}
// Handles black-and-white and gray sources only; anything that is not ICT_RLE goes to the gray
// fetcher, so the colour case further down builds its fetcher itself.
CPtr<Image::IImage> Nearest(const CPtr<Image::IImage>& source, int32_t w, int32_t h)
{
    if (source->GetColorType() == ICT_RLE) {
        return Cached(ICT_RLE, w, h, new Image::CRleByNeighbourStretcher(source, w, h));
    }
    return Cached(ICT_Gray, w, h, new Image::CGrayStretchByNeighbourImpl(source, w, h));
}
CPtr<Image::IImage> Rough(const CPtr<Image::IImage>& source, int32_t w, int32_t h)
{
    return Cached(ICT_Gray, w, h, new Image::CGrayRoughCompressImpl(source, w, h));
}
// Takes a black-and-white source but produces a gray image, hence the ICT_Gray of the target.
CPtr<Image::IImage> Shares(const CPtr<Image::IImage>& source, int32_t w, int32_t h)
{
    return Cached(ICT_Gray, w, h, new Image::CRleGrayscaleStretcher(source, w, h));
}

// Both vectors serve as source and as expected result in the rows that keep the size. They have
// static storage, which is why the lambdas can use them without a capture.
const std::vector<uint8_t> Random15 = RandomPixels(ICT_Gray, 5, 3, 77);
const std::vector<uint8_t> RandomColour = RandomPixels(ICT_RGB, 4, 3, 78);

// Each row states its pixels as literal numbers worked out by hand, so it does not depend on an
// oracle that might share a mistake with the fetcher.
std::vector<CEdgeCase> EdgeCases()
{
    return {
        // Area: centres -0.25, 0.25, 0.75, 1.25 give 0, 63.75 + 0.5, 191.25 + 0.5, 255.
        {"area 2 -> 4",
         [] {
             return Area(Gray(2, 1, {0, 255}), 4, 1);
         },
         {0, 64, 191, 255}},
        // Weights 2/3, 1/3 and 1/3, 2/3.
        {"area 3 -> 2",
         [] {
             // Each target pixel covers 1.5 source pixels. The second covers half of the middle
             // one and the whole last one, so it gets 255 x 2/3 = 170, and the rounding 0.5 is cut
             // off again.
             return Area(Gray(3, 1, {0, 0, 255}), 2, 1);
         },
         {0, 170}},
        {"area to one pixel, weights 1/n",
         [] {
             // Four equal weights of 0.25 give 63.75, and with 0.5 added the value is cut to 64.
             return Area(Gray(4, 1, {0, 0, 0, 255}), 1, 1);
         },
         {64}},
        {"area of the same size copies gray", [] { return Area(Gray(5, 3, Random15), 5, 3); }, Random15},
        {"area of the same size copies colour", [] { return Area(Dense(ICT_RGB, 4, 3, RandomColour), 4, 3); },
         RandomColour},
        {"area from width 1 repeats the pixel",
         [] {
             // With a single source column there is nothing to interpolate, so the weight is 1 for
             // each target column; the two lines stay apart because the height does not change.
             return Area(Gray(1, 2, {7, 9}), 5, 2);
         },
         {7, 7, 7, 7, 7, 9, 9, 9, 9, 9}},
        {"area of uniform pixels", [] { return Area(Gray(100, 100, std::vector<uint8_t>(10000, 77)), 1, 1); }, {77}},
        // Coverage 0.25 is white, 0.5 black (0.5 >= 0.49803922).
        {"black-and-white area, one black of four",
         [] {
             // The 2 x 2 image goes to one pixel with equal weights, so the coverage is simply the
             // black share, here 1/4.
             return Area(Bits(2, 2, {1, 0, 0, 0}), 1, 1);
         },
         {0}},
        {"black-and-white area, two black of four",
         [] {
             return Area(Bits(2, 2, {1, 0, 0, 1}), 1, 1);
         },
         {1}},
        // step 16384: indexes 0, 1, 1, 2, 2.
        {"nearest 3 -> 5",
         [] {
             return Nearest(Gray(3, 1, {10, 20, 30}), 5, 1);
         },
         {10, 20, 20, 30, 30}},
        {"nearest to one pixel takes (n - 1) / 2",
         [] {
             // The index is (4 - 1) / 2 = 1, the lower of the two middle pixels.
             return Nearest(Gray(4, 1, {10, 20, 30, 40}), 1, 1);
         },
         {20}},
        // Boxes 0..2, 3..6, 7..9.
        {"rough 10 -> 3",
         [] {
             // The sums are 9 over three pixels, 44 over four and 273 over three, which divide to
             // exactly 3, 11 and 91.
             return Rough(Gray(10, 1, {0, 3, 6, 10, 10, 10, 14, 90, 90, 93}), 3, 1);
         },
         {3, 11, 91}},
        {"rough mean rounds down",
         [] {
             // The mean 127.5 loses its fraction; a rounding division would give 128.
             return Rough(Gray(2, 1, {0, 255}), 1, 1);
         },
         {127}},
        {"rough of the same size copies", [] { return Rough(Gray(5, 3, Random15), 5, 3); }, Random15},
        // Cx = 0, 3, 5.
        {"run ends 2 -> 5, first pixel",
         [] {
             return Nearest(Bits(2, 1, {1, 0}), 5, 1);
         },
         {1, 1, 1, 0, 0}},
        {"run ends 2 -> 5, second pixel",
         [] {
             return Nearest(Bits(2, 1, {0, 1}), 5, 1);
         },
         {0, 0, 0, 1, 1}},
        // Cx = 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3: [1, 4) -> [0, 1), [5, 9) -> [2, 3).
        {"run ends 10 -> 3",
         [] {
             return Nearest(Bits(10, 1, {0, 1, 1, 1, 0, 1, 1, 1, 1, 0}), 3, 1);
         },
         {1, 0, 1}},
        {"runs [0, 1) and [2, 3) vanish 10 -> 3",
         [] {
             // The run [0, 1) moves to [0, 0) and [2, 3) to [1, 1). Both are empty, so the line
             // must come out without any run.
             return Nearest(Bits(10, 1, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 3, 1);
         },
         {0, 0, 0}},
        // [0, 1) and [2, 4) land on [0, 1) and [1, 2): one word (the line check refuses touching words).
        {"runs that meet are joined 4 -> 2",
         [] {
             // The boundaries (2x + 2) / 4 are 0, 1, 1, 2, 2, so the white pixel between the runs
             // has no width left.
             return Nearest(Bits(4, 1, {1, 0, 1, 1}), 2, 1);
         },
         {1, 1}},
        // Ry = 0, 0, 0, 1, 1, 2, 2.
        {"lines 3 -> 7",
         [] {
             return Nearest(Bits(1, 3, {1, 0, 1}), 1, 7);
         },
         {1, 1, 1, 0, 0, 1, 1}},
        {"an empty line stays empty",
         [] {
             // A line without runs must pass through the enlargement without gaining one.
             return Nearest(Bits(3, 1, {0, 0, 0}), 7, 1);
         },
         {0, 0, 0, 0, 0, 0, 0}},
        // (255 k + 2) / 4.
        {"shares, one black of four",
         [] {
             return Shares(Bits(2, 2, {0, 1, 0, 0}), 1, 1);
         },
         {64}},
        {"shares, two black of four",
         [] {
             // (510 + 2) / 4 = 128, the exact half 127.5 rounded up.
             return Shares(Bits(2, 2, {0, 1, 1, 0}), 1, 1);
         },
         {128}},
        {"shares, all black",
         [] {
             return Shares(Bits(2, 2, {1, 1, 1, 1}), 1, 1);
         },
         {255}},
        {"shares, none black",
         [] {
             return Shares(Bits(2, 2, {0, 0, 0, 0}), 1, 1);
         },
         {0}},
        {"shares of the same size",
         [] {
             // Each box is a single pixel, so a share is either 0 or 255 and the picture is copied
             // in gray values.
             return Shares(Bits(3, 2, {1, 0, 1, 0, 1, 1}), 3, 2);
         },
         {255, 0, 255, 0, 255, 255}},
        // Scale 0.001: 1 x 1, never 0.
        {"scale 0.001 on 100 x 100",
         [] { return Image::StretchImage(Gray(100, 100, std::vector<uint8_t>(10000, 200)), 0.001, 0); },
         {200}},
    };
}

class StretchEdgeCases : public ::testing::TestWithParam<CEdgeCase> {
protected:
    // Prepare() has to come first, because the body of the test is where the images of the table
    // are built.
    void SetUp() override { Prepare(); }
};

TEST_P(StretchEdgeCases, GiveTheStatedPixels)
{
    // The image, its source and its fetcher are created by make() and read within this one
    // statement.
    EXPECT_EQ(ReadPixels(GetParam().make()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StretchEdgeCases, ::testing::ValuesIn(EdgeCases()),
                         [](const ::testing::TestParamInfo<CEdgeCase>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "area 2 -> 4" becomes area_2____4. Two names
                             // that differ only in punctuation would collide, since the names
                             // within a suite must be unique.
                             for (const char* c = info.param.name; *c != 0; ++c) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(StretchSizeLimit, ASideOf32513IsTheSizeErrorOfEveryFetcher)
{
    // This is a plain TEST without a fixture, so it has to call Prepare() itself before it makes
    // an image.
    Prepare();
    const std::string tooBig = "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512";
    const CPtr<Image::IImage> gray = Gray(4, 4, std::vector<uint8_t>(16, 0));
    const CPtr<Image::IImage> bits = Bits(4, 4, std::vector<uint8_t>(16, 0));
    // These sources have a side one above the limit and no pixels at all, which works only because
    // the constructors refuse the size before reading.
    const CPtr<Image::IImage> wide = Dense(ICT_Gray, 32513, 1, {});
    const CPtr<Image::IImage> wideBits = Dense(ICT_RLE, 32513, 1, {});
    // Each row puts just one side out of range, on the target or on the source, and leaves the
    // rest valid. The colour fetcher is given a gray source: the size error has to come first,
    // whatever the colour type.
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"gray area target", [&] { Image::CGrayStretchImpl f(gray, 32513, 4, true); }},
        {"colour area target", [&] { Image::CRGBStretchImpl f(gray, 4, 32513, true); }},
        {"black-and-white area target", [&] { Image::CStretchRleImpl f(bits, 32513, 4); }},
        {"gray area source", [&] { Image::CGrayStretchImpl f(wide, 4, 4, true); }},
        {"nearest target", [&] { Image::CGrayStretchByNeighbourImpl f(gray, 4, 32513); }},
        {"rough source", [&] { Image::CGrayRoughCompressImpl f(wide, 4, 1); }},
        {"run ends target", [&] { Image::CRleByNeighbourStretcher f(bits, 32513, 4); }},
        {"run ends source", [&] { Image::CRleByNeighbourStretcher f(wideBits, 4, 4); }},
        {"shares source", [&] { Image::CRleGrayscaleStretcher f(wideBits, 4, 1); }},
    };
    for (const auto& [name, make] : rows) {
        // Each row is checked even after a failure, and the name tells which constructor gave
        // another error.
        EXPECT_EQ(CheckErrorAndParameterOf(make), tooBig) << name;
    }
}

// --- Lazy reading ------------------------------------------------------------------------------------

struct CLazyCase {
    const char* name;
    // The colour type of the source, not of the result: the shares case reads a black-and-white
    // source and yields a gray image.
    TImageColorType type;
    std::function<CPtr<Image::IImage>(const CPtr<Image::IImage>&)> make;
};

TEST(StretchLazyReading, LinesInRandomOrderWithCollectionsBetweenEqualATopToBottomRead)
{
    Prepare();
    // The target sizes have no simple ratio to the 327 x 211 source, so windows and boxes change
    // from line to line. The colour area fetcher appears twice to run both its vectorised and its
    // scalar road.
    const std::vector<CLazyCase> cases = {
        {"gray area down", ICT_Gray, [](auto& s) { return Area(s, 137, 71); }},
        {"gray area up and down", ICT_Gray, [](auto& s) { return Area(s, 523, 90); }},
        {"colour area", ICT_RGB,
         [](auto& s) { return Cached(ICT_RGB, 300, 411, new Image::CRGBStretchImpl(s, 300, 411, true)); }},
        {"colour area scalar", ICT_RGB,
         [](auto& s) { return Cached(ICT_RGB, 300, 411, new Image::CRGBStretchImpl(s, 300, 411, false)); }},
        {"black-and-white area", ICT_RLE, [](auto& s) { return Area(s, 161, 250); }},
        {"gray nearest", ICT_Gray, [](auto& s) { return Nearest(s, 700, 99); }},
        {"colour nearest", ICT_RGB,
         [](auto& s) { return Cached(ICT_RGB, 90, 333, new Image::CRGBStretchByNeighbourImpl(s, 90, 333)); }},
        {"gray rough", ICT_Gray, [](auto& s) { return Rough(s, 41, 33); }},
        {"colour rough", ICT_RGB,
         [](auto& s) { return Cached(ICT_RGB, 55, 77, new Image::CRGBRoughCompressImpl(s, 55, 77)); }},
        {"run ends", ICT_RLE, [](auto& s) { return Nearest(s, 999, 503); }},
        {"shares", ICT_RLE, [](auto& s) { return Shares(s, 97, 101); }},
    };
    uint32_t seed = 40;
    for (const CLazyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CPtr<CDenseImage> source = RandomImage(c.type, 327, 211, seed++);
        // make() is called once for each read, so the shuffled read below starts with a fresh
        // fetcher and cache and cannot reuse lines that this read left behind.
        const std::vector<uint8_t> inOrder = ReadPixels(c.make(source));
        EXPECT_EQ(ReadPixelsShuffled(c.make(source), seed++), inOrder);
        // Both images were temporaries, so after the two reads no line of their common source may
        // still be held.
        EXPECT_EQ(source->GetOutstandingHolds(), 0);
    }
}

} // namespace
