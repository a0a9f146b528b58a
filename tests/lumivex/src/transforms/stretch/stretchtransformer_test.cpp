// The stretch transformer: sizes and resolutions, the choice of the pixel work, the converter it
// appends, and the run-by-name functions that reach it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Image/algorithm.h"
#include "Image/metadata.h"
#include "Image/transformfunctions.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "streamfile.h"
#include "stretchtesting.h"
#include "transforms/algorithm.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/stretchbyneighbour.h"
#include "transforms/stretch/stretchimpl.h"
#include "transforms/stretch/stretchparams.h"
#include "transforms/stretch/stretchtransformer.h"

namespace {

using namespace StretchTesting;
using Image::CStretchParams;
using Image::CStretchTransformer;
using Vtrl::CPtr;

// Checks the transformer that resizes an image by a scale or to a target size, reached through its
// interface and created by name after Prepare has run. The parameter builders and Source make the
// input, InfoOf reduces a result to its size and resolutions, and pixels are compared with those
// of the fetcher class expected for the case. A table covers sizes, rounding and refusals. The
// later tests cover the wrapped source, the converter chain, shared metadata, calls without an
// image, the run-by-name functions and a stored algorithm.
class StretchTransformer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Prepare();
        transformer = Vtrl::CreateObject<Image::IImageTransformer>(Image::StretchTransformerName);
    }
    CPtr<Image::IImageTransformer> transformer;
};

// Leaves the target size and its resolutions as the constructor set them, so the rows built with
// it also rely on a fresh object counting as one without a target.
CPtr<CStretchParams> ScaleParams(double scale, int32_t mode = 0)
{
    CPtr<CStretchParams> params(new CStretchParams());
    params->SetScale(scale);
    params->SetStretchMode(mode);
    return params;
}

// Leaves the scale at its default; a row that needs the fallback to the scale sets it afterwards
// on the returned object.
CPtr<CStretchParams> SizeParams(Vtrl::CSize size, int32_t x, int32_t y, int32_t mode = 0)
{
    CPtr<CStretchParams> params(new CStretchParams());
    params->SetTargetImageSize(size, x, y);
    params->SetStretchMode(mode);
    return params;
}

