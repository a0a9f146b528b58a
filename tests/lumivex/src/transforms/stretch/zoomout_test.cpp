// The zoom-out fetchers against direct box sums and dense black counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stretchtesting.h"
#include "transforms/stretch/zoomout.h"

namespace {

using namespace StretchTesting;

// The mean of each n x n box, rounded down, summed directly.
std::vector<uint8_t> OracleGray(const std::vector<uint8_t>& pixels, int64_t sw, int64_t sh, int64_t n)
{
    // The result goes out line by line, left to right, so it can be compared directly with the
    // vector ReadPixels returns for the reduced image. pixels must hold sw * sh bytes in the same
    // order.
    std::vector<uint8_t> out;
    for (int64_t t = 0; t < sh / n; ++t) {
        for (int64_t c = 0; c < sw / n; ++c) {
            uint64_t sum = 0;
            for (int64_t j = n * t; j < n * t + n; ++j) {
                for (int64_t i = n * c; i < n * c + n; ++i) {
                    sum += pixels[static_cast<size_t>(j * sw + i)];
                }
            }
            // Unsigned division drops the fraction, which is the rounding the fetchers are held
            // to: a 2 x 2 box of 1, 2, 2, 2 sums to 7 and gives 7 / 4 = 1.
            out.push_back(static_cast<uint8_t>(sum / static_cast<uint64_t>(n * n)));
        }
    }
    return out;
}

// Black where more than n x n / 2 of the box's pixels are black.
std::vector<uint8_t> OracleMajority(const std::vector<uint8_t>& bits, int64_t sw, int64_t sh, int64_t n)
{
    std::vector<uint8_t> out;
    for (int64_t t = 0; t < sh / n; ++t) {
        for (int64_t c = 0; c < sw / n; ++c) {
            int64_t black = 0;
            for (int64_t j = n * t; j < n * t + n; ++j) {
                for (int64_t i = n * c; i < n * c + n; ++i) {
                    // Pixels are stored as 0 or 1 with black as 1, so adding them counts the black
                    // ones.
                    black += bits[static_cast<size_t>(j * sw + i)];
                }
            }
            // The comparison is strict, so a tie goes to white. At n = 2 the limit is 2 and three
            // black pixels are needed; at n = 3 the limit is 9 / 2 = 4, so five are needed and no
            // tie can occur.
            out.push_back(black > n * n / 2 ? 1 : 0);
        }
    }
    return out;
}

// Wraps a newly created fetcher in a cached image, so that reading the image's pixels drives the
// fetcher. The branch is chosen at compile time from the fetcher's base class; type is what the
// caller believes it built and is merely checked against that.
template <class Fetcher> Vtrl::CPtr<Image::IImage> CachedOver(Fetcher* fetcher, TImageColorType type)
{
    // Takes ownership of the raw pointer at once. Without it, the fetcher would have no owner
    // while the services are obtained and GetResultInfo is called, and an exception there would
    // leak it.
    const Vtrl::CPtr<Fetcher> held(fetcher);
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    if constexpr (std::is_base_of_v<Image::IGrayImageFetcher, Fetcher>) {
        EXPECT_EQ(type, ICT_Gray);
        return services->CreateCachedGrayImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher));
    } else {
        EXPECT_EQ(type, ICT_RLE);
        return services->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher));
    }
}

// Sizes around multiples of the factor, and a few random shares of black.
struct CCase {
    int32_t Width;
    int32_t Height;
    int32_t Factor;
};

std::vector<CCase> Cases()
{
    // Five factors by six widths by three heights give 90 cases, and the three wide ones at the
    // end bring the list to 93. At factor 2, n + 1 and 2 * n - 1 are both 3; the repeated sizes
    // still get different pixels, because the tests advance the seed per case.
    std::vector<CCase> cases;
    for (const int32_t n : {2, 3, 4, 5, 17}) {
        // For n = 4 the widths are 4, 5, 7, 31, 261 and 130: one exact box, one box with the
        // smallest and the largest remainder, then longer lines that end at various offsets.
        for (const int32_t w : {n, n + 1, 2 * n - 1, 7 * n + 3, 64 * n + 5, 130}) {
            for (const int32_t h : {n, 2 * n + 1, 3 * n + n - 1}) {
                // A source smaller than one box has no result pixel and the fetchers refuse it, so
                // such a size must not enter the list, whatever factors or widths are added later.
                if (w >= n && h >= n) {
                    cases.push_back({w, h, n});
                }
            }
        }
    }
    // Long lines with a remainder: 1000 x 9 at 2 gives 500 x 4 with one line over, 1001 x 7 at 3
    // gives 333 x 2 with two columns and one line over.
    cases.push_back({1000, 9, 2});
    cases.push_back({1001, 7, 3});
    cases.push_back({2480, 9, 4});
    return cases;
}

