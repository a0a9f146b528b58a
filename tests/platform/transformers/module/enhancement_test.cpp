// The smoothing, morphology, tone, gradient, Hough and binarizer transformers run through the
// library's run-by-name functions: results against their dense references on the three colour
// types, computed lazily; the meaning of every gray morphology code on the shapes its callers
// work on; the fast binarizer on synthetic pages with known ink; the Hough transform's line
// contract; converters and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "enhancementreferences.h"
#include "moduletesting.h"

namespace {

using namespace TransformerTesting;
using Image::IImage;
using Vtrl::CPtr;

using Enhancement = ModuleTest;

CPtr<IImage> AsImage(const Vtrl::CPtr<CTestImage>& image)
{
    return CPtr<IImage>(image.Get());
}

CPtr<IImage> RunMorphology(const CPtr<IImage>& source, int operation, int size, int direction,
                           const CPtr<Image::ICompoundCoordinatesConverter>& chain = nullptr)
{
    const auto params = Vtrl::CreateObject<Image::IGrayMorphologyParams>(Image::GrayMorphologyParamsName);
    params->SetOperation(operation);
    params->SetSize(size);
    params->SetDirection(direction);
    return Image::RunGrayMorphologyTransformer(source, params, chain);
}

CPtr<IImage> Hough(const CPtr<IImage>& source)
{
    return Image::RunTransformerByName(source, Image::FastHoughTransformerTransformerName);
}

// --- Results against the references ------------------------------------------------------------

struct CCase {
    std::string name;
    std::function<CPtr<IImage>(const CPtr<IImage>&)> run;
    std::function<CDense(const CDense&, TImageColorType)> reference;
    int kind; // -1: the source's
};

std::vector<CCase> Cases()
{
    return {
        {"GaussSmoothImageInteger 1.9", [](const CPtr<IImage>& s) { return Image::GaussSmoothImageInteger(s, 1.9); },
         [](const CDense& in, TImageColorType k) { return IntegerGaussRef(in, k, IntegerGaussKernel(1.9)); }, -1},
        {"ApplyGrayMorphology 3, 3", [](const CPtr<IImage>& s) { return Image::ApplyGrayMorphology(s, 3, 3); },
         [](const CDense& in, TImageColorType k) { return MorphologyRef(DarknessOf(in, k), 3, 2, true, true); },
         ICT_Gray},
        {"morphology 4, 5, vertical", [](const CPtr<IImage>& s) { return RunMorphology(s, 4, 5, 2); },
         [](const CDense& in, TImageColorType k) { return MorphologyRef(DarknessOf(in, k), 4, 4, false, true); },
         ICT_Gray},
        {"morphology 8, 5", [](const CPtr<IImage>& s) { return RunMorphology(s, 8, 5, 0); },
         [](const CDense& in, TImageColorType k) { return MorphologyRef(DarknessOf(in, k), 8, 4, true, true); },
         ICT_Gray},
        {"RunAutoContrast",
         [](const CPtr<IImage>& s) {
             return Image::RunAutoContrast(
                 s, Vtrl::CreateObject<Image::IAutoContrastParams>(Image::AutoContrastParamsName));
         },
         [](const CDense& in, TImageColorType k) { return AutoContrastRef(DarknessOf(in, k), 0.005, 0.005); },
         ICT_Gray},
        {"ComputeGradientMagnitude", [](const CPtr<IImage>& s) { return Image::ComputeGradientMagnitude(s); },
         [](const CDense& in, TImageColorType k) { return GradientRef(in, k); }, ICT_Gray},
    };
}

TEST_F(Enhancement, RunByNameFunctionsGiveTheirReferencesLazily)
{
    std::mt19937 random(201);
    for (const CCase& c : Cases()) {
        for (const TImageColorType kind : Kinds) {
            for (const auto& [width, height] : {std::pair{23, 17}, std::pair{700, 430}}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << KindName(kind) << " " << width << " x " << height);
                const auto source = MakeImage(kind, RandomImage(random, kind, width, height));
                const CPtr<IImage> result = c.run(AsImage(source));
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(source->Locks(), 0) << "a pixel was computed before it was read";
                EXPECT_EQ(int(result->GetColorType()), c.kind < 0 ? int(kind) : c.kind);
                const auto info = result->GetImageInfo();
                EXPECT_EQ(info->GetWidth(), width);
                EXPECT_EQ(info->GetHeight(), height);
                EXPECT_EQ(info->GetHorizontalResolution(), 300);
                EXPECT_EQ(info->GetVerticalResolution(), 200);
                const CDense expected = c.reference(source->Pixels(), kind);
                EXPECT_TRUE(SameImage(ReadImage(result, TOrder::Random, 5), expected));
                EXPECT_TRUE(SameImage(ReadImage(result, TOrder::BottomUp), expected));
                EXPECT_EQ(source->OutstandingHolds(), 0);
            }
        }
    }
}

