// Thumbnails, the black-and-white to gray reduction and the resolution of a reduction.
#include <gtest/gtest.h>

#include <string>

#include "Image/transformfunctions.h"
#include "servicestesting.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/roughcompress.h"
#include "transforms/stretch/stretchimpl.h"
#include "transforms/thumbnails.h"

namespace {

using namespace ServicesTesting;

// Checks which reduction a thumbnail or gray stretch runs through, and what size and resolution
// come out. EPath names the four possible routes, and PixelsOfPath builds the fetcher of one route
// directly, so a result equal to it pixel for pixel shows which route the service took. The
// thumbnail tests state the expected route per case, while the StretchBWToGray test always expects
// the one on runs. CalculateThumbnailResolution has a table of its own here, and other tests then
// use it as the expected value.
enum class EPath { Rough, Area, RunLength, ThroughGray };

// The pixels the fetcher of `path` gives for `image` at `size`: the oracle of the choice.
std::vector<uint8_t> PixelsOfPath(EPath path, const Vtrl::CPtr<Image::IImage>& image, Vtrl::CSize size)
{
    // The type matters on the Rough and Area routes, where anything but gray is read through the
    // RGB fetcher; the other two routes give gray pixels whatever the source is.
    const TImageColorType type = image->GetColorType();
    switch (path) {
    case EPath::Rough:
        return type == ICT_Gray ? ReadPixels(Cached(ICT_Gray, size.cx, size.cy,
                                                    new Image::CGrayRoughCompressImpl(image, size.cx, size.cy)))
                                : ReadPixels(Cached(ICT_RGB, size.cx, size.cy,
                                                    new Image::CRGBRoughCompressImpl(image, size.cx, size.cy)));
    case EPath::Area:
        return type == ICT_Gray ? ReadPixels(Cached(ICT_Gray, size.cx, size.cy,
                                                    new Image::CGrayStretchImpl(image, size.cx, size.cy, true)))
                                : ReadPixels(Cached(ICT_RGB, size.cx, size.cy,
                                                    new Image::CRGBStretchImpl(image, size.cx, size.cy, true)));
    case EPath::RunLength:
        return ReadPixels(
            Cached(ICT_Gray, size.cx, size.cy, new Image::CRleGrayscaleStretcher(image, size.cx, size.cy)));
    // Two steps: the image becomes gray at its own size, then the area fetcher brings it to the
    // target. This route can enlarge, which the one on runs cannot.
    case EPath::ThroughGray: {
        const Vtrl::CPtr<Image::IImage> gray = Image::ConvertColorityToGray(image);
        return ReadPixels(
            Cached(ICT_Gray, size.cx, size.cy, new Image::CGrayStretchImpl(gray, size.cx, size.cy, true)));
    }
    }
    // Not reached for the four values above; it gives the function a result on the path after the
    // switch.
    return {};
}

// One row of the table: `box` is the limit handed to the service, `expected` the fitted size,
// which is also the size the oracle is built with.
struct CThumbnailCase {
    const char* name;
    TImageColorType type;
    Vtrl::CSize image;
    Vtrl::CSize box;
    Vtrl::CSize expected;
    int32_t resolution;
    EPath path;
};

TEST(Thumbnail, SizeResolutionAndReductionFollowTheImage)
{
    // Called for its side effect: the first call in the process prepares the framework and loads
    // the outside transformers before any image is made.
    Transforms();
    // The side that limits the fit sets the scale, the other is rounded. For 600 x 700 in 100 x
    // 100 the height limits: the width is 600 * 100 / 700 = 85.7, so 86, and the resolution 300 *
    // 100 / 700 = 42.9, so 43. The 10000 x 1 strip shrinks a hundredfold in width but not in
    // height, and is expected on the area route.
    const CThumbnailCase cases[] = {
        {"five times and more: box means", ICT_Gray, {1000, 500}, {100, 100}, {100, 50}, 30, EPath::Rough},
        {"less than five times: area", ICT_Gray, {400, 300}, {100, 100}, {100, 75}, 75, EPath::Area},
        {"colour, area", ICT_RGB, {400, 300}, {100, 100}, {100, 75}, 75, EPath::Area},
        {"colour, box means", ICT_RGB, {600, 700}, {100, 100}, {86, 100}, 43, EPath::Rough},
        {"a side never below 1", ICT_Gray, {10000, 1}, {100, 100}, {100, 1}, 3, EPath::Area},
        {"black and white reduced on its runs", ICT_RLE, {1000, 500}, {100, 100}, {100, 50}, 30, EPath::RunLength},
        {"black and white enlarged through gray", ICT_RLE, {50, 20}, {100, 100}, {100, 40}, 600, EPath::ThroughGray},
    };
    for (const CThumbnailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vtrl::CPtr<Image::IImage> image = AsImage(RandomImage(c.type, c.image.cx, c.image.cy, 11));
        const Vtrl::CPtr<Image::IImage> thumbnail = Transforms()->CreateThumbnail(image, c.box);
        // Black and white comes back as gray too, so colour is the one type that keeps three
        // channels.
        EXPECT_EQ(thumbnail->GetColorType(), c.type == ICT_RGB ? ICT_RGB : ICT_Gray);
        const Vtrl::CSize size = SizeOf(*thumbnail);
        EXPECT_EQ(size.cx, c.expected.cx);
        EXPECT_EQ(size.cy, c.expected.cy);
        EXPECT_EQ(thumbnail->GetImageInfo()->GetHorizontalResolution(), c.resolution);
        EXPECT_EQ(thumbnail->GetImageInfo()->GetVerticalResolution(), c.resolution);
        EXPECT_EQ(ReadPixels(thumbnail), PixelsOfPath(c.path, image, c.expected));
    }
}

// With unequal resolutions the fit size of square pixels can exceed the black-and-white image;
// the reduction on runs cannot enlarge, so the thumbnail goes through gray.
TEST(Thumbnail, UnequalResolutionsLargerThanTheImageGoThroughGray)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    Transforms();
    const Vtrl::CPtr<Image::IImageInfo> info = services->CreateImageInfo(100, 200, 100, 200, nullptr, nullptr);
    const Vtrl::CPtr<Image::IImage> image = services->CreateMemoryRLEImage(info);
    {
        const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < 200; y += 3) {
            Image::CRleStroke* line = writer->BeginLine(y);
            // Strokes are 20 pixels wide and start at 0 to 49, so the furthest ends at 69, inside
            // the width of 100. Two of three rows get no stroke.
            line[0] = Image::CRleStroke{static_cast<int16_t>(y % 50), static_cast<int16_t>(y % 50 + 20)};
            line[1] = RleTerminator;
            // The end pointer is one past the terminator: one stroke and one terminator make two
            // entries.
            writer->EndLine(y, line + 2);
            writer->UnlockLine(y);
        }
    }
    // The box is derived from the fit that the image services calculate for this image, not from
    // fixed numbers, so the assertion below has to confirm that it still exceeds the image.
    const Image::CCalculatedResolution fit = services->CalculateResolution(info, 4, 300, 300, {210, 297});
    const Vtrl::CSize box{fit.Width * 3 / 4, fit.Height * 3 / 4};
    ASSERT_GT(box.cx, 100) << "the case needs a thumbnail wider than the image";
    const Vtrl::CPtr<Image::IImage> thumbnail = Transforms()->CreateThumbnail(image, box);
    const Vtrl::CSize size = SizeOf(*thumbnail);
    // The expected value starts from 200, the larger of the image's two resolutions, and both are
    // replaced by one result.
    EXPECT_EQ(thumbnail->GetImageInfo()->GetHorizontalResolution(),
              Image::CalculateThumbnailResolution(size, {100, 200}, 200));
    EXPECT_EQ(ReadPixels(thumbnail), PixelsOfPath(EPath::ThroughGray, image, size));
}

