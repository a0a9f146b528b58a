// The blob colours finder: the histogram rule as a table, the majority rules on blobs made for
// them, blobs reaching out of the page, and random pages and blobs against a dense model.
#include "quality/blobcolorsfinder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Image/region.h"
#include "bwimagetesting.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"

namespace BlobColourTesting {

using Image::CBlobColorsFinder;
using Image::CColorDescription;
using Image::IImage;
using Image::IRegion;
using Vtrl::CPtr;

CPtr<IRegion> BlobOfRect(Vtrl::CRect rect)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

// A page's black-and-white form and its gray darkness.
struct CBlobPage {
    BWTesting::CDensePage Black;
    std::vector<uint8_t> Gray;

    CBlobPage(int32_t width, int32_t height, uint8_t darkness)
        : Black(width, height), Gray(size_t(width) * size_t(height), darkness)
    {
    }
    uint8_t& GrayAt(int32_t x, int32_t y) { return Gray[size_t(y) * size_t(Black.width) + size_t(x)]; }

    CPtr<IImage> GrayImage() const
    {
        const CPtr<IImage> image(new Image::CMemoryGrayImage(Black.width, Black.height));
        const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int32_t y = 0; y < Black.height; ++y) {
            std::copy_n(Gray.data() + size_t(y) * size_t(Black.width), Black.width, writer->LockLine(y));
            writer->UnlockLine(y);
        }
        return image;
    }
};

std::vector<CColorDescription> RunBlobFinder(const CBlobPage& page, const std::vector<CPtr<IRegion>>& list,
                                             bool withGray)
{
    Vtrl::CObjectArray<IRegion> blobs;
    for (const CPtr<IRegion>& blob : list) {
        blobs.Add(blob);
    }
    CBlobColorsFinder finder(withGray ? page.GrayImage() : nullptr, BWTesting::MakeImage(page.Black), blobs);
    Vtrl::CArray<CColorDescription> colours;
    if (withGray) {
        finder.FindWithImage(colours);
    } else {
        finder.FindWithoutImage(colours);
    }
    return {colours.begin(), colours.end()};
}

// Every pixel of the page tested against the blob.
CColorDescription ModelBlobColour(const CBlobPage& page, IRegion& blob, bool withGray)
{
    int64_t black = 0, white = 0;
    int64_t histograms[2][64] = {};
    for (int32_t y = 0; y < page.Black.height; ++y) {
        for (int32_t x = 0; x < page.Black.width; ++x) {
            if (!blob.PtInRegion({x, y})) {
                continue;
            }
            const int isBlack = page.Black.At(x, y) != 0 ? 1 : 0;
            (isBlack != 0 ? black : white) += 1;
            histograms[1 - isBlack][page.Gray[size_t(y) * size_t(page.Black.width) + size_t(x)] / 4] += 1;
        }
    }
    if (!withGray) {
        return white > black ? Image::WhiteColorDescription : Image::BlackColorDescription;
    }
    const int64_t* h = histograms[black >= white ? 0 : 1];
    int peak = 0;
    for (int i = 1; i < 64; ++i) {
        peak = h[i] > h[peak] ? i : peak;
    }
    const int64_t close = h[peak] * 9 / 10;
    if (close < 10) {
        return Image::NoColorDescription;
    }
    for (int i = 0; i < 64; ++i) {
        if (std::abs(i - peak) > 1 && h[i] > close) {
            return Image::NoColorDescription;
        }
    }
    return Image::ColorDescriptionFromDarkness(static_cast<uint8_t>(peak * 255 / 64));
}

// The histogram rule: at least 12 pixels in the peak; only the peak's neighbours may come within
// nine tenths of it; the lowest of equal peaks; bin 63 gives 251.
TEST(BlobColorsFinder, HistogramRule)
{
    const struct {
        std::vector<std::pair<int, int64_t>> bins;
        int32_t darkness; // -1: no colour
    } cases[] = {
        {{{50, 12}}, 50 * 255 / 64},
        {{{50, 11}}, -1},
        {{{25, 30}, {45, 30}}, -1},
        {{{25, 30}, {45, 28}}, -1},
        {{{25, 30}, {45, 27}}, 25 * 255 / 64},
        {{{40, 30}, {41, 30}}, 40 * 255 / 64},
        {{{40, 5}, {41, 30}}, 41 * 255 / 64},
        // The exempt neighbours are the peak's: 41 is two bins from the peak 39.
        {{{40, 30}, {41, 29}, {39, 30}}, -1},
        {{{63, 100}, {0, 90}}, 251},
        {{{0, 100}, {2, 91}}, -1},
        {{}, -1},
    };
    for (const auto& c : cases) {
        int64_t histogram[64] = {};
        for (const auto& [bin, count] : c.bins) {
            histogram[bin] = count;
        }
        const CColorDescription expected = c.darkness < 0
                                               ? Image::NoColorDescription
                                               : Image::ColorDescriptionFromDarkness(static_cast<uint8_t>(c.darkness));
        EXPECT_EQ(CBlobColorsFinder::ColorOfHistogram(histogram), expected) << c.darkness;
    }
}

