// The colour type detector: the colourfulness table, the histogram peaks, the area rules on
// made-up areas, and whole pages drawn to sit on either side of each rule; documents of the pages
// answer as the pages do.
#include "quality/imagecolortypedetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "bwimagetesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CColorTypeArea;
using Image::CColorTypeAreas;
using Image::CHistogramPeak;
using Image::CImageColorTypeDetector;

// A colour page as blue, green, red bytes.
struct CTypePage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;

    CTypePage(int w, int h, uint8_t paper) : width(w), height(h), bgr(size_t(w) * size_t(h) * 3, paper) {}
    uint8_t* At(int x, int y) { return &bgr[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    void Fill(int left, int top, int right, int bottom, uint8_t b, uint8_t g, uint8_t r)
    {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                uint8_t* p = At(x, y);
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
    }
    void Gray(int left, int top, int right, int bottom, uint8_t v) { Fill(left, top, right, bottom, v, v, v); }
    // Rows of glyph-like black bars (3 pixels wide, 24 high, some with a crossbar) in the rectangle.
    void Text(int left, int top, int right, int bottom, uint8_t ink = 15)
    {
        for (int y = top; y + 24 <= bottom; y += 36) {
            for (int x = left, i = 0; x + 3 <= right; x += 9, ++i) {
                if (i % 6 == 5) {
                    continue; // a word space
                }
                Gray(x, y, x + 3, y + 24, ink);
                if (i % 3 == 0 && x + 9 <= right) {
                    Gray(x, y + 10, x + 9, y + 13, ink);
                }
            }
        }
    }
};

Vtrl::CPtr<Image::IImage> TypeColorImage(const CTypePage& page, int32_t dpi = 300)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE, PROPERTIES_MODULE});
    const Vtrl::CPtr<Image::IImage> image = TestSupport::Services()->CreateMappedRGBImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(page.width, page.height, dpi, dpi)), 4);
    const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int y = 0; y < page.height; ++y) {
        std::copy_n(page.bgr.data() + size_t(y) * size_t(page.width) * 3, size_t(page.width) * 3,
                    reinterpret_cast<uint8_t*>(writer->LockLine(y)));
        writer->UnlockLine(y);
    }
    return image;
}

// The gray (darkness) form of a neutral page.
Vtrl::CPtr<Image::IImage> TypeGrayImage(const CTypePage& page)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE, PROPERTIES_MODULE});
    const Vtrl::CPtr<Image::IImage> image =
        TestSupport::Services()->CreateMappedGrayImage(page.width, page.height, 300, 4);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int y = 0; y < page.height; ++y) {
        uint8_t* line = writer->LockLine(y);
        for (int x = 0; x < page.width; ++x) {
            line[x] = uint8_t(255 - page.bgr[(size_t(y) * size_t(page.width) + size_t(x)) * 3 + 1]);
        }
        writer->UnlockLine(y);
    }
    return image;
}

// The black-and-white page: darkness above 127.
Vtrl::CPtr<Image::IImage> TypeBWImage(const Vtrl::CPtr<Image::IImage>& image)
{
    return Image::ConvertToRleImage(image, 127);
}

int32_t TypeOf(const CTypePage& page, uint32_t flags, const Vtrl::CPtr<Image::IRegion>& region = nullptr)
{
    const Vtrl::CPtr<Image::IImage> image = TypeColorImage(page);
    return CImageColorTypeDetector(image, TypeBWImage(image), region).Detect(flags);
}

