// The painting, replacement and black-and-white cleaning transformers of the module, run through
// the library's run-by-name functions with the image document's region lists: results against
// dense references on random pages, the exclusive-or property of speck removal, the converters
// they append, the callers' morphological filters, their parameters classes and their refusals.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Image/coordinatesconverterscreator.h"
#include "Image/imagetransformer.h"
#include "Image/paintregions.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "cleaningreferences.h"
#include "moduletesting.h"
#include "streamfile.h"

namespace {

using namespace TransformerTesting;
using Image::CColorDescription;
using Image::IImage;
using Vtrl::CPtr;

using Cleaning = ModuleTest;

// The last value packs the first three, the first in the highest byte: Pale's 200, 230 and 250
// make 0xC8E6FA, so they have to change together. The fifth value is 0 for Black and Teal and 1
// for Pale, the opposite sense to the dense pages below, where 1 is black.
const CColorDescription Black{0, 0, 0, 255, 0, 0};
const CColorDescription Teal{128, 128, 0, 165, 0, 0x808000};
const CColorDescription Pale{200, 230, 250, 22, 1, 0xC8E6FA};

// Each call advances the caller's generator, so the page depends on what was drawn before it.
// Adding or reordering a draw in a test changes the pages that follow, even though the seed stays
// the same.
CDense RandomPage(std::mt19937& random, int width, int height)
{
    return RandomBW(random, width, height, 0.08, 0.5);
}

// The page's bytes must be 0 or 1, with 1 for black. The raw pointer is taken while the temporary
// holder is still alive, and the returned pointer holds the image from then on.
CPtr<IImage> Page(const CDense& page)
{
    return CPtr<IImage>(MakeImage(ICT_RLE, page).Get());
}

// Items are added in the order given, and that order decides which colour wins where they overlap.
// An empty vector gives a real list without items, which the tests treat as a separate case from a
// null list.
CPtr<Image::IPaintRegions> PaintList(const std::vector<CPaintRef>& items)
{
    auto list = Vtrl::CreateObject<Image::IPaintRegions>(Image::PaintRegionsName);
    for (const CPaintRef& item : items) {
        list->Add(MakeRegion(item.rects).Get(), item.color);
    }
    return list;
}

CPtr<Image::IReplacePaintRegions> ReplaceList(const std::vector<CPaintRef>& items)
{
    auto list = Vtrl::CreateObject<Image::IReplacePaintRegions>(Image::ReplacePaintRegionsName);
    for (const CPaintRef& item : items) {
        // The third argument is the same 5 for each item and is not passed on to the reference, so
        // the comparisons in this file do not depend on it.
        list->Add(MakeRegion(item.rects).Get(), item.color, 5);
    }
    return list;
}

// The length comes from the first page alone, so both pages must have the same size and pixel
// layout; a shorter second one would be read past its end. For 0/1 pages the result is 1 exactly
// where they differ.
CDense Xor(const CDense& a, const CDense& b)
{
    CDense out = a;
    for (size_t i = 0; i < out.bytes.size(); ++i) {
        out.bytes[i] = uint8_t(a.bytes[i] ^ b.bytes[i]);
    }
    return out;
}

// The dense reference gets the same items in the same order, so a wrong precedence shows as a
// pixel difference. Pixel (15, 10) lies in the Teal and then in the White item and must end white;
// (32, 20) is Teal first and Pale last.
TEST_F(Cleaning, PaintRegionOnImagePaintsInListOrder)
{
    // Each test owns a generator with a fixed seed, so its images are the same on each run and do
    // not depend on which other tests ran before.
    std::mt19937 random(81);
    for (const TImageColorType kind : Kinds) {
        const auto source = MakeImage(kind, RandomImage(random, kind, 97, 61));
        // The rectangles also exercise clipping on the 97 x 61 image: the one starting at -5 is
        // cut to the corner, {50, 30, 120, 70} is cut at the right and bottom edges, and the Black
        // one lies wholly outside and must change nothing.
        const std::vector<CPaintRef> items = {{{{10, 5, 60, 40}}, Teal},
                                              {{{-5, -5, 20, 20}, {50, 30, 120, 70}}, White},
                                              {{{30, 0, 35, 61}}, Pale},
                                              {{{200, 200, 300, 300}}, Black}};
        const CPtr<IImage> result = Image::PaintRegionOnImage(CPtr<IImage>(source.Get()), PaintList(items));
        EXPECT_EQ(result->GetColorType(), kind);
        // The pixels are read in a shuffled order, so the result must not depend on lines being
        // asked for from top to bottom.
        EXPECT_TRUE(SameImage(ReadImage(result, TOrder::Random, 3), PaintedRef(source->Pixels(), kind, items)))
            << KindName(kind);
    }
    // On gray, the white colour record paints darkness 0.
    auto dark = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, 8, 8));
    const CDense painted =
        ReadImage(Image::PaintRegionOnImage(CPtr<IImage>(dark.Get()), PaintList({{{{0, 0, 8, 8}}, White}})));
    // A new dense image starts with zeros, so it stands for a page of darkness 0 without being
    // filled. Gray pixels hold darkness and not light, which is why white is 0 here and not 255.
    EXPECT_TRUE(SameImage(painted, CDense(8, 8, 1)));
    // An empty list, or none, copies the source.
    const auto page = MakeImage(ICT_RLE, RandomPage(random, 50, 20));
    EXPECT_TRUE(
        SameImage(ReadImage(Image::PaintRegionOnImage(CPtr<IImage>(page.Get()), PaintList({}))), page->Pixels()));
    EXPECT_TRUE(SameImage(ReadImage(Image::PaintRegionOnImage(CPtr<IImage>(page.Get()), nullptr)), page->Pixels()));
}