// Blobs made for the rules, on a white page of darkness 0 whose black pixels carry the darkness
// drawn under them.
TEST(BlobColorsFinder, MajorityAndItsGrayLevel)
{
    CBlobPage page(60, 20, 0);
    // Blob 0: 10 x 5 = 50 pixels, 30 black (darkness 200) and 20 white (darkness 20).
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            const bool black = y < 3;
            page.Black.At(x, y) = black ? 1 : 0;
            page.GrayAt(x, y) = black ? 200 : 20;
        }
    }
    // Blob 1: 10 x 8, half black (darkness 100 and 180, evenly: bins 25 and 45), half white.
    for (int32_t y = 10; y < 18; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            page.Black.At(x, y) = x < 5 ? 1 : 0;
            page.GrayAt(x, y) = x < 5 ? (y % 2 == 0 ? 100 : 180) : 30;
        }
    }
    // Blob 2: 30 black pixels in bins 40 and 41 (darkness 163 and 164), 11 of 40 and 19 of 41.
    for (int32_t x = 20; x < 50; ++x) {
        page.Black.At(x, 10) = 1;
        page.GrayAt(x, 10) = x < 31 ? 163 : 164;
    }
    // Blob 3: 12 x 2 at darkness 200 on white: 12 black of darkness 200, 12 white of 10.
    for (int32_t x = 20; x < 32; ++x) {
        page.Black.At(x, 15) = 1;
        page.GrayAt(x, 15) = 200;
        page.GrayAt(x, 16) = 10;
    }
    const std::vector<CPtr<IRegion>> blobs = {BlobOfRect({0, 0, 10, 5}), BlobOfRect({0, 10, 10, 18}),
                                              BlobOfRect({20, 10, 50, 11}), BlobOfRect({20, 15, 32, 17})};
    const std::vector<CColorDescription> black = RunBlobFinder(page, blobs, false);
    EXPECT_EQ(black, std::vector<CColorDescription>(4, Image::BlackColorDescription));
    const std::vector<CColorDescription> gray = RunBlobFinder(page, blobs, true);
    ASSERT_EQ(gray.size(), 4u);
    // 200 is bin 50: darkness 50 x 255 / 64 = 199, all three channels 56.
    EXPECT_EQ(gray[0], Image::ColorDescriptionFromDarkness(199));
    EXPECT_EQ(gray[0].Red, 56);
    EXPECT_EQ(gray[1], Image::NoColorDescription);
    EXPECT_EQ(gray[2], Image::ColorDescriptionFromDarkness(41 * 255 / 64));
    // The tie takes the black pixels.
    EXPECT_EQ(gray[3], Image::ColorDescriptionFromDarkness(199));
    // One white pixel more makes blob 3 white: its white pixels' gray level, bin 2.
    page.GrayAt(20, 17) = 10;
    const std::vector<CPtr<IRegion>> grown = {BlobOfRect({20, 15, 32, 17})};
    grown[0]->AddRect({20, 17, 21, 18});
    EXPECT_EQ(RunBlobFinder(page, grown, false), std::vector<CColorDescription>{Image::WhiteColorDescription});
    EXPECT_EQ(RunBlobFinder(page, grown, true),
              std::vector<CColorDescription>{Image::ColorDescriptionFromDarkness(2 * 255 / 64)});
}

// Blobs reaching out of the page count their pixels inside it; a blob above the first row is
// active from row 0; one wholly outside counts nothing: black without a gray image, no colour with
// one. Blobs far apart, given in any order, and an empty blob.
TEST(BlobColorsFinder, BlobsOutsideThePage)
{
    CBlobPage page(30, 20, 5);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            page.Black.At(x, y) = 1;
            page.GrayAt(x, y) = 240;
        }
    }
    const std::vector<CPtr<IRegion>> blobs = {
        BlobOfRect({-5, -20, 4, 3}),     BlobOfRect({40, 5, 50, 10}),
        BlobOfRect({20, 15, 35, 40}),    BlobOfRect({0, 2000000, 3, 2000002}),
        BlobOfRect({2, -2000000, 6, 4}), Vtrl::CreateObject<IRegion>(u"Image.Region"),
        BlobOfRect({-100, 0, -50, 10})};
    const std::vector<CColorDescription> plain = RunBlobFinder(page, blobs, false);
    const std::vector<CColorDescription> gray = RunBlobFinder(page, blobs, true);
    ASSERT_EQ(plain.size(), blobs.size());
    ASSERT_EQ(gray.size(), blobs.size());
    const CColorDescription ink = Image::ColorDescriptionFromDarkness(60 * 255 / 64);
    const CColorDescription paper = Image::ColorDescriptionFromDarkness(255 / 64);
    const std::vector<CColorDescription> expectedPlain = {Image::BlackColorDescription, Image::BlackColorDescription,
                                                          Image::WhiteColorDescription, Image::BlackColorDescription,
                                                          Image::BlackColorDescription, Image::BlackColorDescription,
                                                          Image::BlackColorDescription};
    const std::vector<CColorDescription> expectedGray = {ink,
                                                         Image::NoColorDescription,
                                                         paper,
                                                         Image::NoColorDescription,
                                                         ink,
                                                         Image::NoColorDescription,
                                                         Image::NoColorDescription};
    EXPECT_EQ(plain, expectedPlain);
    EXPECT_EQ(gray, expectedGray);
    // No blobs: nothing appended.
    Vtrl::CArray<CColorDescription> colours;
    colours.Add(Image::BlackColorDescription);
    CBlobColorsFinder finder(page.GrayImage(), BWTesting::MakeImage(page.Black), Vtrl::CObjectArray<IRegion>());
    finder.FindWithImage(colours);
    EXPECT_EQ(colours.GetSize(), 1);
}

