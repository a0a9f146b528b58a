// The text colour finder: its rules on small pages made for them, and random pages and regions at
// every chroma form and phase against a dense model that weighs and converts pixel by pixel.
#include "quality/textcolorfinder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Image/region.h"
#include "bwimagetesting.h"
#include "document/folder/colorplanes.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"
#include "streams/ycbcr.h"

namespace TextColourTesting {

using Image::CColorDescription;
using Image::CRegionColorRequest;
using Image::CRGBColor;
using Image::CTextColorDescription;
using Image::CTextColorFinder;
using Image::IImage;
using Image::IRegion;
using Vtrl::CPtr;

// A page as the finder reads it: luma darkness, chroma bytes (none, full size or one sample per
// 2 x 2 block at the phases) and the black-and-white page.
struct CTextPage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Luma;
    std::vector<uint8_t> Cb, Cr;
    int32_t ChromaWidth = 0;
    bool Halved = false;
    int32_t PhaseX = 0, PhaseY = 0;
    BWTesting::CDensePage Black;

    CTextPage(int32_t width, int32_t height, uint8_t darkness)
        : Width(width), Height(height), Luma(size_t(width) * size_t(height), darkness), Black(width, height)
    {
    }
    uint8_t& LumaAt(int32_t x, int32_t y) { return Luma[size_t(y) * size_t(Width) + size_t(x)]; }
    uint8_t LumaAt(int32_t x, int32_t y) const { return Luma[size_t(y) * size_t(Width) + size_t(x)]; }
    // Chroma planes of constant bytes.
    void SetChroma(bool halved, int32_t phaseX, int32_t phaseY, uint8_t cb, uint8_t cr)
    {
        Halved = halved;
        PhaseX = phaseX;
        PhaseY = phaseY;
        ChromaWidth = halved ? Image::ReducedChromaSide(Width, phaseX) : Width;
        const int32_t chromaHeight = halved ? Image::ReducedChromaSide(Height, phaseY) : Height;
        Cb.assign(size_t(ChromaWidth) * size_t(chromaHeight), cb);
        Cr.assign(size_t(ChromaWidth) * size_t(chromaHeight), cr);
    }
    int32_t ChromaHeight() const { return static_cast<int32_t>(Cb.size() / size_t(ChromaWidth)); }
    // The chroma sample of pixel (x, y).
    size_t ChromaAt(int32_t x, int32_t y) const
    {
        const int32_t cx = Halved ? (x == 0 ? 0 : PhaseX + (x - PhaseX) / 2) : x;
        const int32_t cy = Halved ? (y == 0 ? 0 : PhaseY + (y - PhaseY) / 2) : y;
        return size_t(cy) * size_t(ChromaWidth) + size_t(cx);
    }
};