// The companion's pixels choose where the colour goes, and the source supplies what stays. Kind 0
// replaces where the companion is black, kind 1 where it is white; the two items overlap in x 20
// to 40 and y 10 to 30, where the later one decides.
TEST_F(Cleaning, PixelReplacementFollowsTheCompanion)
{
    std::mt19937 random(82);
    for (const TImageColorType kind : Kinds) {
        const auto source = MakeImage(kind, RandomImage(random, kind, 83, 47));
        // The companion is black-and-white whatever the kind of the source, and has the source's
        // size so that pixels correspond one to one.
        const auto companion = MakeImage(ICT_RLE, RandomPage(random, 83, 47));
        const std::vector<CPaintRef> items = {{{{0, 0, 40, 47}}, Pale}, {{{20, 10, 83, 30}}, Teal}};
        const CPtr<IImage> kind0 =
            Image::ReplaceBWPixelsKind0(CPtr<IImage>(source.Get()), CPtr<IImage>(companion.Get()), ReplaceList(items));
        const CPtr<IImage> kind1 =
            Image::ReplaceBWPixelsKind1(CPtr<IImage>(source.Get()), CPtr<IImage>(companion.Get()), ReplaceList(items));
        EXPECT_TRUE(SameImage(ReadImage(kind0), PaintedRef(source->Pixels(), kind, items, &companion->Pixels(), 0)))
            << KindName(kind);
        EXPECT_TRUE(SameImage(ReadImage(kind1), PaintedRef(source->Pixels(), kind, items, &companion->Pixels(), 1)))
            << KindName(kind);
    }
    // On the page's own black-and-white form, kind 0 with a light colour is painting and with a
    // dark one changes nothing; kind 1 the other way round.
    const auto page = MakeImage(ICT_RLE, RandomPage(random, 60, 40));
    const CPtr<IImage> image(page.Get());
    const std::vector<Vtrl::CRect> rects = {{5, 5, 50, 30}};
    // Painting serves as the yardstick here. For pixels 1, 0, 1 in the rectangle, kind 0 with
    // White gives 0, 0, 0, the same as painting white, and with Black gives 1, 0, 1 again; kind 1
    // with Black gives 1, 1, 1 and with White leaves 1, 0, 1.
    const CDense painted = ReadImage(Image::PaintRegionOnImage(image, PaintList({{rects, White}})));
    const CDense filled = ReadImage(Image::PaintRegionOnImage(image, PaintList({{rects, Black}})));
    EXPECT_TRUE(
        SameImage(ReadImage(Image::ReplaceBWPixelsKind0(image, image, ReplaceList({{rects, White}}))), painted));
    EXPECT_TRUE(
        SameImage(ReadImage(Image::ReplaceBWPixelsKind0(image, image, ReplaceList({{rects, Black}}))), page->Pixels()));
    EXPECT_TRUE(SameImage(ReadImage(Image::ReplaceBWPixelsKind1(image, image, ReplaceList({{rects, Black}}))), filled));
    EXPECT_TRUE(
        SameImage(ReadImage(Image::ReplaceBWPixelsKind1(image, image, ReplaceList({{rects, White}}))), page->Pixels()));
    // Without items no companion is needed; with items it is.
    EXPECT_TRUE(SameImage(ReadImage(Image::ReplaceBWPixelsKind0(image, nullptr, ReplaceList({}))), page->Pixels()));
    EXPECT_TRUE(SameImage(ReadImage(Image::ReplaceBWPixelsKind0(image, nullptr, nullptr)), page->Pixels()));
    // The result is not read, so the refusal has to come from the call itself and not from the
    // first access to a pixel.
    EXPECT_THROW(Image::ReplaceBWPixelsKind0(image, nullptr, ReplaceList({{rects, White}})), Vtrl::CInternalError);
}

