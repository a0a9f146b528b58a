// Every fetcher of the module against a dense reference, on random images of the three colour
// types and of sizes that cover one pixel, odd sizes and several bands, fetched in every order;
// and the algebra of the geometric ones (mirror, transposition and inversion are involutions).
#include "fetchers/fetchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "testimages.h"
#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::TImageColorType;
using Transformers::CAnyFetcher;
using Transformers::CRegionRows;

const TImageColorType Kinds[] = {ICT_RLE, ICT_Gray, ICT_RGB};

struct CSize {
    int width;
    int height;
};
// One pixel, one line, one column, odd sizes, and pages of several bands for each kind.
const CSize Sizes[] = {{1, 1}, {1, 7}, {7, 1}, {5, 3}, {37, 50}, {1300, 230}};

int Clamp(int v, int size)
{
    return std::clamp(v, 0, size - 1);
}

// Black and white bytes 0/1 as 0/255 and back (above 127 black): what the dense kernels see.
CDense To255(const CDense& bw)
{
    CDense out = bw;
    for (uint8_t& b : out.bytes) {
        b = b != 0 ? 255 : 0;
    }
    return out;
}
CDense From255(const CDense& gray)
{
    CDense out = gray;
    for (uint8_t& b : out.bytes) {
        b = b > 127 ? 1 : 0;
    }
    return out;
}

// Runs the fetcher over the source in every order; all orders must agree.
CDense Fetch(const CAnyFetcher& fetcher, const CTestImage& source)
{
    const CDense topDown = RunFetcher(fetcher, source, TOrder::TopDown);
    EXPECT_TRUE(SameImage(RunFetcher(fetcher, source, TOrder::BottomUp), topDown)) << "bottom-up fetch";
    EXPECT_TRUE(SameImage(RunFetcher(fetcher, source, TOrder::Random, 7), topDown)) << "random-order fetch";
    return topDown;
}

void ExpectImage(const CAnyFetcher& fetcher, TImageColorType kind, int width, int height)
{
    EXPECT_EQ(fetcher.colorType, kind);
    EXPECT_EQ(fetcher.width, width);
    EXPECT_EQ(fetcher.height, height);
}

// A random region of rectangles around and inside a width x height image.
std::vector<Vtrl::CRect> RandomRects(std::mt19937& random, int width, int height)
{
    std::vector<Vtrl::CRect> rects;
    const int count = 1 + int(random() % 4);
    for (int i = 0; i < count; ++i) {
        const int l = int(random() % size_t(width + 4)) - 2;
        const int t = int(random() % size_t(height + 4)) - 2;
        rects.push_back({l, t, l + 1 + int(random() % size_t(width)), t + 1 + int(random() % size_t(height))});
    }
    return rects;
}

bool InRects(const std::vector<Vtrl::CRect>& rects, int x, int y)
{
    return std::any_of(rects.begin(), rects.end(), [&](const Vtrl::CRect& r) { return r.Contains({x, y}); });
}

// --- Same size and kind -------------------------------------------------------------------------

TEST(Fetchers, InversionWholeAndInsideRegions)
{
    std::mt19937 random(51);
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : Sizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            for (int withRegion = 0; withRegion < 2; ++withRegion) {
                const std::vector<Vtrl::CRect> rects = RandomRects(random, size.width, size.height);
                std::optional<CRegionRows> region;
                if (withRegion != 0) {
                    region.emplace(rects.data(), int32_t(rects.size()), Vtrl::CRect(0, 0, size.width, size.height));
                }
                const CAnyFetcher fetcher = Transformers::CreateInversionFetcher(source, region);
                ExpectImage(fetcher, kind, size.width, size.height);
                CDense expected = in;
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        if (withRegion == 0 || InRects(rects, x, y)) {
                            for (int c = 0; c < in.pixelBytes; ++c) {
                                uint8_t& v = expected.At(x, y, c);
                                v = kind == ICT_RLE ? uint8_t(1 - v) : uint8_t(255 - v);
                            }
                        }
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected));
            }
        }
    }
}