CPtr<IImage> TextGrayImage(const std::vector<uint8_t>& bytes, int32_t width, int32_t height)
{
    const CPtr<IImage> image(new Image::CMemoryGrayImage(width, height));
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(bytes.data() + size_t(y) * size_t(width), width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

CRegionColorRequest TextRequest(CPtr<IRegion> region, int32_t threshold, int32_t flags)
{
    CRegionColorRequest request;
    request.Region = std::move(region);
    request.BackgroundFlags = threshold;
    request.TextFlags = flags;
    return request;
}

CPtr<IRegion> TextRegionOfRect(Vtrl::CRect rect)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

std::vector<CTextColorDescription> RunTextFinder(const std::vector<CRegionColorRequest>& list, const CTextPage& page)
{
    Vtrl::CArray<CRegionColorRequest> requests;
    for (const CRegionColorRequest& request : list) {
        requests.Add(request);
    }
    CTextColorFinder finder(requests);
    CPtr<IImage> cb, cr;
    if (!page.Cb.empty()) {
        cb = TextGrayImage(page.Cb, page.ChromaWidth, page.ChromaHeight());
        cr = TextGrayImage(page.Cr, page.ChromaWidth, page.ChromaHeight());
    }
    finder.SetImages(TextGrayImage(page.Luma, page.Width, page.Height), cb, cr, page.Halved, page.PhaseX, page.PhaseY,
                     finder.NeedsBlackAndWhitePage() ? BWTesting::MakeImage(page.Black) : nullptr);
    finder.Find();
    return {finder.GetResults().begin(), finder.GetResults().end()};
}

// --- The dense model -----------------------------------------------------------------------------

constexpr int32_t ModelNeighbourWeights[2][9] = {{0, 0, 0, 0, 1024, 2048, 4096, 8192, 32768},
                                                 {256, 256, 256, 256, 1024, 2048, 4096, 8192, 32768}};
constexpr int32_t ModelBlockWeights[2][5] = {{0, 0, 0, 2048, 32768}, {256, 256, 256, 2048, 32768}};

struct CModelSums {
    int64_t Weight = 0, Red = 0, Green = 0, Blue = 0, Pixels = 0;
    void Add(CRGBColor c, int64_t w)
    {
        Weight += w;
        Red += w * c.Red;
        Green += w * c.Green;
        Blue += w * c.Blue;
        ++Pixels;
    }
};

CRGBColor ModelSingle(uint8_t g, uint8_t cb, uint8_t cr)
{
    const uint8_t ycc[3] = {static_cast<uint8_t>(255 - g), cb, cr};
    double factor = 1.0;
    return Image::ConvertYCbCrToBgrInGamut(ycc, factor);
}

// Every pixel tested on its own: the mask, its eight neighbours and its 2 x 2 block counted
// directly, the strokes of each region row found pixel by pixel and their pixels paired from the
// stroke's first one.
CTextColorDescription ModelTextColor(const CRegionColorRequest& request, const CTextPage& page)
{
    const int32_t w = page.Width, h = page.Height;
    const int32_t threshold = request.BackgroundFlags;
    const bool invert = (request.TextFlags & 1) != 0;
    const int weak = (request.TextFlags & 2) != 0 ? 1 : 0;
    const auto text = [&](int32_t x, int32_t y) -> int {
        if (x < 0 || y < 0 || x >= w || y >= h) {
            return 0;
        }
        const bool on = threshold == -1 ? page.Black.At(x, y) != 0 : page.LumaAt(x, y) >= threshold;
        return on != invert ? 1 : 0;
    };
    const bool chroma = !page.Cb.empty();
    const auto chromaRow = [&](int32_t r) { return r == 0 ? 0 : page.PhaseY + (r - page.PhaseY) / 2; };
    CModelSums sums;
    IRegion& region = *request.Region;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t p = chromaRow(y + 1) == chromaRow(y) ? y + 1 : y - 1;
        const bool hasPartner = p >= 0 && p < h;
        const auto weight = [&](int32_t x) -> int32_t {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    n += (dx != 0 || dy != 0) ? text(x + dx, y + dy) : 0;
                }
            }
            const int32_t nw = ModelNeighbourWeights[weak][n];
            if (!page.Halved) {
                return nw;
            }
            const int32_t other = ((x - page.PhaseX) & 1) != 0 ? x - 1 : x + 1;
            const int k = text(x, y) + text(other, y) + text(x, p) + text(other, p);
            return (nw * ModelBlockWeights[weak][k]) >> 15;
        };
        const auto pixelCb = [&](int32_t x) { return page.Cb[page.ChromaAt(x, y)]; };
        const auto pixelCr = [&](int32_t x) { return page.Cr[page.ChromaAt(x, y)]; };
        // A pixel converted alone, or with its partner-row pixel.
        const auto column = [&](int32_t x) {
            if (!hasPartner) {
                return ModelSingle(page.LumaAt(x, y), pixelCb(x), pixelCr(x));
            }
            CRGBColor own, other;
            Image::ConvertLumaPairToBgrInGamut(page.LumaAt(x, y), page.LumaAt(x, p), pixelCb(x), pixelCr(x), own,
                                               other);
            return own;
        };
        for (int32_t x = 0; x < w; ++x) {
            if (!region.PtInRegion({x, y}) || text(x, y) == 0) {
                continue;
            }
            if (!page.Halved) {
                const int32_t wt = weight(x);
                if (wt != 0) {
                    const uint8_t g = page.LumaAt(x, y);
                    sums.Add(chroma ? ModelSingle(g, pixelCb(x), pixelCr(x))
                                    : CRGBColor{uint8_t(255 - g), uint8_t(255 - g), uint8_t(255 - g)},
                             wt);
                }
                continue;
            }
            // A text stroke of the region's row: [a, b).
            const int32_t a = x;
            int32_t b = x;
            while (b < w && region.PtInRegion({b, y}) && text(b, y) != 0) {
                ++b;
            }
            x = b - 1;
            int32_t c = a;
            if (page.PhaseX == 1 && c == 0) {
                if (weight(0) > 0) {
                    sums.Add(column(0), weight(0));
                }
                c = 1;
            }
            for (; c < b; c += 2) {
                if (c + 1 == w) {
                    break;
                }
                const int32_t w1 = weight(c);
                const int32_t w2 = c + 1 < b ? weight(c + 1) : 0;
                if (w1 == 0 && w2 == 0) {
                    continue;
                }
                CRGBColor out[4];
                if (hasPartner) {
                    Image::ConvertLumaQuadToBgrInGamut(page.LumaAt(c, y), page.LumaAt(c + 1, y), page.LumaAt(c, p),
                                                       page.LumaAt(c + 1, p), pixelCb(c), pixelCr(c), out[0], out[1],
                                                       out[2], out[3]);
                } else {
                    Image::ConvertLumaPairToBgrInGamut(page.LumaAt(c, y), page.LumaAt(c + 1, y), pixelCb(c), pixelCr(c),
                                                       out[0], out[1]);
                }
                sums.Add(out[0], w1);
                if (c + 1 < b) {
                    sums.Add(out[1], w2);
                }
            }
            if (c < b && weight(c) > 0) {
                sums.Add(column(c), weight(c));
            }
        }
    }
    if (!((weak != 0 && sums.Weight != 0) || (sums.Weight >= 8192 && sums.Pixels >= 5))) {
        return {Image::NoColorDescription, 0};
    }
    const auto mean = [&](int64_t s) { return static_cast<uint8_t>(s / sums.Weight); };
    return {Image::ColorDescriptionFromBgr(mean(sums.Blue), mean(sums.Green), mean(sums.Red)),
            static_cast<uint8_t>(sums.Weight >= 131072 && sums.Pixels >= 10 ? 1 : 0)};
}