// Three checks build on each other: equality with the reference, the direction of each change, and
// the limit that a region sets. The sizes run from single pixels to specks of 1250 pixels, so both
// tiny marks and large connected shapes come under the limit.
TEST_F(Cleaning, GarbageRemovalTurnsOnlySpecksWhite)
{
    std::mt19937 random(83);
    for (const int size : {1, 2, 10, 1250}) {
        // The density argument varies with the size: 1 and 10 leave remainder 1 and give 0.13,
        // while 2 and 1250 leave remainder 2 and give 0.23.
        const CDense page = RandomBW(random, 211, 173, 0.03 + 0.1 * double(size % 3), 0.4);
        const CPtr<IImage> image = Page(page);
        // A speck can span many lines, so reading from the bottom up checks that the decision
        // about it does not rely on the lines above having been read first.
        const CDense cleaned = ReadImage(Image::RemoveGarbage(image, nullptr, size), TOrder::BottomUp);
        EXPECT_TRUE(SameImage(cleaned, SpecksRemovedRef(page, size, false))) << size;
        // The exclusive-or of input and output is exactly the removed pixels: no white turned black.
        const CDense removed = Xor(page, cleaned);
        for (size_t i = 0; i < removed.bytes.size(); ++i) {
            // A difference is allowed only where the page was black. A 1 in the difference over a
            // 0 in the page would be white turned black. The fatal assertion stops at the first
            // bad pixel, as a page has 36503 of them.
            ASSERT_TRUE(removed.bytes[i] == 0 || page.bytes[i] == 1) << size << " pixel " << i;
        }
        // Inside a region only the specks wholly inside go.
        const std::vector<Vtrl::CRect> rects = {{20, 10, 120, 90}, {100, 80, 190, 160}};
        // The two rectangles share the area from (100, 80) to (120, 90), so specks around the
        // overlap are covered as well as those cut by an outer edge.
        EXPECT_TRUE(SameImage(ReadImage(Image::RemoveGarbage(image, MakeRegion(rects), size)),
                              SpecksRemovedRef(page, size, false, RectsMask(rects, 211, 173))))
            << size << " in a region";
    }
    // Size 0 removes nothing; the default size is a hundredth of an inch squared (9 pixels at the
    // test images' 300 dpi).
    const CDense page = RandomBW(random, 90, 70, 0.2, 0.3);
    EXPECT_TRUE(SameImage(ReadImage(Image::RemoveGarbage(Page(page), nullptr, 0)), page));
    // The default is a request to derive the limit from the resolution, unlike 0, which is a limit
    // in its own right. At 300 dpi a hundredth of an inch is 3 pixels and its square 9, so the
    // literal 9 holds only as long as the test images keep that resolution.
    EXPECT_TRUE(SameImage(ReadImage(Image::RemoveGarbage(Page(page), nullptr, Image::DefaultSpeckSize)),
                          SpecksRemovedRef(page, 9, false)));
}

TEST_F(Cleaning, WhiteSpecksThroughInversion)
{
    // The image services remove white specks by inverting around the removal.
    std::mt19937 random(84);
    const CDense page = RandomBW(random, 120, 90, 0.1, 0.4);
    const CPtr<IImage> image = Page(page);
    // The calls work from the inside out: the first inversion turns white specks into black ones,
    // the removal takes those of up to 4 pixels, and the second inversion restores the page with
    // the specks filled in black.
    const CPtr<IImage> cleaned =
        Image::InvertImage(Image::RemoveGarbage(Image::InvertImage(image, nullptr), nullptr, 4), nullptr);
    CDense inverse = page;
    for (uint8_t& b : inverse.bytes) {
        // Flipping the lowest bit is a full inversion only because black-and-white bytes are 0 or
        // 1.
        b ^= 1;
    }
    CDense expected = SpecksRemovedRef(inverse, 4, false);
    for (uint8_t& b : expected.bytes) {
        b ^= 1;
    }
    EXPECT_TRUE(SameImage(ReadImage(cleaned), expected));
}

