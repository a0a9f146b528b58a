// The background colour finder: its rules on small pages made for them, halved chroma at every
// phase against full chroma, random pages and regions against a brute-force model, and the
// planes it refuses.
#include "quality/backgroundcolorfinder.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <vector>

#include "Image/region.h"
#include "bwimagetesting.h"
#include "document/folder/colorplanes.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"
#include "streams/ycbcr.h"

namespace BackgroundColorTesting {

using Image::CBackgroundColorFinder;
using Image::CColorDescription;
using Image::CRegionColorRequest;
using Image::CRGBColor;
using Image::IImage;
using Image::IRegion;
using Vtrl::CPtr;

// A colour page in memory, its planes and its black-and-white form.
struct CColourPage {
    // Width and Height fix the row stride of Pixels and the size of Black, so they must not change
    // after construction.
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<CRGBColor> Pixels;
    // Set by each test on its own and not derived from Pixels, so a pixel may be black here
    // whatever its colour. The background decision rests on this page, the measured colour on
    // Pixels.
    BWTesting::CDensePage Black;

    // The sides are widened to size_t before they are multiplied, so the pixel count is not
    // computed in 32-bit int.
    CColourPage(int32_t width, int32_t height, CRGBColor fill)
        : Width(width), Height(height), Pixels(size_t(width) * size_t(height), fill), Black(width, height)
    {
    }
    // Rows follow one another without padding. There is no bounds check, so the caller keeps x and
    // y inside the page.
    CRGBColor& At(int32_t x, int32_t y) { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
    // Right and bottom are excluded: {10, 0, 20, 1} colours the ten pixels 10 to 19 of row 0. The
    // rectangle is not clipped to the page.
    void Fill(Vtrl::CRect rect, CRGBColor color)
    {
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            for (int32_t x = rect.left; x < rect.right; ++x) {
                At(x, y) = color;
            }
        }
    }
};

CPtr<IImage> ColourImageOfPage(const CColourPage& page)
{
    const CPtr<IImage> image = TestSupport::Services()->CreateMappedRGBImage(page.Width, page.Height, 300, 1);
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < page.Height; ++y) {
        // Each row is copied between its own lock and unlock, so the copy relies on nothing about
        // how the image places one row after another.
        CRGBColor* line = writer->LockLine(y);
        std::copy_n(page.Pixels.data() + size_t(y) * size_t(page.Width), page.Width, line);
        writer->UnlockLine(y);
    }
    return image;
}

// The page's luma, Cb and Cr planes as the document splits them: full chroma, halved at the
// phases, or no chroma (the luma alone).
struct CPagePlanes {
    // Null Cb and Cr together mean a page without chroma. One of them alone is an error for the
    // finder, as the last test checks.
    CPtr<IImage> Luma, Cb, Cr;
    bool Halved = false;
    // The phase tells where the two-pixel chroma cells begin. It has a meaning only when Halved is
    // set, but it is passed on to the finder in either case.
    int32_t PhaseX = 0, PhaseY = 0;
};

// The random test casts a number from 0 to 2 to this type, so a new value also needs a change of
// the modulus there.
enum class TChroma { None, Full, Halved };

CPagePlanes PlanesOfPage(const CColourPage& page, TChroma chroma, int32_t phaseX = 0, int32_t phaseY = 0)
{
    CPagePlanes planes;
    const CPtr<IImage> colour = ColourImageOfPage(page);
    const bool halved = chroma == TChroma::Halved;
    // With phase 0 the cells are columns 0-1, 2-3 and so on; with phase 1 column 0 is a cell
    // alone, then come 1-2, 3-4. A width of 8 thus gives 4 cells at phase 0 and 5 at phase 1,
    // while 9 gives 5 at both.
    const int32_t cw = halved ? Image::ReducedChromaSide(page.Width, phaseX) : page.Width;
    const int32_t ch = halved ? Image::ReducedChromaSide(page.Height, phaseY) : page.Height;
    // Chroma planes are made and filled even for TChroma::None, because the split writes all three
    // planes at once. They are then just not handed out, so the luma is the same as with full
    // chroma.
    planes.Luma = new Image::CMemoryGrayImage(page.Width, page.Height);
    const CPtr<IImage> cb(new Image::CMemoryGrayImage(cw, ch));
    const CPtr<IImage> cr(new Image::CMemoryGrayImage(cw, ch));
    if (halved) {
        Image::SplitDownsampledColorComponents(colour, planes.Luma, cb, cr, phaseX, phaseY);
    } else {
        Image::SplitColorComponents(colour, planes.Luma, cb, cr);
    }
    // Leaving both pointers null is how the finder and the model are told to work on grays.
    if (chroma != TChroma::None) {
        planes.Cb = cb;
        planes.Cr = cr;
    }
    planes.Halved = halved;
    planes.PhaseX = phaseX;
    planes.PhaseY = phaseY;
    return planes;
}

