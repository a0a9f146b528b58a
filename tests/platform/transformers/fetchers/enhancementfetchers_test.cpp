// The smoothing, morphology, gradient, tone, Hough and binarizer fetchers against their dense
// references, on random images of the three colour types and of sizes from one pixel to several
// bands, fetched in every order with every source hold checked.
#include "fetchers/enhancementfetchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "enhancementreferences.h"
#include "kernels/binarizerrows.h"
#include "kernels/gaussrows.h"
#include "kernels/tonerows.h"
#include "testimages.h"
#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Transformers::CAnyFetcher;
using Transformers::TMorphology;

// 37 by 50 stays under the limit of 2000 pixels that the morphology test sets for its full set of
// cases, and 700 by 430 is far above it.
const CPageSize EnhancementSizes[] = {{1, 1}, {1, 9}, {9, 1}, {5, 3}, {37, 50}, {700, 430}};

// A smooth random image: sums of blobs, as photographs have, with noise on top.
CDense SmoothImage(std::mt19937& random, int width, int height, int pixelBytes)
{
    CDense image(width, height, pixelBytes);
    std::uniform_real_distribution<double> unit(0, 1);
    const double cx = unit(random) * width;
    const double cy = unit(random) * height;
    // The waves grow with the image: 700 by 430 gives a scale of 227, so the sine runs through
    // about 3 radians across the width. The added 1 keeps tiny images from getting a scale near
    // zero.
    const double scale = 0.2 * (width + height) + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < pixelBytes; ++c) {
                // Adding c shifts each channel by one radian, so that mixed-up channels show. The
                // noise is at most 10 either way and is drawn per byte, which keeps v between 18
                // and 238.
                const double v =
                    128 + 100 * std::sin((x - cx) / scale + c) * std::cos((y - cy) / scale) + 20 * (unit(random) - 0.5);
                image.At(x, y, c) = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return image;
}

// --- Gauss ---------------------------------------------------------------------------------------

TEST(EnhancementFetchers, GaussMatchesTheTwoDimensionalConvolution)
{
    std::mt19937 random(101);
    for (const double sigma : {0.3, 1.0, 2.0, 3.5}) {
        // The weights are compared first and on their own, so a wrong kernel can be told from a
        // wrong pass over the pixels.
        EXPECT_EQ(Transformers::IntegerGaussWeights(sigma), IntegerGaussKernel(sigma));
        for (const TImageColorType kind : Kinds) {
            for (const CPageSize size : {CPageSize{1, 1}, CPageSize{7, 3}, CPageSize{40, 31}, CPageSize{700, 430}}) {
                // Pages of several bands with the smaller kernels only: the reference is slow.
                if (size.width > 100 && sigma > 1) {
                    continue;
                }
                SCOPED_TRACE(testing::Message() << "sigma " << sigma << ", " << KindName(kind) << " " << size.width
                                                << " x " << size.height);
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                // One unrounded value per byte. Both variants are measured against it, each with
                // its own tolerance.
                const std::vector<double> exact = GaussConvolved(source->Pixels(), kind, sigma);
                // Floating point: the exact value rounded, give or take the float rounding at
                // halves.
                const CDense floating = Fetch(Transformers::CreateGaussFetcher(source, sigma, false), *source);
                // Integers: exactly the two passes, and within one level of the exact value.
                const CDense integer = Fetch(Transformers::CreateGaussFetcher(source, sigma, true), *source);
                // Integer arithmetic leaves no room for rounding differences, so this comparison
                // is exact for all three colour types, black and white included.
                EXPECT_TRUE(SameImage(integer, IntegerGaussRef(source->Pixels(), kind, IntegerGaussKernel(sigma))));
                int64_t off = 0;
                for (size_t i = 0; i < exact.size(); ++i) {
                    // The expected byte: for black and white, 1 only when strictly above the
                    // threshold, so 127.5 itself gives 0; otherwise rounded with halves going up,
                    // so 41.5 gives 42.
                    const double e = kind == ICT_RLE ? (exact[i] > 127.5 ? 1 : 0) : std::floor(exact[i] + 0.5);
                    if (kind == ICT_RLE) {
                        // Only values within a hair of the threshold may differ.
                        if (std::abs(exact[i] - 127.5) > 0.01) {
                            // An exact value of 127.505 is passed over, while 127.52 must give 1.
                            ASSERT_EQ(floating.bytes[i], e) << "byte " << i;
                        }
                        // Bits have no levels to be one apart in, so the checks below and the
                        // count of deviations are for gray and colour only.
                        continue;
                    }
                    // The floating result is held against the rounded value, the integer one
                    // against the unrounded value. For an exact 41.5 the first may be 41 to 43,
                    // the second only 41 or 42.
                    ASSERT_LE(std::abs(floating.bytes[i] - e), 1) << "byte " << i;
                    ASSERT_LE(std::abs(integer.bytes[i] - exact[i]), 1.0) << "byte " << i;
                    off += floating.bytes[i] != e;
                }
                // The division rounds down: 40 by 31 gray pixels allow one deviation, and images
                // below 1000 bytes allow none.
                EXPECT_LE(off, int64_t(exact.size() / 1000)) << "floating results off the rounded value";
            }
        }
    }
}