TEST_F(Enhancement, GaussSmoothingKeepsTheKindAndSmooths)
{
    std::mt19937 random(202);
    for (const TImageColorType kind : Kinds) {
        const auto source = MakeImage(kind, RandomImage(random, kind, 90, 70));
        for (const double sigma : {1.0, 2.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << ", sigma " << sigma);
            const CPtr<IImage> result = Image::GaussSmoothImage(AsImage(source), sigma);
            EXPECT_EQ(result->GetColorType(), kind);
            const CDense smoothed = ReadImage(result);
            const std::vector<double> exact = GaussConvolved(source->Pixels(), kind, sigma);
            for (size_t i = 0; i < exact.size(); ++i) {
                if (kind == ICT_RLE) {
                    if (std::abs(exact[i] - 127.5) > 0.01) {
                        ASSERT_EQ(smoothed.bytes[i], exact[i] > 127.5 ? 1 : 0) << i;
                    }
                } else {
                    ASSERT_LE(std::abs(smoothed.bytes[i] - std::floor(exact[i] + 0.5)), 1) << i;
                }
            }
        }
    }
}

// --- The meaning of the gray morphology codes ------------------------------------------------------------

// A gray (darkness) image of paper 0 with dark rectangles of `value`.
CDense Shapes(int width, int height, const std::vector<Vtrl::CRect>& rects, uint8_t value = 220)
{
    CDense image(width, height, 1);
    for (const Vtrl::CRect& r : rects) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                image.At(x, y) = value;
            }
        }
    }
    return image;
}

// The bounding box of the pixels darker than `level`, and how many there are.
struct CDark {
    Vtrl::CRect box;
    int count = 0;
};
CDark DarkPixels(const CDense& image, int level = 110)
{
    CDark dark{Vtrl::CRect(image.width, image.height, 0, 0), 0};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.At(x, y) > level) {
                dark.box = Vtrl::CRect(std::min(dark.box.left, x), std::min(dark.box.top, y),
                                       std::max(dark.box.right, x + 1), std::max(dark.box.bottom, y + 1));
                ++dark.count;
            }
        }
    }
    return dark;
}

CDense Morph(const CDense& gray, int operation, int size, int direction = 0)
{
    return ReadImage(RunMorphology(AsImage(MakeImage(ICT_Gray, gray)), operation, size, direction));
}

TEST_F(Enhancement, DilationBlursBarcodeBarsIntoOneDarkBlockThatGrowsBySizeMinusOne)
{
    // What the barcode correction does: bars 2 to 4 pixels wide with gaps up to 6, code 1 with
    // its margin c = 7: one dark block, grown by c - 1 on every side (the caller moves the corners
    // back inwards by c - t, t >= 1).
    std::vector<Vtrl::CRect> bars;
    int x = 30;
    for (int k = 0; k < 20; ++k) {
        const int w = 2 + k % 3;
        bars.push_back(Vtrl::CRect(x, 25, x + w, 75));
        x += w + 2 + (k * 7) % 5;
    }
    const Vtrl::CRect block(30, 25, x - 2 - (19 * 7) % 5, 75);
    const CDense dilated = Morph(Shapes(200, 100, bars), 1, 7);
    const CDark dark = DarkPixels(dilated);
    EXPECT_EQ(dark.box, Vtrl::CRect(block.left - 6, block.top - 6, block.right + 6, block.bottom + 6));
    EXPECT_EQ(dark.count, dark.box.Width() * dark.box.Height()) << "the block has no light gap left";
}