Vtrl::CPtr<Image::IRegion> TypeRegion(const Vtrl::CRect& rect)
{
    const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

// --- Table ---------------------------------------------------------------------------------------

TEST(ColorTypeDetector, ColorfulnessTable)
{
    const uint8_t* table = Image::GetColorfulnessTable();
    // Built once: every thread sees the same table.
    std::vector<const uint8_t*> seen(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Image::GetColorfulnessTable(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const uint8_t* t : seen) {
        EXPECT_EQ(t, table);
    }
    for (int l = 0; l < 256; ++l) {
        const int chromaMax = l < 128 ? 2 * l + 1 : 510 - 2 * l;
        // Neutral pixels are neutral, the entries past the gamut stay 0 and the step never falls.
        EXPECT_LE(table[l], 2) << l;
        for (int c = 1; c <= chromaMax; ++c) {
            EXPECT_GE(table[c * 256 + l] + 1, table[(c - 1) * 256 + l]) << c << ", " << l;
        }
        for (int c = chromaMax + 1; c < 256; ++c) {
            ASSERT_EQ(table[c * 256 + l], 0) << c << ", " << l;
        }
    }
    // Mid lightness: about 1 at the lower threshold (about 10), about 254 at the upper one (45).
    EXPECT_LE(table[10 * 256 + 128], 3);
    EXPECT_GE(table[46 * 256 + 128], 250);
    EXPECT_EQ(Image::PixelColorfulness(table, 30, 40, 220), table[190 * 256 + 125]);
    EXPECT_EQ(Image::PixelColorfulness(table, 200, 200, 200), table[200]);
}

// --- Histograms ----------------------------------------------------------------------------------

struct CTypeHistogram {
    int32_t bins[256] = {};
};

CTypeHistogram TypeHistogram(std::initializer_list<std::pair<int, int>> counts)
{
    CTypeHistogram h;
    for (const auto& [bin, count] : counts) {
        h.bins[bin] += count;
    }
    return h;
}

TEST(ColorTypeDetector, DominantPeak)
{
    CTypeHistogram uniform;
    for (int i = 0; i < 200; ++i) {
        uniform.bins[i] = 1;
    }
    const struct {
        const char* name;
        CTypeHistogram h;
        bool found;
        CHistogramPeak peak;
    } cases[] = {
        {"one bin", TypeHistogram({{30, 100}}), true, {30, 30, 30}},
        {"49 counts: no peak", TypeHistogram({{30, 49}}), true, {-1, -1, -1}},
        // Both bins inside one window; 5 % of 100 trimmed at each end cuts nothing here.
        {"two bins in one window", TypeHistogram({{10, 60}, {100, 40}}), true, {10, 100, 46}},
        {"two bins too far apart", TypeHistogram({{10, 60}, {200, 40}}), false, {-1, -1, -1}},
        {"spread over 200 bins", uniform, false, {-1, -1, -1}},
        // Trimming: 4 counts of 100 at the low end (below 5) go, the peak starts at the main bin.
        {"trimmed tail", TypeHistogram({{40, 4}, {60, 90}, {61, 6}}), true, {60, 61, 60}},
        // The last window reaches bin 255.
        {"bright end", TypeHistogram({{255, 70}, {250, 30}}), true, {250, 255, 254}},
    };
    for (const auto& c : cases) {
        CHistogramPeak peak;
        EXPECT_EQ(Image::FindDominantPeak(c.h.bins, peak), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(peak.Lower, c.peak.Lower) << c.name;
            EXPECT_EQ(peak.Upper, c.peak.Upper) << c.name;
            EXPECT_EQ(peak.Centre, c.peak.Centre) << c.name;
        }
    }
}

TEST(ColorTypeDetector, HistogramRange)
{
    CTypeHistogram ramp;
    for (int i = 0; i < 100; ++i) {
        ramp.bins[i] = 1;
    }
    CHistogramPeak range;
    Image::FindHistogramRange(ramp.bins, range);
    EXPECT_EQ(range.Lower, 1);
    EXPECT_EQ(range.Upper, 98);
    Image::FindHistogramRange(TypeHistogram({{7, 49}}).bins, range);
    EXPECT_EQ(range.Lower, -1);
    EXPECT_EQ(range.Upper, -1);
    Image::FindHistogramRange(TypeHistogram({{7, 50}}).bins, range);
    EXPECT_EQ(range.Lower, 7);
    EXPECT_EQ(range.Upper, 7);
}

TEST(ColorTypeDetector, TwoPeaks)
{
    const struct {
        const char* name;
        CTypeHistogram black, white;
        bool twoPeaks;
    } cases[] = {
        {"far apart", TypeHistogram({{20, 100}}), TypeHistogram({{200, 100}}), true},
        {"79 apart", TypeHistogram({{100, 100}}), TypeHistogram({{179, 100}}), false},
        {"80 apart", TypeHistogram({{100, 100}}), TypeHistogram({{180, 100}}), true},
        {"no black peak", TypeHistogram({{20, 10}}), TypeHistogram({{200, 100}}), true},
        {"wide white peak", TypeHistogram({{20, 100}}), TypeHistogram({{120, 50}, {190, 50}}), false},
    };
    for (const auto& c : cases) {
        Image::CColorTypeHistograms record;
        std::copy_n(c.black.bins, 256, record.Black);
        std::copy_n(c.white.bins, 256, record.White);
        record.Edge[128] = 60;
        Image::AnalyzeHistograms(record);
        EXPECT_EQ(record.TwoPeaks, c.twoPeaks) << c.name;
    }
}

// --- Areas ---------------------------------------------------------------------------------------

// Areas labelled from made-up rectangles: each (left, top, w, h, pixels, mean) becomes one area.
struct CTypeAreaCase {
    int w, h, pixels;
    double mean;
    bool small, lineLike, colour, gray, large;
};

TEST(ColorTypeDetector, AreaRules)
{
    // At 300 dpi the unit is 90 pixels: diagonals of 36 (0.4) and 72 (0.8); large means 90 x 90.
    const CTypeAreaCase cases[] = {
        {4, 4, 16, 255, true, false, false, false, false},
        {5, 4, 20, 255, false, false, false, false, false},
        // A rule 3 pixels high: line-like while it has at most 2.5 pixels per pixel of its length.
        {200, 3, 500, 255, false, true, false, false, false},
        {200, 3, 501, 255, false, false, true, true, false},
        {3, 200, 500, 255, false, true, false, false, false},
        {4, 200, 500, 255, false, false, true, true, false},
        // Diagonal 56.6 (0.63 units): colour only at a mean of 200.
        {40, 40, 1600, 199.9, false, false, false, true, false},
        {40, 40, 1600, 200, false, false, true, true, false},
        // Diagonal 35.4 (0.39): never.
        {25, 25, 625, 255, false, false, false, false, false},
        // Diagonal 73.5 (0.82): colour at any mean.
        {52, 52, 2704, 20, false, false, true, true, false},
        {90, 90, 8100, 20, false, false, true, true, true},
        {90, 89, 8010, 20, false, false, true, true, false},
    };
    for (const CTypeAreaCase& c : cases) {
        CColorTypeAreas areas;
        auto* area = new CColorTypeArea();
        areas.AddLastChild(area);
        area->Rect = {10, 10, 10 + c.w, 10 + c.h};
        area->PixelCount = c.pixels;
        area->MeanColorfulness = c.mean;
        area->Flags = (c.w <= 4 && c.h <= 4) ? CColorTypeArea::Small : 0;
        EXPECT_EQ(area->Flags != 0, c.small);
        EXPECT_EQ(Image::CountColorAreas(areas, 300), c.colour ? 1 : 0) << c.w << " x " << c.h << ", " << c.pixels;
        EXPECT_EQ((area->Flags & CColorTypeArea::LineLike) != 0, c.lineLike) << c.w << " x " << c.h;
        area->Flags &= CColorTypeArea::Small;
        EXPECT_EQ(Image::CountGrayAreas(areas, 300), c.gray ? 1 : 0) << c.w << " x " << c.h;
        EXPECT_EQ(Image::CountLargeAreas(areas, 300), c.large ? 1 : 0) << c.w << " x " << c.h;
    }
    EXPECT_EQ(Image::ColorTypeAreaUnit(300), 90);
    EXPECT_EQ(Image::ColorTypeAreaUnit(50), 20);
    EXPECT_EQ(Image::ColorTypeAreaUnit(0), 20);
}

TEST(ColorTypeDetector, AreasAndTheirMeanColorfulness)
{
    BWTesting::CDensePage page(40, 20);
    page.Fill(1, 1, 4, 4);    // small
    page.Fill(10, 2, 30, 6);  // 80 pixels
    page.Fill(12, 6, 14, 12); // joins it below: 12 more
    const Vtrl::CPtr<Image::IImage> bw = BWTesting::MakeImage(page);
    const Vtrl::CPtr<Image::IImage> values = TestSupport::Services()->CreateMappedGrayImage(40, 20, 300, 4);
    {
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(values);
        for (int y = 0; y < 20; ++y) {
            uint8_t* line = writer->LockLine(y);
            for (int x = 0; x < 40; ++x) {
                line[x] = uint8_t(x + 5 * y);
            }
            writer->UnlockLine(y);
        }
    }
    Vtrl::CArray<Image::CColorTypeRun> runs;
    CColorTypeAreas areas;
    Image::FindDetectorAreas(bw, runs, areas);
    ASSERT_EQ(areas.GetChildCount(), 2);
    Image::AccumulateAreaColorfulness(values, runs, areas);
    const CColorTypeArea* small = areas.GetFirstChild();
    const CColorTypeArea* big = small->GetNext();
    EXPECT_EQ(small->Flags, CColorTypeArea::Small);
    EXPECT_EQ(small->MeanColorfulness, 0);
    EXPECT_EQ(big->Flags, 0u);
    EXPECT_EQ(big->PixelCount, 92);
    double sum = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (page.At(x, y) != 0 && x >= 10) {
                sum += x + 5 * y;
            }
        }
    }
    EXPECT_DOUBLE_EQ(big->MeanColorfulness, sum / 92);
}