// The field order matters, since the rows and InfoOf fill it by position: width, height, then the
// horizontal and the vertical resolution.
struct CInfo {
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
    friend bool operator==(const CInfo&, const CInfo&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of CInfo;
// without it a failed comparison would show raw bytes.
void PrintTo(const CInfo& info, std::ostream* out)
{
    *out << info.width << "x" << info.height << " at " << info.x << "," << info.y;
}

CInfo InfoOf(Image::IImage& image)
{
    const CPtr<Image::IImageInfo> info = image.GetImageInfo();
    return {info->GetWidth(), info->GetHeight(), info->GetHorizontalResolution(), info->GetVerticalResolution()};
}

// A source of the given size and resolutions, with pixels unless it is too large to hold them.
CPtr<CDenseImage> Source(int32_t width, int32_t height, int32_t x, int32_t y)
{
    // The product is taken in 64 bits so that large sides cannot overflow before the comparison.
    // The 20000 x 20000 row gives 400000000 and gets no pixels, which works because that run must
    // fail on the size before a line is read.
    const bool pixels = int64_t{width} * height <= 1000000;
    const CPtr<CDenseImage> image =
        Dense(ICT_Gray, width, height, pixels ? RandomPixels(ICT_Gray, width, height, 5) : std::vector<uint8_t>{});
    // The resolutions are written into the image's own info object. The cast is to a reference, so
    // an info of another class would throw here instead of going unnoticed.
    auto& info = dynamic_cast<Image::CImageInfo&>(*image->GetImageInfo());
    info.SetHorizontalResolution(x);
    info.SetVerticalResolution(y);
    return image;
}

TEST_F(StretchTransformer, SizesAndResolutions)
{
    // Kept in a named string because the rows store its c_str(); it must outlive the table.
    const std::string tooBig = "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512";
    // Each row is one run of Transform. With a scale, both the size and the resolutions are
    // multiplied: 2480 x 3 at 300 by 1.6 gives 3968 x 4.8, so 3968 x 5 at 480. With a usable
    // target they are taken as given. A target with just one side set, such as (-1, 50), is an
    // error and does not fall back to the scale. NaN has its own row because a test for scale <= 0
    // alone would let it through.
    const struct {
        const char* name;
        CInfo source;
        CPtr<CStretchParams> params;
        CInfo expected;
        const char* error; // "internal", the check error, or null
    } rows[] = {
        {"scale 1", {40, 30, 300, 200}, ScaleParams(1.0), {40, 30, 300, 200}, nullptr},
        {"same size, other resolutions",
         {40, 30, 300, 200},
         SizeParams({40, 30}, 150, 600),
         {40, 30, 150, 600},
         nullptr},
        // 0.3 rounds to 0 and is raised to 1; an unknown resolution stays unknown.
        {"scale 0.001", {100, 100, 300, 0}, ScaleParams(0.001), {1, 1, 1, 0}, nullptr},
        // 2.5 rounds to 3, 1.5 to 2, 37.5 to 38.
        {"halves round away from zero", {5, 3, 300, 75}, ScaleParams(0.5), {3, 2, 150, 38}, nullptr},
        {"scale 1.6", {2480, 3, 300, 300}, ScaleParams(1.6), {3968, 5, 480, 480}, nullptr},
        {"scale 3", {7, 2, 72, 96}, ScaleParams(3), {21, 6, 216, 288}, nullptr},
        // No target size without both resolutions: the scale counts.
        {"target (-1, -1) uses the scale",
         {40, 30, 300, 300},
         [] {
             // The resolutions are valid here and only the size is unset, so it is the size that
             // sends the run to the scale: 40 x 30 by 2 is 80 x 60, and 300 becomes 600.
             auto p = SizeParams({-1, -1}, 300, 300);
             p->SetScale(2);
             return p;
         }(),
         {80, 60, 600, 600},
         nullptr},
        {"target without a y resolution uses the scale",
         {40, 30, 300, 300},
         [] {
             // The size is valid here and only the y resolution is unset. The 100 x 50 is then
             // ignored as a whole: 40 x 30 by 0.5 is 20 x 15 at 150.
             auto p = SizeParams({100, 50}, 300, -1);
             p->SetScale(0.5);
             return p;
         }(),
         {20, 15, 150, 150},
         nullptr},
        {"target size", {40, 30, 300, 300}, SizeParams({100, 7}, 0, 1200), {100, 7, 0, 1200}, nullptr},
        {"a resolution beyond int32 saturates", {2, 2, 2000000000, 1}, ScaleParams(2), {4, 4, INT32_MAX, 2}, nullptr},
        {"target (-1, 50)", {40, 30, 300, 300}, SizeParams({-1, 50}, 300, 300), {}, "internal"},
        {"target width 0", {40, 30, 300, 300}, SizeParams({0, 50}, 300, 300), {}, "internal"},
        {"negative target resolution", {40, 30, 300, 300}, SizeParams({50, 50}, -5, 300), {}, "internal"},
        {"target 32513", {40, 30, 300, 300}, SizeParams({32513, 5}, 300, 300), {}, tooBig.c_str()},
        {"20000 x 20000 by 2", {20000, 20000, 300, 300}, ScaleParams(2), {}, tooBig.c_str()},
        {"a side beyond int32", {30000, 1, 300, 300}, ScaleParams(1e6), {}, tooBig.c_str()},
        {"an infinite scale",
         {3, 3, 300, 300},
         ScaleParams(std::numeric_limits<double>::infinity()),
         {},
         tooBig.c_str()},
        {"scale 0", {3, 3, 300, 300}, ScaleParams(0), {}, "internal"},
        {"negative scale", {3, 3, 300, 300}, ScaleParams(-1), {}, "internal"},
        {"scale NaN", {3, 3, 300, 300}, ScaleParams(std::numeric_limits<double>::quiet_NaN()), {}, "internal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CPtr<CDenseImage> source = Source(row.source.width, row.source.height, row.source.x, row.source.y);
        // A chain built with a size already counts one converter, which is why the count after a
        // failed run is 1 and not 0.
        const CPtr<Image::ICompoundCoordinatesConverter> chain(
            new Image::CCompoundCoordinatesConverter({row.source.width, row.source.height}));
        CPtr<Image::IImage> result;
        // The assignment happens only if Transform returns, so after an error the result is still
        // null, as checked below.
        const auto run = [&] { result = transformer->Transform(source.Get(), row.params.Get(), chain.Get()); };
        // The kind of error is told apart through a std::string, because comparing two const char
        // pointers would compare addresses.
        if (row.error == nullptr) {
            run();
            EXPECT_EQ(InfoOf(*result), row.expected);
            // The chain has to end at the size of the result in the unchanged-size rows too, not
            // just where pixels are resampled.
            EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(row.expected.width, row.expected.height));
        } else if (std::string(row.error) == "internal") {
            EXPECT_TRUE(RaisesInternalError(run));
        } else {
            EXPECT_EQ(CheckErrorAndParameterOf(run), row.error);
        }
        if (row.error != nullptr) {
            EXPECT_TRUE(result.IsNull());
            EXPECT_EQ(dynamic_cast<Image::CCompoundCoordinatesConverter&>(*chain).GetCount(), 1)
                << "a failed run appends nothing";
        }
    }
}

TEST_F(StretchTransformer, TheSameSizeWrapsTheSourceWithoutAFetcher)
{
    const CPtr<CDenseImage> source = Source(40, 30, 300, 200);
    // Three ways to keep the size: a scale of 1, a target equal to the source with other
    // resolutions, and the same target with mode 2, which has no fetcher and passes because none
    // is chosen.
    for (const auto& params : {ScaleParams(1.0), SizeParams({40, 30}, 72, 72), SizeParams({40, 30}, 72, 72, 2)}) {
        const CPtr<Image::IImage> result = transformer->Transform(source.Get(), params.Get(), nullptr);
        EXPECT_NE(dynamic_cast<Image::CImageWithModifiedInfo*>(result.Get()), nullptr);
        // Creating the result may have touched the source, so the counts start again just before
        // the two reads.
        source->ResetCounts();
        EXPECT_EQ(ReadPixels(result), ReadPixels(CPtr<Image::IImage>(source)));
        // The result's readers are the source's own.
        EXPECT_EQ(source->GetLockCount(0), 2);
    }
}

TEST_F(StretchTransformer, ModeTwoFailsOnlyWhenTheSizeChanges)
{
    // At scale 1 the size stays 40 x 30 and the mode is not looked at; at 0.5 it becomes 20 x 15
    // and mode 2 is refused. The last case shows that one more column, 41 against 40, is enough
    // for mode -1 to be refused.
    const CPtr<CDenseImage> source = Source(40, 30, 300, 300);
    EXPECT_FALSE(transformer->Transform(source.Get(), ScaleParams(1.0, 2).Get(), nullptr).IsNull());
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), ScaleParams(0.5, 2).Get(), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] {
        transformer->Transform(source.Get(), SizeParams({41, 30}, 1, 1, -1).Get(), nullptr);
    }));
}

