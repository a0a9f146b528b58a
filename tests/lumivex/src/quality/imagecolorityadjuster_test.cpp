// The colority adjuster against a dense model: the minimal colour type of random pages and regions
// (pure, neutral, coloured, with single deciding pixels placed anywhere), and the adjusted image.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Image/region.h"
#include "Vtrl/object.h"
#include "internalerror.h"
#include "quality/imagecolorityadjuster.h"
#include "stretchtesting.h"

namespace {

using namespace StretchTesting;
using Image::CImageColorityAdjuster;

// Checks that the adjuster names and builds the smallest colour type that holds an image without
// loss: 0 for black and white, 1 for gray, 2 for colour. In the random test one byte vector takes
// two paths, into an image for the adjuster and straight into a brute-force scan, and the two
// answers must agree. A fixed table then covers the converted pixels and whether the source image
// itself comes back, and a last test covers refused input. The tests share no state, and fixed
// seeds drive the random data.
Vtrl::CPtr<Image::IImage> AsImage(const Vtrl::CPtr<CDenseImage>& image)
{
    return Vtrl::CPtr<Image::IImage>(image.Get());
}

// The order matters: the random test casts 0, 1 or 2 to this type, and draws only from the first
// two for gray pages, which have no third channel to differ.
enum class EKind { Pure, Neutral, Coloured };

// A page of `type` whose pixels are pure, neutral (colour) or anything, with `spots` single pixels
// of the next kind up (an impure gray or neutral value, or a colour pixel with one byte off).
std::vector<uint8_t> ColorityPage(TImageColorType type, int32_t w, int32_t h, EKind kind, int spots,
                                  std::mt19937& random)
{
    const int channels = Channels(type);
    std::vector<uint8_t> pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t v = kind == EKind::Pure ? uint8_t(random() % 2 ? 255 : 0) : uint8_t(random());
        for (int c = 0; c < channels; ++c) {
            pixels[i * channels + c] = kind == EKind::Coloured ? uint8_t(random()) : v;
        }
    }
    // Spots may land on the same pixel twice, which changes nothing, so `spots` is an upper limit.
    // On a neutral or coloured gray page they do nothing, because one channel cannot hold a
    // colour.
    for (int s = 0; s < spots; ++s) {
        const size_t i = random() % (size_t(w) * h);
        if (kind == EKind::Pure) {
            for (int c = 0; c < channels; ++c) {
                pixels[i * channels + c] = 128;
            }
        } else if (channels == 3) {
            // The sum wraps from 255 to 0, so the last byte still differs from the middle one and
            // the pixel is never neutral.
            pixels[i * 3 + 2] = uint8_t(pixels[i * 3 + 1] + 1);
        }
    }
    return pixels;
}

// The model: 2 at the first pixel of the region that is not neutral, else 1 when one is impure.
int32_t MinimalType(TImageColorType type, const std::vector<uint8_t>& pixels, int32_t w,
                    const std::vector<Vtrl::CRect>& rects, int32_t h)
{
    if (type == ICT_RLE) {
        return 0;
    }
    const int channels = Channels(type);
    int32_t result = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            bool inside = false;
            for (const Vtrl::CRect& r : rects) {
                // Right and bottom are exclusive, and a pixel in several overlapping rectangles
                // counts once, as in a union.
                inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
            }
            if (!inside) {
                continue;
            }
            const uint8_t* p = &pixels[(size_t(y) * w + x) * channels];
            // Colour ends the scan because no higher answer exists, while an impure pixel below
            // only raises the result to 1: a later pixel may still be coloured. Past this test the
            // channels are equal, so looking at p[0] is enough.
            if (channels == 3 && (p[0] != p[1] || p[1] != p[2])) {
                return 2;
            }
            if (p[0] != 0 && p[0] != 255) {
                result = 1;
            }
        }
    }
    return result;
}