class ZoomOut : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

TEST_F(ZoomOut, GrayMeansAreTheDirectBoxSumsRoundedDownForEveryKernel)
{
    uint32_t seed = 3;
    for (const CCase& c : Cases()) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " / " + std::to_string(c.Factor));
        const std::vector<uint8_t> pixels = RandomPixels(ICT_Gray, c.Width, c.Height, seed++);
        const std::vector<uint8_t> expected = OracleGray(pixels, c.Width, c.Height, c.Factor);
        for (const bool vectorised : {false, true}) {
            // The source is built anew for each kernel, so the lock counts checked below belong to
            // this kernel's run alone.
            const Vtrl::CPtr<CDenseImage> source = Dense(ICT_Gray, c.Width, c.Height, pixels);
            const Vtrl::CPtr<Image::IImage> reduced =
                CachedOver(new Image::CZoomOutImpl(source, c.Factor, vectorised), ICT_Gray);
            EXPECT_EQ(SizeOf(*reduced).cx, c.Width / c.Factor);
            EXPECT_EQ(SizeOf(*reduced).cy, c.Height / c.Factor);
            ASSERT_EQ(ReadPixels(reduced), expected) << (vectorised ? "vectorised" : "scalar");
            // A hold still open here would mean that the fetcher had locked a source line without
            // releasing it.
            EXPECT_EQ(source->GetOutstandingHolds(), 0);
            // The lines past the last whole box are never read.
            for (int32_t y = c.Height / c.Factor * c.Factor; y < c.Height; ++y) {
                EXPECT_EQ(source->GetLockCount(y), 0) << "line " << y;
            }
        }
    }
}

TEST_F(ZoomOut, MajorityIsBlackAboveHalfOfTheBoxOnEveryRoad)
{
    uint32_t seed = 11;
    for (const CCase& c : Cases()) {
        // A share of one half puts many boxes close to the threshold, where an off-by-one in the
        // count shows; 0.3 and 0.7 lean to either side.
        for (const double share : {0.3, 0.5, 0.7}) {
            SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " / " + std::to_string(c.Factor) +
                         " share " + std::to_string(share));
            const std::vector<uint8_t> bits = RandomPixels(ICT_RLE, c.Width, c.Height, seed++, share);
            const std::vector<uint8_t> expected = OracleMajority(bits, c.Width, c.Height, c.Factor);
            // Both ways of counting must agree with the same dense oracle, so they are also
            // compared with each other.
            for (const bool bitParallel : {false, true}) {
                const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, c.Width, c.Height, bits);
                const Vtrl::CPtr<Image::IImage> reduced =
                    CachedOver(new Image::CZoomOutRle(source, c.Factor, bitParallel), ICT_RLE);
                ASSERT_EQ(ReadPixels(reduced), expected) << (bitParallel ? "bit-parallel" : "counted");
                EXPECT_EQ(source->GetOutstandingHolds(), 0);
                for (int32_t y = c.Height / c.Factor * c.Factor; y < c.Height; ++y) {
                    EXPECT_EQ(source->GetLockCount(y), 0) << "line " << y;
                }
            }
        }
    }
}