// --- Rules ---------------------------------------------------------------------------------------

const CTextColorDescription NoTextColour{Image::NoColorDescription, 0};

CTextColorDescription GrayText(uint8_t darkness, uint8_t reliable)
{
    return {Image::ColorDescriptionFromDarkness(darkness), reliable};
}

// Solid blocks of darkness 200 on paper of darkness 10, their black-and-white form the blocks: a
// 4 x 4 block has four fully surrounded pixels (4 x 32768) and 12 counted pixels (the corners have
// three neighbours and weigh nothing), reliable; a 3 x 4 block has two, measured but not reliable;
// a 2 x 2 block weighs nothing.
TEST(TextColorFinder, SolidTextOfOneDarkness)
{
    CTextPage page(40, 12, 10);
    const Vtrl::CRect blocks[] = {{2, 2, 6, 6}, {10, 2, 13, 6}, {20, 2, 22, 4}};
    for (const Vtrl::CRect& r : blocks) {
        page.Black.Fill(r.left, r.top, r.right, r.bottom);
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                page.LumaAt(x, y) = 200;
            }
        }
    }
    const std::vector<CRegionColorRequest> requests = {
        TextRequest(TextRegionOfRect({0, 0, 8, 8}), -1, 0), TextRequest(TextRegionOfRect({8, 0, 16, 8}), -1, 0),
        TextRequest(TextRegionOfRect({18, 0, 24, 8}), -1, 0), TextRequest(TextRegionOfRect({0, 0, 8, 8}), 150, 0)};
    const std::vector<CTextColorDescription> expected = {GrayText(200, 1), GrayText(200, 0), NoTextColour,
                                                         GrayText(200, 1)};
    EXPECT_EQ(RunTextFinder(requests, page), expected);
}