TEST(ImageColorityAdjuster, MinimalTypeOfRandomPagesAndRegionsIsTheModels)
{
    std::mt19937 random(41);
    // Counts the expected answers of the region queries, so that the checks at the end fail if the
    // random pages stop producing one of the three types.
    int seen[3] = {0, 0, 0};
    for (int round = 0; round < 240; ++round) {
        const TImageColorType type = round % 3 == 0 ? ICT_RLE : round % 3 == 1 ? ICT_Gray : ICT_RGB;
        const int32_t w = 1 + int32_t(random() % 90), h = 1 + int32_t(random() % 40);
        const EKind kind = EKind(random() % (type == ICT_RGB ? 3 : 2));
        const int spots = int(random() % 3);
        const std::vector<uint8_t> pixels = type == ICT_RLE ? RandomPixels(ICT_RLE, w, h, uint32_t(round))
                                                            : ColorityPage(type, w, h, kind, spots, random);
        const Vtrl::CPtr<Image::IImage> image = AsImage(Dense(type, w, h, pixels));
        // One adjuster answers the whole-page query and all three region queries, so an answer
        // must not depend on the queries before it.
        const CImageColorityAdjuster adjuster(image);
        // The whole page, then unions of up to three rectangles inside it.
        EXPECT_EQ(adjuster.DetectMinimalColorType(nullptr), MinimalType(type, pixels, w, {{0, 0, w, h}}, h));
        for (int r = 0; r < 3; ++r) {
            std::vector<Vtrl::CRect> rects;
            const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
            // The limit is drawn again on each pass: the first always runs, the second needs a
            // draw of 1 or 2, the third a draw of 2, and a fourth is impossible. The region
            // therefore has one to three rectangles and is never empty.
            for (int k = 0; k <= int(random() % 3); ++k) {
                const int32_t l = int32_t(random() % w), t = int32_t(random() % h);
                // Since l < w and t < h, neither modulus is zero. Each side is at least 1 long and
                // ends at w or h at most: with w = 10 and l = 7 the right edge is 8, 9 or 10.
                const Vtrl::CRect rect(l, t, l + 1 + int32_t(random() % (w - l)), t + 1 + int32_t(random() % (h - t)));
                rects.push_back(rect);
                region->AddRect(rect);
            }
            const int32_t expected = MinimalType(type, pixels, w, rects, h);
            ++seen[expected];
            EXPECT_EQ(adjuster.DetectMinimalColorType(region), expected) << "round " << round;
        }
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

// Pixels run row by row, one value each for black-and-white and gray and three for colour, so a
// colour case lists 24 values.
struct CAdjustedCase {
    const char* Name;
    TImageColorType Type;
    std::vector<uint8_t> Pixels; // 4 x 2
    TImageColorType AdjustedType;
    bool Same;                     // the image itself
    std::vector<uint8_t> Expected; // when not the image itself
};

TEST(ImageColorityAdjuster, AdjustedImageIsTheSmallestTypeMadeOnce)
{
    // Gray values are darkness while colour values are brightness, so conversion from colour
    // inverts: 200 becomes 55 and 10 becomes 245. In black and white 1 is black, which comes from
    // gray 255 or colour 0. The cases that must stay as they are put the deciding pixel last, so a
    // scan that stops early would fail them.
    const std::vector<CAdjustedCase> cases = {
        {"black and white", ICT_RLE, {1, 0, 0, 1, 0, 0, 1, 1}, ICT_RLE, true, {}},
        {"pure gray", ICT_Gray, {255, 0, 0, 255, 0, 0, 255, 255}, ICT_RLE, false, {1, 0, 0, 1, 0, 0, 1, 1}},
        {"gray with 128 on the last pixel", ICT_Gray, {255, 0, 0, 255, 0, 0, 255, 128}, ICT_Gray, true, {}},
        {"pure colour",
         ICT_RGB,
         {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255},
         ICT_RLE,
         false,
         {1, 0, 0, 1, 0, 1, 1, 0}},
        {"neutral colour",
         ICT_RGB,
         {0, 0, 0, 200, 200, 200, 255, 255, 255, 10, 10, 10, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255},
         ICT_Gray,
         false,
         {255, 55, 0, 245, 0, 255, 255, 0}},
        {"one pixel (10, 10, 11) after an impure one",
         ICT_RGB,
         {0, 0, 0, 200, 200, 200, 255, 255, 255, 10, 10, 10, 255, 255, 255, 0, 0, 0, 0, 0, 0, 10, 10, 11},
         ICT_RGB,
         true,
         {}},
    };
    for (const CAdjustedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Vtrl::CPtr<Image::IImage> image = AsImage(Dense(c.Type, 4, 2, c.Pixels));
        CImageColorityAdjuster adjuster(image);
        const Vtrl::CPtr<Image::IImage> adjusted = adjuster.GetAdjustedImage();
        EXPECT_EQ(adjusted->GetColorType(), c.AdjustedType);
        // Compares addresses, not contents: an image already of the smallest type must come back
        // itself and not as an equal copy.
        EXPECT_EQ(adjusted.Get() == image.Get(), c.Same);
        if (!c.Same) {
            EXPECT_EQ(ReadPixels(adjusted), c.Expected);
            EXPECT_EQ(SizeOf(*adjusted).cx, 4);
            EXPECT_EQ(adjusted->GetImageInfo()->GetHorizontalResolution(), 300);
        }
        // `adjusted` still holds the first result, so a second image could not reuse its address
        // and pass by chance.
        EXPECT_EQ(adjuster.GetAdjustedImage().Get(), adjusted.Get()) << "made once";
    }
}

TEST(ImageColorityAdjuster, RegionOutsideTheImageAndNoImageAreRefused)
{
    const Vtrl::CPtr<Image::IImage> gray = AsImage(RandomImage(ICT_Gray, 20, 10, 3));
    const CImageColorityAdjuster adjuster(gray);
    const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // The right edge is one past the width of 20; below, an edge of exactly 20 is accepted by the
    // same adjuster after the refusal.
    region->SetRect({5, 0, 21, 10});
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { adjuster.DetectMinimalColorType(region); }));
    region->SetRect({5, 0, 20, 10});
    EXPECT_EQ(adjuster.DetectMinimalColorType(region), 1);
    // The constructor itself must raise the error, as no method is called on the object.
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CImageColorityAdjuster(nullptr); }));
}

} // namespace