// The speck reference with size 1 describes the same operation, so this filter and the garbage
// removal are held to one definition of a speck.
TEST_F(Cleaning, IsolatedPointsAreSingleBlackPixels)
{
    std::mt19937 random(85);
    const CDense page = RandomBW(random, 150, 100, 0.4, 0.1);
    const CPtr<IImage> image = Page(page);
    EXPECT_TRUE(SameImage(ReadImage(Image::RemoveIsolatedPoints(image, nullptr)), SpecksRemovedRef(page, 1, false)));
    const std::vector<Vtrl::CRect> rects = {{0, 0, 70, 50}, {60, 40, 150, 100}};
    EXPECT_TRUE(SameImage(ReadImage(Image::RemoveIsolatedPoints(image, MakeRegion(rects))),
                          SpecksRemovedRef(page, 1, false, RectsMask(rects, 150, 100))));
    // A diagonal pair is not isolated.
    CDense pair(5, 5, 1);
    pair.At(1, 1) = 1;
    pair.At(2, 2) = 1;
    // This pixel has no black neighbour and also sits in the image's corner, so the filter must
    // cope with neighbours that fall outside the page. The pixels at (1, 1) and (2, 2) touch only
    // by their corners, and that is enough to keep both.
    pair.At(4, 0) = 1;
    CDense expected = pair;
    expected.At(4, 0) = 0;
    EXPECT_TRUE(SameImage(ReadImage(Image::RemoveIsolatedPoints(Page(pair), nullptr)), expected));
}

// These functions treat each row by itself and work on runs of black. An amount applies to both
// ends: widening by 2 adds up to 4 pixels to a run, and narrowing by 2 takes 4 away, so a run of 4
// or fewer disappears. Zero is an accepted amount and length.
TEST_F(Cleaning, StrokeFunctionsAlongTheRows)
{
    std::mt19937 random(86);
    const CDense page = RandomPage(random, 333, 120);
    const CPtr<IImage> image = Page(page);
    for (const int amount : {0, 1, 2, 7}) {
        EXPECT_TRUE(SameImage(ReadImage(Image::ExpandRleStrokes(image, amount)), WidenedRef(page, amount, amount)))
            << amount;
        EXPECT_TRUE(SameImage(ReadImage(Image::ContractRleStrokes(image, amount)), NarrowedRef(page, amount, amount)))
            << amount;
    }
    for (const int length : {0, 1, 3, 12}) {
        EXPECT_TRUE(SameImage(ReadImage(Image::FilterRleStrokes(image, length)), LongRunsRef(page, length))) << length;
    }
    // This variant takes no length from its caller. The 3 in the reference is the gap the function
    // is expected to use by itself, so the two must be changed together.
    EXPECT_TRUE(SameImage(ReadImage(Image::FilterRleStrokesKind1(image)), GapsFilledRef(page, 3)));
}

TEST_F(Cleaning, StrokeSidesMoveOneEnd)
{
    std::mt19937 random(87);
    const CDense page = RandomPage(random, 100, 30);
    const CPtr<IImage> image = Page(page);
    auto expansion = Vtrl::CreateObject<Image::IRLEStrokesExpansionParams>(Image::RLEStrokesExpansionParamsName);
    auto contraction = Vtrl::CreateObject<Image::IRLEStrokesContractionParams>(Image::RLEStrokesContractionParamsName);
    expansion->SetAmount(3);
    contraction->SetAmount(2);
    // The row index is the mode, and its two factors switch the amount on or off for each end.
    // Mode 0 gives the references 3, 3 and 2, 2; mode 1 gives 3, 0 and 2, 0; mode 2 gives 0, 3 and
    // 0, 2.
    const int sides[][2] = {{1, 1}, {1, 0}, {0, 1}};
    for (int32_t mode = 0; mode < 3; ++mode) {
        // The same parameters objects serve all three modes. Each result is read in full before
        // the next round changes the mode, so a result that computes its pixels on reading still
        // sees the settings it was made with.
        expansion->SetMode(mode);
        contraction->SetMode(mode);
        EXPECT_TRUE(SameImage(
            ReadImage(Image::RunTransformerByName(image, Image::RLEStrokesExpansionTransformerName, expansion)),
            WidenedRef(page, 3 * sides[mode][0], 3 * sides[mode][1])))
            << mode;
        EXPECT_TRUE(SameImage(
            ReadImage(Image::RunTransformerByName(image, Image::RLEStrokesContractionTransformerName, contraction)),
            NarrowedRef(page, 2 * sides[mode][0], 2 * sides[mode][1])))
            << mode;
    }
}

