// The colority layers split: the blend table, the layers' identities at weights 0 and 1, the
// background colours of white areas and their damping on planted black-and-white pages, the
// background estimate against its per-component definition, and whole splits of small pages
// (no colour, target colours, the colour-free flag, a set background, classifier filtering).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Image/coloritylayerssplitting.h"
#include "Image/transformfunctions.h"
#include "algorithms/coloritymap.h"
#include "internalerror.h"
#include "quality/colorfinder.h"
#include "quality/coloritylayerssplitter.h"
#include "quality/graycomponents.h"
#include "stretchtesting.h"

namespace {

using namespace StretchTesting;
using Image::CColorTriple;
using Image::CRGBColor;
using Splitter = Image::CColorityLayersSplitter;
using TImage = Vtrl::CPtr<Image::IImage>;

// Tests the split of a colour page into a gray layer, a colour layer and an optional colour-free
// image, first stage by stage and then as a whole. The stage tests feed planted pages to the
// blend, the white-area search, the damping, the target map and the background estimate, and work
// out the expected bytes themselves. The whole splits then run through SplitPage with different
// parameters. This loader calls Prepare and adds the transformer module, and the whole-split tests
// call it first; the stage tests that handle images need just Prepare.
void LoadLayerTransformers()
{
    Prepare();
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

TImage LayerImage(TImageColorType type, int32_t w, int32_t h, std::vector<uint8_t> pixels)
{
    return TImage(Dense(type, w, h, std::move(pixels)).Get());
}

Vtrl::CPtr<Image::IColorityLayersSplittingParams> LayerParams()
{
    return Vtrl::CreateObject<Image::IColorityLayersSplittingParams>(Image::ColorityLayersSplittingParamsName);
}

// Integer luma in 15-bit fixed point: the weights add up to 32768, so white stays 255 and any gray
// keeps its value, and 16384 is the half that rounds. The blue, green, red order matches the pixel
// bytes.
int32_t LumaOfColor(CRGBColor c)
{
    return (3735 * c.Blue + 19235 * c.Green + 9798 * c.Red + 16384) >> 15;
}

TEST(ColorityLayersBlend, TableEndsAndBytesStayInRange)
{
    // The table has to be filled before it is read.
    Splitter::InitBlendTable();
    const Splitter::CBlendEntry* t = Splitter::GetBlendTable();
    EXPECT_EQ(t[0].Weight, 0);
    EXPECT_EQ(t[0].Complement, 32768);
    // 255 x 32768: the white part already multiplied in, so blending towards white needs one
    // multiplication less.
    EXPECT_EQ(t[0].WhiteComplement, 8355840);
    EXPECT_EQ(t[255].Weight, 32768);
    EXPECT_EQ(t[255].Complement, 0);
    EXPECT_EQ(t[255].WhiteComplement, 0);
    EXPECT_EQ(t[128].Weight, 16448); // 32768 x 128 / 255 = 16448.25
    for (int i = 0; i < 256; ++i) {
        // The largest values the layers form must round to a byte.
        EXPECT_LE((255 * (t[i].Complement + t[i].Weight) + 16384) >> 15, 255) << i;
        // A result of 256 would wrap to 0 when stored, turning the brightest pixels black.
        EXPECT_LE((t[i].WhiteComplement + 255 * t[i].Weight + 16384) >> 15, 255) << i;
    }
}

TEST(ColorityLayersBlend, NeutralAndFullyColouredPixels)
{
    Prepare();
    const int32_t w = 13, h = 5;
    const TImage page = TImage(RandomImage(ICT_RGB, w, h, 8).Get());
    const TImage darkness = TImage(RandomImage(ICT_Gray, w, h, 9).Get());
    const std::vector<uint8_t> bgr = ReadPixels(page), d = ReadPixels(darkness);
    // Three different channel values, so a swap of blue and red would show.
    const CRGBColor background{30, 140, 220};
    // At the two ends the blend is exact, so the layers can be predicted without rounding.
    for (const uint8_t e : {uint8_t{0}, uint8_t{255}}) {
        TImage gray, color, free;
        Splitter::MakeLayers(page, darkness, LayerImage(ICT_Gray, w, h, std::vector<uint8_t>(size_t(w) * h, e)),
                             background, gray, color, free, true);
        std::vector<uint8_t> expectGray(d.size()), expectColor(bgr.size()), expectFree(bgr.size());
        for (size_t i = 0; i < d.size(); ++i) {
            // With no colour the darkness passes unchanged. With full colour the pixel turns into
            // the background: luma 151 for (30, 140, 220), so darkness 104.
            expectGray[i] = e == 0 ? d[i] : uint8_t(255 - LumaOfColor(background));
            const uint8_t bg[3] = {background.Blue, background.Green, background.Red};
            for (int c = 0; c < 3; ++c) {
                // The two colour outputs mirror each other: where one takes the page's pixel, the
                // other takes its fill, white for the colour layer and the background for the
                // colour-free image.
                expectColor[3 * i + c] = e == 0 ? 255 : bgr[3 * i + c];
                expectFree[3 * i + c] = e == 0 ? bgr[3 * i + c] : bg[c];
            }
        }
        EXPECT_EQ(ReadPixels(gray), expectGray) << int(e);
        EXPECT_EQ(ReadPixels(color), expectColor) << int(e);
        EXPECT_EQ(ReadPixels(free), expectFree) << int(e);
        // Filled beforehand, so the null check proves that the call clears the output when it is
        // not wanted.
        free = page;
        Splitter::MakeLayers(page, darkness, LayerImage(ICT_Gray, w, h, std::vector<uint8_t>(size_t(w) * h, e)),
                             background, gray, color, free, false);
        EXPECT_TRUE(free.IsNull());
    }
}

// A planted page for the background colours: paper colours by white-area, B per pixel, the bw
// page's black pixels (ink).
struct CPaperPage {
    int32_t w, h;
    std::vector<uint8_t> bgr, colority, ink;

    // Starts as white paper with no colority and no ink.
    CPaperPage(int32_t width, int32_t height)
        : w(width), h(height), bgr(size_t(w) * h * 3, 255), colority(size_t(w) * h), ink(size_t(w) * h)
    {
    }
    // The rectangle excludes x1 and y1, and a later call overwrites colour, colority and ink of an
    // earlier one, so the order of the Paint calls matters.
    void Paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, CRGBColor c, uint8_t b, uint8_t black)
    {
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * w + x;
                bgr[3 * i] = c.Blue, bgr[3 * i + 1] = c.Green, bgr[3 * i + 2] = c.Red;
                colority[i] = b;
                ink[i] = black;
            }
        }
    }
    // Runs the first two stages in their required order: the white areas of the ink image, then
    // their colours. The runs go back to the caller because the damping needs them afterwards.
    Vtrl::CArray<CRGBColor> Colors(Vtrl::CArray<Splitter::CWhiteRun>& runs) const
    {
        Vtrl::CTree<Splitter::CWhiteConnectedArea> areas;
        Splitter::FindWhiteAreas(LayerImage(ICT_RLE, w, h, ink), areas, runs);
        return Splitter::CollectBackgroundColors(areas, runs, Page(), Map());
    }
    TImage Page() const { return LayerImage(ICT_RGB, w, h, bgr); }
    TImage Map() const { return LayerImage(ICT_Gray, w, h, colority); }
};