std::vector<uint8_t> BytesOfGrayImage(const CPtr<IImage>& image)
{
    const int32_t width = image->GetImageInfo()->GetWidth();
    const int32_t height = image->GetImageInfo()->GetHeight();
    // The bytes are packed with the image's width as the stride, so callers can index them as y *
    // width + x.
    std::vector<uint8_t> bytes(size_t(width) * size_t(height));
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(reader->LockLine(y), width, bytes.data() + size_t(y) * size_t(width));
        reader->UnlockLine(y);
    }
    return bytes;
}

CRegionColorRequest BackgroundRequest(CPtr<IRegion> region, int32_t flags)
{
    CRegionColorRequest request;
    // The request holds a pointer to the region, so two requests can name one region object with
    // different flags.
    request.Region = std::move(region);
    // Bit 1 asks for a dark background. Bit 2 asks for an automatic decision and overrides bit 1,
    // so 2 and 3 mean the same; 0 is a light background.
    request.BackgroundFlags = flags;
    // Never read by this finder.
    request.TextFlags = 0x7FFFFFFF;
    return request;
}

CPtr<IRegion> RegionOfRect(Vtrl::CRect rect)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

std::vector<CColorDescription> RunFinder(const std::vector<CRegionColorRequest>& list, const CPagePlanes& planes,
                                         const BWTesting::CDensePage& black, bool dominantBinOnly)
{
    Vtrl::CArray<CRegionColorRequest> requests;
    for (const CRegionColorRequest& request : list) {
        requests.Add(request);
    }
    // The calls have a fixed order: requests at construction, then the images, then Find, and the
    // results last.
    CBackgroundColorFinder finder(requests, dominantBinOnly);
    finder.SetImages(planes.Luma, planes.Cb, planes.Cr, planes.Halved, planes.PhaseX, planes.PhaseY,
                     BWTesting::MakeImage(black));
    finder.Find();
    // The results are copied out because the finder ends with this function. They stand in the
    // order of the requests, which lets the tests compare found[i] with requests[i].
    return {finder.GetResults().begin(), finder.GetResults().end()};
}

// The brute-force model: every pixel of the region tested on its own, the background decided
// and counted in a dense cube, the colour by the finder's rule.
CColorDescription ModelBackground(const CRegionColorRequest& request, const CPagePlanes& planes,
                                  const BWTesting::CDensePage& black, bool dominantBinOnly)
{
    // The black-and-white page gives the size for the whole model, so the luma plane must have the
    // same sides.
    const int32_t width = black.width;
    const std::vector<uint8_t> luma = BytesOfGrayImage(planes.Luma);
    // These stay empty when there is no chroma, and the pixel loop below tests cb.empty() to
    // choose between gray and colour.
    std::vector<uint8_t> cb, cr;
    int32_t chromaWidth = 0;
    if (!planes.Cb.IsNull()) {
        cb = BytesOfGrayImage(planes.Cb);
        cr = BytesOfGrayImage(planes.Cr);
        chromaWidth = planes.Cb->GetImageInfo()->GetWidth();
    }
    IRegion& region = *request.Region;
    bool dark = (request.BackgroundFlags & 1) != 0;
    if ((request.BackgroundFlags & 2) != 0) {
        // Black.At gives 0 or 1, so adding it counts the black pixels of the region.
        int64_t pixels = 0, blackPixels = 0;
        for (int32_t y = 0; y < black.height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (region.PtInRegion({x, y})) {
                    ++pixels;
                    blackPixels += black.At(x, y);
                }
            }
        }
        // A strict majority is needed: 10 black of 20 gives 20 > 20, which is false, so light; 11
        // of 20 gives 22 > 20, so dark.
        dark = 2 * blackPixels > pixels;
    }
    // Sixteen levels for each of three channels make 16 * 16 * 16 = 4096 bins. A bin holds its
    // pixel count and then the sums of red, green and blue, from which the mean is taken later.
    std::vector<std::array<int64_t, 4>> bins(4096, {0, 0, 0, 0});
    for (int32_t y = 0; y < black.height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A pixel counts when its black-and-white state agrees with the decision: black pixels
            // for a dark background, white ones for a light one.
            if (!region.PtInRegion({x, y}) || (black.At(x, y) != 0) != dark) {
                continue;
            }
            const uint8_t g = luma[size_t(y) * size_t(width) + size_t(x)];
            // The luma plane stores darkness, so 255 - g is the brightness. Without chroma it
            // serves for the three channels, and the result is a gray.
            CRGBColor c{static_cast<uint8_t>(255 - g), static_cast<uint8_t>(255 - g), static_cast<uint8_t>(255 - g)};
            if (!cb.empty()) {
                // At phase 1, x = 1 and 2 give cell 1, and x = 3 and 4 give cell 2. Column 0 needs
                // its own case: (0 - 1) / 2 is cut to 0 in C++, so the formula would give cell 1
                // instead of cell 0.
                const int32_t cx = planes.Halved ? (x == 0 ? 0 : planes.PhaseX + (x - planes.PhaseX) / 2) : x;
                const int32_t cy = planes.Halved ? (y == 0 ? 0 : planes.PhaseY + (y - planes.PhaseY) / 2) : y;
                // The stride is the width of the chroma plane, which differs from that of the luma
                // when chroma is halved.
                const size_t at = size_t(cy) * size_t(chromaWidth) + size_t(cx);
                const uint8_t ycc[3] = {static_cast<uint8_t>(255 - g), cb[at], cr[at]};
                // Set anew for each pixel, so nothing can carry over from one conversion to the
                // next.
                double factor = 1.0;
                c = Image::ConvertYCbCrToBgrInGamut(ycc, factor);
            }
            // The high four bits of each channel pick the bin, red first. Red 240, green 230 and
            // blue 200 give 15, 14 and 12, so bin 15 * 256 + 14 * 16 + 12 = 4076.
            auto& bin = bins[size_t((c.Red >> 4) * 256 + (c.Green >> 4) * 16 + (c.Blue >> 4))];
            bin[0] += 1;
            bin[1] += c.Red;
            bin[2] += c.Green;
            bin[3] += c.Blue;
        }
    }
    int peak = 0;
    for (int i = 1; i < 4096; ++i) {
        // The strict comparison keeps the first of several equally full bins, so a tie goes to the
        // lowest number. The finder must break ties the same way.
        if (bins[i][0] > bins[peak][0]) {
            peak = i;
        }
    }
    // With no background pixel every bin is empty and peak is still 0, so the count of bin 0
    // covers this case.
    if (bins[peak][0] == 0) {
        return Image::NoColorDescription;
    }
    if (dominantBinOnly) {
        for (int i = 0; i < 4096; ++i) {
            // Another bin may hold at most a tenth of the peak. With 100 pixels in the peak, 10
            // elsewhere pass and 11 refuse the colour. Neighbours of the peak are not exempt,
            // though they would be part of the mean.
            if (i != peak && 10 * bins[i][0] > bins[peak][0]) {
                return Image::NoColorDescription;
            }
        }
    }
    std::array<int64_t, 4> sum = {0, 0, 0, 0};
    // Takes the bin number apart again: 4076 gives red 15, green 14 and blue 12.
    const int pr = peak / 256, pg = peak / 16 % 16, pb = peak % 16;
    for (int i = 0; i < 4096; ++i) {
        // The distance is taken by channel and not by bin number, since consecutive numbers can
        // lie far apart: bins 15 and 16 are (0, 0, 15) and (0, 1, 0), at distance 16.
        const int distance = std::abs(i / 256 - pr) + std::abs(i / 16 % 16 - pg) + std::abs(i % 16 - pb);
        // Distance 1 takes in the bins that share a face with the peak, six at most and fewer at
        // the border of the cube.
        if (distance <= 1) {
            for (int k = 0; k < 4; ++k) {
                sum[k] += bins[i][k];
            }
        }
    }
    // The limit applies to the peak and its neighbours together, not to the region. A large region
    // whose colours are spread thinly over many bins can therefore have no colour either.
    if (sum[0] < 10) {
        return Image::NoColorDescription;
    }
    // Adding half the count rounds to the nearest value: a sum of 1705 over 10 pixels gives 1710 /
    // 10 = 171.
    const auto mean = [&](int64_t s) { return static_cast<uint8_t>((s + sum[0] / 2) / sum[0]); };
    // The sums run red, green, blue from index 1, while the description takes blue first, hence
    // the reversed order.
    return Image::ColorDescriptionFromBgr(mean(sum[3]), mean(sum[2]), mean(sum[1]));
}