TEST(Thumbnail, RefusesWhatCannotBeFitted)
{
    const Vtrl::CPtr<Image::IImage> gray = AsImage(RandomImage(ICT_Gray, 20, 10, 1));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->CreateThumbnail(nullptr, {10, 10}); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->CreateThumbnail(gray, {0, 10}); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->CreateThumbnail(gray, {10, -1}); }));
}

// The ratio of one side is applied to both resolutions. Taking the height for {50, 100} of {500,
// 2000} gives 300 * 100 / 2000 = 15, where the width would give 30.
TEST(ThumbnailResolution, RatioAlongTheWiderSideRoundedHalfAwayAtLeastOne)
{
    struct {
        Vtrl::CSize target, source;
        int32_t resolution, expected;
    } const cases[] = {
        {{100, 50}, {1000, 500}, 300, 30},   // wider: the width ratio
        {{50, 100}, {500, 2000}, 300, 15},   // taller: the height ratio
        {{100, 100}, {1000, 300}, 300, 100}, // square counts as tall
        {{2, 1}, {4, 1}, 5, 3},              // 2.5 rounds away from zero
        {{1, 1}, {1000, 1000}, 1, 1},        // at least 1
        {{100, 50}, {1000, 500}, 0, 0},      // no resolution stays none
        {{200, 100}, {100, 50}, 300, 600},   // an enlargement
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Image::CalculateThumbnailResolution(c.target, c.source, c.resolution), c.expected)
            << c.target.cx << "x" << c.target.cy << " of " << c.source.cx << "x" << c.source.cy;
    }
    // A zero side is refused in the target and in the source alike, and so is a negative
    // resolution; zero resolution is a valid input, as the table shows.
    EXPECT_TRUE(RaisesInternalError([] { Image::CalculateThumbnailResolution({0, 1}, {1, 1}, 300); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::CalculateThumbnailResolution({1, 1}, {1, 0}, 300); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::CalculateThumbnailResolution({1, 1}, {1, 1}, -1); }));
}