TEST(ColorityLayersBackground, WhitePaperHasNoBackgroundColour)
{
    Prepare();
    CPaperPage paper(20, 12);
    paper.Paint(3, 3, 9, 5, {0, 0, 200}, 255, 1); // red ink, black in bw
    Vtrl::CArray<Splitter::CWhiteRun> runs;
    // The stamp's strong colour lies under ink, outside the white area, and the paper itself has
    // colority 0, so nothing is left to make a background colour.
    EXPECT_TRUE(paper.Colors(runs).IsEmpty());
}

TEST(ColorityLayersBackground, PalePaperIsDampedInkIsNot)
{
    Prepare();
    CPaperPage paper(20, 12);
    const CRGBColor pale{150, 230, 250}, near{140, 220, 245};
    paper.Paint(0, 0, 20, 12, pale, 60, 0);
    paper.Paint(0, 0, 20, 1, near, 99, 0);             // paper of nearly the colour
    paper.Paint(4, 4, 12, 6, {0, 0, 200}, 255, 1);     // red ink, black in bw
    paper.Paint(14, 8, 16, 10, {250, 20, 20}, 200, 0); // a blue mark in the white area: far from the paper
    Vtrl::CArray<Splitter::CWhiteRun> runs;
    const Vtrl::CArray<CRGBColor> colors = paper.Colors(runs);
    // The ink block does not cut the paper in two, so there is one white area and one colour.
    ASSERT_EQ(colors.GetSize(), 1);
    // The mean of the area's coloured pixels: 20 of 'near', 208 of 'pale' less 4 blue ones.
    const int64_t n = 20 + 204, bluePixels = 4;
    const int64_t sumBlue = 20 * 140 + 204 * 150 + bluePixels * 250;
    EXPECT_EQ(colors[0].Blue, uint8_t(sumBlue / (n + bluePixels)));
    const std::vector<uint8_t> damped =
        ReadPixels(Splitter::DampBackgroundColors(paper.Map(), runs, paper.Page(), colors));
    EXPECT_EQ(damped[0], 9) << "99 / 10";
    // Pale paper of colority 60 falls to 60 / 10 = 6.
    EXPECT_EQ(damped[size_t(2 * 20 + 2)], 6);
    EXPECT_EQ(damped[size_t(5 * 20 + 5)], 255) << "ink is outside the white runs";
    EXPECT_EQ(damped[size_t(9 * 20 + 15)], 200) << "far from the paper colour";
}