// The fetcher chosen for each colour type and mode gives the fetcher's own pixels.
TEST_F(StretchTransformer, EveryColourTypeAndModeGetsItsFetcher)
{
    // From 60 x 30 to 23 x 41 the width shrinks while the height grows, so one run takes both
    // directions through the fetcher.
    const int32_t w = 23;
    const int32_t h = 41;
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        for (const int32_t mode : {0, 1}) {
            SCOPED_TRACE(std::to_string(type) + " mode " + std::to_string(mode));
            const CPtr<CDenseImage> source = RandomImage(type, 60, 30, 9);
            const CPtr<Image::IImage> result =
                transformer->Transform(source.Get(), SizeParams({w, h}, 100, 100, mode).Get(), nullptr);
            EXPECT_EQ(result->GetColorType(), type);
            EXPECT_EQ(InfoOf(*result), (CInfo{w, h, 100, 100}));
            CPtr<Image::IImage> expected;
            // The expected image is built straight from the fetcher class that the type and mode
            // should lead to: mode 0 takes the Impl classes, mode 1 the ByNeighbour ones. A wrong
            // choice in the transformer then shows as different pixels.
            if (type == ICT_RLE) {
                expected = mode == 0 ? Cached(ICT_RLE, w, h, new Image::CStretchRleImpl(source, w, h))
                                     : Cached(ICT_RLE, w, h, new Image::CRleByNeighbourStretcher(source, w, h));
            } else if (type == ICT_Gray) {
                expected = mode == 0 ? Cached(ICT_Gray, w, h, new Image::CGrayStretchImpl(source, w, h, false))
                                     : Cached(ICT_Gray, w, h, new Image::CGrayStretchByNeighbourImpl(source, w, h));
            } else {
                expected = mode == 0 ? Cached(ICT_RGB, w, h, new Image::CRGBStretchImpl(source, w, h, false))
                                     : Cached(ICT_RGB, w, h, new Image::CRGBStretchByNeighbourImpl(source, w, h));
            }
            EXPECT_EQ(ReadPixels(result), ReadPixels(expected));
        }
    }
}