// Sets all four values explicitly, so the tests that use it do not depend on the class's defaults,
// which are checked separately.
CPtr<Image::IMorphologicalFilteringParams> Morphology(int32_t operation, int32_t width, int32_t size, int32_t mode = 0)
{
    auto params = Vtrl::CreateObject<Image::IMorphologicalFilteringParams>(Image::MorphologicalFilteringParamsName);
    params->SetMode(mode);
    params->SetOperation(operation);
    params->SetElementWidth(width);
    params->SetSize(size);
    return params;
}

TEST_F(Cleaning, MorphologicalFilterAsTheCallersSetIt)
{
    std::mt19937 random(88);
    const CDense page = RandomPage(random, 180, 140);
    const CPtr<IImage> image = Page(page);
    struct CMorphologyCase {
        int32_t operation;
        int32_t width;
        int32_t size;
        int32_t mode;
    };
    // The black squares finder (opening, 3, 2), the thin-stroke test (erosion, 3, 2), the mask
    // filters (widening, 3, 6 and 2), a dilation and the line elements.
    const CMorphologyCase cases[] = {{2, 3, 2, 0}, {0, 3, 2, 0}, {3, 3, 6, 0}, {3, 3, 2, 0}, {1, 5, 1, 0},
                                     {2, 3, 3, 1}, {3, 3, 2, 2}, {0, 1, 4, 0}, {3, 3, 0, 0}};
    for (const CMorphologyCase& c : cases) {
        // The size repeats an element that reaches (width - 1) / 2 pixels each way: width 3 with
        // size 6 reaches 6, width 5 with size 1 reaches 2, and width 1 or size 0 reaches 0, which
        // leaves the page as it is. The division is exact because the widths are odd.
        const int radius = c.size * (c.width - 1) / 2;
        // Mode 2 has no horizontal reach and mode 1 no vertical one, which makes the element a
        // vertical or a horizontal line; mode 0 keeps both and gives a square. The case {2, 3, 3,
        // 1} thus opens with a reach of 3 along the rows only.
        const int rx = c.mode == 2 ? 0 : radius;
        const int ry = c.mode == 1 ? 0 : radius;
        // The reference's codes: 0 erosion, 1 dilation, 2 opening; the widening is the dilation.
        const int reference = c.operation == Image::MO_Widening ? 1 : c.operation;
        const CPtr<IImage> result =
            Image::RunMorphologicalFilter(image, Morphology(c.operation, c.width, c.size, c.mode));
        EXPECT_EQ(result->GetColorType(), ICT_RLE);
        EXPECT_TRUE(SameImage(ReadImage(result, TOrder::Random, 5), MorphologyRef(page, reference, rx, ry)))
            << "operation " << c.operation << " width " << c.width << " size " << c.size << " mode " << c.mode;
    }
    // The widening as the analysers' masks set it (3, 3, size) grows black by the size each way: a
    // ring's outline moves out by 2 and its hole shrinks by 2 on every side.
    CDense ring(40, 30, 1);
    CDense widened(40, 30, 1);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The ring is 3 pixels thick around a 14 x 8 hole. Growing by 2 leaves a hole of 10 x
            // 4, and the outline still stays clear of the image's edges, so border handling plays
            // no part in this check.
            const bool inRing = x >= 10 && x < 30 && y >= 8 && y < 22 && !(x >= 13 && x < 27 && y >= 11 && y < 19);
            const bool inWidened = x >= 8 && x < 32 && y >= 6 && y < 24 && !(x >= 15 && x < 25 && y >= 13 && y < 17);
            ring.At(x, y) = inRing ? 1 : 0;
            widened.At(x, y) = inWidened ? 1 : 0;
        }
    }
    EXPECT_TRUE(SameImage(ReadImage(Image::RunMorphologicalFilter(Page(ring), Morphology(3, 3, 2))), widened));
    // The opening keeps a solid square and drops text-like strokes next to it.
    CDense squares(60, 40, 1);
    for (int y = 5; y < 25; ++y) {
        for (int x = 5; x < 25; ++x) {
            squares.At(x, y) = 1;
        }
        // The stroke is 2 pixels wide and the element 5, so the erosion wipes it out and the
        // dilation has nothing to grow back. The square shrinks from 5..24 to 7..22 and then
        // returns to exactly its old outline.
        squares.At(40, y) = 1;
        squares.At(41, y) = 1;
    }
    CDense square = squares;
    for (int y = 5; y < 25; ++y) {
        square.At(40, y) = 0;
        square.At(41, y) = 0;
    }
    EXPECT_TRUE(SameImage(ReadImage(Image::RunMorphologicalFilter(Page(squares), Morphology(2, 3, 2))), square));
}