// One-pixel-wide horizontal lines: two text neighbours each, so nothing weighs without weak
// pixels; with them each weighs 256, with halved chroma (256 x 256) >> 15 = 2, measured but not
// reliable.
TEST(TextColorFinder, OnePixelLinesCountOnlyAsWeakPixels)
{
    for (const bool halved : {false, true}) {
        CTextPage page(30, 12, 0);
        if (halved) {
            page.SetChroma(true, 0, 0, 128, 128);
        }
        for (const int32_t y : {2, 5, 8}) {
            for (int32_t x = 2; x < 28; ++x) {
                page.LumaAt(x, y) = 180;
            }
        }
        const CPtr<IRegion> region = TextRegionOfRect({0, 0, 30, 12});
        const std::vector<CTextColorDescription> found =
            RunTextFinder({TextRequest(region, 100, 0), TextRequest(region, 100, 2)}, page);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0], NoTextColour) << halved;
        EXPECT_EQ(found[1], GrayText(180, 0)) << halved;
        const CRegionColorRequest weak = TextRequest(region, 100, 2);
        EXPECT_EQ(ModelTextColor(weak, page), found[1]);
    }
}

// Light text: with the black-and-white page, the white pixels inside the region are the text; by a
// threshold, the pixels lighter than it. Threshold 200 takes only the darkest pixels, the
// black-and-white page plays no part; threshold 0 (and any negative one but -1) takes every pixel.
TEST(TextColorFinder, MasksOfThresholdsAndInversion)
{
    CTextPage page(40, 20, 230);
    page.Black.Fill(0, 0, 40, 20);
    // A light block (darkness 30), white in the black-and-white page, and a block of darkness 250
    // that the black-and-white page leaves black.
    for (int32_t y = 4; y < 12; ++y) {
        for (int32_t x = 4; x < 12; ++x) {
            page.LumaAt(x, y) = 30;
            page.Black.At(x, y) = 0;
        }
        for (int32_t x = 24; x < 32; ++x) {
            page.LumaAt(x, y) = 250;
        }
    }
    const CPtr<IRegion> left = TextRegionOfRect({2, 2, 14, 14});
    const CPtr<IRegion> right = TextRegionOfRect({22, 2, 34, 14});
    const std::vector<CRegionColorRequest> requests = {
        TextRequest(left, -1, 1), TextRequest(left, 100, 1), TextRequest(right, 240, 0), TextRequest(right, -1, 0),
        TextRequest(left, 0, 0),  TextRequest(left, -7, 0),  TextRequest(right, 300, 0), TextRequest(left, -1, 0)};
    const std::vector<CTextColorDescription> found = RunTextFinder(requests, page);
    ASSERT_EQ(found.size(), requests.size());
    EXPECT_EQ(found[0], GrayText(30, 1));
    EXPECT_EQ(found[1], GrayText(30, 1));
    EXPECT_EQ(found[2], GrayText(250, 1));
    // All of the right region is black in the black-and-white page: its mean, paper and block.
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(found[i], ModelTextColor(requests[i], page)) << i;
    }
    EXPECT_EQ(found[4], found[5]);
    EXPECT_EQ(found[6], NoTextColour);
}