// CRGBColor is written blue, green, red, so this is blue 200, green 230, red 240, a warm light
// tone.
constexpr CRGBColor PaperTone{200, 230, 240};

// The rules of the finder, each on a page made for it (gray pages unless chroma is needed).
TEST(BackgroundColorFinder, RulesOnPagesMadeForThem)
{
    // One exact colour: the region's background is the page's colour, as the planes give it back.
    {
        CColourPage page(12, 8, PaperTone);
        // Six black pixels are cut out of the region, which leaves 90 of its 96 for the light
        // background.
        page.Black.Fill(3, 3, 6, 5);
        const CPagePlanes planes = PlanesOfPage(page, TChroma::Full);
        const std::vector<CColorDescription> found =
            RunFinder({BackgroundRequest(RegionOfRect({0, 0, 12, 8}), 0)}, planes, page.Black, true);
        // The expected colour takes the same way as a pixel through the planes. ColorToGray gives
        // darkness, so it is turned into brightness before the conversion back.
        const uint8_t ycc[3] = {static_cast<uint8_t>(255 - Image::ColorToGray(PaperTone)),
                                Image::BlueDifference(PaperTone), Image::RedDifference(PaperTone)};
        double factor = 1.0;
        const CRGBColor back = Image::ConvertYCbCrToBgrInGamut(ycc, factor);
        EXPECT_EQ(found[0], Image::ColorDescriptionFromBgr(back.Blue, back.Green, back.Red));
        // The way through YCbCr rounds, so the colour may come back slightly changed. The three
        // channel errors together may reach 3.
        EXPECT_LE(std::abs(back.Red - PaperTone.Red) + std::abs(back.Green - PaperTone.Green) +
                      std::abs(back.Blue - PaperTone.Blue),
                  3);
        EXPECT_EQ(found[0].IsLight, 1);
    }
    // A region all black in the black-and-white page has no light background; 9 background
    // pixels are too few, 10 enough; a dark background is the region's black pixels.
    {
        CColourPage page(10, 4, CRGBColor{70, 70, 70});
        // Row 0 becomes all black, and the next call blackens the first pixel of rows 1 and 2.
        page.Black.Fill(0, 0, 10, 1);
        page.Black.Fill(0, 1, 1, 3);
        const CPagePlanes planes = PlanesOfPage(page, TChroma::None);
        // Row 1 has 9 white pixels and the added pixel (0, 3) is white too, so this region has
        // exactly the 10 that are needed.
        const CPtr<IRegion> ten = RegionOfRect({0, 1, 10, 2});
        ten->AddRect({0, 3, 1, 4});
        // The background pixels of the five requests are 0, 9, 10, 19 and, for the dark one, the
        // 10 black pixels of row 0.
        const std::vector<CColorDescription> found = RunFinder(
            {BackgroundRequest(RegionOfRect({0, 0, 10, 1}), 0), BackgroundRequest(RegionOfRect({0, 1, 10, 2}), 0),
             BackgroundRequest(ten, 0), BackgroundRequest(RegionOfRect({0, 2, 10, 4}), 0),
             BackgroundRequest(RegionOfRect({0, 0, 10, 1}), 1)},
            planes, page.Black, false);
        const CColorDescription gray = Image::ColorDescriptionFromDarkness(255 - 70);
        EXPECT_EQ(found, (std::vector<CColorDescription>{Image::NoColorDescription, Image::NoColorDescription, gray,
                                                         gray, gray}));
    }
    // Two equal fullest bins far apart: the lower-numbered one is the peak; with the switch no
    // colour. 60 % and 40 % in face-neighbouring bins: the rounded mean of both, or no colour with
    // the switch.
    {
        // Row 0 holds ten pixels each of 0x28 and 0xC8. Without the switch the winning bin alone
        // has the required 10 pixels; with it, 10 * 10 > 10 refuses the colour.
        CColourPage page(20, 2, CRGBColor{0x28, 0x28, 0x28});
        page.Fill({10, 0, 20, 1}, CRGBColor{0xC8, 0xC8, 0xC8});
        page.Fill({0, 1, 12, 2}, CRGBColor{0x88, 0x88, 0x88});
        // Only red differs, 0x98 against 0x88, so the bins are (9, 8, 8) and (8, 8, 8) at distance
        // 1. The 8 pixels of the smaller are far above a tenth of the 12 in the peak.
        page.Fill({12, 1, 20, 2}, CRGBColor{0x88, 0x88, 0x98});
        const CPagePlanes planes = PlanesOfPage(page, TChroma::Full);
        const std::vector<CRegionColorRequest> requests = {BackgroundRequest(RegionOfRect({0, 0, 20, 1}), 0),
                                                           BackgroundRequest(RegionOfRect({0, 1, 20, 2}), 0)};
        for (const bool dominant : {false, true}) {
            const std::vector<CColorDescription> found = RunFinder(requests, planes, page.Black, dominant);
            EXPECT_EQ(found[0], ModelBackground(requests[0], planes, page.Black, dominant));
            EXPECT_EQ(found[1], ModelBackground(requests[1], planes, page.Black, dominant));
            if (dominant) {
                EXPECT_EQ(found[0], Image::NoColorDescription);
                EXPECT_EQ(found[1], Image::NoColorDescription);
            } else {
                // Bin (2, 2, 2) is below bin (12, 12, 12).
                EXPECT_EQ(found[0], Image::ColorDescriptionFromBgr(0x28, 0x28, 0x28));
                // The planes round the colours, so a difference of 2 is allowed. For red the mean
                // of the exact colours is (12 * 136 + 8 * 152) / 20 = 142.
                EXPECT_NEAR(found[1].Blue, 0x88, 2);
                EXPECT_NEAR(found[1].Red, (12 * 0x88 + 8 * 0x98) / 20, 2);
            }
        }
    }
}

