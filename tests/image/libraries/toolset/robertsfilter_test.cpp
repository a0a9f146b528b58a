// The Roberts cross fetcher against a dense model on random images read in any order, its worked
// values, its blocks and the source lines it locks.
#include "toolset/robertsfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "internalerror.h"
#include "services.h"

namespace {

using TestSupport::RaisesInternalError;

using TestSupport::Services;

// Builds the source image from bytes stored line after line; `pixels` must hold at least width x
// height of them. Each line is locked, filled and unlocked before the next one.
Vtrl::CPtr<Image::IImage> Gray(int32_t width, int32_t height, const std::vector<uint8_t>& pixels)
{
    const Vtrl::CPtr<Image::IImage> image = Services()->CreateMappedGrayImage(width, height, 300, 4);
    const auto writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(pixels.begin() + int64_t{y} * width, width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

// Puts the filter behind a cached image with the source's own image info, so the tests read
// filtered lines through an ordinary reader instead of calling the fetcher.
Vtrl::CPtr<Image::IImage> Roberts(const Vtrl::CPtr<Image::IImage>& source)
{
    const Vtrl::CPtr<Image::IImageInfo> info = source->GetImageInfo();
    return Services()->CreateCachedGrayImage(
        info, Vtrl::CPtr<Image::IGrayImageFetcher>(new Image::CRobertsFilterImpl(source)));
}

std::vector<uint8_t> Model(const std::vector<uint8_t>& s, int32_t width, int32_t height)
{
    std::vector<uint8_t> out(s.size(), 0);
    for (int32_t y = 1; y < height; ++y) {
        for (int32_t x = 1; x < width; ++x) {
            const auto p = [&](int32_t u, int32_t v) { return int32_t{s[size_t(v * width + u)]}; };
            out[size_t(y * width + x)] = static_cast<uint8_t>(
                std::min(255, std::abs(p(x, y - 1) - p(x - 1, y)) + std::abs(p(x - 1, y - 1) - p(x, y))));
        }
    }
    return out;
}

// The lines of `image` in a shuffled order, each read twice, back in line order.
std::vector<uint8_t> ReadShuffled(const Vtrl::CPtr<Image::IImage>& image, int32_t width, int32_t height, uint32_t seed)
{
    std::vector<int32_t> order(static_cast<size_t>(height));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<uint8_t> out(size_t(width) * height);
    const auto reader = Image::CreateGrayImageReader(image);
    // The second pass asks again for lines already delivered, in the same shuffled order, so a
    // line that has to be produced anew must come out the same.
    for (int pass = 0; pass < 2; ++pass) {
        for (const int32_t y : order) {
            const uint8_t* line = reader->LockLine(y);
            if (pass == 1) {
                // This must come before the copy below, which would otherwise overwrite the first
                // pass's line and leave nothing to compare with.
                EXPECT_TRUE(std::equal(line, line + width, out.begin() + int64_t{y} * width)) << y;
            }
            std::copy_n(line, width, out.begin() + int64_t{y} * width);
            reader->UnlockLine(y);
        }
    }
    return out;
}

TEST(RobertsFilter, MatchesTheModelInAnyOrderOfLines)
{
    std::mt19937 random(17);
    // One-pixel widths or heights have only border and give all zeros; 2 x 2 has a single computed
    // pixel. The last two sizes need more than one block: 2700 lines against 2600 per block, and 9
    // lines against 7.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2},
                                        std::pair{37, 29}, std::pair{100, 2700}, std::pair{32512, 9}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        std::vector<uint8_t> pixels(size_t(width) * height);
        for (uint8_t& p : pixels) {
            p = static_cast<uint8_t>(random());
        }
        EXPECT_EQ(ReadShuffled(Roberts(Gray(width, height, pixels)), width, height, random()),
                  Model(pixels, width, height));
    }
}

TEST(RobertsFilter, TheWorkedValues)
{
    // A single black pixel at (3, 2) on white: 255 at its four lower right neighbours.
    std::vector<uint8_t> dot(8 * 6, 0);
    dot[2 * 8 + 3] = 255;
    std::vector<uint8_t> expected(8 * 6, 0);
    // The dot enters four squares: as the pixel itself at (3, 2), the left one at (4, 2), the
    // upper one at (3, 3) and the upper left one at (4, 3). Each time one difference is 255 and
    // the other 0.
    for (const auto& [x, y] : {std::pair{3, 2}, std::pair{4, 2}, std::pair{3, 3}, std::pair{4, 3}}) {
        expected[size_t(y * 8 + x)] = 255;
    }
    EXPECT_EQ(ReadShuffled(Roberts(Gray(8, 6, dot)), 8, 6, 1), expected);
    // A vertical step from 0 to 255 at column 4: 255 at column 4 of every line but line 0.
    std::vector<uint8_t> step(8 * 6, 0);
    std::vector<uint8_t> edge(8 * 6, 0);
    for (int32_t y = 0; y < 6; ++y) {
        std::fill_n(step.begin() + y * 8 + 4, 4, uint8_t{255});
        if (y > 0) {
            // At column 4 both differences are 255, and their sum 510 is capped. From column 5 on
            // all four pixels are 255 and the result is 0 again.
            edge[size_t(y * 8 + 4)] = 255;
        }
    }
    EXPECT_EQ(ReadShuffled(Roberts(Gray(8, 6, step)), 8, 6, 2), edge);
    // Uniform: zero.
    EXPECT_EQ(ReadShuffled(Roberts(Gray(5, 5, std::vector<uint8_t>(25, 200))), 5, 5, 3), std::vector<uint8_t>(25, 0));
}

TEST(RobertsFilter, BlocksOfAbout260000Bytes)
{
    struct CCase {
        int32_t width, lines;
    };
    // Lines per block are 260000 / width, rounded down: 8 lines of 32512 bytes would take 260096,
    // so 7 remain.
    for (const CCase c : {CCase{100, 2600}, CCase{32512, 7}, CCase{1, 260000}, CCase{1000, 260}}) {
        // The source has only 3 lines, so the block size is shown to depend on the width and not
        // on the image height.
        const Image::CRobertsFilterImpl filter(Services()->CreateMappedGrayImage(c.width, 3, 300, 4));
        EXPECT_EQ(filter.GetLinesPerBlock(), c.lines) << c.width;
    }
}

TEST(RobertsFilter, RefusesOtherImages)
{
    const auto services = Services();
    const Vtrl::CPtr<Image::IImage> colour = services->CreateMappedRGBImage(4, 4, 300, 4);
    const Vtrl::CPtr<Image::IImage> bw = services->CreateMemoryRLEImage(4, 4, 300);
    // The constructor itself has to refuse: no line is ever requested from these filters.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRobertsFilterImpl filter(colour); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRobertsFilterImpl filter(bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRobertsFilterImpl filter(nullptr); }));
}

} // namespace
