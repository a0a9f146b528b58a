// The texture filter fetchers against a dense model of their rule on random images and regions,
// with the worked values of the rule, and lines read in any order and more than once.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filters/texturefilterfetchers.h"
#include "filtertesting.h"

namespace {

using namespace FilterTesting;
using Image::CFilterTextureGrayImageFetcher;
using Image::CFilterTextureRGBImageFetcher;
using TImage = Vtrl::CPtr<Image::IImage>;
using TRegion = Vtrl::CPtr<Image::IRegion>;

// The rule written out pixel by pixel over dense bytes (`channels` 1 or 3), the region as a mask.
std::vector<uint8_t> TextureModel(const std::vector<uint8_t>& p, int32_t w, int32_t h, int channels,
                                  const std::vector<uint8_t>& mask)
{
    // Starting from a copy leaves the frame, the pixels outside the mask and the strong edges as
    // they were. Sums are read from p and not from out, so a filtered pixel never feeds into its
    // neighbours.
    std::vector<uint8_t> out = p;
    const auto at = [&](int32_t x, int32_t y, int k) {
        return int32_t{p[(static_cast<size_t>(y) * w + x) * channels + k]};
    };
    // The three weights add up to 32768, so the shift by 15 divides by their sum and 16384 rounds
    // to nearest. A pixel with equal channels v therefore has the value v. Channels are in the
    // order blue, green, red.
    const auto value = [&](int32_t x, int32_t y) {
        return channels == 1 ? at(x, y, 0)
                             : (3735 * at(x, y, 0) + 19235 * at(x, y, 1) + 9798 * at(x, y, 2) + 16384) >> 15;
    };
    for (int32_t y = 1; y + 1 < h; ++y) {
        for (int32_t x = 1; x + 1 < w; ++x) {
            if (mask[static_cast<size_t>(y) * w + x] == 0) {
                continue;
            }
            int32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    sum += value(x + dx, y + dy);
                }
            }
            const int32_t m = sum / 9;
            int32_t measure = 0;
            // These are the upper left corners of the four 2 x 2 blocks that contain the centre
            // pixel. Each block's mean is compared with the mean of the whole window, so an edge
            // shows up as blocks far from m, while alternating noise cancels out within a block.
            for (const auto& [bx, by] : {std::pair{-1, -1}, std::pair{0, -1}, std::pair{-1, 0}, std::pair{0, 0}}) {
                const int32_t block = value(x + bx, y + by) + value(x + bx + 1, y + by) + value(x + bx, y + by + 1) +
                                      value(x + bx + 1, y + by + 1);
                measure += (block / 4 - m) * (block / 4 - m);
            }
            // The limit itself counts as an edge: a measure of 3600 keeps the pixel and 3599
            // averages it.
            if (measure >= 3600) {
                continue;
            }
            // The decision is made once on the luminance and then applies to all channels, while
            // the averaging is done per channel. The division truncates, so a sum of 916 gives
            // 101.
            for (int k = 0; k < channels; ++k) {
                int32_t s = 0;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        s += at(x + dx, y + dy, k);
                    }
                }
                out[(static_cast<size_t>(y) * w + x) * channels + k] = static_cast<uint8_t>(s / 9);
            }
        }
    }
    return out;
}

// Random rectangles joined into a region, and its mask.
TRegion RandomRegion(int32_t w, int32_t h, uint32_t seed, std::vector<uint8_t>& mask)
{
    std::mt19937 random(seed);
    const TRegion region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    mask.assign(static_cast<size_t>(w) * h, 0);
    Vtrl::CArray<Vtrl::CRect> rects;
    for (int k = 0; k < 4; ++k) {
        // Left and top lie inside the image, and right and bottom are exclusive and at least one
        // further, at most w and h. Each rectangle is thus non-empty and needs no clipping: with w
        // = 3 and l = 2, r can only be 3.
        const int32_t l = static_cast<int32_t>(random() % w), t = static_cast<int32_t>(random() % h);
        const int32_t r = l + 1 + static_cast<int32_t>(random() % (w - l)),
                      b = t + 1 + static_cast<int32_t>(random() % (h - t));
        rects.Add(Vtrl::CRect(l, t, r, b));
        // Overlapping rectangles just set the same mask bytes again, so the mask is the union of
        // the four, which the region built by SetRects has to match.
        for (int32_t y = t; y < b; ++y) {
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(y) * w + l,
                      mask.begin() + static_cast<std::ptrdiff_t>(y) * w + r, uint8_t{1});
        }
    }
    region->SetRects(rects);
    return region;
}

TRegion Whole(int32_t w, int32_t h)
{
    const TRegion region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({0, 0, w, h});
    return region;
}

// Picks the fetcher by the image's colour type, as each one refuses the other type. Anything but
// gray goes to the colour fetcher. Each call makes a new fetcher, so two results share only the
// source image and the region.
TImage Filtered(const TImage& image, const TRegion& region)
{
    const Vtrl::CSize size = SizeOf(*image);
    if (image->GetColorType() == ICT_Gray) {
        return Cached(ICT_Gray, size.cx, size.cy, new CFilterTextureGrayImageFetcher(image, region));
    }
    return Cached(ICT_RGB, size.cx, size.cy, new CFilterTextureRGBImageFetcher(image, region));
}