TEST(StretchBWToGray, ReducesUpToTheImageSizeWithEqualResolutions)
{
    Transforms();
    const Vtrl::CPtr<Image::IImage> page = AsImage(RandomImage(ICT_RLE, 60, 40, 3));
    // From the full size, which is still allowed, down to one pixel. At 17 x 9 the resolution is
    // 300 * 17 / 60 = 85; at 1 x 1 the height decides and 300 / 40 = 7.5 becomes 8.
    for (const Vtrl::CSize size : {Vtrl::CSize{60, 40}, Vtrl::CSize{17, 9}, Vtrl::CSize{1, 1}}) {
        const Vtrl::CPtr<Image::IImage> gray = Transforms()->StretchBWToGray(page, size);
        EXPECT_EQ(gray->GetColorType(), ICT_Gray);
        EXPECT_EQ(ReadPixels(gray), PixelsOfPath(EPath::RunLength, page, size));
        EXPECT_EQ(gray->GetImageInfo()->GetHorizontalResolution(),
                  Image::CalculateThumbnailResolution(size, {60, 40}, 300));
    }
    const Vtrl::CPtr<Image::IImage> undefined = AsImage(Dense(ICT_RLE, 60, 40, RandomPixels(ICT_RLE, 60, 40, 3), 0));
    EXPECT_EQ(Transforms()->StretchBWToGray(undefined, {30, 20})->GetImageInfo()->GetHorizontalResolution(), 0);

    // One column more than the page is enough to be refused, as the stretcher on runs can only
    // reduce.
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->StretchBWToGray(page, {61, 40}); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->StretchBWToGray(page, {60, 0}); }));
    EXPECT_TRUE(RaisesInternalError([&] {
        Transforms()->StretchBWToGray(AsImage(RandomImage(ICT_Gray, 6, 4, 1)), {3, 2});
    }));
    // The size asked for would be fine here; the differing 300 and 200 are what is refused.
    const Vtrl::CPtr<Image::IImageInfo> unequal = Services()->CreateImageInfo(60, 40, 300, 200, nullptr, nullptr);
    EXPECT_TRUE(RaisesInternalError([&] {
        Transforms()->StretchBWToGray(Services()->CreateMemoryRLEImage(unequal), {30, 20});
    }));
}

} // namespace