TEST(ColorityLayersBackground, TwoLargeAreasAndTheQuarterBoundary)
{
    Prepare();
    {
        // A black column splits the page into two large white areas of two colours; a pixel near
        // both is damped once.
        CPaperPage paper(21, 10);
        // Each half has 100 of the 210 pixels, well above the quarter that makes an area large.
        paper.Paint(0, 0, 10, 10, {200, 220, 240}, 100, 0);
        paper.Paint(11, 0, 21, 10, {190, 215, 235}, 100, 0);
        paper.Paint(10, 0, 11, 10, {0, 0, 0}, 0, 1);
        Vtrl::CArray<Splitter::CWhiteRun> runs;
        const Vtrl::CArray<CRGBColor> colors = paper.Colors(runs);
        ASSERT_EQ(colors.GetSize(), 2);
        // Each area is of one colour, so its mean is exact; the left area comes first.
        EXPECT_EQ(colors[0], (CRGBColor{200, 220, 240}));
        EXPECT_EQ(colors[1], (CRGBColor{190, 215, 235}));
        const std::vector<uint8_t> damped =
            ReadPixels(Splitter::DampBackgroundColors(paper.Map(), runs, paper.Page(), colors));
        // 100 / 10 = 10. The two colours are only 10, 5 and 5 apart, so damping for both would
        // leave 1.
        EXPECT_EQ(damped[0], 10);
        EXPECT_EQ(damped[20], 10);
    }
    // A white area of exactly a quarter of the page is large; one pixel less is not.
    for (const int32_t cells : {16, 15}) {
        CPaperPage paper(8, 8);
        // The page starts black, so the cells painted next are its only white pixels; a quarter of
        // 64 is 16.
        paper.Paint(0, 0, 8, 8, {0, 0, 0}, 0, 1);
        for (int32_t i = 0; i < cells; ++i) {
            // The cells fill the page row by row and stay connected: 16 make two full rows, 15
            // leave the last one black.
            paper.Paint(i % 8, i / 8, i % 8 + 1, i / 8 + 1, {180, 240, 240}, 45, 0);
        }
        Vtrl::CArray<Splitter::CWhiteRun> runs;
        EXPECT_EQ(paper.Colors(runs).GetSize(), cells == 16 ? 1 : 0) << cells;
    }
    // Large, but fewer than a tenth of its pixels coloured: no colour.
    CPaperPage paper(10, 10);
    // No ink here, so the whole page is one white area of 100 pixels, 9 of them coloured.
    paper.Paint(0, 0, 9, 1, {100, 100, 250}, 50, 0);
    Vtrl::CArray<Splitter::CWhiteRun> runs;
    EXPECT_TRUE(paper.Colors(runs).IsEmpty());
    // The tenth coloured pixel reaches exactly a tenth, which is enough.
    paper.Paint(9, 0, 10, 1, {100, 100, 250}, 50, 0);
    EXPECT_EQ(paper.Colors(runs).GetSize(), 1);
}