// The automatic decision: exactly half of the region black stays light, one pixel more is dark;
// two requests of one region with other flags are measured each on its own pixels.
TEST(BackgroundColorFinder, AutomaticDecisionAndSharedRegions)
{
    CColourPage page(20, 2, CRGBColor{220, 220, 220});
    page.Fill({0, 0, 10, 1}, CRGBColor{30, 30, 30});
    // The black pixels match the dark ones of the colour page, so each background here has one
    // plain colour and passes the dominant-bin switch.
    page.Black.Fill(0, 0, 10, 1);
    page.Fill({0, 1, 11, 2}, CRGBColor{30, 30, 30});
    page.Black.Fill(0, 1, 11, 2);
    const CPagePlanes planes = PlanesOfPage(page, TChroma::None);
    const CPtr<IRegion> half = RegionOfRect({0, 0, 20, 1});
    const CPtr<IRegion> more = RegionOfRect({0, 1, 20, 2});
    // Flags 3 on the half-black region must give light although bit 1 is set. Four requests share
    // one region object, so a result or count kept by region alone would show up here.
    const std::vector<CColorDescription> found =
        RunFinder({BackgroundRequest(half, 2), BackgroundRequest(more, 2), BackgroundRequest(half, 3),
                   BackgroundRequest(half, 1), BackgroundRequest(half, 0)},
                  planes, page.Black, true);
    // Darkness is 255 less the gray value: 255 - 220 = 35 and 255 - 30 = 225.
    const CColorDescription light = Image::ColorDescriptionFromDarkness(35);
    const CColorDescription dark = Image::ColorDescriptionFromDarkness(225);
    EXPECT_EQ(found, (std::vector<CColorDescription>{light, dark, light, dark, light}));
}