TEST_F(Cleaning, EachRunAppendsAnIdenticalConverter)
{
    std::mt19937 random(89);
    const int width = 30;
    const int height = 20;
    const auto region = MakeRegion({{2, 2, 20, 15}});
    const auto creator =
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
    const CPtr<IImage> page = Page(RandomPage(random, width, height));
    const CPtr<IImage> gray(MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, width, height)).Get());
    using TRun = std::function<CPtr<IImage>(const CPtr<Image::ICompoundCoordinatesConverter>&)>;
    // Each entry takes the chain and runs one transformer with it. The entries refer to the images
    // and the region above by reference, so they may be called only within this test.
    const std::pair<std::string, TRun> runs[] = {
        {"paint",
         [&](const auto& chain) {
             return Image::PaintRegionOnImage(gray, PaintList({{{{0, 0, 5, 5}}, Teal}}), chain);
         }},
        {"replace",
         [&](const auto& chain) {
             return Image::ReplaceBWPixelsKind1(gray, page, ReplaceList({{{{0, 0, 5, 5}}, Teal}}), chain);
         }},
        {"garbage", [&](const auto& chain) { return Image::RemoveGarbage(page, region, 3, chain); }},
        {"isolated points", [&](const auto& chain) { return Image::RemoveIsolatedPoints(page, region, chain); }},
    };
    for (const auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        const auto chain = MakeChain();
        // The chain starts with one converter, so a run that replaced the chain's contents instead
        // of adding to them would be noticed.
        chain->Append(creator->CreateIdenticalConverter(Vtrl::CSize(width, height)).Get());
        // The pixels are not read, so the converter must already be in the chain when the call
        // returns.
        const CPtr<IImage> result = run(chain);
        // Fatal, because the next check looks at index 1, which exists only if the run has added
        // its converter.
        ASSERT_EQ(ChainCount(chain), 2);
        EXPECT_EQ(ChainClass(chain, 1), Vtrl::CUnicodeString(u"Image.IdenticalCoordinatesConverter"));
        EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(width, height));
    }
}

TEST_F(Cleaning, RefuseWhatTheyCannotDo)
{
    std::mt19937 random(90);
    const CPtr<IImage> gray(MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, 10, 10)).Get());
    EXPECT_THROW(Image::RemoveGarbage(gray, nullptr, 2), Vtrl::CInternalError);
    EXPECT_THROW(Image::RemoveIsolatedPoints(gray, nullptr), Vtrl::CInternalError);
    EXPECT_THROW(Image::ExpandRleStrokes(gray, 2), Vtrl::CInternalError);
    EXPECT_THROW(Image::ContractRleStrokes(gray, 2), Vtrl::CInternalError);
    EXPECT_THROW(Image::FilterRleStrokes(gray, 2), Vtrl::CInternalError);
    EXPECT_THROW(Image::RunMorphologicalFilter(gray, Morphology(2, 3, 2)), Vtrl::CInternalError);
    // The remaining bad amounts are tried on black-and-white pages, so that the colour type cannot
    // be what causes the refusal.
    EXPECT_THROW(Image::ExpandRleStrokes(Page(CDense(4, 4, 1)), -1), Vtrl::CInternalError);
    EXPECT_THROW(Image::RemoveGarbage(Page(CDense(4, 4, 1)), nullptr, -2), Vtrl::CInternalError);
    // The painting takes paint lists only, the replacement replace lists only.
    auto painting = Vtrl::CreateObject<Image::IPaintingParams>(Image::PaintingParamsName);
    // The setter's declared type also admits a plain region, so the compiler does not stop this
    // call and the check has to happen at run time.
    EXPECT_THROW(painting->SetPaintRegions(MakeRegion({{0, 0, 1, 1}}).Get()), Vtrl::CInternalError);
    auto replacement = Vtrl::CreateObject<Image::IBWPixelReplacementParams>(Image::BWPixelReplacementParamsName);
    EXPECT_THROW(replacement->SetReplaceRegions(PaintList({}).Get()), Vtrl::CInternalError);
    EXPECT_THROW(replacement->SetKind(2), Vtrl::CInternalError);
}

// --- Parameters ------------------------------------------------------------------------------------

