// Every fetcher of the module against a dense reference, on random images of the three colour
// types and of sizes that cover one pixel, odd sizes and several bands, fetched in every order;
// and the algebra of the geometric ones (mirror, transposition and inversion are involutions).
#include "fetchers/fetchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "references.h"
#include "testimages.h"
#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Transformers::CAnyFetcher;
using Transformers::CRegionRows;

// One pixel, one line, one column, odd sizes, and pages of several bands for each kind.
const CPageSize FetcherSizes[] = {{1, 1}, {1, 7}, {7, 1}, {5, 3}, {37, 50}, {1300, 230}};

// EXPECT and not ASSERT, so a wrong kind or size is reported and the caller still goes on to
// compare pixels. The caller's SCOPED_TRACE tells which kind and size it was.
void ExpectImage(const CAnyFetcher& fetcher, TImageColorType kind, int width, int height)
{
    EXPECT_EQ(fetcher.colorType, kind);
    EXPECT_EQ(fetcher.width, width);
    EXPECT_EQ(fetcher.height, height);
}

// --- Same size and kind -------------------------------------------------------------------------

TEST(Fetchers, InversionWholeAndInsideRegions)
{
    // A fixed seed makes a failure repeat. Images and rectangles all come from this one sequence,
    // so adding, removing or reordering a draw changes the input of every later case in the test.
    std::mt19937 random(51);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            // The first pass leaves the region empty, which stands for the whole image, and the
            // second inverts inside the rectangles only. The rectangles are drawn in both passes,
            // and the reference learns from its last argument whether to ignore them.
            for (int withRegion = 0; withRegion < 2; ++withRegion) {
                const std::vector<Vtrl::CRect> rects = RandomRects(random, size.width, size.height);
                std::optional<CRegionRows> region;
                if (withRegion != 0) {
                    // The last rectangle is the area the region is made for. It has to match the
                    // image: the factory throws for a 5 x 5 region on a 10 x 10 image, as the last
                    // test here shows.
                    region.emplace(rects.data(), int32_t(rects.size()), Vtrl::CRect(0, 0, size.width, size.height));
                }
                const CAnyFetcher fetcher = Transformers::CreateInversionFetcher(source, region);
                ExpectImage(fetcher, kind, size.width, size.height);
                const CDense expected = InvertedRef(in, kind, rects, withRegion == 0);
                // ASSERT ends the whole test at the first wrong image, so one broken kernel does
                // not report every later kind and size too.
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected));
            }
        }
    }
}

TEST(Fetchers, MirrorBothDirections)
{
    std::mt19937 random(52);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            // Both directions run on the same source, so a failure in only one of them points to
            // that direction and not to the input.
            for (const bool leftRight : {true, false}) {
                const CAnyFetcher fetcher = Transformers::CreateMirrorFetcher(source, leftRight);
                ExpectImage(fetcher, kind, size.width, size.height);
                const CDense expected = MirroredRef(in, leftRight);
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected)) << (leftRight ? "left-right" : "top-bottom");
            }
        }
    }
}

// The box sizes are odd, so that every box has a centre pixel; an even size is refused by the
// factory. A box of 1 holds nothing but the pixel itself.
TEST(Fetchers, AveragingIsTheBoxMeanOrTheMajority)
{
    std::mt19937 random(53);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            for (const int boxSize : {1, 3, 5}) {
                // Of the sizes in the list this drops only 1300 x 230, which has 299000 pixels;
                // the next largest, 37 x 50, has 1850 and stays. Boxes of 1 and 3 still run on the
                // large page, so several bands are covered.
                if (boxSize == 5 && size.width * size.height > 10000) {
                    continue; // the reference is slow in the sanitizer build; small images show the border
                }
                SCOPED_TRACE(testing::Message()
                             << KindName(kind) << " " << size.width << " x " << size.height << ", box " << boxSize);
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CAnyFetcher fetcher = Transformers::CreateAveragingFetcher(source, boxSize);
                ExpectImage(fetcher, kind, size.width, size.height);
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), AveragedRef(source->Pixels(), kind, boxSize)));
            }
        }
    }
}

// --- Colority conversions ---------------------------------------------------------------------------

TEST(Fetchers, ColorityConversionsFromEveryKind)
{
    std::mt19937 random(54);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            // The same flag goes to the factory and to the reference. The result is declared gray
            // whatever the source is, and a source that is gray already takes the same path.
            for (const bool lightness : {false, true}) {
                const CAnyFetcher fetcher = Transformers::CreateGrayConversionFetcher(source, lightness);
                ExpectImage(fetcher, ICT_Gray, size.width, size.height);
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), GrayRef(in, kind, lightness)))
                    << (lightness ? "lightness" : "darkness");
            }
            const CAnyFetcher rgb = Transformers::CreateRGBConversionFetcher(source);
            ExpectImage(rgb, ICT_RGB, size.width, size.height);
            ASSERT_TRUE(SameImage(Fetch(rgb, *source), RGBRef(in, kind))) << "to colour";
            // The list holds both ends of the byte range, 0 and 255, where a comparison that is
            // off by one or takes the wrong side of equality turns a whole value black or white.
            for (const int threshold : {0, 127, 200, 255}) {
                const CAnyFetcher fetcher = Transformers::CreateRleConversionFetcher(source, uint8_t(threshold));
                ExpectImage(fetcher, ICT_RLE, size.width, size.height);
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), ThresholdRef(in, kind, threshold)))
                    << "threshold " << threshold;
            }
        }
    }
}