// Low-contrast texture with a few strong edges, so that both branches of the test are taken.
std::vector<uint8_t> TexturedPixels(int32_t w, int32_t h, int channels, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * channels);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Cells of 7 x 5 pixels get a base of 30 or 180, and the noise adds 0 to 39. Dark
            // values end at 69 and bright ones start at 180, so the levels never meet and no byte
            // overflows. An image of 3 x 3 lies within one dark cell.
            const int base = (x / 7 + y / 5) % 3 == 0 ? 30 : 180;
            for (int k = 0; k < channels; ++k) {
                p[(static_cast<size_t>(y) * w + x) * channels + k] = static_cast<uint8_t>(base + random() % 40);
            }
        }
    }
    return p;
}

TEST(TextureFilterFetchers, BothRulesEqualTheDenseModel)
{
    LoadTransformers();
    const struct {
        TImageColorType type;
        int32_t w, h;
        uint32_t seed;
        bool random;
    } cases[] = {
        {ICT_Gray, 3, 3, 1, false},  {ICT_Gray, 37, 23, 2, false}, {ICT_Gray, 64, 40, 3, true},
        {ICT_Gray, 5, 60, 4, false}, {ICT_RGB, 3, 3, 5, false},    {ICT_RGB, 37, 23, 6, false},
        {ICT_RGB, 64, 40, 7, true},  {ICT_RGB, 60, 4, 8, false},
    };
    for (const auto& c : cases) {
        const int channels = Channels(c.type);
        const std::vector<uint8_t> pixels =
            c.random ? RandomPixels(c.type, c.w, c.h, c.seed) : TexturedPixels(c.w, c.h, channels, c.seed);
        const TImage image = Dense(c.type, c.w, c.h, pixels);
        for (uint32_t r = 0; r < 3; ++r) {
            std::vector<uint8_t> mask;
            // Seeds of 1 to 8 times ten plus r never coincide, so each of the 24 regions has its
            // own seed.
            const TRegion region = RandomRegion(c.w, c.h, c.seed * 10 + r, mask);
            EXPECT_EQ(ReadPixels(Filtered(image, region)), TextureModel(pixels, c.w, c.h, channels, mask))
                << c.w << " x " << c.h << " type " << c.type << " region " << r;
        }
        // The whole image: rows 0 and h - 1 and columns 0 and w - 1 stay.
        const std::vector<uint8_t> all(static_cast<size_t>(c.w) * c.h, 1);
        const std::vector<uint8_t> whole = ReadPixels(Filtered(image, Whole(c.w, c.h)));
        EXPECT_EQ(whole, TextureModel(pixels, c.w, c.h, channels, all)) << c.w << " x " << c.h;
        // The frame is compared with the source directly, without the model, so an error shared by
        // the model and the fetcher would still be noticed here.
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x : {0, c.w - 1}) {
                for (int k = 0; k < channels; ++k) {
                    const size_t i = (static_cast<size_t>(y) * c.w + x) * channels + k;
                    ASSERT_EQ(whole[i], pixels[i]);
                }
            }
        }
        for (int32_t y : {0, c.h - 1}) {
            const size_t row = static_cast<size_t>(y) * c.w * channels;
            EXPECT_TRUE(std::equal(whole.begin() + static_cast<std::ptrdiff_t>(row),
                                   whole.begin() + static_cast<std::ptrdiff_t>(row + c.w * channels),
                                   pixels.begin() + static_cast<std::ptrdiff_t>(row)));
        }
    }
}