TEST(ColorityLayersTargets, OneWindowOrSeveral)
{
    Prepare();
    const TImage page = TImage(RandomImage(ICT_RGB, 17, 9, 2).Get());
    const TImage map = TImage(RandomImage(ICT_Gray, 17, 9, 3).Get());
    Vtrl::CArray<CColorTriple> targets;
    targets.Add({250, 10, 30});
    // One target must give the same map as the single-range call, and two the same as the list
    // call.
    const uint8_t range[3] = {250, 10, 30};
    EXPECT_EQ(ReadPixels(Splitter::BuildTargetColorMap(page, map, targets)),
              ReadPixels(Image::CColorFinder().FindColor(page, range, map)));
    targets.Add({120, 20, 40});
    EXPECT_EQ(ReadPixels(Splitter::BuildTargetColorMap(page, map, targets)),
              ReadPixels(Image::CColorFinder().FindColors(page, targets, map)));
    // With no target there is no map to build, and the call raises an error.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Splitter::BuildTargetColorMap(page, map, {}); }));

    const auto params = LayerParams();
    Vtrl::CArray<int32_t> kinds;
    kinds.Add(3);
    kinds.Add(9);
    kinds.Add(0);
    params->SetColorKinds(kinds);
    Vtrl::CArray<CColorTriple> colors;
    colors.Add({7, 1, 2});
    params->SetTargetColors(colors);
    const Vtrl::CArray<CColorTriple> all = Splitter::CollectTargets(*params);
    // The windows that come from colour kinds stand first, with tolerances 20 and 40, and the
    // explicitly set triple is added last with its own.
    ASSERT_EQ(all.GetSize(), 4);
    EXPECT_EQ(all[0], (CColorTriple{120, 20, 40}));
    EXPECT_EQ(all[1], (CColorTriple{0, 20, 40}));
    EXPECT_EQ(all[2], (CColorTriple{255, 20, 40}));
    EXPECT_EQ(all[3], (CColorTriple{7, 1, 2}));
}