TEST_F(Cleaning, ParametersDefaultsRefusalsAndArchives)
{
    // One row per registered class. The reference to the type information stays valid because such
    // objects live until the program ends. Only the parameters classes carry the archive flag; the
    // transformers do not.
    struct CClassCase {
        const char16_t* name;
        const std::type_info& interfaceType;
        bool archive;
    };
    const CClassCase classes[] = {
        {Image::PaintingTransformerName, typeid(Image::IImageTransformer), false},
        {Image::BWPixelReplacementTransformerName, typeid(Image::IImageTransformer), false},
        {Image::IsolatedPointsFilterName, typeid(Image::IImageTransformer), false},
        {Image::GarbageRemovalTransformerName, typeid(Image::IImageTransformer), false},
        {Image::RLEStrokesExpansionTransformerName, typeid(Image::IImageTransformer), false},
        {Image::RLEStrokesContractionTransformerName, typeid(Image::IImageTransformer), false},
        {Image::RLEStrokesFilterName, typeid(Image::IImageTransformer), false},
        {Image::MorphologicalFilterName, typeid(Image::IImageTransformer), false},
        {Image::PaintingParamsName, typeid(Image::IPaintingParams), true},
        {Image::BWPixelReplacementParamsName, typeid(Image::IBWPixelReplacementParams), true},
        {Image::IsolatedPointsRemovalParamsName, typeid(Image::IIsolatedPointsRemovalParams), true},
        {Image::GarbageRemovalParamsName, typeid(Image::IGarbageRemovalParams), true},
        {Image::RLEStrokesExpansionParamsName, typeid(Image::IRLEStrokesExpansionParams), true},
        {Image::RLEStrokesContractionParamsName, typeid(Image::IRLEStrokesContractionParams), true},
        {Image::RLEStrokesFiltrationParamsName, typeid(Image::IRLEStrokesFiltrationParams), true},
        {Image::MorphologicalFilteringParamsName, typeid(Image::IMorphologicalFilteringParams), true},
    };
    for (const CClassCase& c : classes) {
        SCOPED_TRACE(Vtrl::CUnicodeString(c.name).ToUtf8());
        // These are placeholders that the lookup overwrites. The assertion on the next line is
        // fatal so that they are not mistaken for a real registration.
        Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
        ASSERT_TRUE(Vtrl::FindClassInfo(c.name, info));
        EXPECT_TRUE(info.Implements(c.interfaceType));
        EXPECT_EQ((info.flags & Vtrl::CF_Archive) != 0, c.archive);
        // Neither parameters nor transformers may be singletons: with one shared object, settings
        // made by one caller would reach another.
        EXPECT_EQ(info.flags & Vtrl::CF_Singleton, 0u);
        const CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(c.name);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(Vtrl::GetObjectClassName(object.Get()), Vtrl::CUnicodeString(c.name));
    }

    auto morphology = Vtrl::CreateObject<Image::IMorphologicalFilteringParams>(Image::MorphologicalFilteringParamsName);
    EXPECT_EQ(morphology->GetMode(), Image::ME_Square);
    EXPECT_EQ(morphology->GetOperation(), Image::MO_Opening);
    EXPECT_EQ(morphology->GetElementWidth(), 3);
    EXPECT_EQ(morphology->GetSize(), 1);
    // Each refused value lies just outside a rule: operations end at 3, widths must be odd and
    // stay below 101, the size may be 0 but not negative, and modes end at 2.
    EXPECT_THROW(morphology->SetOperation(4), Vtrl::CInternalError);
    EXPECT_THROW(morphology->SetElementWidth(2), Vtrl::CInternalError);
    EXPECT_THROW(morphology->SetElementWidth(101), Vtrl::CInternalError);
    EXPECT_THROW(morphology->SetSize(-1), Vtrl::CInternalError);
    EXPECT_THROW(morphology->SetMode(3), Vtrl::CInternalError);
    morphology->SetOperation(3);
    morphology->SetSize(6);
    // Pins the exact stored form. Reordering or resizing a stored field fails here even if storing
    // and loading still agree with each other.
    EXPECT_EQ(TestSupport::StoredBytes(*morphology),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0}));
    EXPECT_EQ(RoundTrip(morphology, Image::MorphologicalFilteringParamsName)->GetSize(), 6);
    // Both damaged archives differ from the good bytes above in a single value, so the loading
    // itself must apply the limits that the setters apply.
    ExpectDamaged<Image::IMorphologicalFilteringParams>(Image::MorphologicalFilteringParamsName,
                                                        {0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0});
    ExpectDamaged<Image::IMorphologicalFilteringParams>(Image::MorphologicalFilteringParamsName,
                                                        {0, 0, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0});

    auto garbage = Vtrl::CreateObject<Image::IGarbageRemovalParams>(Image::GarbageRemovalParamsName);
    EXPECT_EQ(garbage->GetSpeckSize(), Image::DefaultSpeckSize);
    EXPECT_FALSE(garbage->GetFourConnected());
    EXPECT_EQ(garbage->GetRegion(), nullptr);
    EXPECT_THROW(garbage->SetSpeckSize(-2), Vtrl::CInternalError);
    garbage->SetSpeckSize(1250);
    garbage->SetRegion(MakeRegion({{1, 2, 3, 4}}).Get());
    const auto loadedGarbage = RoundTrip(garbage, Image::GarbageRemovalParamsName);
    EXPECT_EQ(loadedGarbage->GetSpeckSize(), 1250);
    // The loaded region is a different object from the stored one, so it is compared by content
    // and not by pointer.
    EXPECT_TRUE(loadedGarbage->GetRegion()->IsEqual(*MakeRegion({{1, 2, 3, 4}})));

    auto filtration = Vtrl::CreateObject<Image::IRLEStrokesFiltrationParams>(Image::RLEStrokesFiltrationParamsName);
    EXPECT_EQ(filtration->GetKind(), Image::SF_ShortStrokes);
    EXPECT_THROW(filtration->SetKind(2), Vtrl::CInternalError);
    EXPECT_THROW(filtration->SetLength(-1), Vtrl::CInternalError);
    filtration->SetKind(1);
    EXPECT_EQ(RoundTrip(filtration, Image::RLEStrokesFiltrationParamsName)->GetKind(), 1);
    ExpectDamaged<Image::IRLEStrokesFiltrationParams>(Image::RLEStrokesFiltrationParamsName,
                                                      {0, 2, 0, 0, 0, 3, 0, 0, 0});

    auto expansion = Vtrl::CreateObject<Image::IRLEStrokesExpansionParams>(Image::RLEStrokesExpansionParamsName);
    EXPECT_EQ(expansion->GetAmount(), 1);
    EXPECT_EQ(expansion->GetMode(), Image::SS_BothEnds);
    EXPECT_THROW(expansion->SetAmount(-1), Vtrl::CInternalError);
    EXPECT_THROW(expansion->SetMode(3), Vtrl::CInternalError);
    expansion->SetAmount(4);
    EXPECT_EQ(RoundTrip(expansion, Image::RLEStrokesExpansionParamsName)->GetAmount(), 4);
    ExpectDamaged<Image::IRLEStrokesContractionParams>(Image::RLEStrokesContractionParamsName,
                                                       {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});

    // The lists travel in the painting and replacement archives.
    auto painting = Vtrl::CreateObject<Image::IPaintingParams>(Image::PaintingParamsName);
    EXPECT_EQ(painting->GetPaintRegions(), nullptr);
    painting->SetPaintRegions(PaintList({{{{0, 0, 4, 4}}, Teal}}).Get());
    const auto loadedPainting = RoundTrip(painting, Image::PaintingParamsName);
    // The getter returns the general type, so the cast proves that the list came back as a paint
    // list with its colours and not as a bare region. The raw pointer stays usable because the
    // loaded parameters keep holding the list.
    const auto* list = dynamic_cast<Image::IPaintRegions*>(loadedPainting->GetPaintRegions().Get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetAt(0)->GetColor(), Teal);
    // A region where a paint list belongs is refused.
    auto inversion = Vtrl::CreateObject<Image::IInversionParams>(Image::InversionParamsName);
    inversion->SetRegion(MakeRegion({{0, 0, 1, 1}}).Get());
    // Takes an archive that holds a plain region and offers it to the painting parameters. Loading
    // must refuse it just as the setter does, or a region without colours would reach the
    // painting.
    std::vector<uint8_t> wrong = TestSupport::StoredBytes(*inversion);
    ExpectDamaged<Image::IPaintingParams>(Image::PaintingParamsName, wrong);

    auto replacement = Vtrl::CreateObject<Image::IBWPixelReplacementParams>(Image::BWPixelReplacementParamsName);
    EXPECT_EQ(replacement->GetKind(), Image::BWR_ReplaceBlack);
    replacement->SetKind(1);
    replacement->SetReplaceRegions(ReplaceList({{{{0, 0, 4, 4}}, Pale}}).Get());
    const auto loadedReplacement = RoundTrip(replacement, Image::BWPixelReplacementParamsName);
    EXPECT_EQ(loadedReplacement->GetKind(), 1);
    // No companion was set before storing, so null is the value expected back.
    EXPECT_EQ(loadedReplacement->GetCompanionImage(), nullptr);
    ASSERT_NE(dynamic_cast<Image::IReplacePaintRegions*>(loadedReplacement->GetReplaceRegions().Get()), nullptr);
}

} // namespace