// Pages of colour tiles whose edges follow the chroma grid of the phases: halved chroma gives the
// full-chroma result at each of the four phases; without chroma the results are grays.
TEST(BackgroundColorFinder, HalvedChromaAtEveryPhaseEqualsFullChroma)
{
    // The fixed seed gives the same pages on each run, so a failing round can be repeated.
    std::mt19937 random(2718);
    const CRGBColor palette[] = {{200, 230, 240}, {40, 90, 200}, {250, 250, 250}, {10, 200, 30}, {128, 128, 128}};
    for (int round = 0; round < 8; ++round) {
        for (const int32_t phaseX : {0, 1}) {
            for (const int32_t phaseY : {0, 1}) {
                const int32_t width = 9 + static_cast<int32_t>(random() % 40);
                const int32_t height = 9 + static_cast<int32_t>(random() % 40);
                CColourPage page(width, height, palette[0]);
                // Tiles of 2 x 2 cells whose edges lie where a cell of the phase begins.
                const auto edge = [](int32_t v, int32_t phase, int32_t side) {
                    // Aligned edges keep each chroma cell in one colour, so joining its pixels
                    // loses nothing. The clamp cuts tiles at the page's border: v = 7 at phase 1
                    // gives 15, which becomes 9 on a side of 9.
                    return std::clamp(2 * v + phase, 0, side);
                };
                for (int t = 0; t < 6; ++t) {
                    // The first cell is below width / 2, so the tile begins at 2 * (width / 2 - 1)
                    // + 1 at most, which is still inside the page. Sides of at least 9 keep the
                    // modulus above zero.
                    const int32_t x0 = static_cast<int32_t>(random() % (width / 2));
                    const int32_t y0 = static_cast<int32_t>(random() % (height / 2));
                    const int32_t w = 1 + static_cast<int32_t>(random() % 6);
                    const int32_t h = 1 + static_cast<int32_t>(random() % 6);
                    // Later tiles may cover earlier ones. The cells stay of one colour, because
                    // all tiles of a page use the same grid.
                    page.Fill({edge(x0, phaseX, width), edge(y0, phaseY, height), edge(x0 + w, phaseX, width),
                               edge(y0 + h, phaseY, height)},
                              palette[1 + random() % 4]);
                }
                // The black pixels need not follow the chroma grid, because the background is
                // decided pixel by pixel at full size.
                page.Black = BWTesting::RandomPage(random, width, height, 0.5);
                std::vector<CRegionColorRequest> requests;
                for (int i = 0; i < 6; ++i) {
                    const int32_t left = static_cast<int32_t>(random() % width);
                    const int32_t top = static_cast<int32_t>(random() % height);
                    // The rectangle has at least one pixel and ends inside the page: with width 9
                    // and left 8 the modulus is 1 and the right edge is 9. A region past the
                    // border would raise an internal error.
                    const Vtrl::CRect rect(left, top, left + 1 + static_cast<int32_t>(random() % (width - left)),
                                           top + 1 + static_cast<int32_t>(random() % (height - top)));
                    requests.push_back(BackgroundRequest(RegionOfRect(rect), static_cast<int32_t>(random() % 4)));
                }
                // Added last, so that full.back() below is the result for the whole page.
                requests.push_back(BackgroundRequest(RegionOfRect({0, 0, width, height}), 0));
                const bool dominant = random() % 2 == 0;
                const std::vector<CColorDescription> full =
                    RunFinder(requests, PlanesOfPage(page, TChroma::Full), page.Black, dominant);
                const std::vector<CColorDescription> halved =
                    RunFinder(requests, PlanesOfPage(page, TChroma::Halved, phaseX, phaseY), page.Black, dominant);
                EXPECT_EQ(halved, full) << "phases " << phaseX << ", " << phaseY << " round " << round;
                // With the switch several large tiles may rightly leave the page without a colour,
                // so a colour is demanded only without it.
                if (!dominant) {
                    EXPECT_NE(full.back(), Image::NoColorDescription);
                }
                for (const CColorDescription& gray :
                     RunFinder(requests, PlanesOfPage(page, TChroma::None), page.Black, dominant)) {
                    // Rgb is -1 in a description that stands for no colour.
                    EXPECT_TRUE(gray.Rgb == -1 || (gray.Red == gray.Green && gray.Green == gray.Blue));
                }
            }
        }
    }
}