// --- Other sizes ---------------------------------------------------------------------------------

TEST(Fetchers, CutInsideAndOutsideTheImage)
{
    std::mt19937 random(55);
    const Image::CColorDescription fills[] = {{255, 255, 255, 0, 1, 0x00FFFFFF}, {10, 20, 30, 200, 0, 0x1E140A}};
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            // Each size gets four cases with a fresh image and fresh rectangles. Cases 0 and 2 use
            // the first fill, cases 1 and 3 the second.
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message()
                             << KindName(kind) << " " << size.width << " x " << size.height << ", case " << k);
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const Image::CColorDescription& fill = fills[k % 2];
                // The region: rectangles reaching outside the image; the cut is their bounding box.
                const std::vector<Vtrl::CRect> rects = RandomRects(random, size.width, size.height);
                // The box sets the size of the result, which may therefore be larger than the
                // image, and its corner is where the result's pixel (0, 0) lies in the source.
                const Vtrl::CRect box = BoundingBox(rects);
                // What the transformer passes: the region inside the image, in the box's coordinates.
                std::vector<Vtrl::CRect> clipped;
                // Each side is clipped on its own. In an image 5 wide, a rectangle from -2 to 3
                // becomes 0 to 3, and one from 3 to 9 becomes 3 to 5.
                for (const Vtrl::CRect& r : rects) {
                    clipped.push_back({std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, size.width),
                                       std::min(r.bottom, size.height)});
                }
                const CAnyFetcher fetcher = Transformers::CreateCutFetcher(
                    source, box, CRegionRows(clipped.data(), int32_t(clipped.size()), box), fill);
                ExpectImage(fetcher, kind, box.Width(), box.Height());
                // The reference gets the rectangles before clipping while the fetcher got the
                // clipped ones. Both must give the same pixels, so what lies outside the image has
                // to come out as fill either way.
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), CutRef(source->Pixels(), kind, rects, box, fill)));
            }
        }
    }
}

TEST(Fetchers, TranspositionExchangesXAndY)
{
    std::mt19937 random(56);
    // Both wide and tall pages are needed, since a line of the result gathers one column of the
    // source: 600 x 40 gives 600 lines of 40 pixels, and 40 x 700 gives 40 lines of 700.
    const CPageSize sizes[] = {{1, 1}, {1, 9}, {9, 1}, {17, 33}, {600, 40}, {40, 700}, {300, 300}};
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : sizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CAnyFetcher fetcher = Transformers::CreateTranspositionFetcher(source);
            // Height and width are passed in exchanged places on purpose.
            ExpectImage(fetcher, kind, size.height, size.width);
            ASSERT_TRUE(SameImage(Fetch(fetcher, *source), TransposedRef(source->Pixels())));
        }
    }
}

TEST(Fetchers, HalvingBoxAndSmooth)
{
    std::mt19937 random(57);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            for (const bool smooth : {false, true}) {
                SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height
                                                << (smooth ? " smooth" : " box"));
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CAnyFetcher fetcher = Transformers::CreateHalvingFetcher(source, smooth);
                // An odd last column or line is dropped by the division, so 37 x 50 becomes 18 x
                // 25. The maximum keeps a side of one pixel from vanishing: 1 x 7 becomes 1 x 3.
                ExpectImage(fetcher, kind, std::max(1, size.width / 2), std::max(1, size.height / 2));
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), HalvedRef(source->Pixels(), kind, smooth)));
            }
        }
    }
}

TEST(Fetchers, DoublingInterpolatesOrRepeats)
{
    std::mt19937 random(58);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : FetcherSizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CAnyFetcher fetcher = Transformers::CreateDoublingFetcher(source);
            // Doubling keeps every source pixel, also at odd sizes: 37 x 50 becomes 74 x 100.
            // Halving that again gives the old size, while halving first would lose a column.
            ExpectImage(fetcher, kind, 2 * size.width, 2 * size.height);
            ASSERT_TRUE(SameImage(Fetch(fetcher, *source), DoubledRef(source->Pixels(), kind)));
        }
    }
}

// --- Algebra ----------------------------------------------------------------------------------

