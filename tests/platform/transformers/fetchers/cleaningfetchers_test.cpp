// The painting, replacement and black-and-white cleaning fetchers against dense references, on
// random images of sizes that cover one pixel, odd sizes and several bands, fetched in every order.
#include "fetchers/cleaningfetchers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cleaningreferences.h"
#include "testimages.h"
#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Transformers::CAnyFetcher;
using Transformers::CPaintItem;
using Transformers::CRegionRows;
using Transformers::TBinaryMorphology;
using Transformers::TStrokeOperation;

// The narrow entries leave no interior: at one pixel, a single row or a single column, a window,
// stroke or speck meets the border at once. The last entry has 182000 pixels, against 1850 for the
// one before it.
const CPageSize CleaningSizes[] = {{1, 1}, {1, 9}, {9, 1}, {5, 3}, {37, 50}, {700, 260}};

CDense RandomPage(std::mt19937& random, int width, int height)
{
    // The third argument is 0.05, 0.10, 0.15 or 0.20, drawn anew on each call, so pages of one
    // test differ in make-up. The draw advances the shared generator before RandomBW starts using
    // it.
    return RandomBW(random, width, height, 0.05 + 0.05 * double(random() % 4), 0.5);
}

Image::CColorDescription RandomColor(std::mt19937& random)
{
    const auto b = uint8_t(random());
    const auto g = uint8_t(random());
    const auto r = uint8_t(random());
    const auto darkness = uint8_t(random());
    // The channels are kept in locals because they are needed twice, the second time packed with
    // blue highest: b 1, g 2, r 3 give 65536 + 512 + 3 = 66051. Darkness is drawn on its own, not
    // computed from the channels, and the black flag follows from it: 126 gives 1, 127 gives 0.
    return {b, g, r, darkness, darkness < 127 ? 1 : 0, b * 65536 + g * 256 + r};
}

std::vector<CPaintRef> RandomItems(std::mt19937& random, int width, int height)
{
    std::vector<CPaintRef> items;
    // Zero to three items, so the empty list is among the cases.
    const int count = int(random() % 4);
    for (int i = 0; i < count; ++i) {
        // Braces evaluate from left to right, so the rectangles take their random numbers before
        // the colour and a seed gives the same items with each compiler.
        items.push_back({RandomRects(random, width, height), RandomColor(random)});
    }
    return items;
}

std::vector<CPaintItem> ToItems(const std::vector<CPaintRef>& refs, int width, int height)
{
    std::vector<CPaintItem> items;
    for (const CPaintRef& ref : refs) {
        // Fetcher and reference must get the same rectangles in the same order, since overlapping
        // items make the order visible in the result. An item without rectangles passes a count of
        // 0, with a pointer that may be null.
        items.push_back({CRegionRows(ref.rects.data(), int32_t(ref.rects.size()), {0, 0, width, height}), ref.color});
    }
    return items;
}

TEST(CleaningFetchers, PaintingInListOrder)
{
    // A fixed seed makes a failure repeatable. Inserting a draw anywhere in the loops changes the
    // images of the cases after it.
    std::mt19937 random(41);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : CleaningSizes) {
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const std::vector<CPaintRef> items = RandomItems(random, size.width, size.height);
            const CAnyFetcher fetcher =
                Transformers::CreatePaintingFetcher(source, ToItems(items, size.width, size.height));
            EXPECT_EQ(fetcher.colorType, kind);
            EXPECT_TRUE(SameImage(Fetch(fetcher, *source), PaintedRef(source->Pixels(), kind, items)))
                << KindName(kind) << " " << size.width << " x " << size.height;
        }
    }
}

TEST(CleaningFetchers, ReplacementOfCompanionBlackOrWhite)
{
    std::mt19937 random(42);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : CleaningSizes) {
            for (const int replacement : {0, 1}) {
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const auto companion = MakeImage(ICT_RLE, RandomPage(random, size.width, size.height));
                const std::vector<CPaintRef> items = RandomItems(random, size.width, size.height);
                const CAnyFetcher fetcher = Transformers::CreateReplacementFetcher(
                    source, companion, replacement, ToItems(items, size.width, size.height));
                // The companion's pixels and the replacement value go to the same reference as
                // plain painting, so one definition covers both steps.
                const CDense expected = PaintedRef(source->Pixels(), kind, items, &companion->Pixels(), replacement);
                EXPECT_TRUE(SameImage(Fetch(fetcher, *source), expected))
                    << KindName(kind) << " " << size.width << " x " << size.height << " kind " << replacement;
                // Fetch is given the source only, so the holds on the companion need a check of
                // their own. The fetcher is still alive here: the holds must be gone once the rows
                // are fetched, not just when it is destroyed.
                EXPECT_EQ(companion->OutstandingHolds(), 0);
            }
        }
    }
    // Each of the three calls breaks one rule: a companion that is not black and white, one of
    // another height or width, and a replacement other than 0 or 1. The refusal comes on creation,
    // before a row is fetched.
    const auto gray = MakeImage(ICT_Gray, CDense(4, 4, 1));
    EXPECT_THROW(Transformers::CreateReplacementFetcher(gray, gray, 0, {}), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CreateReplacementFetcher(gray, MakeImage(ICT_RLE, CDense(4, 5, 1)), 0, {}),
                 Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CreateReplacementFetcher(gray, MakeImage(ICT_RLE, CDense(4, 4, 1)), 2, {}),
                 Vtrl::CInternalError);
}