// Random pages of a few noisy colours and random regions (some given twice, some with holes and
// gaps between their rows), every flag, each chroma form: the finder equals the brute-force model.
TEST(BackgroundColorFinder, RandomPagesAgainstTheModel)
{
    std::mt19937 random(1234);
    // These two count the comparisons and the colours found, so that the test cannot pass on pages
    // where nearly every answer is the same.
    int measured = 0;
    int coloured = 0;
    for (int round = 0; round < 24; ++round) {
        // Sides start at 1, so pages of a single row, column or pixel can occur.
        const int32_t width = 1 + static_cast<int32_t>(random() % 50);
        const int32_t height = 1 + static_cast<int32_t>(random() % 50);
        CColourPage page(width, height, CRGBColor{0, 0, 0});
        const CRGBColor base{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                             static_cast<uint8_t>(random())};
        for (CRGBColor& pixel : page.Pixels) {
            // Mostly one colour, with noise that crosses bins and some other colours.
            const int noise = static_cast<int>(random() % 13) - 6;
            // Clamped before it is narrowed, as 250 + 6 = 256 would otherwise wrap round to 0.
            const auto channel = [&](uint8_t v) { return static_cast<uint8_t>(std::clamp(v + noise, 0, 255)); };
            pixel = random() % 5 == 0 ? CRGBColor{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                                  static_cast<uint8_t>(random())}
                                      : CRGBColor{channel(base.Blue), channel(base.Green), channel(base.Red)};
        }
        page.Black = BWTesting::RandomPage(random, width, height, static_cast<double>(random() % 4));
        std::vector<CRegionColorRequest> requests;
        const int count = 1 + static_cast<int>(random() % 7);
        for (int i = 0; i < count; ++i) {
            const auto rect = [&] {
                const int32_t left = static_cast<int32_t>(random() % width);
                const int32_t top = static_cast<int32_t>(random() % height);
                return Vtrl::CRect(left, top, left + 1 + static_cast<int32_t>(random() % (width - left)),
                                   top + 1 + static_cast<int32_t>(random() % (height - top)));
            };
            CPtr<IRegion> region = RegionOfRect(rect());
            // The second rectangle may overlap the first or lie apart from it, which gives rows
            // with several stretches and gaps between rows.
            if (random() % 3 == 0) {
                region->AddRect(rect());
            }
            if (random() % 4 == 0) {
                region->SubtractRect(rect());
                // The subtraction can remove everything. A fresh rectangle then takes its place,
                // so each request covers at least one pixel.
                if (region->IsEmpty()) {
                    region->SetRect(rect());
                }
            }
            requests.push_back(BackgroundRequest(region, static_cast<int32_t>(random() % 4)));
            // The same region object is requested again with flags of its own, which may or may
            // not equal the first ones.
            if (random() % 4 == 0) {
                requests.push_back(BackgroundRequest(region, static_cast<int32_t>(random() % 4)));
            }
        }
        const TChroma chroma = static_cast<TChroma>(random() % 3);
        // Phases are drawn for every chroma form. The model ignores them unless chroma is halved,
        // so the finder is held to the same.
        const CPagePlanes planes =
            PlanesOfPage(page, chroma, static_cast<int32_t>(random() % 2), static_cast<int32_t>(random() % 2));
        for (const bool dominant : {false, true}) {
            const std::vector<CColorDescription> found = RunFinder(requests, planes, page.Black, dominant);
            // Stops the test before found[i] could read past the end.
            ASSERT_EQ(found.size(), requests.size());
            for (size_t i = 0; i < requests.size(); ++i) {
                EXPECT_EQ(found[i], ModelBackground(requests[i], planes, page.Black, dominant))
                    << "round " << round << " request " << i << " chroma " << static_cast<int>(chroma);
                ++measured;
                coloured += found[i].Rgb != -1 ? 1 : 0;
            }
        }
    }
    // The pages are made so that many regions have a colour and many have none.
    EXPECT_GT(coloured, measured / 5);
    // Together with the check above this keeps the share of coloured results between a fifth and
    // four fifths.
    EXPECT_LT(coloured, measured * 4 / 5);
}