// --- Whole pages ---------------------------------------------------------------------------------

TEST(ColorTypeDetector, BlackAndWhiteImageIsZeroWhateverTheFlags)
{
    CTypePage page(300, 200, 250);
    page.Text(20, 20, 280, 180);
    page.Fill(100, 100, 200, 150, 0, 0, 255);
    const Vtrl::CPtr<Image::IImage> bw = TypeBWImage(TypeColorImage(page));
    for (const uint32_t flags : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CImageColorTypeDetector(bw, bw, nullptr).Detect(flags), 0);
    }
}

TEST(ColorTypeDetector, GrayPages)
{
    const auto gray = [](const CTypePage& page, uint32_t flags) {
        const Vtrl::CPtr<Image::IImage> image = TypeGrayImage(page);
        return CImageColorTypeDetector(image, TypeBWImage(image), nullptr).Detect(flags);
    };
    const auto text = [](uint8_t paper, uint8_t ink) {
        CTypePage page(400, 300, paper);
        page.Text(20, 20, 380, 280, ink);
        return page;
    };
    const struct {
        const char* name;
        CTypePage page;
        int32_t expected;
    } cases[] = {
        {"clean text", text(250, 15), 0},
        {"paper at brightness 170", text(170, 15), 0},
        {"paper at brightness 169", text(169, 15), 1},
        {"ink at brightness 120", text(250, 120), 0},
        {"ink at brightness 121", text(250, 121), 1},
        // Paper and ink 79 apart.
        {"low contrast", text(200, 121), 1},
        {"no black pixels", CTypePage(400, 300, 250), 1},
        {"a speck only",
         [] {
             CTypePage page(400, 300, 250);
             page.Gray(100, 100, 106, 106, 10);
             return page;
         }(),
         1},
    };
    for (const auto& c : cases) {
        for (const uint32_t flags : {0u, 1u}) {
            EXPECT_EQ(gray(c.page, flags), c.expected) << c.name;
        }
    }
    // A gray photograph beside the text, and a gray background under part of it.
    CTypePage photo = text(250, 15);
    for (int y = 150; y < 280; ++y) {
        for (int x = 200; x < 380; ++x) {
            photo.Gray(x, y, x + 1, y + 1, uint8_t(60 + (x * 7 + y * 3) % 150));
        }
    }
    EXPECT_EQ(gray(photo, 0), 1);
    // A gray band under a third of the text widens the paper's peak past 70 bins; a light tint (50
    // below the paper) stays inside the peak and its margin, as paper shades do.
    CTypePage shaded(400, 300, 250);
    shaded.Gray(0, 100, 400, 200, 150);
    shaded.Text(20, 20, 380, 280, 15);
    EXPECT_EQ(gray(shaded, 0), 1);
    CTypePage tinted(400, 300, 250);
    tinted.Gray(0, 100, 400, 200, 200);
    tinted.Text(20, 20, 380, 280, 15);
    EXPECT_EQ(gray(tinted, 0), 0);
    // The same pages as colour images: never colour, and the same answers.
    EXPECT_EQ(TypeOf(text(250, 15), 1), 0);
    EXPECT_EQ(TypeOf(text(169, 15), 0), 1);
    EXPECT_EQ(TypeOf(photo, 1), 1);
}