TEST_F(Enhancement, ClosingMeltsWordsIntoBarsAndKeepsTheirOutline)
{
    // Letters 2 pixels wide with 1 and 2 pixel gaps inside words, words 2 pixels apart, lines 4
    // apart: code 3 with size 2 (a 3 x 3 element) joins each line into one bar with the outline of
    // its letters, and keeps the lines apart.
    std::vector<Vtrl::CRect> letters;
    for (const int top : {10, 19}) {
        int x = 5;
        for (int k = 0; k < 24; ++k) {
            letters.push_back(Vtrl::CRect(x, top, x + 2, top + 5));
            x += 2 + 1 + k % 2;
        }
    }
    const CDense gray = Shapes(100, 40, letters);
    const CDense closed = Morph(gray, 3, 2);
    for (const int top : {10, 19}) {
        const int right = letters[size_t(top == 10 ? 23 : 47)].right;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 100; ++x) {
                const bool inBar = y >= top && y < top + 5 && x >= 5 && x < right;
                if (y >= top - 2 && y < top + 7) {
                    ASSERT_EQ(closed.At(x, y) == 220, inBar) << x << "," << y;
                }
            }
        }
    }
    // Between the lines the paper stays paper.
    for (int x = 0; x < 100; ++x) {
        EXPECT_EQ(closed.At(x, 16), 0) << x;
    }
}

TEST_F(Enhancement, OpeningRemovesTextAndKeepsLargeDarkPartsInPlace)
{
    // Strokes up to 4 pixels thick go with code 4 and size 3 (a 5 x 5 element); a dark area of
    // 30 x 30 and its edges stay exactly where they were.
    const std::vector<Vtrl::CRect> text = {{5, 5, 8, 40}, {12, 5, 16, 9}, {20, 20, 60, 22}};
    const Vtrl::CRect area(70, 10, 100, 40);
    std::vector<Vtrl::CRect> all = text;
    all.push_back(area);
    const CDense opened = Morph(Shapes(120, 50, all), 4, 3);
    EXPECT_TRUE(SameImage(opened, Shapes(120, 50, {area})));
    // Along one direction only: the vertical element keeps the vertical stroke and drops the
    // horizontal one; the horizontal element the other way round.
    const CDense vertical = Morph(Shapes(120, 50, all), 4, 3, 2);
    EXPECT_EQ(vertical.At(6, 20), 220);
    EXPECT_EQ(vertical.At(40, 21), 0);
    const CDense horizontal = Morph(Shapes(120, 50, all), 4, 3, 1);
    EXPECT_EQ(horizontal.At(6, 20), 0);
    EXPECT_EQ(horizontal.At(40, 21), 220);
}

TEST_F(Enhancement, DarkTopHatShowsTextOnAZeroBackground)
{
    // Code 8 with size 5 (a 9 x 9 element): the text of a page stands out at its own darkness
    // over 0, whatever the shading under it; a large dark area gives nothing.
    CDense page(120, 60, 1);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 120; ++x) {
            page.At(x, y) = static_cast<uint8_t>(x / 4); // a slow shading, 0 .. 29
        }
    }
    const std::vector<Vtrl::CRect> strokes = {{10, 10, 13, 30}, {30, 40, 50, 42}};
    const Vtrl::CRect area(70, 5, 110, 55);
    for (const Vtrl::CRect& r : strokes) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                page.At(x, y) = 200;
            }
        }
    }
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            page.At(x, y) = 180;
        }
    }
    const CDense hat = Morph(page, 8, 5);
    EXPECT_GE(hat.At(11, 20), 200 - 7);
    EXPECT_GE(hat.At(40, 41), 200 - 14);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            ASSERT_EQ(hat.At(x, y), 0) << x << "," << y;
        }
    }
    // Paper with shading only: at most the shading's rise over the element.
    EXPECT_LE(hat.At(60, 20), 2);
}