// Pages wide enough for the vector kernels' whole steps and tails: plain stretches, noise that
// crosses bins, saturated colours whose conversion leaves the gamut, regions tiling the page and
// overlapping ones, at full chroma and halved at each phase: the finder equals the pixel-by-pixel
// model.
TEST(BackgroundColorFinder, WidePagesAtEveryChromaFormAgainstTheModel)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 4; ++round) {
        const int32_t width = 90 + static_cast<int32_t>(random() % 60);
        const int32_t height = 30 + static_cast<int32_t>(random() % 20);
        CColourPage page(width, height, CRGBColor{0, 0, 0});
        // Channels lie between 160 and 249, so the noise of up to 4 added below stays within 156
        // to 253.
        const CRGBColor paper{static_cast<uint8_t>(160 + random() % 90), static_cast<uint8_t>(160 + random() % 90),
                              static_cast<uint8_t>(160 + random() % 90)};
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Blocks of 23 by 11 pixels form diagonal stripes of four kinds: x = 50, y = 12
                // gives 2 + 1 = 3. Band 0 is plain, the others are noisy, and band 3 also has the
                // saturated pixels.
                const int band = (x / 23 + y / 11) % 4;
                const int noise = band == 0 ? 0 : static_cast<int>(random() % 9) - 4;
                const auto channel = [&](uint8_t v) { return static_cast<uint8_t>(std::clamp(v + noise, 0, 255)); };
                CRGBColor& pixel = page.At(x, y);
                if (band == 3 && random() % 3 == 0) {
                    // Saturated: pure channels that the in-gamut conversion must reduce.
                    const uint8_t v = random() % 2 == 0 ? 255 : 0;
                    pixel = CRGBColor{v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(random() % 2 * 255)};
                } else {
                    pixel = CRGBColor{channel(paper.Blue), channel(paper.Green), channel(paper.Red)};
                }
            }
        }
        page.Black = BWTesting::RandomPage(random, width, height, 0.5 + round % 2);
        std::vector<CRegionColorRequest> requests;
        for (int32_t row = 0; row < 2; ++row) {
            for (int32_t column = 0; column < 3; ++column) {
                // Each right edge is computed like the next left one, so the six regions leave no
                // gap and do not overlap: a width of 100 is cut at 33 and 66.
                requests.push_back(BackgroundRequest(RegionOfRect({column * width / 3, row * height / 2,
                                                                   (column + 1) * width / 3, (row + 1) * height / 2}),
                                                     static_cast<int32_t>(random() % 4)));
            }
        }
        // Two rectangles with a gap of whole rows between them: at height 30 they cover rows 2 to
        // 9 and 15 to 28.
        const CPtr<IRegion> band = RegionOfRect({3, 2, width - 2, height / 3});
        band->AddRect({width / 4, height / 2, width / 2 + 20, height - 1});
        requests.push_back(BackgroundRequest(band, 0));
        // The light and the dark request on one region together use each of its pixels exactly
        // once.
        requests.push_back(BackgroundRequest(band, 1));
        requests.push_back(BackgroundRequest(RegionOfRect({0, 0, width, height}), 2));
        std::vector<CPagePlanes> forms = {PlanesOfPage(page, TChroma::Full)};
        for (const int32_t phaseX : {0, 1}) {
            for (const int32_t phaseY : {0, 1}) {
                forms.push_back(PlanesOfPage(page, TChroma::Halved, phaseX, phaseY));
            }
        }
        // Here the colours do not follow the chroma grid, so halved and full chroma may give
        // different results. Each form is therefore compared with the model on its own planes and
        // not with the other forms.
        for (const CPagePlanes& planes : forms) {
            for (const bool dominant : {false, true}) {
                const std::vector<CColorDescription> found = RunFinder(requests, planes, page.Black, dominant);
                ASSERT_EQ(found.size(), requests.size());
                for (size_t i = 0; i < requests.size(); ++i) {
                    EXPECT_EQ(found[i], ModelBackground(requests[i], planes, page.Black, dominant))
                        << "round " << round << " request " << i << " halved " << planes.Halved << " phases "
                        << planes.PhaseX << ", " << planes.PhaseY;
                }
            }
        }
    }
}

// A region with more background pixels than 32-bit sums of 255 hold: the partial sums are moved
// into the 64-bit bins in time, and the mean stays exact.
TEST(BackgroundColorFinder, StatisticsBeyondThePartialSumsCapacity)
{
    constexpr int32_t run = 32000;
    std::vector<uint16_t> bins(run + 16);
    std::vector<uint32_t> pixels(run + 16);
    // Darkness 0 is white, so the whole run falls into the top bin with channels of 255.
    Image::ConvertGrayBackgroundSpan(std::vector<uint8_t>(run, 0).data(), run, bins.data(), pixels.data());
    // One darker pixel of the white bin a run.
    const uint8_t darker = 10;
    // Overwrites the first entry of the run. Darkness 10 is the gray 245, and 245 >> 4 is 15 just
    // as for 255, so both grays share one bin.
    Image::ConvertGrayBackgroundSpan(&darker, 1, bins.data(), pixels.data());
    Image::CBackgroundSumsPool pool;
    Image::CBackgroundColorStatistics statistics;
    statistics.Begin(pool);
    // Goes past the capacity of the partial sums twice and ends between two limits, so a rest is
    // still waiting when Finish is called.
    const int64_t total = 2 * Image::BackgroundPartialPixels + 12345;
    int64_t counted = 0;
    int64_t darkerPixels = 0;
    while (counted < total) {
        // The last run is cut so that exactly total pixels are counted. The minimum is taken in 64
        // bits and fits an int32_t, as it is at most run.
        const auto n = static_cast<int32_t>(std::min<int64_t>(run, total - counted));
        // SumsFor is told the length of the run before it is counted, which is the moment when
        // full partial sums can be moved away.
        Image::CountBackgroundRun(bins.data(), pixels.data(), n, statistics.SumsFor(n));
        counted += n;
        // Every run starts at entry 0, the short last one too, so each adds exactly one darker
        // pixel.
        ++darkerPixels;
    }
    // Computed from the two counts in 64 bits. The darker pixels are about one in 32000 and lower
    // the mean by only some 0.0003, so it rounds to 255; a sum that overflowed would miss it
    // widely.
    const int64_t sum = 255 * (total - darkerPixels) + 245 * darkerPixels;
    const auto mean = static_cast<uint8_t>((sum + total / 2) / total);
    EXPECT_EQ(statistics.Finish(false, pool), Image::ColorDescriptionFromBgr(mean, mean, mean));
    EXPECT_TRUE(statistics.IsComputed());
}