// Black text whose strokes carry coloured fringes, as misregistered components leave them: a
// reddish column left of every stroke and a bluish one right of it.
CTypePage TypeFringedText()
{
    CTypePage page(500, 400, 250);
    page.Text(20, 20, 480, 380);
    CTypePage fringed = page;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 1; x + 1 < page.width; ++x) {
            const bool here = page.At(x, y)[1] < 128;
            if (!here && page.At(x + 1, y)[1] < 128) {
                fringed.Fill(x, y, x + 1, y + 1, 80, 90, 230);
            } else if (!here && page.At(x - 1, y)[1] < 128) {
                fringed.Fill(x, y, x + 1, y + 1, 230, 120, 60);
            }
        }
    }
    return fringed;
}

TEST(ColorTypeDetector, StrokeFringesAreNoColour)
{
    const CTypePage fringed = TypeFringedText();
    EXPECT_EQ(TypeOf(fringed, 0), 0);
    EXPECT_EQ(TypeOf(fringed, 1), 0);
}

TEST(ColorTypeDetector, ColorPatches)
{
    const auto page = [](int side, uint8_t b, uint8_t g, uint8_t r) {
        CTypePage p(500, 400, 250);
        p.Text(20, 20, 240, 380);
        p.Fill(300, 100, 300 + side, 100 + side, b, g, r);
        return p;
    };
    // Patches that are no colour still show off the paper's peak: gray.
    // A colour whose colourfulness lies between the strong threshold and 200: mid lightness,
    // chroma chosen from the table.
    const uint8_t* table = Image::GetColorfulnessTable();
    int chroma = 0;
    while (table[chroma * 256 + 128] < 160) {
        ++chroma;
    }
    ASSERT_LT(table[chroma * 256 + 128], 200);
    const uint8_t low = uint8_t(128 - chroma / 2), high = uint8_t(low + chroma);
    ASSERT_EQ(Image::PixelColorfulness(table, low, low, high), table[chroma * 256 + 128]);
    const struct {
        const char* name;
        CTypePage page;
        int32_t expected;
    } cases[] = {
        // At 300 dpi the unit is 90 pixels.
        {"red square of diagonal 0.63", page(40, 30, 40, 230), 2},
        {"mild square of diagonal 0.63", page(40, low, low, high), 1},
        {"mild square of diagonal 0.86", page(55, low, low, high), 2},
        {"red square of diagonal 0.39", page(25, 30, 40, 230), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypeOf(c.page, 0), c.expected) << c.name;
        EXPECT_EQ(TypeOf(c.page, 1), c.expected) << c.name;
    }
}