TEST(Fetchers, MirrorBothDirections)
{
    std::mt19937 random(52);
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : Sizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            for (const bool leftRight : {true, false}) {
                const CAnyFetcher fetcher = Transformers::CreateMirrorFetcher(source, leftRight);
                ExpectImage(fetcher, kind, size.width, size.height);
                CDense expected = in;
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        for (int c = 0; c < in.pixelBytes; ++c) {
                            expected.At(x, y, c) =
                                leftRight ? in.At(in.width - 1 - x, y, c) : in.At(x, in.height - 1 - y, c);
                        }
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected)) << (leftRight ? "left-right" : "top-bottom");
            }
        }
    }
}

TEST(Fetchers, AveragingIsTheBoxMeanOrTheMajority)
{
    std::mt19937 random(53);
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : Sizes) {
            for (const int boxSize : {1, 3, 5}) {
                if (boxSize == 5 && size.width * size.height > 10000) {
                    continue; // the reference is slow in the sanitizer build; small images show the border
                }
                SCOPED_TRACE(testing::Message()
                             << KindName(kind) << " " << size.width << " x " << size.height << ", box " << boxSize);
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CDense in = kind == ICT_RLE ? To255(source->Pixels()) : source->Pixels();
                const CAnyFetcher fetcher = Transformers::CreateAveragingFetcher(source, boxSize);
                ExpectImage(fetcher, kind, size.width, size.height);
                CDense expected = in;
                const int r = boxSize / 2;
                const uint32_t n = uint32_t(boxSize * boxSize);
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        for (int c = 0; c < in.pixelBytes; ++c) {
                            uint32_t sum = 0;
                            for (int dy = -r; dy <= r; ++dy) {
                                for (int dx = -r; dx <= r; ++dx) {
                                    sum += in.At(Clamp(x + dx, in.width), Clamp(y + dy, in.height), c);
                                }
                            }
                            expected.At(x, y, c) = uint8_t((sum + n / 2) / n);
                        }
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), kind == ICT_RLE ? From255(expected) : expected));
            }
        }
    }
}

// --- Colority conversions ---------------------------------------------------------------------------

// The darkness of pixel (x, y) of a dense image of the kind.
uint8_t DarknessAt(const CDense& in, TImageColorType kind, int x, int y)
{
    switch (kind) {
    case ICT_RLE:
        return in.At(x, y) != 0 ? 255 : 0;
    case ICT_Gray:
        return in.At(x, y);
    case ICT_RGB:
        return Image::ColorToGray(in.At(x, y, 0), in.At(x, y, 1), in.At(x, y, 2));
    }
    return 0;
}

TEST(Fetchers, ColorityConversionsFromEveryKind)
{
    std::mt19937 random(54);
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : Sizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            for (const bool lightness : {false, true}) {
                const CAnyFetcher fetcher = Transformers::CreateGrayConversionFetcher(source, lightness);
                ExpectImage(fetcher, ICT_Gray, size.width, size.height);
                CDense expected(in.width, in.height, 1);
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        const uint8_t d = DarknessAt(in, kind, x, y);
                        expected.At(x, y) = lightness ? uint8_t(255 - d) : d;
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected)) << (lightness ? "lightness" : "darkness");
            }
            {
                const CAnyFetcher fetcher = Transformers::CreateRGBConversionFetcher(source);
                ExpectImage(fetcher, ICT_RGB, size.width, size.height);
                CDense expected(in.width, in.height, 3);
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            expected.At(x, y, c) =
                                kind == ICT_RGB ? in.At(x, y, c) : uint8_t(255 - DarknessAt(in, kind, x, y));
                        }
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected)) << "to colour";
            }
            for (const int threshold : {0, 127, 200, 255}) {
                const CAnyFetcher fetcher = Transformers::CreateRleConversionFetcher(source, uint8_t(threshold));
                ExpectImage(fetcher, ICT_RLE, size.width, size.height);
                CDense expected(in.width, in.height, 1);
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        expected.At(x, y) = kind == ICT_RLE ? in.At(x, y) : DarknessAt(in, kind, x, y) > threshold;
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected)) << "threshold " << threshold;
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
        for (const CSize size : Sizes) {
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message()
                             << KindName(kind) << " " << size.width << " x " << size.height << ", case " << k);
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CDense& in = source->Pixels();
                const Image::CColorDescription& fill = fills[k % 2];
                // The region: rectangles reaching outside the image; the cut is their bounding box.
                const std::vector<Vtrl::CRect> rects = RandomRects(random, size.width, size.height);
                Vtrl::CRect box = rects[0];
                for (const Vtrl::CRect& r : rects) {
                    box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                           std::max(box.bottom, r.bottom)};
                }
                // What the transformer passes: the region inside the image, in the box's coordinates.
                std::vector<Vtrl::CRect> clipped;
                for (const Vtrl::CRect& r : rects) {
                    clipped.push_back({std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, size.width),
                                       std::min(r.bottom, size.height)});
                }
                const CAnyFetcher fetcher = Transformers::CreateCutFetcher(
                    source, box, CRegionRows(clipped.data(), int32_t(clipped.size()), box), fill);
                ExpectImage(fetcher, kind, box.Width(), box.Height());
                CDense expected(box.Width(), box.Height(), in.pixelBytes);
                const uint8_t fillBytes[3] = {fill.Blue, fill.Green, fill.Red};
                for (int y = 0; y < expected.height; ++y) {
                    for (int x = 0; x < expected.width; ++x) {
                        const int sx = box.left + x;
                        const int sy = box.top + y;
                        const bool inside =
                            sx >= 0 && sx < in.width && sy >= 0 && sy < in.height && InRects(rects, sx, sy);
                        for (int c = 0; c < in.pixelBytes; ++c) {
                            expected.At(x, y, c) = inside             ? in.At(sx, sy, c)
                                                   : kind == ICT_RGB  ? fillBytes[c]
                                                   : kind == ICT_Gray ? fill.Darkness
                                                                      : uint8_t(fill.Darkness > 127);
                        }
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected));
            }
        }
    }
}