TEST(EnhancementFetchers, GaussKeepsFlatImagesAndLargeSigmasWork)
{
    std::mt19937 random(102);
    CDense flat(50, 40, 3);
    std::fill(flat.bytes.begin(), flat.bytes.end(), uint8_t{173});
    const auto source = MakeImage(ICT_RGB, flat);
    for (const double sigma : {0.5, 20.0, 100.0}) {
        // A weighted mean of equal values is that value, so a single changed byte shows weights
        // that do not sum to one or a border that mixes in something else. With sigma 100 the
        // kernel reaches far past this 50 by 40 image from every pixel.
        EXPECT_TRUE(SameImage(Fetch(Transformers::CreateGaussFetcher(source, sigma, false), *source), flat));
        EXPECT_TRUE(SameImage(Fetch(Transformers::CreateGaussFetcher(source, sigma, true), *source), flat));
    }
    // Sigma must be above zero, and 100.5 is already too large while 100 is accepted in the loop
    // above.
    EXPECT_THROW(Transformers::CreateGaussFetcher(source, 0.0, false), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CreateGaussFetcher(source, 100.5, true), Vtrl::CInternalError);
}

// --- Morphology --------------------------------------------------------------------------------------

TEST(EnhancementFetchers, MorphologyMatchesBruteForceWindows)
{
    std::mt19937 random(103);
    // The element is a square or a line in one of the two directions; an element with neither
    // direction is not among the cases.
    struct CDirection {
        bool along;
        bool across;
    };
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : EnhancementSizes) {
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            // The reference works on darkness alone, so it is computed once per source and shared
            // by all codes, directions and radii.
            const CDense gray = DarknessOf(source->Pixels(), kind);
            for (int code = 0; code <= 8; ++code) {
                for (const CDirection d : {CDirection{true, true}, CDirection{true, false}, CDirection{false, true}}) {
                    // Radius 0 changes nothing, large radii reach past the image.
                    for (const int r : {0, 1, 2, 9}) {
                        // Pages of several bands: erosion and dilation (one step, written straight
                        // into the lines) and the compositions, with the square element. The
                        // widest window: the chains of three steps.
                        const bool page = size.width * size.height > 2000;
                        if (page && (r != 2 || !d.along || !d.across ||
                                     (code != 0 && code != 1 && code != 2 && code != 5 && code != 8))) {
                            // A large page is left with five cases: codes 0, 1, 2, 5 and 8 with
                            // the square of radius 2.
                            continue;
                        }
                        if (r == 9 && code != 5 && code != 6) {
                            // Codes 5 and 6 alone run with radius 9. A small image thus gets 27 +
                            // 2 = 29 cases per direction, 87 in all.
                            continue;
                        }
                        SCOPED_TRACE(testing::Message()
                                     << KindName(kind) << " " << size.width << " x " << size.height << ", code " << code
                                     << ", radius " << r << ", along " << d.along << ", across " << d.across);
                        // The code is cast straight to the enumeration and also passed to the
                        // reference as a number, so the order of TMorphology's values must stay in
                        // step with the codes of MorphologyRef.
                        const CAnyFetcher fetcher = Transformers::CreateGrayMorphologyFetcher(
                            source, static_cast<TMorphology>(code), r, d.along, d.across);
                        ASSERT_EQ(fetcher.colorType, ICT_Gray);
                        ASSERT_TRUE(
                            SameImage(Fetch(fetcher, *source), MorphologyRef(gray, code, r, d.along, d.across)));
                    }
                }
            }
        }
    }
}

// --- Gradient ----------------------------------------------------------------------------------