TEST(BackgroundColorFinder, WrongPlanesAndCallsAreInternalErrors)
{
    CColourPage page(9, 7, PaperTone);
    const CPagePlanes full = PlanesOfPage(page, TChroma::Full);
    const CPagePlanes halved0 = PlanesOfPage(page, TChroma::Halved, 0, 0);
    const CPagePlanes halved1 = PlanesOfPage(page, TChroma::Halved, 1, 1);
    const CPtr<IImage> bw = BWTesting::MakeImage(page.Black);
    const CPtr<IImage> narrowBW = BWTesting::MakeImage(BWTesting::CDensePage(8, 7));
    Vtrl::CArray<CRegionColorRequest> requests;
    requests.Add(BackgroundRequest(RegionOfRect({0, 0, 9, 7}), 0));
    // Takes requests by reference, so changing requests[0] between calls changes the region that
    // the next run uses. An internal error from the constructor, SetImages or Find counts alike.
    const auto run = [&](const CPtr<IImage>& luma, const CPtr<IImage>& cb, const CPtr<IImage>& cr, bool halved,
                         int32_t phaseX, int32_t phaseY, const CPtr<IImage>& bwImage) {
        CBackgroundColorFinder finder(requests, false);
        finder.SetImages(luma, cb, cr, halved, phaseX, phaseY, bwImage);
        finder.Find();
        EXPECT_EQ(finder.GetResults().GetSize(), 1);
    };
    // The correct forms come first and must pass, so the refusals that follow are due to what each
    // call changes.
    EXPECT_NO_THROW(run(full.Luma, full.Cb, full.Cr, false, 0, 0, bw));
    EXPECT_NO_THROW(run(halved0.Luma, halved0.Cb, halved0.Cr, true, 0, 0, bw));
    EXPECT_NO_THROW(run(halved1.Luma, halved1.Cb, halved1.Cr, true, 1, 1, bw));
    using TestSupport::RaisesInternalError;
    // Planes of the wrong size: full where halved ones are named and the reverse, Cb and Cr of
    // different sizes, and the reduced size of the other phase (odd sides reduce alike at both
    // phases, even ones do not).
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, full.Cr, true, 0, 0, bw); }));
    // On this 9 x 7 page the halved planes are 5 x 4, which does not fit the full size named here.
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, halved0.Cb, halved0.Cr, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, halved0.Cr, false, 0, 0, bw); }));
    // At 8 x 6 the chroma planes are 4 x 3 for phase 0 and 5 x 4 for phase 1, so a wrong phase
    // shows in the size.
    CColourPage even(8, 6, PaperTone);
    const CPagePlanes even0 = PlanesOfPage(even, TChroma::Halved, 0, 0);
    const CPagePlanes even1 = PlanesOfPage(even, TChroma::Halved, 1, 1);
    const CPtr<IImage> evenBW = BWTesting::MakeImage(even.Black);
    // The region must shrink with the page; the 9 x 7 one would reach outside and raise an error
    // of its own.
    requests[0] = BackgroundRequest(RegionOfRect({0, 0, 8, 6}), 0);
    EXPECT_NO_THROW(run(even1.Luma, even1.Cb, even1.Cr, true, 1, 1, evenBW));
    // Only the horizontal phase is wrong here and only the vertical one in the next call, so each
    // side is checked separately.
    EXPECT_TRUE(RaisesInternalError([&] { run(even0.Luma, even0.Cb, even0.Cr, true, 1, 0, evenBW); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(even0.Luma, even0.Cb, even0.Cr, true, 0, 1, evenBW); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(even1.Luma, even1.Cb, even1.Cr, true, 0, 0, evenBW); }));
    // Back to the region of the 9 x 7 page for the calls below.
    requests[0] = BackgroundRequest(RegionOfRect({0, 0, 9, 7}), 0);
    // One chroma plane, halved without chroma, no black-and-white page or one of another size,
    // planes of another kind.
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, nullptr, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, nullptr, full.Cr, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, nullptr, nullptr, true, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, full.Cr, false, 0, 0, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, full.Cr, false, 0, 0, narrowBW); }));
    // The black-and-white image has the right size, so it is its kind that must be refused, first
    // as luma and then as chroma.
    EXPECT_TRUE(RaisesInternalError([&] { run(bw, nullptr, nullptr, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, bw, bw, false, 0, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, full.Cr, true, 2, 0, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { run(nullptr, nullptr, nullptr, false, 0, 0, bw); }));
    // No request; a region outside the page.
    EXPECT_TRUE(RaisesInternalError([] { CBackgroundColorFinder({}, false); }));
    // The region reaches one column past the width of 9, while the planes are the ones accepted at
    // the start.
    requests[0] = BackgroundRequest(RegionOfRect({0, 0, 10, 7}), 0);
    EXPECT_TRUE(RaisesInternalError([&] { run(full.Luma, full.Cb, full.Cr, false, 0, 0, bw); }));
}

} // namespace BackgroundColorTesting