TEST_F(Enhancement, TheOtherCodesDoWhatTheirNamesSay)
{
    const Vtrl::CRect square(20, 20, 40, 40);
    const CDense gray = Shapes(60, 60, {square});
    // 0, erosion: the dark square shrinks by size - 1 on every side.
    EXPECT_EQ(DarkPixels(Morph(gray, 0, 4)).box, Vtrl::CRect(23, 23, 37, 37));
    // 2, gradient: the edges, a band of 2 (size - 1) on both sides of the outline; flat parts 0.
    const CDense edges = Morph(gray, 2, 2);
    EXPECT_EQ(edges.At(19, 30), 220);
    EXPECT_EQ(edges.At(20, 30), 220);
    EXPECT_EQ(edges.At(21, 30), 0);
    EXPECT_EQ(edges.At(18, 30), 0);
    EXPECT_EQ(edges.At(30, 30), 0);
    // 7, light top-hat: a light gap of 2 inside a dark area shows at its depth; the paper around
    // does not.
    const CDense gap = Shapes(60, 60, {{10, 10, 30, 50}, {32, 10, 50, 50}});
    const CDense lightHat = Morph(gap, 7, 3);
    EXPECT_EQ(lightHat.At(30, 30), 220);
    EXPECT_EQ(lightHat.At(31, 30), 220);
    EXPECT_EQ(lightHat.At(5, 5), 0);
    EXPECT_EQ(lightHat.At(20, 30), 0);
    // 5, open-close: a speck goes (opening) and a gap fills (closing); 6, close-open: the gap
    // fills and then the thin bridge it made survives with the area.
    std::vector<Vtrl::CRect> parts = {{10, 10, 30, 50}, {32, 10, 50, 50}, {5, 55, 7, 57}};
    const CDense mixed = Shapes(60, 60, parts);
    const CDense openClose = Morph(mixed, 5, 3);
    EXPECT_EQ(openClose.At(6, 56), 0) << "the speck";
    EXPECT_EQ(openClose.At(31, 30), 220) << "the gap";
    EXPECT_TRUE(SameImage(openClose, MorphologyRef(mixed, 5, 2, true, true)));
    EXPECT_TRUE(SameImage(Morph(mixed, 6, 3), MorphologyRef(mixed, 6, 2, true, true)));
    // Size 1 is the identity for every code that keeps values.
    for (const int code : {0, 1, 3, 4, 5, 6}) {
        EXPECT_TRUE(SameImage(Morph(mixed, code, 1), mixed)) << code;
    }
}

TEST_F(Enhancement, MorphologyAppendsAnIdenticalConverterAndTakesColour)
{
    std::mt19937 random(203);
    const auto source = MakeImage(ICT_RGB, RandomImage(random, ICT_RGB, 50, 30));
    const auto chain = MakeChain();
    const CPtr<IImage> result = RunMorphology(AsImage(source), 3, 2, 0, chain);
    ASSERT_EQ(ChainCount(chain), 1);
    EXPECT_EQ(ChainClass(chain, 0), Vtrl::CUnicodeString(u"Image.IdenticalCoordinatesConverter"));
    EXPECT_EQ(result->GetColorType(), ICT_Gray);
    EXPECT_TRUE(SameImage(ReadImage(result), MorphologyRef(DarknessOf(source->Pixels(), ICT_RGB), 3, 1, true, true)));
}

// --- Auto-contrast and shadows-highlights -----------------------------------------------------------

TEST_F(Enhancement, AutoContrastStretchesToTheFullRange)
{
    // A page between darkness 40 and 140: paper becomes white, ink black.
    CDense page(80, 60, 1);
    std::mt19937 random(204);
    for (uint8_t& b : page.bytes) {
        b = static_cast<uint8_t>(40 + random() % 101);
    }
    const CDense stretched = ReadImage(
        Image::RunAutoContrast(AsImage(MakeImage(ICT_Gray, page)),
                               Vtrl::CreateObject<Image::IAutoContrastParams>(Image::AutoContrastParamsName)));
    const auto [lo, hi] = std::minmax_element(stretched.bytes.begin(), stretched.bytes.end());
    EXPECT_EQ(*lo, 0);
    EXPECT_EQ(*hi, 255);
    // A flat image stays as it is.
    CDense flat(30, 20, 1);
    std::fill(flat.bytes.begin(), flat.bytes.end(), uint8_t{77});
    EXPECT_TRUE(SameImage(ReadImage(Image::RunAutoContrast(
                              AsImage(MakeImage(ICT_Gray, flat)),
                              Vtrl::CreateObject<Image::IAutoContrastParams>(Image::AutoContrastParamsName))),
                          flat));
}