TEST(EnhancementFetchers, GradientMagnitudeMatchesTheSobelDefinition)
{
    std::mt19937 random(104);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : EnhancementSizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CAnyFetcher fetcher = Transformers::CreateGradientMagnitudeFetcher(source);
            ASSERT_EQ(fetcher.colorType, ICT_Gray);
            // The reference takes the source pixels with their type, and the result is gray for
            // each type. On images one pixel wide or high the Sobel window lacks neighbours in
            // that direction, so the values there depend on how the border is treated.
            EXPECT_TRUE(SameImage(Fetch(fetcher, *source), GradientRef(source->Pixels(), kind)));
        }
    }
}

// --- Tone --------------------------------------------------------------------------------------

TEST(EnhancementFetchers, AutoContrastMatchesItsHistogramDefinition)
{
    std::mt19937 random(105);
    struct CClip {
        double low;
        double high;
    };
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : EnhancementSizes) {
            // The pairs cover no clipping, equal clips, unequal ones that would show the two ends
            // swapped, and 0.6 with 0.6, which together exceed the whole histogram, so that the
            // two limits cross.
            for (const CClip clip : {CClip{0, 0}, CClip{0.005, 0.005}, CClip{0.2, 0.01}, CClip{0.6, 0.6}}) {
                SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height
                                                << ", clips " << clip.low << " " << clip.high);
                // Values squeezed into the middle, so that the stretch has work to do.
                CDense pixels = RandomImage(random, kind, size.width, size.height);
                // Black-and-white bytes hold just 0 or 1, and this mapping would turn them into
                // values that are not bits.
                if (kind != ICT_RLE) {
                    for (uint8_t& b : pixels.bytes) {
                        // 0 becomes 60 and 255 becomes 145, so both ends of the range are empty
                        // before the stretch.
                        b = static_cast<uint8_t>(60 + b / 3);
                    }
                }
                const auto source = MakeImage(kind, pixels);
                const CAnyFetcher fetcher = Transformers::CreateAutoContrastFetcher(source, clip.low, clip.high);
                ASSERT_EQ(fetcher.colorType, ICT_Gray);
                EXPECT_TRUE(
                    SameImage(Fetch(fetcher, *source), AutoContrastRef(DarknessOf(pixels, kind), clip.low, clip.high)));
            }
        }
    }
}

TEST(EnhancementFetchers, CellMeansAreRoundedMeans)
{
    std::mt19937 random(106);
    for (const TImageColorType kind : Kinds) {
        for (const CPageSize size : EnhancementSizes) {
            for (const int cell : {1, 3, 16}) {
                SCOPED_TRACE(testing::Message()
                             << KindName(kind) << " " << size.width << " x " << size.height << ", cell " << cell);
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CDense gray = DarknessOf(source->Pixels(), kind);
                const CAnyFetcher fetcher = Transformers::CreateCellMeanFetcher(source, cell);
                // The cell counts are rounded up: width 37 with cell 16 gives 3 cells, the last of
                // them covering only columns 32 to 36.
                CDense expected((size.width + cell - 1) / cell, (size.height + cell - 1) / cell, 1);
                for (int j = 0; j < expected.height; ++j) {
                    for (int i = 0; i < expected.width; ++i) {
                        int64_t sum = 0;
                        int64_t count = 0;
                        // Cells at the right and bottom edges are cut to the image and divide by
                        // the pixels they really hold. Because of the rounding up above, each
                        // holds at least one, so count is not zero below.
                        for (int y = j * cell; y < std::min(size.height, (j + 1) * cell); ++y) {
                            for (int x = i * cell; x < std::min(size.width, (i + 1) * cell); ++x) {
                                sum += gray.At(x, y);
                                ++count;
                            }
                        }
                        // The mean rounded in integers, halves up: a sum of 7 over 2 pixels gives
                        // (14 + 2) / 4 = 4 for a mean of 3.5.
                        expected.At(i, j) = static_cast<uint8_t>((2 * sum + count) / (2 * count));
                    }
                }
                EXPECT_TRUE(SameImage(Fetch(fetcher, *source), expected));
            }
        }
    }
}