// Runs a fetcher factory on the image and makes the result a source again.
template <class Make> Vtrl::CPtr<CTestImage> Apply(const Vtrl::CPtr<CTestImage>& image, Make make)
{
    // The factories take a pointer to the image interface, so the test image is wrapped again
    // here. The caller's own pointer keeps it alive while the fetcher reads from it.
    const CAnyFetcher fetcher = make(Vtrl::CPtr<Image::IImage>(image.Get()));
    // The kind comes from the fetcher and not from the source, so a chain would also work with a
    // step that changes the kind. All lines are fetched before the new image is made.
    return MakeImage(fetcher.colorType, RunFetcher(fetcher, *image));
}

// No reference image is used here: the source itself is the expected result. This catches a
// mistake shared by a fetcher and its reference, but not one that undoes itself.
TEST(Fetchers, MirrorTransposeAndInvertTwiceAreTheIdentity)
{
    std::mt19937 random(59);
    for (const TImageColorType kind : Kinds) {
        const auto source = MakeImage(kind, RandomImage(random, kind, 301, 123));
        // EXPECT lets the remaining pairs run after one of them fails. The kind is compared as
        // well, since Apply takes it from the fetcher.
        const auto same = [&](const Vtrl::CPtr<CTestImage>& image) {
            EXPECT_EQ(image->GetColorType(), kind);
            EXPECT_TRUE(SameImage(image->Pixels(), source->Pixels()));
        };
        for (const bool leftRight : {true, false}) {
            const auto mirror = [&](const Vtrl::CPtr<Image::IImage>& i) {
                return Transformers::CreateMirrorFetcher(i, leftRight);
            };
            same(Apply(Apply(source, mirror), mirror));
        }
        const auto transpose = [](const Vtrl::CPtr<Image::IImage>& i) {
            return Transformers::CreateTranspositionFetcher(i);
        };
        same(Apply(Apply(source, transpose), transpose));
        // The rectangles are drawn once, outside the lambda, because both inversions must cover
        // the same region. With new ones in the second call the two would not cancel.
        const std::vector<Vtrl::CRect> rects = RandomRects(random, 301, 123);
        const auto invert = [&](const Vtrl::CPtr<Image::IImage>& i) {
            return Transformers::CreateInversionFetcher(
                i, CRegionRows(rects.data(), int32_t(rects.size()), Vtrl::CRect(0, 0, 301, 123)));
        };
        same(Apply(Apply(source, invert), invert));
        // A quarter turn four times: transpose, then mirror left and right.
        auto turned = source;
        // One turn takes pixel (x, y) of the 301 x 123 image to (y, x) and then, mirrored in a
        // width of 123, to (122 - y, x). After two turns it is at (300 - x, 122 - y), and after
        // four it is back at (x, y).
        for (int i = 0; i < 4; ++i) {
            turned = Apply(Apply(turned, transpose), [](const Vtrl::CPtr<Image::IImage>& image) {
                return Transformers::CreateMirrorFetcher(image, true);
            });
        }
        same(turned);
    }
}

// The factories check their arguments themselves, so these calls throw at creation, before any
// line is asked for. Only the line range is checked later, in FetchLines.
TEST(Fetchers, RefuseWhatTheyCannotMake)
{
    EXPECT_THROW(Transformers::CreateMirrorFetcher(nullptr, true), Vtrl::CInternalError);
    std::mt19937 random(60);
    // Two lines are enough, as only the width matters: doubled, it would be 32768 pixels.
    const auto wide = MakeImage(ICT_RLE, RandomBW(random, 16384, 2));
    EXPECT_THROW(Transformers::CreateDoublingFetcher(wide), Vtrl::CInternalError);
    const auto source = MakeImage(ICT_Gray, RandomPixels(random, 10, 10, 1));
    EXPECT_THROW(Transformers::CreateAveragingFetcher(source, 4), Vtrl::CInternalError);
    // A region made for another size.
    const Vtrl::CRect rect(0, 0, 5, 5);
    // The rectangle lies well inside the 10 x 10 image. What is refused is the area the region was
    // made for, 5 x 5.
    EXPECT_THROW(Transformers::CreateInversionFetcher(source, CRegionRows(&rect, 1, rect)), Vtrl::CInternalError);
    // Lines outside the result.
    const CAnyFetcher fetcher = Transformers::CreateMirrorFetcher(source, true);
    // The writer is driven directly here and not through RunFetcher, so its log is filled in by
    // hand: a result of 10 x 10 pixels of one byte, and one entry for each line in every list.
    CWriteLog log;
    log.result = CDense(10, 10, 1);
    log.writes.assign(10, 0);
    log.open.assign(10, 0);
    log.ended.assign(10, false);
    CTestPixelWriter<Image::IGrayImageWriter> writer(log);
    // The writer lives on the stack. This reference is not given back, so counted pointers taken
    // and released during the calls cannot bring the count down to zero.
    writer.AddRef();
    // The valid lines are 0 to 9, so 10 and -1 are the nearest values outside at each end.
    EXPECT_THROW(fetcher.gray->FetchLines(10, writer), Vtrl::CInternalError);
    EXPECT_THROW(fetcher.gray->FetchLines(-1, writer), Vtrl::CInternalError);
}

} // namespace