TEST(ColorityLayersBackground, EstimateIsTheWeightedLocalColours)
{
    Prepare();
    std::mt19937 random(11);
    // Besides an ordinary page, a narrow one and a flat one, where many components lie near a
    // border.
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{7, 50}, std::pair{60, 3}}) {
        std::vector<uint8_t> b(size_t(w) * h), a(size_t(w) * h);
        for (size_t i = 0; i < b.size(); ++i) {
            // About one pixel in nine gets a colority from 40 to 239, which scatters many small
            // components over the page.
            b[i] = random() % 9 == 0 ? uint8_t(40 + random() % 200) : 0;
            a[i] = random() % 7 == 0 ? uint8_t(100 + random() % 100) : 0;
        }
        const TImage page = TImage(RandomImage(ICT_RGB, w, h, uint32_t(w)).Get());
        Image::CGrayComponents colors, grays;
        Image::FindGrayComponents(LayerImage(ICT_Gray, w, h, b), Image::ColorityConnectivity, colors);
        Image::FindGrayComponents(LayerImage(ICT_Gray, w, h, a), Image::GraynessConnectivity, grays);
        // At least three components are needed, so that marking every third leaves some unmarked
        // and the two passes below differ.
        ASSERT_GT(colors.GetCount(), 2);
        for (int i = 0; i < colors.GetCount(); i += 3) {
            colors.Mark(i);
        }
        for (const bool onlyMarked : {false, true}) {
            // The model sums in 64 bits and divides once at the end, so a rounding per component
            // cannot creep in.
            int64_t sums[3] = {0, 0, 0}, total = 0;
            for (int i = 0; i < colors.GetCount(); ++i) {
                if (onlyMarked && !colors.Get(i).Marked) {
                    continue;
                }
                const CRGBColor local = Splitter::GetLocalBackgroundColor(page, colors, grays, i);
                const int64_t n = colors.Get(i).PixelCount;
                // A component counts by its size: one of 30 pixels pulls the mean three times as
                // hard as one of 10.
                sums[0] += n * local.Blue, sums[1] += n * local.Green, sums[2] += n * local.Red;
                total += n;
            }
            const CRGBColor expected{uint8_t(sums[0] / total), uint8_t(sums[1] / total), uint8_t(sums[2] / total)};
            EXPECT_EQ(Splitter::EstimateBackgroundColor(page, colors, grays, onlyMarked), expected) << w << " x " << h;
        }
        colors.ClearMarks();
        // With the marks gone no component takes part, and the estimate falls back to white
        // instead of dividing by zero.
        EXPECT_EQ(Splitter::EstimateBackgroundColor(page, colors, grays, true), (CRGBColor{255, 255, 255}));
    }
    // No free pixel near the only component: white.
    Image::CGrayComponents colors, grays;
    // All four pixels form one coloured component, so its surroundings are empty.
    Image::FindGrayComponents(LayerImage(ICT_Gray, 2, 2, {200, 200, 200, 200}), Image::ColorityConnectivity, colors);
    Image::FindGrayComponents(LayerImage(ICT_Gray, 2, 2, {0, 0, 0, 0}), Image::GraynessConnectivity, grays);
    EXPECT_EQ(Splitter::EstimateBackgroundColor(TImage(RandomImage(ICT_RGB, 2, 2, 1).Get()), colors, grays, false),
              (CRGBColor{255, 255, 255}));
}

// A white page with gray text bars and two saturated stamps, a red one and a blue one.
struct CStampPage {
    static constexpr int32_t w = 120, h = 80;
    // The paper is 250 and not 255, so paper taken from the page can be told from the white that
    // the layers fill in.
    std::vector<uint8_t> bgr = std::vector<uint8_t>(size_t(w) * h * 3, 250);

    CStampPage()
    {
        for (int32_t y = 10; y < 14; ++y) {
            for (int32_t x = 5; x < 100; ++x) {
                // Strokes of 5 pixels with gaps of 3, four rows high.
                if (x % 8 < 5) {
                    Set(x, y, {30, 30, 30});
                }
            }
        }
        // Colours are given as blue, green, red, so this is the red stamp; it covers x 20 to 49
        // and y 30 to 59.
        Square(20, 30, {0, 0, 255});
        Square(75, 30, {255, 0, 0});
    }
    void Square(int32_t x0, int32_t y0, CRGBColor c)
    {
        for (int32_t y = y0; y < y0 + 30; ++y) {
            for (int32_t x = x0; x < x0 + 30; ++x) {
                Set(x, y, c);
            }
        }
    }
    void Set(int32_t x, int32_t y, CRGBColor c)
    {
        uint8_t* p = &bgr[(size_t(y) * w + x) * 3];
        p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red;
    }
    TImage Page() const { return LayerImage(ICT_RGB, w, h, bgr); }
    // An index of pixels, which serves the gray layer directly; for colour layers it has to be
    // multiplied by 3.
    static size_t At(int32_t x, int32_t y) { return size_t(y) * w + x; }
};

// Gray and colour come back as bytes, but the colour-free output stays an image, so that the tests
// can ask whether it is null or the page itself.
void SplitPage(const TImage& page, const Vtrl::CPtr<Image::IColorityLayersSplittingParams>& params,
               std::vector<uint8_t>& gray, std::vector<uint8_t>& color, TImage& free)
{
    TImage g, c;
    Splitter::Split(page, Vtrl::CPtr<Vtrl::IObject>(params.Get()), g, c, free);
    gray = ReadPixels(g);
    color = ReadPixels(c);
}