// Every pixel text (threshold 0), away from the border: all weigh 32768, and the mean is
// truncated: columns of gray 100 and 101 give 100.
TEST(TextColorFinder, MeansAreTruncated)
{
    CTextPage page(20, 10, 0);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            page.LumaAt(x, y) = (x & 1) != 0 ? 155 : 154;
        }
    }
    const std::vector<CTextColorDescription> found =
        RunTextFinder({TextRequest(TextRegionOfRect({2, 2, 18, 8}), 0, 0)}, page);
    EXPECT_EQ(found, std::vector<CTextColorDescription>{GrayText(155, 1)});
}

// At vertical phase 1 the first row has a chroma row of its own: its blocks hold that row alone,
// so a text row whose block partner would be the second row weighs nothing there without weak
// pixels, and (2048 x 256) >> 15 = 16 a pixel with them.
TEST(TextColorFinder, FirstRowAtVerticalPhaseOneHasNoBlockPartner)
{
    CTextPage page(16, 7, 200);
    page.SetChroma(true, 0, 1, 128, 128);
    const CPtr<IRegion> firstRow = TextRegionOfRect({2, 0, 14, 1});
    const std::vector<CRegionColorRequest> requests = {TextRequest(firstRow, 0, 0), TextRequest(firstRow, 0, 2)};
    const std::vector<CTextColorDescription> found = RunTextFinder(requests, page);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], NoTextColour);
    EXPECT_EQ(found[1], GrayText(200, 0));
    EXPECT_EQ(ModelTextColor(requests[1], page), found[1]);
    // At vertical phase 0 the second row is the partner: 12 pixels of (2048 x 32768) >> 15,
    // measured, not reliable.
    page.SetChroma(true, 0, 0, 128, 128);
    EXPECT_EQ(RunTextFinder({requests[0]}, page), std::vector<CTextColorDescription>{GrayText(200, 0)});
}

// Random pages (noisy luma with ink blocks, random chroma that often leaves the gamut) and random
// regions, masks and flags, with no chroma, full chroma and halved chroma at the four phases on
// odd and even sizes, against the dense model.
TEST(TextColorFinder, RandomPagesAgainstTheModel)
{
    std::mt19937 random(1234);
    int measured = 0;
    int total = 0;
    for (int turn = 0; turn < 240; ++turn) {
        const int32_t width = 9 + int32_t(random() % 40);
        const int32_t height = 5 + int32_t(random() % 30);
        CTextPage page(width, height, 0);
        for (uint8_t& g : page.Luma) {
            g = static_cast<uint8_t>(random() % 80);
        }
        for (int blocks = 0; blocks < 6; ++blocks) {
            const int32_t x0 = int32_t(random() % uint32_t(width)), y0 = int32_t(random() % uint32_t(height));
            const int32_t x1 = std::min(width, x0 + 1 + int32_t(random() % 9));
            const int32_t y1 = std::min(height, y0 + 1 + int32_t(random() % 9));
            const uint8_t ink = static_cast<uint8_t>(120 + random() % 136);
            for (int32_t y = y0; y < y1; ++y) {
                for (int32_t x = x0; x < x1; ++x) {
                    page.LumaAt(x, y) = static_cast<uint8_t>(std::min<uint32_t>(255, ink + random() % 20));
                    page.Black.At(x, y) = random() % 10 != 0 ? 1 : 0;
                }
            }
        }
        const int form = turn % 6;
        if (form > 0) {
            const bool halved = form > 1;
            page.SetChroma(halved, halved ? (form - 2) & 1 : 0, halved ? (form - 2) >> 1 : 0, 128, 128);
            for (size_t i = 0; i < page.Cb.size(); ++i) {
                page.Cb[i] = static_cast<uint8_t>(random());
                page.Cr[i] = static_cast<uint8_t>(random());
            }
        }
        std::vector<CRegionColorRequest> requests;
        for (int k = 0; k < 6; ++k) {
            const int32_t x0 = int32_t(random() % uint32_t(width)), y0 = int32_t(random() % uint32_t(height));
            const int32_t x1 = x0 + 1 + int32_t(random() % uint32_t(width - x0));
            const int32_t y1 = y0 + 1 + int32_t(random() % uint32_t(height - y0));
            CPtr<IRegion> region = TextRegionOfRect({x0, y0, x1, y1});
            if (random() % 3 == 0 && x1 - x0 > 2 && y1 - y0 > 2) {
                // A region with a hole, two strokes on some rows.
                region->SubtractRect({x0 + 1, y0 + 1, x0 + 2, y1 - 1});
            }
            const int32_t thresholds[] = {-1, -1, 0, 100, 130, 200};
            requests.push_back(TextRequest(region, thresholds[random() % 6], int32_t(random() % 4)));
        }
        // The same region twice, with other flags.
        requests.push_back(TextRequest(requests[0].Region, -1, requests[0].TextFlags ^ 2));
        const std::vector<CTextColorDescription> found = RunTextFinder(requests, page);
        ASSERT_EQ(found.size(), requests.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(found[i], ModelTextColor(requests[i], page))
                << "turn " << turn << " request " << i << " form " << form;
            measured += found[i].Color.Rgb != -1 ? 1 : 0;
            ++total;
        }
    }
    // The pages exercise the measuring paths, not only the no-colour answer.
    EXPECT_GT(measured, total / 3);
}