// The mean lightness of a gray (darkness) image inside a rectangle.
double MeanLight(const CDense& image, const Vtrl::CRect& r, int channel = 0)
{
    double sum = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            sum += image.pixelBytes == 1 ? 255 - image.At(x, y) : image.At(x, y, channel);
        }
    }
    return sum / (r.Width() * r.Height());
}

TEST_F(Enhancement, ShadowsHighlightsEvensOutAShadowedPage)
{
    // A photographed page: paper light 230, a shadow over the left half bringing it to 90, text
    // strokes at a third of the paper's light. The defaults lift the shadow and leave the lit
    // half nearly as it was; the text keeps its contrast against the paper around it.
    for (const TImageColorType kind : {ICT_Gray, ICT_RGB}) {
        SCOPED_TRACE(KindName(kind));
        const int width = 400;
        const int height = 300;
        CDense page(width, height, kind == ICT_RGB ? 3 : 1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double shade = x < width / 2 ? 90.0 / 230 : 1.0;
                const bool ink = (y % 20) < 3 && (x % 40) > 5;
                const double light = 230 * shade * (ink ? 1.0 / 3 : 1);
                for (int c = 0; c < page.pixelBytes; ++c) {
                    const double channel = kind == ICT_RGB ? light * (0.9 + 0.05 * c) : light;
                    page.At(x, y, c) = static_cast<uint8_t>(kind == ICT_RGB ? channel : 255 - light);
                }
            }
        }
        const auto params = Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName);
        const CPtr<IImage> result = Image::RunShadowsHighlightsTransformer(AsImage(MakeImage(kind, page)), params);
        EXPECT_EQ(result->GetColorType(), kind);
        const CDense corrected = ReadImage(result);
        const Vtrl::CRect shadowPaper(40, 104, 160, 116);
        const Vtrl::CRect litPaper(240, 104, 360, 116);
        const double before = MeanLight(page, litPaper) / MeanLight(page, shadowPaper);
        const double after = MeanLight(corrected, litPaper) / MeanLight(corrected, shadowPaper);
        EXPECT_GT(MeanLight(corrected, shadowPaper), 1.3 * MeanLight(page, shadowPaper));
        EXPECT_LT(after, 0.75 * before) << "the two halves came closer";
        EXPECT_GT(MeanLight(corrected, litPaper), 0.85 * MeanLight(page, litPaper));
        // Ink against paper, in the shadow: still a third.
        const Vtrl::CRect shadowInk(10, 100, 35, 103);
        const Vtrl::CRect nearPaper(10, 104, 35, 110);
        EXPECT_NEAR(MeanLight(corrected, shadowInk) / MeanLight(corrected, nearPaper), 1.0 / 3, 0.08);
        if (kind == ICT_RGB) {
            // The hue stays: the channels keep their ratios.
            EXPECT_NEAR(MeanLight(corrected, shadowPaper, 2) / MeanLight(corrected, shadowPaper, 0), 1.0 / 0.9, 0.03);
        }
    }
    // Black and white comes back as it was.
    std::mt19937 random(205);
    const auto bw = MakeImage(ICT_RLE, RandomBW(random, 60, 40));
    const CPtr<IImage> copy = Image::RunShadowsHighlightsTransformer(
        AsImage(bw), Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName));
    EXPECT_TRUE(SameImage(ReadImage(copy), bw->Pixels()));
}

// --- Fast Hough transform ------------------------------------------------------------------------

// The caller's padded map: h zero columns, the map, h zero columns.
CDense Padded(const CDense& map)
{
    CDense padded(map.width + 2 * map.height, map.height, 1);
    for (int y = 0; y < map.height; ++y) {
        for (int x = 0; x < map.width; ++x) {
            padded.At(x + map.height, y) = map.At(x, y);
        }
    }
    return padded;
}