TEST(CleaningFetchers, StrokesAlongEveryLine)
{
    std::mt19937 random(43);
    for (const CPageSize size : CleaningSizes) {
        const auto source = MakeImage(ICT_RLE, RandomPage(random, size.width, size.height));
        const CDense& page = source->Pixels();
        // a is 1 to 4 and b is 0 to 3, so their sum, used as a single length further down, runs
        // from 1 to 7 and is not zero.
        const int a = 1 + int(random() % 4);
        const int b = int(random() % 4);
        EXPECT_TRUE(SameImage(Fetch(Transformers::CreateStrokeFetcher(source, TStrokeOperation::Widen, a, b), *source),
                              WidenedRef(page, a, b)));
        EXPECT_TRUE(SameImage(Fetch(Transformers::CreateStrokeFetcher(source, TStrokeOperation::Narrow, a, b), *source),
                              NarrowedRef(page, a, b)));
        // The two operations on run lengths take one length, in the first parameter, and pass 0
        // for the second.
        EXPECT_TRUE(
            SameImage(Fetch(Transformers::CreateStrokeFetcher(source, TStrokeOperation::KeepLong, a + b, 0), *source),
                      LongRunsRef(page, a + b)));
        EXPECT_TRUE(SameImage(
            Fetch(Transformers::CreateStrokeFetcher(source, TStrokeOperation::FillShortGaps, a + b, 0), *source),
            GapsFilledRef(page, a + b)));
    }
    const auto gray = MakeImage(ICT_Gray, CDense(4, 4, 1));
    EXPECT_THROW(Transformers::CreateStrokeFetcher(gray, TStrokeOperation::Widen, 1, 1), Vtrl::CInternalError);
}

TEST(CleaningFetchers, BinaryMorphology)
{
    std::mt19937 random(44);
    // The order matters: the index is also the operation number that MorphologyRef receives, with
    // 0 for erosion and 3 for closing.
    const TBinaryMorphology operations[] = {TBinaryMorphology::Erosion, TBinaryMorphology::Dilation,
                                            TBinaryMorphology::Opening, TBinaryMorphology::Closing};
    const CPageSize sizes[] = {{1, 1}, {1, 9}, {9, 1}, {5, 3}, {37, 50}, {300, 200}};
    for (const CPageSize size : sizes) {
        for (int op = 0; op < 4; ++op) {
            const auto source = MakeImage(ICT_RLE, RandomPage(random, size.width, size.height));
            // Radii up to 3 take the windows line by line, larger ones the block scheme.
            const int rx = int(random() % 10);
            // The radii are drawn apart, each 0 to 9, so elements may be flat in one direction, a
            // single pixel, or wider than the small pages.
            const int ry = int(random() % 10);
            const CAnyFetcher fetcher = Transformers::CreateBinaryMorphologyFetcher(source, operations[op], rx, ry);
            EXPECT_TRUE(SameImage(Fetch(fetcher, *source), MorphologyRef(source->Pixels(), op, rx, ry)))
                << size.width << " x " << size.height << " operation " << op << " radius " << rx << " " << ry;
        }
    }
    // Elements larger than the image: the same as elements that just reach across it.
    const auto source = MakeImage(ICT_RLE, RandomPage(random, 40, 300));
    for (int op = 0; op < 4; ++op) {
        const CAnyFetcher huge = Transformers::CreateBinaryMorphologyFetcher(source, operations[op], 100000, 100000);
        // From any pixel of a 40 by 300 page, radii 40 and 300 already cover the whole page, so
        // the reference can use them in place of 100000 at a fraction of the work.
        EXPECT_TRUE(SameImage(Fetch(huge, *source), MorphologyRef(source->Pixels(), op, 40, 300))) << op;
    }
}

TEST(CleaningFetchers, SpecksRemovedWhereverAsked)
{
    std::mt19937 random(45);
    for (const CPageSize size : CleaningSizes) {
        for (const bool four : {false, true}) {
            const auto source = MakeImage(ICT_RLE, RandomPage(random, size.width, size.height));
            const int64_t area = 1 + int64_t(random() % 12);
            // The empty last argument stands for no restriction: the reference is called without a
            // mask here.
            EXPECT_TRUE(SameImage(Fetch(Transformers::CreateSpeckRemovalFetcher(source, area, four, {}), *source),
                                  SpecksRemovedRef(source->Pixels(), area, four)))
                << size.width << " x " << size.height << " area " << area;
            const std::vector<Vtrl::CRect> rects = RandomRects(random, size.width, size.height);
            CRegionRows inside(rects.data(), int32_t(rects.size()), {0, 0, size.width, size.height});
            // The region is handed over by move, so it is built anew for each case. The reference
            // gets the same rectangles as a mask.
            EXPECT_TRUE(SameImage(
                Fetch(Transformers::CreateSpeckRemovalFetcher(source, area, four, std::move(inside)), *source),
                SpecksRemovedRef(source->Pixels(), area, four, RectsMask(rects, size.width, size.height))))
                << size.width << " x " << size.height << " area " << area << " in a region";
        }
    }
}

} // namespace