TEST(ColorityLayersSplit, PageWithoutColour)
{
    LoadLayerTransformers();
    std::vector<uint8_t> neutral(size_t(30) * 20 * 3);
    std::mt19937 random(4);
    for (size_t i = 0; i < neutral.size(); i += 3) {
        // Equal channels at a random level make each pixel a pure gray.
        neutral[i] = neutral[i + 1] = neutral[i + 2] = uint8_t(random());
    }
    const TImage page = LayerImage(ICT_RGB, 30, 20, neutral);
    for (const bool colorFree : {false, true}) {
        const auto params = LayerParams();
        params->SetColorFreeImageNeeded(colorFree);
        std::vector<uint8_t> gray, color;
        TImage free;
        SplitPage(page, params, gray, color, free);
        // With no colour present the gray layer is the ordinary conversion and the colour layer is
        // blank.
        EXPECT_EQ(gray, ReadPixels(Image::ConvertColorityToGray(page)));
        EXPECT_EQ(color, std::vector<uint8_t>(neutral.size(), 255));
        EXPECT_EQ(free.Get(), page.Get()) << "the page itself, whatever the flag";
    }
}

TEST(ColorityLayersSplit, StampsByBackgroundSuppressionAndByTarget)
{
    LoadLayerTransformers();
    const CStampPage stamps;
    const TImage page = stamps.Page();
    const auto params = LayerParams();
    std::vector<uint8_t> gray, color;
    TImage free;
    SplitPage(page, params, gray, color, free);
    EXPECT_TRUE(free.IsNull()) << "not asked for";
    // The lambda captures by reference, so after the second split it reads the new colour layer.
    const auto colorAt = [&](int32_t x, int32_t y) {
        const size_t i = CStampPage::At(x, y) * 3;
        return CRGBColor{color[i], color[i + 1], color[i + 2]};
    };
    // The probes lie inside the red stamp, inside the blue stamp and on a text stroke (8 % 8 = 0,
    // below 5).
    EXPECT_EQ(colorAt(35, 45), (CRGBColor{0, 0, 255})) << "red stamp kept";
    EXPECT_EQ(colorAt(90, 45), (CRGBColor{255, 0, 0})) << "blue stamp kept";
    EXPECT_EQ(colorAt(8, 11), (CRGBColor{255, 255, 255})) << "gray text is not colour";
    // Darkness 255 - 30 = 225.
    EXPECT_EQ(gray[CStampPage::At(8, 11)], 255 - LumaOfColor({30, 30, 30})) << "text keeps its darkness";
    // The background estimated from the paper around the stamps.
    EXPECT_EQ(gray[CStampPage::At(35, 45)], 255 - 250);

    // Red only: the blue stamp leaves the colour layer, and a set background colour is used.
    Vtrl::CArray<int32_t> kinds;
    // Kind 0 selects red, so the blue stamp counts as ordinary page content from here on.
    kinds.Add(0);
    params->SetColorKinds(kinds);
    const CRGBColor background{10, 200, 30};
    params->SetBackgroundColor(background);
    params->SetColorFreeImageNeeded(true);
    SplitPage(page, params, gray, color, free);
    EXPECT_EQ(colorAt(35, 45), (CRGBColor{0, 0, 255}));
    EXPECT_EQ(colorAt(90, 45), (CRGBColor{255, 255, 255}));
    // The luma of (10, 200, 30) is 128, so the erased stamp reads 127 and not the 5 of the
    // estimated paper.
    EXPECT_EQ(gray[CStampPage::At(35, 45)], 255 - LumaOfColor(background));
    const std::vector<uint8_t> freePixels = ReadPixels(free);
    // Offset 1 is the green byte, the background's most distinctive channel.
    EXPECT_EQ(freePixels[CStampPage::At(35, 45) * 3 + 1], 200) << "the set background in the colour-free image";
    EXPECT_EQ(freePixels[CStampPage::At(90, 45) * 3], 255) << "the blue stamp stays in the colour-free image";

    Vtrl::CArray<int32_t> unknown;
    unknown.Add(7);
    unknown.Add(-1);
    // A list of just 7 and -1 has to raise an error, not quietly fall back to a split without
    // targets.
    params->SetColorKinds(unknown);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { SplitPage(page, params, gray, color, free); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        TImage a, b, c;
        // An object that is not a parameter set, here the page image, is refused.
        Splitter::Split(page, Vtrl::CPtr<Vtrl::IObject>(page.Get()), a, b, c);
    }));
}