TEST_F(Enhancement, HoughMeasuresTheLineThatEntersAtXMinusHAndLeavesAtXPlusYPlusOneMinusTwoH)
{
    const int h = 64;
    const int w = 64;
    struct CLine {
        int top;    // column at row 0
        int bottom; // column at row h
    };
    for (const CLine line : {CLine{10, 10}, CLine{5, 50}, CLine{60, 2}, CLine{0, 64}, CLine{63, 0}, CLine{30, 33}}) {
        // A line one pixel wide, and one three pixels wide as edges in a map are.
        for (const int halfWidth : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "line " << line.top << " -> " << line.bottom << ", " << 2 * halfWidth + 1 << " wide");
            CDense map(w, h, 1);
            for (int r = 0; r < h; ++r) {
                const int x = static_cast<int>(std::lround(line.top + double(r) * (line.bottom - line.top) / h));
                for (int u = std::max(0, x - halfWidth); u <= std::min(w - 1, x + halfWidth); ++u) {
                    map.At(u, r) = 200;
                }
            }
            const CPtr<IImage> result = Hough(AsImage(MakeImage(ICT_Gray, Padded(map))));
            const CDense hough = ReadImage(result);
            ASSERT_EQ(hough.width, w + 2 * h);
            ASSERT_EQ(hough.height, 2 * h);
            int best = -1;
            int bx = 0;
            int by = 0;
            for (int y = 0; y < hough.height; ++y) {
                for (int x = 0; x < hough.width; ++x) {
                    if (hough.At(x, y) > best) {
                        best = hough.At(x, y);
                        bx = x;
                        by = y;
                    }
                }
            }
            // Brighter means stronger: the line's pixel is the brightest, at its own place within
            // a pixel of the digitisation. A dyadic line strays from a digital one by a pixel here
            // and there, so a thin line keeps most of its strength, a wide one all of it.
            EXPECT_NEAR(bx - h, line.top, 1);
            EXPECT_NEAR(bx + by + 1 - 2 * h, line.bottom, 1);
            EXPECT_GE(best, halfWidth == 0 ? 140 : 195);
        }
    }
    // The caller's example: a vertical line at x = 10 peaks at (h + 10, h - 1).
    CDense vertical(w, h, 1);
    for (int r = 0; r < h; ++r) {
        vertical.At(10, r) = 255;
    }
    const CDense hough = ReadImage(Hough(AsImage(MakeImage(ICT_Gray, Padded(vertical)))));
    EXPECT_EQ(hough.At(h + 10, h - 1), 255);
    EXPECT_LT(hough.At(h + 10, h - 3), 255);
    EXPECT_LT(hough.At(h + 11, h - 1), 255);
}

TEST_F(Enhancement, HoughTellsItsSizeAndRefusesHeightsThatAreNoPowerOfTwo)
{
    std::mt19937 random(206);
    const auto transformer = Vtrl::CreateObject<Image::IImageTransformer>(Image::FastHoughTransformerTransformerName);
    Vtrl::CSize size;
    ASSERT_TRUE(transformer->GetResultSize(Vtrl::CSize(768, 256), nullptr, size));
    EXPECT_EQ(size, Vtrl::CSize(768, 512));
    EXPECT_THROW(transformer->GetResultSize(Vtrl::CSize(768, 250), nullptr, size), Vtrl::CInternalError);
    const auto odd = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, 30, 24));
    EXPECT_THROW(Hough(AsImage(odd)), Vtrl::CInternalError);
    // With a chain: a converter between the two sizes.
    const auto map = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, 48, 16));
    const auto chain = MakeChain();
    const CPtr<IImage> result =
        Image::RunTransformerByName(AsImage(map), Image::FastHoughTransformerTransformerName, nullptr, chain);
    ASSERT_EQ(ChainCount(chain), 1);
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(48, 32));
    EXPECT_TRUE(SameImage(ReadImage(result), HoughRef(map->Pixels())));
}

// --- Fast binarizer ----------------------------------------------------------------------------