CDense Transposed(const CDense& in)
{
    CDense out(in.height, in.width, in.pixelBytes);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < in.pixelBytes; ++c) {
                out.At(x, y, c) = in.At(y, x, c);
            }
        }
    }
    return out;
}

TEST(Fetchers, TranspositionExchangesXAndY)
{
    std::mt19937 random(56);
    const CSize sizes[] = {{1, 1}, {1, 9}, {9, 1}, {17, 33}, {600, 40}, {40, 700}, {300, 300}};
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : sizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CAnyFetcher fetcher = Transformers::CreateTranspositionFetcher(source);
            ExpectImage(fetcher, kind, size.height, size.width);
            ASSERT_TRUE(SameImage(Fetch(fetcher, *source), Transposed(source->Pixels())));
        }
    }
}

TEST(Fetchers, HalvingBoxAndSmooth)
{
    std::mt19937 random(57);
    const int weights[4] = {1, 3, 3, 1};
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : Sizes) {
            for (const bool smooth : {false, true}) {
                SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height
                                                << (smooth ? " smooth" : " box"));
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CDense in = kind == ICT_RLE ? To255(source->Pixels()) : source->Pixels();
                const CAnyFetcher fetcher = Transformers::CreateHalvingFetcher(source, smooth);
                const int w = std::max(1, size.width / 2);
                const int h = std::max(1, size.height / 2);
                ExpectImage(fetcher, kind, w, h);
                CDense expected(w, h, in.pixelBytes);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        for (int c = 0; c < in.pixelBytes; ++c) {
                            uint32_t sum = 0;
                            if (smooth) {
                                for (int i = 0; i < 4; ++i) {
                                    for (int j = 0; j < 4; ++j) {
                                        sum +=
                                            uint32_t(weights[i] * weights[j]) *
                                            in.At(Clamp(2 * x - 1 + j, in.width), Clamp(2 * y - 1 + i, in.height), c);
                                    }
                                }
                                expected.At(x, y, c) = uint8_t((sum + 32) / 64);
                            } else {
                                for (int i = 0; i < 2; ++i) {
                                    for (int j = 0; j < 2; ++j) {
                                        sum += in.At(Clamp(2 * x + j, in.width), Clamp(2 * y + i, in.height), c);
                                    }
                                }
                                expected.At(x, y, c) = uint8_t((sum + 2) / 4);
                            }
                        }
                    }
                }
                ASSERT_TRUE(SameImage(Fetch(fetcher, *source), kind == ICT_RLE ? From255(expected) : expected));
            }
        }
    }
}