TEST(EnhancementFetchers, ShadowsHighlightsScalesEachPixelByTheGainOfItsLocalLight)
{
    std::mt19937 random(107);
    for (const TImageColorType kind : {ICT_Gray, ICT_RGB}) {
        for (const CPageSize size : EnhancementSizes) {
            for (const int cell : {1, 4, 13}) {
                SCOPED_TRACE(testing::Message()
                             << KindName(kind) << " " << size.width << " x " << size.height << ", cell " << cell);
                const auto source =
                    MakeImage(kind, SmoothImage(random, size.width, size.height, kind == ICT_RGB ? 3 : 1));
                // The light is random and not derived from the source, so neighbouring cells may
                // differ by the full range and widely spread gains are used. It must have one
                // pixel per cell, with the counts rounded up.
                CDense light = RandomPixels(random, (size.width + cell - 1) / cell, (size.height + cell - 1) / cell, 1);
                const auto lightImage = MakeImage(ICT_Gray, light);
                const CAnyFetcher fetcher =
                    Transformers::CreateShadowsHighlightsFetcher(source, lightImage, cell, 0.6, 0.3);
                // The table comes from the library itself: this test checks how gains are looked
                // up and applied, not the curve they follow.
                const std::vector<uint16_t> gains = Transformers::ShadowsHighlightsGains(0.6, 0.3);
                // The local light of a pixel: bilinear between the centres of the cells, border
                // cells beyond the outer centres, in 1/16 levels.
                const auto between = [cell](int x, int reduced, int& a, int& b) {
                    // With cell 4, pixel 0 gives u = -0.375: the floor is -1, both indices clamp
                    // to cell 0 and the light is flat there. Pixel 5 gives u = 0.875, which lies
                    // between cells 0 and 1 with a weight of 0.875 for the second. Cutting towards
                    // zero instead of the floor would give pixel 0 a negative weight.
                    const double u = (x + 0.5) / cell - 0.5;
                    const int first = static_cast<int>(std::floor(u));
                    a = std::clamp(first, 0, reduced - 1);
                    b = std::clamp(first + 1, 0, reduced - 1);
                    return u - first;
                };
                const CDense& in = source->Pixels();
                CDense expected(in.width, in.height, in.pixelBytes);
                for (int y = 0; y < in.height; ++y) {
                    int j0 = 0;
                    int j1 = 0;
                    const double fy = between(y, light.height, j0, j1);
                    for (int x = 0; x < in.width; ++x) {
                        int i0 = 0;
                        int i1 = 0;
                        const double fx = between(x, light.width, i0, i1);
                        // Gray images store darkness, so the value is turned over to get light.
                        const auto l = [&](int i, int j) { return 255.0 - light.At(i, j); };
                        const double upper = l(i0, j0) + fx * (l(i1, j0) - l(i0, j0));
                        const double lower = l(i0, j1) + fx * (l(i1, j1) - l(i0, j1));
                        // Light 0 to 255 in sixteenths gives indices 0 to 4080, so the table needs
                        // at least 4081 entries.
                        const auto step = static_cast<size_t>(std::lround(16 * (upper + fy * (lower - upper))));
                        const uint32_t gain = gains[step];
                        for (int c = 0; c < in.pixelBytes; ++c) {
                            // The gain applies to light: a gray value is turned over before
                            // scaling and turned back afterwards, while colour channels are scaled
                            // as they stand.
                            const uint32_t v = kind == ICT_Gray ? 255u - in.At(x, y) : in.At(x, y, c);
                            // Gains are fixed point with 12 fraction bits, so 4096 leaves a value
                            // as it is. Value 100 with gain 6144 gives (614400 + 2048) >> 12 =
                            // 150. Results above 255 are cut off there.
                            const uint32_t scaled = std::min<uint32_t>(255, (v * gain + 2048) >> 12);
                            expected.At(x, y, c) = static_cast<uint8_t>(kind == ICT_Gray ? 255 - scaled : scaled);
                        }
                    }
                }
                // The light is interpolated in float: a pixel whose light lies at a half step may
                // take the neighbouring step, one gain apart.
                const CDense actual = Fetch(fetcher, *source);
                int64_t off = 0;
                for (size_t i = 0; i < actual.bytes.size(); ++i) {
                    ASSERT_LE(std::abs(actual.bytes[i] - expected.bytes[i]), 1) << "byte " << i;
                    off += actual.bytes[i] != expected.bytes[i];
                }
                // One byte in 200 may be off, plus two, so that the smallest images are not failed
                // by a single half step.
                EXPECT_LE(off, int64_t(actual.bytes.size() / 200 + 2));
            }
        }
    }
}