TEST(TextColorFinder, WrongPlanesAndCallsAreInternalErrors)
{
    using TestSupport::RaisesInternalError;
    CTextPage page(11, 7, 100);
    const CPtr<IImage> luma = TextGrayImage(page.Luma, 11, 7);
    const CPtr<IImage> full = TextGrayImage(std::vector<uint8_t>(77, 128), 11, 7);
    const CPtr<IImage> reduced = TextGrayImage(std::vector<uint8_t>(24, 128), 6, 4);
    const CPtr<IImage> bw = BWTesting::MakeImage(page.Black);
    const CPtr<IImage> narrowBW = BWTesting::MakeImage(BWTesting::CDensePage(10, 7));
    const auto run = [&](int32_t threshold, const CPtr<IImage>& l, const CPtr<IImage>& cb, const CPtr<IImage>& cr,
                         bool halved, int32_t phaseX, int32_t phaseY, const CPtr<IImage>& b) {
        Vtrl::CArray<CRegionColorRequest> requests;
        requests.Add(TextRequest(TextRegionOfRect({1, 1, 5, 5}), threshold, 0));
        CTextColorFinder finder(requests);
        finder.SetImages(l, cb, cr, halved, phaseX, phaseY, b);
        finder.Find();
    };
    EXPECT_FALSE(RaisesInternalError([&] { run(-1, luma, full, full, false, 0, 0, bw); }));
    EXPECT_FALSE(RaisesInternalError([&] { run(-1, luma, reduced, reduced, true, 0, 0, bw); }));
    EXPECT_FALSE(RaisesInternalError([&] { run(50, luma, nullptr, nullptr, false, 0, 0, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, nullptr, nullptr, false, 0, 0, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, nullptr, nullptr, false, 0, 0, narrowBW); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, full, nullptr, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, nullptr, nullptr, true, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, full, full, true, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, reduced, reduced, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, reduced, reduced, true, 2, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, bw, nullptr, nullptr, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(-1, luma, bw, bw, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([] {
        const Vtrl::CArray<CRegionColorRequest> none;
        CTextColorFinder finder(none);
    }));
    // A region outside the page.
    EXPECT_TRUE(RaisesInternalError([&] {
        Vtrl::CArray<CRegionColorRequest> requests;
        requests.Add(TextRequest(TextRegionOfRect({5, 5, 12, 7}), 50, 0));
        CTextColorFinder finder(requests);
        finder.SetImages(luma, nullptr, nullptr, false, 0, 0, nullptr);
        finder.Find();
    }));
}

} // namespace TextColourTesting