TEST(TextureFilterFetchers, WorkedValues)
{
    LoadTransformers();
    // The step edge from 0 to 200 between columns 3 and 4: measure 11024 at column 3, kept.
    const int32_t a[9] = {0, 0, 200, 0, 0, 200, 0, 0, 200};
    // The window's mean is 600 / 9 = 66. The two left blocks have mean 0 and the two right ones
    // 100, so the measure is 2 x 66 x 66 + 2 x 34 x 34 = 8712 + 2312.
    EXPECT_EQ(Image::TextureMeasure(a), 11024);
    const int32_t w = 8, h = 5;
    std::vector<uint8_t> step(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < step.size(); ++i) {
        step[i] = i % w >= 4 ? 200 : 0;
    }
    const std::vector<uint8_t> edge = ReadPixels(Filtered(Dense(ICT_Gray, w, h, step), Whole(w, h)));
    EXPECT_EQ(edge[2 * w + 3], 0);
    // On the bright side the window's mean is 1200 / 9 = 133 and the block means are 100 and 200.
    // The measure is 2 x 33 x 33 + 2 x 67 x 67 = 11156, so this pixel is kept as well.
    EXPECT_EQ(edge[2 * w + 4], 200);
    EXPECT_EQ(edge[2 * w + 1], 0) << "flat areas keep their value";
    // Mild noise: 100 and 104 alternating becomes the integer mean.
    std::vector<uint8_t> noise(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = (i % w + i / w) % 2 == 0 ? 100 : 104;
    }
    const std::vector<uint8_t> calm = ReadPixels(Filtered(Dense(ICT_Gray, w, h, noise), Whole(w, h)));
    // The centre and the four corners are 100, the other four 104: 916 / 9 = 101. Every block has
    // the mean 102, so the measure is only 4. One column on, the roles swap and 920 / 9 gives 102.
    EXPECT_EQ(calm[2 * w + 2], (5 * 100 + 4 * 104) / 9);
    EXPECT_EQ(calm[2 * w + 3], (4 * 100 + 5 * 104) / 9);
    // An empty region copies exactly.
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        const TImage image = RandomImage(type, 20, 10, 9);
        // A region with no rectangles set selects no pixel, so even the strong edges and noise of
        // a random image must come through unchanged.
        EXPECT_EQ(ReadPixels(Filtered(image, Vtrl::CreateObject<Image::IRegion>(u"Image.Region"))), ReadPixels(image));
    }
    // Equal luminance, different hues: averaged channel by channel.
    std::vector<uint8_t> rgb;
    const uint8_t first[3] = {90, 100, 110}; // blue, green, red
    const uint8_t second[3] = {110, 100, 90};
    // Luminances 102 and 98 in a checkerboard: every 2 x 2 block has the window's mean.
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            const uint8_t* p = (x + y) % 2 == 0 ? first : second;
            rgb.insert(rgb.end(), p, p + 3);
        }
    }
    const std::vector<uint8_t> hue = ReadPixels(Filtered(Dense(ICT_RGB, 3, 3, rgb), Whole(3, 3)));
    // Byte 12 is the blue of the centre pixel, the only one off the frame. The centre and corners
    // are of the first colour, so blue is 890 / 9 = 98 and red 910 / 9 = 101, while green is 100
    // in both colours.
    EXPECT_EQ(hue[12], (5 * 90 + 4 * 110) / 9);
    EXPECT_EQ(hue[13], 100);
    EXPECT_EQ(hue[14], (5 * 110 + 4 * 90) / 9);
    // The bytes are packed without gaps between rows, so the three rows start at pixels 0, 3 and
    // 6. The cast needs a colour type of exactly three bytes. The last argument is the column of
    // the centre pixel.
    const Image::CRGBColor* line = reinterpret_cast<const Image::CRGBColor*>(rgb.data());
    EXPECT_TRUE(CFilterTextureRGBImageFetcher::IsFlatNeighbourhood(line, line + 3, line + 6, 1));
}

TEST(TextureFilterFetchers, LinesInAnyOrderAndAgainEqualATopToBottomRead)
{
    LoadTransformers();
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        const int32_t w = 45, h = 31;
        const TImage image = Dense(type, w, h, TexturedPixels(w, h, Channels(type), 3));
        std::vector<uint8_t> mask;
        const TRegion region = RandomRegion(w, h, 17, mask);
        // Each side reads through its own fetcher, so lines kept by one cannot help the other. A
        // fetcher that counted on the previous call having been for the line above would differ
        // here.
        EXPECT_EQ(ReadPixelsShuffled(Filtered(image, region), 5), ReadPixels(Filtered(image, region)));
        // Both filtered images were temporaries and are gone by now, so a hold still counted would
        // be one that a fetcher failed to give back.
        EXPECT_EQ(static_cast<StretchTesting::CDenseImage&>(*image).GetOutstandingHolds(), 0);
    }
}

TEST(TextureFilterFetchers, RefusedArguments)
{
    LoadTransformers();
    const TImage gray = RandomImage(ICT_Gray, 8, 8, 1), rgb = RandomImage(ICT_RGB, 8, 8, 2);
    const TRegion region = Whole(8, 8);
    // The constructors themselves must raise, for a missing image, a missing region and an image
    // of the other colour type, before any line is asked for.
    EXPECT_TRUE(RaisesInternalError([&] { CFilterTextureGrayImageFetcher(nullptr, region); }));
    EXPECT_TRUE(RaisesInternalError([&] { CFilterTextureGrayImageFetcher(gray, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { CFilterTextureGrayImageFetcher(rgb, region); }));
    EXPECT_TRUE(RaisesInternalError([&] { CFilterTextureRGBImageFetcher(nullptr, region); }));
    EXPECT_TRUE(RaisesInternalError([&] { CFilterTextureRGBImageFetcher(rgb, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { CFilterTextureRGBImageFetcher(gray, region); }));
    const Vtrl::CPtr<CFilterTextureGrayImageFetcher> fetcher(new CFilterTextureGrayImageFetcher(gray, region));
    const TImage plane = Plane(8, 8);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(plane);
    // The fetcher is built from valid arguments, so only the line number can be at fault. Lines
    // run from 0 to 7 here, which makes 8 the first one past the end.
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(8, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(-1, *writer); }));
}

} // namespace