// Random pages and blobs (rectangles and unions, some reaching out of the page, some given twice)
// against the dense model.
TEST(BlobColorsFinder, RandomPagesAgainstTheModel)
{
    std::mt19937 random(77);
    int colours = 0;
    int total = 0;
    for (int turn = 0; turn < 30; ++turn) {
        const int32_t width = 5 + int32_t(random() % 60);
        const int32_t height = 3 + int32_t(random() % 40);
        CBlobPage page(width, height, 0);
        page.Black = BWTesting::RandomPage(random, width, height, 0.3 + 0.1 * (turn % 5));
        // Gray levels that mostly follow the page, so that many blobs have a clear mode.
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t spread = random() % 8 == 0 ? 256 : 12;
                page.GrayAt(x, y) = static_cast<uint8_t>((page.Black.At(x, y) != 0 ? 180 : 20) + random() % spread);
            }
        }
        std::vector<CPtr<IRegion>> blobs;
        for (int k = 0; k < 40; ++k) {
            const int32_t x0 = int32_t(random() % uint32_t(width + 10)) - 5;
            const int32_t y0 = int32_t(random() % uint32_t(height + 10)) - 5;
            CPtr<IRegion> blob = BlobOfRect({x0, y0, x0 + 1 + int32_t(random() % 12), y0 + 1 + int32_t(random() % 12)});
            if (random() % 2 == 0) {
                blob->AddRect({x0 + 2, y0 - 3, x0 + 4, y0 + 20});
            }
            blobs.push_back(blob);
            if (random() % 8 == 0) {
                blobs.push_back(blob);
            }
        }
        for (const bool withGray : {false, true}) {
            const std::vector<CColorDescription> found = RunBlobFinder(page, blobs, withGray);
            ASSERT_EQ(found.size(), blobs.size());
            for (size_t i = 0; i < blobs.size(); ++i) {
                EXPECT_EQ(found[i], ModelBlobColour(page, *blobs[i], withGray))
                    << "turn " << turn << " blob " << i << " gray " << withGray;
                if (withGray) {
                    colours += found[i].Rgb != -1 ? 1 : 0;
                    ++total;
                }
            }
        }
    }
    EXPECT_GT(colours, total / 4);
}

TEST(BlobColorsFinder, WrongImagesAndCallsAreInternalErrors)
{
    using TestSupport::RaisesInternalError;
    const CBlobPage page(20, 10, 0);
    const CBlobPage narrow(19, 10, 0);
    const CPtr<IImage> bw = BWTesting::MakeImage(page.Black);
    Vtrl::CObjectArray<IRegion> blobs;
    blobs.Add(BlobOfRect({1, 1, 5, 5}));
    const auto make = [&](const CPtr<IImage>& gray, const CPtr<IImage>& b) {
        CBlobColorsFinder finder(gray, b, blobs);
    };
    EXPECT_FALSE(RaisesInternalError([&] { make(page.GrayImage(), bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { make(narrow.GrayImage(), bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { make(bw, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { make(nullptr, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { make(nullptr, page.GrayImage()); }));
    Vtrl::CArray<CColorDescription> colours;
    EXPECT_TRUE(RaisesInternalError([&] {
        CBlobColorsFinder finder(nullptr, bw, blobs);
        finder.FindWithImage(colours);
    }));
    EXPECT_TRUE(RaisesInternalError([&] {
        CBlobColorsFinder finder(nullptr, bw, blobs);
        finder.FindWithoutImage(colours);
        finder.FindWithoutImage(colours);
    }));
    Vtrl::CObjectArray<IRegion> withNull;
    withNull.Add(nullptr);
    EXPECT_TRUE(RaisesInternalError([&] { CBlobColorsFinder finder(nullptr, bw, withNull); }));
}

} // namespace BlobColourTesting