TEST_F(ZoomOut, TheRemainderColumnsDoNotMatter)
{
    // 5 x 5 at factor 2: a 2 x 2 result whatever column 4 and line 4 hold.
    for (const TImageColorType type : {ICT_Gray, ICT_RLE}) {
        std::vector<uint8_t> low(25, 0);
        std::vector<uint8_t> high(25, 0);
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                // The largest gray value is 40 * 4 + 4 = 164, so the cast loses nothing. Inside
                // the boxes the values differ by column and line, so a shifted box would change
                // the means.
                const uint8_t value = type == ICT_Gray ? static_cast<uint8_t>(40 * x + y) : uint8_t((x + y) % 2);
                const bool outside = x == 4 || y == 4;
                low[static_cast<size_t>(5 * y + x)] = outside ? 0 : value;
                high[static_cast<size_t>(5 * y + x)] = outside ? (type == ICT_Gray ? 255 : 1) : value;
            }
        }
        std::vector<std::vector<uint8_t>> results;
        for (const std::vector<uint8_t>& pixels : {low, high}) {
            const Vtrl::CPtr<CDenseImage> source = Dense(type, 5, 5, pixels);
            const Vtrl::CPtr<Image::IImage> reduced = type == ICT_Gray
                                                          ? CachedOver(new Image::CZoomOutImpl(source, 2), ICT_Gray)
                                                          : CachedOver(new Image::CZoomOutRle(source, 2), ICT_RLE);
            EXPECT_EQ(SizeOf(*reduced).cx, 2);
            EXPECT_EQ(SizeOf(*reduced).cy, 2);
            results.push_back(ReadPixels(reduced));
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

TEST_F(ZoomOut, BoxesOfTheEdgeCases)
{
    // Gray (0, 255, 255, 255): 765 / 4 = 191.
    {
        const Vtrl::CPtr<CDenseImage> source = Dense(ICT_Gray, 2, 2, {0, 255, 255, 255});
        for (const bool vectorised : {false, true}) {
            EXPECT_EQ(ReadPixels(CachedOver(new Image::CZoomOutImpl(source, 2, vectorised), ICT_Gray)),
                      std::vector<uint8_t>{191});
        }
    }
    // Black and white, factor 2 (T = 2) and 3 (T = 4): every count of black pixels in one box.
    for (const int32_t n : {2, 3}) {
        const int64_t threshold = n * n / 2;
        for (int32_t black = 0; black <= n * n; ++black) {
            std::vector<uint8_t> bits(static_cast<size_t>(n * n), 0);
            // Spread over the box, so that lines and columns both vary.
            for (int32_t k = 0; k < black; ++k) {
                // 5 has no common factor with 4 or 9, so the positions do not repeat: for n = 3
                // they run 0, 5, 1, 6, 2, 7, 3, 8, 4. A factor of 5 would break this, since every
                // k * 5 % 25 falls on one of five places.
                bits[static_cast<size_t>((k * 5) % (n * n))] = 1;
            }
            ASSERT_EQ(std::count(bits.begin(), bits.end(), uint8_t{1}), black);
            for (const bool bitParallel : {false, true}) {
                const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, n, n, bits);
                // The fetcher has no owner until CachedOver takes it, so the threshold must be
                // read first: the temporary image is gone after the read, and the pointer may no
                // longer be used. EXPECT rather than ASSERT keeps a mismatch from returning before
                // ownership is handed over.
                const auto* fetcher = new Image::CZoomOutRle(source, n, bitParallel);
                EXPECT_EQ(fetcher->GetThreshold(), threshold);
                const std::vector<uint8_t> result =
                    ReadPixels(CachedOver(const_cast<Image::CZoomOutRle*>(fetcher), ICT_RLE));
                EXPECT_EQ(result, std::vector<uint8_t>{black > threshold ? uint8_t{1} : uint8_t{0}})
                    << n << " x " << n << " with " << black << " black";
            }
        }
    }
    // An all-white source stays white, an all-black one black.
    for (const uint8_t bit : {uint8_t{0}, uint8_t{1}}) {
        // The size leaves a remainder column at all three factors and a remainder line at 2 and 4,
        // so a partial box counted as a whole one could turn the black source's edge white.
        const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, 101, 9, std::vector<uint8_t>(101 * 9, bit));
        for (const int32_t n : {2, 3, 4}) {
            const Vtrl::CPtr<Image::IImage> reduced = CachedOver(new Image::CZoomOutRle(source, n), ICT_RLE);
            const Vtrl::CSize size = SizeOf(*reduced);
            EXPECT_EQ(ReadPixels(reduced), std::vector<uint8_t>(static_cast<size_t>(size.cx * size.cy), bit));
        }
    }
}

TEST_F(ZoomOut, ResultInformationIsTheReducedSizeAtTheDividedResolutions)
{
    // 300 x 301 dpi at factor 4: 75 x 75.
    const auto source = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 41, 23, {}, 300));
    auto* info = dynamic_cast<Image::CImageInfo*>(source->GetImageInfo().Get());
    ASSERT_NE(info, nullptr);
    info->SetVerticalResolution(301);
    const Vtrl::CPtr<Image::CZoomOutImpl> gray(new Image::CZoomOutImpl(source, 4));
    const Vtrl::CPtr<Image::IImageInfo> result = gray->GetResultInfo();
    EXPECT_EQ(result->GetWidth(), 10);
    EXPECT_EQ(result->GetHeight(), 5);
    EXPECT_EQ(result->GetHorizontalResolution(), 75);
    // 301 / 4 is 75.25 and comes out as 75, so unequal source resolutions can end up equal in the
    // result.
    EXPECT_EQ(result->GetVerticalResolution(), 75);
    EXPECT_EQ(result->GetMetadata(), nullptr);
    // The block size follows from the result width, 260000 / 10 = 26000, not from the 41 source
    // columns or the five result lines.
    EXPECT_EQ(gray->GetLinesPerBlock(), 26000);

    const auto bw = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RLE, 2480, 3508, {}, 0));
    const Vtrl::CPtr<Image::CZoomOutRle> rle(new Image::CZoomOutRle(bw, 3));
    EXPECT_EQ(rle->GetResultInfo()->GetWidth(), 826);
    EXPECT_EQ(rle->GetResultInfo()->GetHeight(), 1169);
    // A source resolution of 0 stays 0 after the division.
    EXPECT_EQ(rle->GetResultInfo()->GetHorizontalResolution(), 0);
    // 2480 / 3 leaves 826 columns, and 260000 / 826 rounds down to 314 lines.
    EXPECT_EQ(rle->GetLinesPerBlock(), 260000 / 826);
}