// A synthetic page of `width` x `height` with known ink: lines of text-like glyphs (stems and
// bars 2 to 4 pixels thick), soft edges, under a shading from one corner to the other, a dark
// stain, faded ink towards the right and noise. `ink` receives the clean ink (1 ink).
CDense DegradedPage(std::mt19937& random, int width, int height, CDense& ink)
{
    ink = CDense(width, height, 1);
    for (int top = 20; top + 24 < height - 20; top += 34) {
        for (int x = 20; x < width - 40;) {
            const int letters = 2 + static_cast<int>(random() % 6);
            for (int k = 0; k < letters && x < width - 40; ++k) {
                const int w = 10 + static_cast<int>(random() % 6);
                const int stem = 2 + static_cast<int>(random() % 3);
                for (int y = top; y < top + 24; ++y) {
                    for (int u = 0; u < stem; ++u) {
                        ink.At(x + u, y) = 1;
                        ink.At(x + w - stem + u, y) = (k % 2) == 0 ? 1 : ink.At(x + w - stem + u, y);
                    }
                    if (y == top + 11 || y == top + 12 || (k % 3 == 0 && y < top + 3)) {
                        for (int u = 0; u < w; ++u) {
                            ink.At(x + u, y) = 1;
                        }
                    }
                }
                x += w + 3;
            }
            x += 12;
        }
    }
    CDense page(width, height, 1);
    std::normal_distribution<double> noise(0, 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Soft edges: the ink's 3 x 3 coverage.
            int cover = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    cover +=
                        ink.At(Clamp(x + dx, width), Clamp(y + dy, height)) * (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
                }
            }
            const double shade = 1.0 - 0.45 * (double(x) / width + double(y) / height) / 2;
            const double stain = 1.0 - 0.3 * std::exp(-(std::pow(x - 0.3 * width, 2) + std::pow(y - 0.6 * height, 2)) /
                                                      (2 * std::pow(0.12 * width, 2)));
            const double paper = 235 * shade * stain;
            const double inkLight = (40 + 70.0 * x / width) * shade * stain;
            const double light = paper + (inkLight - paper) * cover / 16.0 + noise(random);
            page.At(x, y) = static_cast<uint8_t>(255 - std::clamp(std::lround(light), 0L, 255L));
        }
    }
    return page;
}

double FMeasure(const CDense& result, const CDense& truth)
{
    double tp = 0;
    double positives = 0;
    double inks = 0;
    for (size_t i = 0; i < truth.bytes.size(); ++i) {
        tp += result.bytes[i] & truth.bytes[i];
        positives += result.bytes[i];
        inks += truth.bytes[i];
    }
    const double precision = tp / std::max(1.0, positives);
    const double recall = tp / std::max(1.0, inks);
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
}

// The standard Sauvola binarization (window 31, k 0.35, R 128), straight from the definition.
CDense Sauvola(const CDense& gray)
{
    CDense out(gray.width, gray.height, 1);
    const int half = 15;
    for (int y = 0; y < gray.height; ++y) {
        for (int x = 0; x < gray.width; ++x) {
            double sum = 0;
            double squares = 0;
            double n = 0;
            for (int v = std::max(0, y - half); v <= std::min(gray.height - 1, y + half); ++v) {
                for (int u = std::max(0, x - half); u <= std::min(gray.width - 1, x + half); ++u) {
                    const double light = 255 - gray.At(u, v);
                    sum += light;
                    squares += light * light;
                    n += 1;
                }
            }
            const double mean = sum / n;
            const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
            out.At(x, y) = 255 - gray.At(x, y) <= mean * (1 + 0.35 * (deviation / 128 - 1)) ? 1 : 0;
        }
    }
    return out;
}

TEST_F(Enhancement, FastBinarizerFindsTheInkOfDegradedPagesAsWellAsSauvola)
{
    std::mt19937 random(207);
    for (int page = 0; page < 2; ++page) {
        CDense ink;
        const CDense gray = DegradedPage(random, 420, 300, ink);
        const CPtr<IImage> result = Image::BinarizeWithFastBinarizer(AsImage(MakeImage(ICT_Gray, gray)));
        EXPECT_EQ(result->GetColorType(), ICT_RLE);
        const CDense bw = ReadImage(result, TOrder::Random, 3);
        const double ours = FMeasure(bw, ink);
        const double sauvola = FMeasure(Sauvola(gray), ink);
        EXPECT_GE(ours, 0.9) << "page " << page;
        EXPECT_GE(ours, sauvola) << "page " << page;
        // A global threshold cannot do it: the shaded corner is darker than the ink elsewhere.
        double bestGlobal = 0;
        for (int t = 0; t < 256; t += 5) {
            bestGlobal = std::max(bestGlobal, FMeasure(From255(ThresholdRef(gray, ICT_Gray, t)), ink));
        }
        EXPECT_GT(ours, bestGlobal + 0.02) << "page " << page;
    }
}