TEST(ColorTypeDetector, ColouredRules)
{
    // A rule 2 pixels high, and one 3 pixels high whose outer rows are dashed: at most 2.5 pixels per
    // pixel of length, so line-like.
    CTypePage thin(500, 300, 250);
    thin.Text(20, 20, 480, 120);
    thin.Fill(20, 200, 480, 202, 200, 60, 20);
    EXPECT_EQ(TypeOf(thin, 0), 0);
    CTypePage dashed(500, 300, 250);
    dashed.Text(20, 20, 480, 120);
    dashed.Fill(20, 201, 480, 202, 200, 60, 20);
    for (int x = 20; x < 480; x += 4) {
        dashed.Fill(x, 200, x + 3, 201, 200, 60, 20);
        dashed.Fill(x + 2, 202, x + 4, 203, 200, 60, 20);
    }
    EXPECT_EQ(TypeOf(dashed, 0), 0);
    // A solid rule 3 pixels high has 3 pixels per pixel of length: not line-like by the rule.
    CTypePage solid = thin;
    solid.Fill(20, 200, 480, 203, 200, 60, 20);
    EXPECT_EQ(TypeOf(solid, 0), 2);
}

TEST(ColorTypeDetector, RegionsCutThePage)
{
    CTypePage page(500, 300, 250);
    page.Text(20, 20, 240, 280);
    page.Fill(320, 100, 420, 200, 30, 200, 240);
    EXPECT_EQ(TypeOf(page, 0), 2);
    EXPECT_EQ(TypeOf(page, 0, TypeRegion({0, 0, 260, 300})), 0);
    EXPECT_EQ(TypeOf(page, 0, TypeRegion({300, 80, 440, 220})), 2);
    // A region that is not a rectangle: the patch lies outside its pixels, which the white fill
    // replaces.
    const Vtrl::CPtr<Image::IRegion> corner = TypeRegion({0, 0, 300, 300});
    corner->Add(*TypeRegion({0, 0, 500, 50}));
    EXPECT_EQ(TypeOf(page, 0, corner), 0);

    const Vtrl::CPtr<Image::IImage> image = TypeColorImage(page);
    const Vtrl::CPtr<Image::IImage> bw = TypeBWImage(image);
    const struct {
        const char* name;
        std::function<void()> call;
    } refused[] = {
        {"empty region",
         [&] { CImageColorTypeDetector(image, bw, Vtrl::CreateObject<Image::IRegion>(u"Image.Region")); }},
        {"region past the right",
         [&] {
             CImageColorTypeDetector(image, bw, TypeRegion({400, 0, 501, 10}));
         }},
        {"region above the top",
         [&] {
             CImageColorTypeDetector(image, bw, TypeRegion({0, -1, 10, 10}));
         }},
        {"no image", [&] { CImageColorTypeDetector(nullptr, bw, nullptr); }},
        {"no black-and-white image", [&] { CImageColorTypeDetector(image, nullptr, nullptr); }},
        {"second image not black-and-white", [&] { CImageColorTypeDetector(image, image, nullptr); }},
        {"sizes differ",
         [&] { CImageColorTypeDetector(image, BWTesting::MakeImage(BWTesting::CDensePage(500, 299)), nullptr); }},
        {"no document", [&] { CImageColorTypeDetector(Vtrl::CPtr<Image::IImageDocument>(), nullptr); }},
        {"unequal resolutions",
         [&] {
             const Vtrl::CPtr<Image::IImage> fax = TypeColorImage(page, 300);
             const Vtrl::CPtr<Image::IImage> stretched = TestSupport::Services()->CreateMappedRGBImage(
                 Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(500, 300, 204, 196)), 4);
             CImageColorTypeDetector(stretched, bw, nullptr).Detect(0);
         }},
    };
    for (const auto& r : refused) {
        EXPECT_TRUE(TestSupport::RaisesInternalError(r.call)) << r.name;
    }
}