TEST_F(ZoomOut, RefusesWhatItCannotReduce)
{
    const auto gray = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 10, 10, {}));
    const auto bw = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RLE, 10, 10, {}));
    const auto colour = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RGB, 10, 10, {}));
    const auto thin = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 1, 10, {}));
    const auto flat = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RLE, 10, 1, {}));
    // The fetchers here are locals inside the lambda, so it is the constructor that has to raise
    // the error, before any line is asked for.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutImpl f(nullptr, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutRle f(nullptr, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutImpl f(bw, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutImpl f(colour, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutRle f(gray, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutRle f(colour, 2); }));
    // The smallest factor accepted is 2: a factor of 1 is refused just like zero and negative
    // ones.
    for (const int32_t n : {1, 0, -3}) {
        EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutImpl f(gray, n); })) << n;
        EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutRle f(bw, n); })) << n;
    }
    // A 1 x 10 source at factor 2 has no result column; factor 11 no result at all.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutImpl f(thin, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutRle f(flat, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CZoomOutImpl f(gray, 11); }));
    // A line out of range.
    const Vtrl::CPtr<Image::CZoomOutRle> fetcher(new Image::CZoomOutRle(bw, 2));
    const Vtrl::CPtr<Image::IImage> image = Services()->CreateMemoryRLEImage(5, 5, 300);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(5, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(-1, *writer); }));
}

TEST_F(ZoomOut, GraySumsOfHugeBoxesDoNotOverflow)
{
    // 4200 x 4200 x 255 passes 2^32: the box sums are 64-bit.
    constexpr int32_t n = 4200;
    for (const uint8_t value : {uint8_t{255}, uint8_t{254}}) {
        // One column more than the box needs, so the huge factor also runs with a remainder.
        std::vector<uint8_t> pixels(static_cast<size_t>(n) * (n + 1), value);
        // One pixel less: the mean is one below, rounded down.
        pixels[0] = static_cast<uint8_t>(value - 1);
        const Vtrl::CPtr<CDenseImage> source = Dense(ICT_Gray, n + 1, n, std::move(pixels));
        EXPECT_EQ(ReadPixels(CachedOver(new Image::CZoomOutImpl(source, n), ICT_Gray)),
                  std::vector<uint8_t>{static_cast<uint8_t>(value - 1)});
    }
}

TEST_F(ZoomOut, RandomBlockOrderWithCollectionsGivesTheSameLines)
{
    // Wide enough that a block holds few lines.
    const int32_t width = 16000 * 2 + 7;
    // At factor 2 the gray result is 16003 x 35. With 260000 / 16003 = 16 lines to a block it
    // spans three blocks, so the order in which blocks are asked for matters.
    const int32_t height = 70;
    const std::vector<uint8_t> gray = RandomPixels(ICT_Gray, width, height, 77);
    const std::vector<uint8_t> bits = RandomPixels(ICT_RLE, width / 2, height, 78, 0.6);
    for (const int32_t n : {2, 3}) {
        // The source is passed as a temporary, so the reads below depend on the fetcher holding
        // its own reference to it.
        const Vtrl::CPtr<Image::IImage> reducedGray =
            CachedOver(new Image::CZoomOutImpl(Dense(ICT_Gray, width, height, gray), n), ICT_Gray);
        EXPECT_EQ(ReadPixelsShuffled(reducedGray, 5), OracleGray(gray, width, height, n));
        const Vtrl::CPtr<Image::IImage> reducedBits =
            CachedOver(new Image::CZoomOutRle(Dense(ICT_RLE, width / 2, height, bits), n), ICT_RLE);
        EXPECT_EQ(ReadPixelsShuffled(reducedBits, 6), OracleMajority(bits, width / 2, height, n));
    }
}

} // namespace