TEST_F(StretchTransformer, TheResultSharesTheSourcesMetadata)
{
    const CPtr<CDenseImage> source = Source(40, 30, 300, 300);
    const CPtr<Image::IMetadata> metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    dynamic_cast<Image::CImageInfo&>(*source->GetImageInfo()).SetMetadata(metadata);
    // The two scales take the two paths: 1.0 wraps the source, 0.5 builds a new image. Both must
    // hand on the same metadata object inside an info object of their own, since at 0.5 the
    // result's resolutions are 150 while the source keeps 300.
    for (const double scale : {1.0, 0.5}) {
        const CPtr<Image::IImage> result = transformer->Transform(source.Get(), ScaleParams(scale).Get(), nullptr);
        EXPECT_EQ(result->GetImageInfo()->GetMetadata(), metadata) << scale;
        EXPECT_NE(result->GetImageInfo(), source->GetImageInfo()) << scale;
    }
}

TEST_F(StretchTransformer, OneStretchConverterIsAppendedMappingTheCorners)
{
    const CPtr<CDenseImage> source = Source(100, 50, 300, 300);
    const CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
    // The two sides round differently: 100 by 1.99 is 199 and 50 by 1.99 is 99.5, which goes up to
    // 100.
    const CPtr<Image::IImage> result = transformer->Transform(source.Get(), ScaleParams(1.99).Get(), chain.Get());
    // Stops the test before GetAt(0) if nothing was appended. This chain was built without a size
    // and starts empty, so the one converter is the transformer's.
    ASSERT_EQ(chain->GetCount(), 1);
    const auto* converter = dynamic_cast<Image::CStretchCoordinatesConverter*>(chain->GetAt(0));
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->GetSourceSize(), Vtrl::CSize(100, 50));
    EXPECT_EQ(converter->GetTargetSize(), Vtrl::CSize(199, 100));
    Vtrl::CPoint origin(0, 0);
    Vtrl::CPoint corner(99, 49);
    // ConvertPoint changes the point it is given, so the checks read the same variables
    // afterwards.
    converter->ConvertPoint(origin, true);
    converter->ConvertPoint(corner, true);
    EXPECT_EQ(origin, Vtrl::CPoint(0, 0));
    // The last source pixel must land on the last target pixel, (199 - 1, 100 - 1). Multiplying by
    // the scale would miss it: 99 by 1.99 is about 197.
    EXPECT_EQ(corner, Vtrl::CPoint(198, 99));

    // A chain that does not end at the source size is refused and stays as it was.
    const CPtr<Image::CCompoundCoordinatesConverter> other(new Image::CCompoundCoordinatesConverter({7, 7}));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), ScaleParams(2).Get(), other.Get()); }));
    EXPECT_EQ(other->GetCount(), 1);
}

TEST_F(StretchTransformer, ResultSizeAndConverterWithoutAnImage)
{
    // Filled by GetResultSize; the return value is checked apart from it.
    Vtrl::CSize size;
    EXPECT_TRUE(transformer->GetResultSize({5, 3}, ScaleParams(0.5).Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(3, 2));
    // A target size is given back as set, unchecked.
    EXPECT_TRUE(transformer->GetResultSize({5, 3}, SizeParams({-1, 50}, 1, 1).Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(-1, 50));
    EXPECT_TRUE(transformer->GetResultSize({5, 3}, SizeParams({40000, 2}, 1, 1).Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(40000, 2));

    // Unlike GetResultSize, which hands back (-1, 50) as it is, this call checks the target, so
    // (-1, 5) is refused below.
    const CPtr<Image::ICoordinatesConverter> converter =
        transformer->CreateCoordinatesConverter({10, 20}, SizeParams({30, 5}, 1, 1).Get());
    EXPECT_NE(dynamic_cast<Image::CStretchCoordinatesConverter*>(converter.Get()), nullptr);
    EXPECT_EQ(converter->GetSourceSize(), Vtrl::CSize(10, 20));
    EXPECT_EQ(converter->GetTargetSize(), Vtrl::CSize(30, 5));
    EXPECT_TRUE(RaisesInternalError([&] {
        transformer->CreateCoordinatesConverter({10, 20}, SizeParams({-1, 5}, 1, 1).Get());
    }));
    // Only a target size passes unchecked; a scale of 0 is refused here as it is in Transform.
    EXPECT_TRUE(RaisesInternalError([&] { transformer->GetResultSize({5, 3}, ScaleParams(0).Get(), size); }));
}

TEST_F(StretchTransformer, ParametersOfAnotherKindAndMissingArgumentsAreInternalErrors)
{
    const CPtr<CDenseImage> source = Source(10, 10, 300, 300);
    // A real object of another class, so that the refusal depends on its type and not on a null
    // pointer.
    const CPtr<Vtrl::IObject> foreign = Vtrl::CreateObject<Vtrl::IObject>(u"Image.Region");
    EXPECT_TRUE(transformer->AcceptsParams(ScaleParams(1).Get()));
    // AcceptsParams answers false for null and foreign parameters without raising; the calls that
    // would use them raise an internal error.
    EXPECT_FALSE(transformer->AcceptsParams(nullptr));
    EXPECT_FALSE(transformer->AcceptsParams(foreign.Get()));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(nullptr, ScaleParams(1).Get(), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), nullptr, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), foreign.Get(), nullptr); }));
    Vtrl::CSize size;
    EXPECT_TRUE(RaisesInternalError([&] { transformer->GetResultSize({1, 1}, foreign.Get(), size); }));
}