// Documents of the pages (full and halved chroma) answer as the pages with their black-and-white
// form do.
TEST(ColorTypeDetector, DocumentsAnswerAsTheirPages)
{
    CTypePage colour(500, 400, 250);
    colour.Text(20, 20, 240, 380);
    colour.Fill(300, 100, 420, 220, 40, 60, 220);
    CTypePage gray(500, 400, 250);
    gray.Text(20, 20, 480, 380);
    gray.Gray(0, 150, 500, 250, 140);
    CTypePage text(500, 400, 250);
    text.Text(20, 20, 480, 380);
    const struct {
        const char* name;
        CTypePage page;
        int32_t expected;
    } cases[] = {{"colour", colour, 2}, {"gray", gray, 1}, {"text", text, 0}};
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    for (const auto& c : cases) {
        const Vtrl::CPtr<Image::IImage> image = TypeColorImage(c.page);
        const Vtrl::CPtr<Image::IImage> bw = TypeBWImage(image);
        ASSERT_EQ(CImageColorTypeDetector(image, bw, nullptr).Detect(1), c.expected) << c.name;
        for (const bool halved : {false, true}) {
            const Vtrl::CPtr<Image::ICreateDocumentMode> mode =
                Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
            mode->SetAttributes(-1, halved ? Image::CDM_ChromaDownsampled : 0);
            mode->SetSkewFlags(0);
            const Vtrl::CPtr<Image::IImageDocument> document = services->CreateDocument(image, bw, mode, u"", 0);
            for (const uint32_t flags : {0u, 1u}) {
                EXPECT_EQ(CImageColorTypeDetector(document, nullptr).Detect(flags), c.expected)
                    << c.name << (halved ? ", halved chroma" : "");
            }
            EXPECT_EQ(CImageColorTypeDetector(document, TypeRegion({0, 0, 260, 400})).Detect(0),
                      CImageColorTypeDetector(image, bw, TypeRegion({0, 0, 260, 400})).Detect(0))
                << c.name;
            EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
                CImageColorTypeDetector(document, TypeRegion({0, 0, 501, 5}));
            }));
        }
    }
}

} // namespace