TEST(EnhancementFetchers, ShadowsHighlightsCopiesBlackAndWhite)
{
    std::mt19937 random(108);
    const auto source = MakeImage(ICT_RLE, RandomBW(random, 120, 80));
    // A black-and-white source needs no light image, so null is accepted here, and the cell and
    // the strengths must have no effect on the result.
    const CAnyFetcher fetcher = Transformers::CreateShadowsHighlightsFetcher(source, nullptr, 4, 0.5, 0.25);
    ASSERT_EQ(fetcher.colorType, ICT_RLE);
    EXPECT_TRUE(SameImage(Fetch(fetcher, *source), source->Pixels()));
}

// --- Fast Hough transform ------------------------------------------------------------------------

TEST(EnhancementFetchers, FastHoughMatchesTheDirectLineSums)
{
    std::mt19937 random(109);
    for (const TImageColorType kind : Kinds) {
        // Heights are powers of two, 1 included. The widths run from a single column, narrower
        // than most of the heights, to several times the height.
        for (const int height : {1, 2, 4, 16, 64}) {
            for (const int width : {1, 5, 3 * height, 300}) {
                SCOPED_TRACE(testing::Message() << KindName(kind) << " " << width << " x " << height);
                const auto source = MakeImage(kind, RandomImage(random, kind, width, height));
                const CAnyFetcher fetcher = Transformers::CreateFastHoughFetcher(source);
                ASSERT_EQ(fetcher.colorType, ICT_Gray);
                ASSERT_EQ(fetcher.width, width);
                // The result keeps the source's width and has twice its height, so 64 rows become
                // 128.
                ASSERT_EQ(fetcher.height, 2 * height);
                EXPECT_TRUE(SameImage(Fetch(fetcher, *source), HoughRef(DarknessOf(source->Pixels(), kind))));
            }
        }
    }
    const auto odd = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, 10, 12));
    // 12 is not a power of two, and the refusal comes on creation.
    EXPECT_THROW(Transformers::CreateFastHoughFetcher(odd), Vtrl::CInternalError);
}

// --- Fast binarizer ----------------------------------------------------------------------------

TEST(EnhancementFetchers, BinarizerNodesAndLinesMatchTheirDefinitions)
{
    std::mt19937 random(110);
    for (const TImageColorType kind : {ICT_Gray, ICT_RGB}) {
        for (const CPageSize size : {CPageSize{1, 1}, CPageSize{3, 2}, CPageSize{4, 4}, CPageSize{37, 50},
                                     CPageSize{300, 41}, CPageSize{900, 700}}) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, SmoothImage(random, size.width, size.height, kind == ICT_RGB ? 3 : 1));
            const CDense gray = DarknessOf(source->Pixels(), kind);
            const CAnyFetcher nodesFetcher = Transformers::CreateBinarizerNodesFetcher(source);
            ASSERT_EQ(nodesFetcher.colorType, ICT_Gray);
            // The nodes are the first of two steps. They are fetched in full here because the
            // second step reads them as an image.
            const CDense nodes = Fetch(nodesFetcher, *source);
            // The float arithmetic may round a node the other way when it lies at a half.
            const CDense expectedNodes = BinarizerNodesRef(gray);
            // The sizes are asserted before the loop, which indexes the expected bytes by the
            // positions of the fetched ones and would read past their end if they were fewer.
            ASSERT_EQ(nodes.width, expectedNodes.width);
            ASSERT_EQ(nodes.height, expectedNodes.height);
            int64_t off = 0;
            for (size_t i = 0; i < nodes.bytes.size(); ++i) {
                ASSERT_LE(std::abs(nodes.bytes[i] - expectedNodes.bytes[i]), 1) << "node " << i;
                off += nodes.bytes[i] != expectedNodes.bytes[i];
            }
            // One node in 100 may be off, plus one, so a single-node result may still round the
            // other way.
            EXPECT_LE(off, int64_t(nodes.bytes.size() / 100 + 1));
            const auto nodeImage = MakeImage(ICT_Gray, nodes);
            // The fetched nodes, not the expected ones, feed both this fetcher and its reference.
            // A node rounded the other way therefore affects both sides alike, and the lines can
            // be compared exactly.
            const CAnyFetcher fetcher = Transformers::CreateFastBinarizerFetcher(source, nodeImage);
            ASSERT_EQ(fetcher.colorType, ICT_RLE);
            EXPECT_TRUE(SameImage(Fetch(fetcher, *source), BinarizedRef(gray, nodes)));
            // Fetch knows only the source, so the holds on the node image are checked here, while
            // the fetcher still exists.
            EXPECT_EQ(nodeImage->OutstandingHolds(), 0);
        }
    }
}

} // namespace