// The run-by-name functions run the library's classes: the values they set reach the pixels.
TEST_F(StretchTransformer, TheRunByNameFunctionsSetTheirValuesAndPassTheChain)
{
    const CPtr<CDenseImage> source = Source(12, 8, 300, 200);
    const CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());

    // The scale, the mode and the chain must all arrive: 0.5 shows in the 6 x 4 size and the 150 x
    // 100 resolutions, mode 0 in the pixels of CGrayStretchImpl, and the chain in its count and
    // target size.
    const CPtr<Image::IImage> halved = Image::StretchImage(CPtr<Image::IImage>(source), 0.5, 0, chain);
    EXPECT_EQ(InfoOf(*halved), (CInfo{6, 4, 150, 100}));
    EXPECT_EQ(ReadPixels(halved), ReadPixels(Cached(ICT_Gray, 6, 4, new Image::CGrayStretchImpl(source, 6, 4, false))));
    ASSERT_EQ(chain->GetCount(), 1);
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(6, 4));

    // The trailing 1 is the mode, which is why the pixels are compared with the ByNeighbour
    // fetcher. Source and target sizes differ, so a fetcher is really chosen.
    const CPtr<Image::IImage> sized = Image::StretchImageToSize(CPtr<Image::IImage>(source), {20, 30}, 100, 200, 1);
    EXPECT_EQ(InfoOf(*sized), (CInfo{20, 30, 100, 200}));
    EXPECT_EQ(ReadPixels(sized),
              ReadPixels(Cached(ICT_Gray, 20, 30, new Image::CGrayStretchByNeighbourImpl(source, 20, 30))));
    EXPECT_EQ(chain->GetCount(), 1) << "StretchImageToSize takes no chain";
}

// A stored algorithm keeps its stretch, the scale included, and runs again to the same image.
TEST_F(StretchTransformer, AStoredAlgorithmRunsAgainToTheSameImage)
{
    const CPtr<CDenseImage> source = Source(50, 40, 300, 300);
    const CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm(Image::StretchTransformerName, ScaleParams(0.37));
    Image::CAlgorithmArray stored;
    stored.Add(algorithm.Get());
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(stored);
    Image::CAlgorithmArray loaded;
    TestSupport::LoadBytes(loaded, bytes, u"algorithms");
    // Guards GetAt(0) below against an empty array.
    ASSERT_EQ(loaded.GetSize(), 1);
    // This run uses the algorithm object that was never read back, the next one the loaded copy.
    // Comparing the two shows whether storing lost anything.
    const CPtr<Image::IImage> before = Image::RunAlgorithm(CPtr<Image::IImage>(source), algorithm);
    const CPtr<Image::IImage> after = Image::RunAlgorithm(CPtr<Image::IImage>(source), loaded.GetAt(0));
    // 50 by 0.37 is 18.5 and rounds to 19, 40 by 0.37 is 14.8 and rounds to 15, and 300 by 0.37 is
    // 111.
    EXPECT_EQ(InfoOf(*after), (CInfo{19, 15, 111, 111}));
    EXPECT_EQ(ReadPixels(after), ReadPixels(before));
}

} // namespace