TEST(Fetchers, DoublingInterpolatesOrRepeats)
{
    std::mt19937 random(58);
    for (const TImageColorType kind : Kinds) {
        for (const CSize size : Sizes) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " " << size.width << " x " << size.height);
            const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
            const CDense& in = source->Pixels();
            const CAnyFetcher fetcher = Transformers::CreateDoublingFetcher(source);
            ExpectImage(fetcher, kind, 2 * size.width, 2 * size.height);
            CDense expected(2 * in.width, 2 * in.height, in.pixelBytes);
            for (int y = 0; y < expected.height; ++y) {
                for (int x = 0; x < expected.width; ++x) {
                    for (int c = 0; c < in.pixelBytes; ++c) {
                        if (kind == ICT_RLE) {
                            expected.At(x, y, c) = in.At(x / 2, y / 2);
                            continue;
                        }
                        const int nx = x / 2;
                        const int fx = Clamp(x % 2 ? nx + 1 : nx - 1, in.width);
                        const int ny = y / 2;
                        const int fy = Clamp(y % 2 ? ny + 1 : ny - 1, in.height);
                        const uint32_t sum =
                            9u * in.At(nx, ny, c) + 3u * in.At(fx, ny, c) + 3u * in.At(nx, fy, c) + in.At(fx, fy, c);
                        expected.At(x, y, c) = uint8_t((sum + 8) / 16);
                    }
                }
            }
            ASSERT_TRUE(SameImage(Fetch(fetcher, *source), expected));
        }
    }
}

// --- Algebra ----------------------------------------------------------------------------------

// Runs a fetcher factory on the image and makes the result a source again.
template <class Make> Vtrl::CPtr<CTestImage> Apply(const Vtrl::CPtr<CTestImage>& image, Make make)
{
    const CAnyFetcher fetcher = make(Vtrl::CPtr<Image::IImage>(image.Get()));
    return MakeImage(fetcher.colorType, RunFetcher(fetcher, *image));
}

TEST(Fetchers, MirrorTransposeAndInvertTwiceAreTheIdentity)
{
    std::mt19937 random(59);
    for (const TImageColorType kind : Kinds) {
        const auto source = MakeImage(kind, RandomImage(random, kind, 301, 123));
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
        const std::vector<Vtrl::CRect> rects = RandomRects(random, 301, 123);
        const auto invert = [&](const Vtrl::CPtr<Image::IImage>& i) {
            return Transformers::CreateInversionFetcher(
                i, CRegionRows(rects.data(), int32_t(rects.size()), Vtrl::CRect(0, 0, 301, 123)));
        };
        same(Apply(Apply(source, invert), invert));
        // A quarter turn four times: transpose, then mirror left and right.
        auto turned = source;
        for (int i = 0; i < 4; ++i) {
            turned = Apply(Apply(turned, transpose), [](const Vtrl::CPtr<Image::IImage>& image) {
                return Transformers::CreateMirrorFetcher(image, true);
            });
        }
        same(turned);
    }
}

TEST(Fetchers, RefuseWhatTheyCannotMake)
{
    EXPECT_THROW(Transformers::CreateMirrorFetcher(nullptr, true), Vtrl::CInternalError);
    std::mt19937 random(60);
    const auto wide = MakeImage(ICT_RLE, RandomBW(random, 16384, 2));
    EXPECT_THROW(Transformers::CreateDoublingFetcher(wide), Vtrl::CInternalError);
    const auto source = MakeImage(ICT_Gray, RandomPixels(random, 10, 10, 1));
    EXPECT_THROW(Transformers::CreateAveragingFetcher(source, 4), Vtrl::CInternalError);
    // A region made for another size.
    const Vtrl::CRect rect(0, 0, 5, 5);
    EXPECT_THROW(Transformers::CreateInversionFetcher(source, CRegionRows(&rect, 1, rect)), Vtrl::CInternalError);
    // Lines outside the result.
    const CAnyFetcher fetcher = Transformers::CreateMirrorFetcher(source, true);
    CWriteLog log;
    log.result = CDense(10, 10, 1);
    log.writes.assign(10, 0);
    log.open.assign(10, 0);
    log.ended.assign(10, false);
    CTestPixelWriter<Image::IGrayImageWriter> writer(log);
    writer.AddRef();
    EXPECT_THROW(fetcher.gray->FetchLines(10, writer), Vtrl::CInternalError);
    EXPECT_THROW(fetcher.gray->FetchLines(-1, writer), Vtrl::CInternalError);
}

} // namespace