// A two-stump boosted model over the colour-area feature 3001 that answers `answer` for every area.
Vtrl::CPtr<Image::IBinaryClassifier> TwoStumpClassifier(int answer)
{
    // The answer is part of the name, so the two models do not share a file.
    const std::string path = ::testing::TempDir() + "colority-layers-stumps-" + std::to_string(answer) + ".txt";
    {
        // The inner block closes the stream, which writes the text out before Load opens the file.
        std::ofstream file(path);
        file << "DataType=AdaBoostModel\nVersion=1\nFeaturesCount=1\n1, 3001, 0.0, 1.0\n"
                "ModelType=OneFeature\nWeakClassifiersCount=2\n"
             << "1, 1.0, 3001, -1000000000.0, " << answer << "\n2, 0.5, 3001, -1000000000.0, " << answer << "\n";
    }
    const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.AdaBoostClassifier");
    classifier->Load(Vtrl::CUnicodeString::FromUtf8(path.c_str()));
    // The file is gone before the classifier is first used, so Load has to take in the whole
    // model.
    std::remove(path.c_str());
    return classifier;
}

// Gray text whose strokes carry coloured fringes (halos), the case classifier filtering is for.
TEST(ColorityLayersSplit, ClassifierFilteringDropsRejectedHalos)
{
    LoadLayerTransformers();
    const int32_t w = 160, h = 60;
    std::vector<uint8_t> bgr(size_t(w) * h * 3, 250);
    // Six words of 18 pixels start 25 apart; the last ends at x 150, inside the page.
    for (int32_t word = 0; word < 6; ++word) {
        for (int32_t y = 20; y < 36; ++y) {
            for (int32_t x = 8 + word * 25; x < 26 + word * 25; ++x) {
                uint8_t* p = &bgr[(size_t(y) * w + x) * 3];
                // The upper 12 rows hold dark strokes 3 pixels wide, and the 4 rows directly below
                // are a solid reddish band that touches them.
                const bool stroke = y < 32 && (x % 6 < 3);
                const bool fringe = y >= 32;
                if (stroke) {
                    p[0] = p[1] = p[2] = 20;
                } else if (fringe) {
                    p[0] = 40, p[1] = 60, p[2] = 230;
                }
            }
        }
    }
    const TImage page = LayerImage(ICT_RGB, w, h, bgr);
    std::vector<uint8_t> plainGray, plainColor, gray, color;
    TImage free;
    const auto params = LayerParams();
    // The split without a classifier is the baseline for both models.
    SplitPage(page, params, plainGray, plainColor, free);
    // An answer of -1 keeps an area and +1 rejects it, so this model must change nothing.
    params->SetClassifier(TwoStumpClassifier(-1).Get());
    SplitPage(page, params, gray, color, free);
    EXPECT_EQ(color, plainColor) << "every area selected: as without a classifier";
    EXPECT_EQ(gray, plainGray);
    params->SetClassifier(TwoStumpClassifier(+1).Get());
    SplitPage(page, params, gray, color, free);
    EXPECT_NE(color, plainColor) << "the halos are rejected";
    // Column 15, row 34 lies in the first word's fringe, which covers rows 32 to 35.
    const size_t fringe = (size_t(34) * w + 15) * 3;
    // Compared on the green byte, 60 in the fringe on the page: the colour layer fades to white,
    // so a weaker colour weight raises it.
    EXPECT_GT(color[fringe + 1], plainColor[fringe + 1]) << "a rejected halo is paler in the colour layer";
}

} // namespace