TEST_F(Enhancement, FastBinarizerLeavesFlatPagesWhiteAndTakesEveryKind)
{
    std::mt19937 random(208);
    for (const uint8_t value : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
        CDense flat(90, 70, 1);
        std::fill(flat.bytes.begin(), flat.bytes.end(), value);
        const CDense bw = ReadImage(Image::BinarizeWithFastBinarizer(AsImage(MakeImage(ICT_Gray, flat))));
        EXPECT_TRUE(SameImage(bw, CDense(90, 70, 1))) << int(value);
    }
    // Paper with noise only: no specks.
    CDense noisy(200, 150, 1);
    std::normal_distribution<double> noise(0, 4);
    for (uint8_t& b : noisy.bytes) {
        b = static_cast<uint8_t>(std::clamp(std::lround(30 + noise(random)), 0L, 255L));
    }
    const CDense clean = ReadImage(Image::BinarizeWithFastBinarizer(AsImage(MakeImage(ICT_Gray, noisy))));
    EXPECT_EQ(std::count(clean.bytes.begin(), clean.bytes.end(), 1), 0);
    // A colour page gives what its darkness gives; a black-and-white page comes back as it was.
    CDense ink;
    const CDense gray = DegradedPage(random, 200, 120, ink);
    CDense colour(200, 120, 3);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) {
            for (int c = 0; c < 3; ++c) {
                colour.At(x, y, c) = static_cast<uint8_t>(255 - gray.At(x, y));
            }
        }
    }
    EXPECT_TRUE(SameImage(ReadImage(Image::BinarizeWithFastBinarizer(AsImage(MakeImage(ICT_RGB, colour)))),
                          ReadImage(Image::BinarizeWithFastBinarizer(AsImage(MakeImage(ICT_Gray, gray))))));
    const auto bw = MakeImage(ICT_RLE, RandomBW(random, 77, 33));
    EXPECT_TRUE(SameImage(ReadImage(Image::BinarizeWithFastBinarizer(AsImage(bw))), bw->Pixels()));
}

TEST_F(Enhancement, PipelinesUnderATightMemoryBudget)
{
    // The binarizer's and the shadows correction's own stages, and a chain of window transforms,
    // read in random orders while the cache drops lines.
    std::mt19937 random(209);
    const int64_t limit = GarbageCollector::GetMemoryLimit();
    GarbageCollector::SetMemoryLimit(64 * 1024);
    CDense ink;
    const auto page = MakeImage(ICT_Gray, DegradedPage(random, 900, 500, ink));
    const CPtr<IImage> binarized = Image::BinarizeWithFastBinarizer(AsImage(page));
    const CPtr<IImage> corrected = Image::RunShadowsHighlightsTransformer(
        AsImage(page), Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName));
    const CPtr<IImage> chain = Image::ComputeGradientMagnitude(
        Image::ApplyGrayMorphology(Image::GaussSmoothImageInteger(AsImage(page), 2.0), 3, 3));
    const CDense expectedChain = GradientRef(
        MorphologyRef(IntegerGaussRef(page->Pixels(), ICT_Gray, IntegerGaussKernel(2.0)), 3, 2, true, true), ICT_Gray);
    const CDense firstBinarized = ReadImage(binarized, TOrder::Random, 1);
    const CDense firstCorrected = ReadImage(corrected, TOrder::Random, 1);
    for (const uint32_t seed : {2u, 3u}) {
        EXPECT_TRUE(SameImage(ReadImage(binarized, TOrder::Random, seed), firstBinarized));
        EXPECT_TRUE(SameImage(ReadImage(corrected, TOrder::Random, seed), firstCorrected));
        EXPECT_TRUE(SameImage(ReadImage(chain, TOrder::Random, seed), expectedChain));
    }
    EXPECT_EQ(page->OutstandingHolds(), 0);
    GarbageCollector::SetMemoryLimit(limit);
    EXPECT_GE(FMeasure(firstBinarized, ink), 0.9);
}

} // namespace
