// The module's transformers run through the library's run-by-name functions: every result against
// its dense reference on the three colour types, the converter each appends to a chain, the
// algebra of the geometric ones, lazy results under a tight memory budget, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Image/coordinatesconverterscreator.h"
#include "Image/garbagecollector.h"
#include "Image/imageerrors.h"
#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "moduletesting.h"
#include "references.h"

namespace {

using namespace TransformerTesting;
using Image::IImage;
using Vtrl::CPtr;

using Transformers = ModuleTest;

// One run-by-name call and what it must give.
struct CTransformerCase {
    // Used in the trace message, so a failure inside the nested loops names the function that
    // caused it.
    std::string name;
    // Receives the source and returns the image as the library gives it, still unread, so that the
    // test can check laziness before asking for pixels.
    std::function<CPtr<IImage>(const CPtr<IImage>&)> run;
    // The colour type is passed next to the pixels because a dense image doesn't tell it: black
    // and white and gray both use one byte per pixel, with different meanings.
    std::function<CDense(const CDense&, TImageColorType)> reference;
    // The result's colour type (-1: the source's) and resolutions for a 300 x 200 dpi source.
    int kind;
    // The expected values follow the geometry: 300 x 200 stays for most rows, becomes 200 x 300
    // when the axes are swapped, 150 x 100 when halved and 600 x 400 when doubled. Using different
    // values for the two axes makes a missed swap visible.
    int horizontalDpi;
    int verticalDpi;
};

// Builds the table for one image size. The lambdas capture the region, rectangles and box by
// value, so the rows stay valid after this function returns. The region goes to the library and
// the same rectangles go to the reference, which keeps both sides on the same shape. For
// CutImageToRect the one rectangle serves as region and as box, with white as the fill.
std::vector<CTransformerCase> TransformerCases(const std::vector<Vtrl::CRect>& rects, const Vtrl::CRect& rect)
{
    const Vtrl::CRect box = BoundingBox(rects);
    const auto region = MakeRegion(rects);
    return {
        {"InvertImage, whole", [](const CPtr<IImage>& s) { return Image::InvertImage(s, nullptr); },
         [](const CDense& in, TImageColorType k) { return InvertedRef(in, k, {}, true); }, -1, 300, 200},
        {"InvertImage, region", [region](const CPtr<IImage>& s) { return Image::InvertImage(s, region); },
         [rects](const CDense& in, TImageColorType k) { return InvertedRef(in, k, rects, false); }, -1, 300, 200},
        {"MirrorImage, left-right", [](const CPtr<IImage>& s) { return Image::MirrorImage(s, Image::MD_LeftRight); },
         [](const CDense& in, TImageColorType) { return MirroredRef(in, true); }, -1, 300, 200},
        {"MirrorImage, top-bottom", [](const CPtr<IImage>& s) { return Image::MirrorImage(s, Image::MD_TopBottom); },
         [](const CDense& in, TImageColorType) { return MirroredRef(in, false); }, -1, 300, 200},
        {"CutImage", [region](const CPtr<IImage>& s) { return Image::CutImage(s, region, Fill); },
         [rects, box](const CDense& in, TImageColorType k) { return CutRef(in, k, rects, box, Fill); }, -1, 300, 200},
        {"CutImageToRect", [rect](const CPtr<IImage>& s) { return Image::CutImageToRect(s, rect); },
         [rect](const CDense& in, TImageColorType k) { return CutRef(in, k, {rect}, rect, White); }, -1, 300, 200},
        {"ConvertColorityToGray", [](const CPtr<IImage>& s) { return Image::ConvertColorityToGray(s); },
         [](const CDense& in, TImageColorType k) { return GrayRef(in, k, false); }, ICT_Gray, 300, 200},
        {"ConvertColorToGray", [](const CPtr<IImage>& s) { return Image::ConvertColorToGray(s); },
         [](const CDense& in, TImageColorType k) { return GrayRef(in, k, true); }, ICT_Gray, 300, 200},
        {"ConvertColorityToRGB", [](const CPtr<IImage>& s) { return Image::ConvertColorityToRGB(s); },
         [](const CDense& in, TImageColorType k) { return RGBRef(in, k); }, ICT_RGB, 300, 200},
        {"ConvertToRleImage", [](const CPtr<IImage>& s) { return Image::ConvertToRleImage(s, 100); },
         [](const CDense& in, TImageColorType k) { return ThresholdRef(in, k, 100); }, ICT_RLE, 300, 200},
        {"TransposeImage", [](const CPtr<IImage>& s) { return Image::TransposeImage(s); },
         [](const CDense& in, TImageColorType) { return TransposedRef(in); }, -1, 200, 300},
        {"TransposeBWImage", [](const CPtr<IImage>& s) { return Image::TransposeBWImage(s); },
         [](const CDense& in, TImageColorType) { return TransposedRef(in); }, -1, 200, 300},
        {"AverageImage", [](const CPtr<IImage>& s) { return Image::AverageImage(s); },
         [](const CDense& in, TImageColorType k) { return AveragedRef(in, k, 3); }, -1, 300, 200},
        {"DownscaleTwiceWithSmoothing", [](const CPtr<IImage>& s) { return Image::DownscaleTwiceWithSmoothing(s); },
         [](const CDense& in, TImageColorType k) { return HalvedRef(in, k, true); }, -1, 150, 100},
        {"ScaleDownTwice",
         [](const CPtr<IImage>& s) { return Image::RunTransformerByName(s, Image::ScaleDownTwiceTransformerName); },
         [](const CDense& in, TImageColorType k) { return HalvedRef(in, k, false); }, -1, 150, 100},
        {"StretchImageTwice", [](const CPtr<IImage>& s) { return Image::StretchImageTwice(s); },
         [](const CDense& in, TImageColorType k) { return DoubledRef(in, k); }, -1, 600, 400},
    };
}

TEST_F(Transformers, EveryFunctionGivesItsReferenceLazily)
{
    // A fixed seed, so that a failing image can be made again. The generator is shared by all the
    // loops: adding a row or a colour type changes the images that come after it.
    std::mt19937 random(71);
    struct CSizeCase {
        int width;
        int height;
    };
    // Small, and a page of several bands in every colour type.
    for (const CSizeCase size : {CSizeCase{23, 17}, CSizeCase{1300, 230}}) {
        const std::vector<Vtrl::CRect> rects = RandomRects(random, size.width, size.height);
        // Sticks out of the image on the left and at the bottom, so the cut has to fill pixels
        // with no source. For 23 x 17 it is (-3, 2) to (11, 21), a result of 14 x 19.
        const Vtrl::CRect rect(-3, 2, size.width / 2, size.height + 4);
        for (const CTransformerCase& c : TransformerCases(rects, rect)) {
            for (const TImageColorType kind : Kinds) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << KindName(kind) << " " << size.width << " x " << size.height);
                // A new source for each case, so that the lock count checked below starts fresh
                // and belongs to this run alone.
                const auto source = MakeImage(kind, RandomImage(random, kind, size.width, size.height));
                const CPtr<IImage> result = c.run(CPtr<IImage>(source.Get()));
                ASSERT_NE(result, nullptr);
                // Has to stand before the first ReadImage: creating the result may not touch the
                // source's pixels, and reading it certainly will.
                EXPECT_EQ(source->Locks(), 0) << "a pixel was computed before it was read";
                // Both sides are compared as int because the table uses -1, which is not a colour
                // type, for "same as the source".
                EXPECT_EQ(int(result->GetColorType()), c.kind < 0 ? int(kind) : c.kind);
                const auto info = result->GetImageInfo();
                EXPECT_EQ(info->GetHorizontalResolution(), c.horizontalDpi);
                EXPECT_EQ(info->GetVerticalResolution(), c.verticalDpi);
                // Computed from the source's own pixels with the plain definitions, independently
                // of the module's code.
                const CDense expected = c.reference(source->Pixels(), kind);
                EXPECT_TRUE(SameImage(ReadImage(result, TOrder::Random, 3), expected));
                // Whatever the result took from the source while its lines were computed has to be
                // given back once reading ends; a hold left here would keep source memory
                // occupied.
                EXPECT_EQ(source->OutstandingHolds(), 0);
                // Lines read again after others, bottom up: the cache or the fetcher, the same pixels.
                EXPECT_TRUE(SameImage(ReadImage(result, TOrder::BottomUp), expected));
            }
        }
    }
}

// --- Converters --------------------------------------------------------------------------------------

struct CChainCase {
    // Names the case in the trace, which also covers the pixel loops below.
    std::string name;
    std::function<CPtr<IImage>(const CPtr<IImage>&, const CPtr<Image::ICompoundCoordinatesConverter>&)> run;
    // The class name expected for the step that the run adds, at position 1 behind the identical
    // step already in the chain.
    const char16_t* converter;
    // Whether every source pixel reappears in the result at the converted point.
    bool pixelsFollow;
};

// Checks three things for each transformer: the class of the converter it appends, that the sizes
// of the chain fit the source and the result, and that points and pixels go where the converter
// says. It ends with a chain of the wrong size, which has to be refused.
TEST_F(Transformers, EachRunAppendsTheConverterOfItsStep)
{
    std::mt19937 random(72);
    const int width = 40;
    const int height = 30;
    // The second rectangle starts left of the image, so the bounding box is (-4, 3) to (20, 25)
    // and the shift of the cut isn't simply the corner of a rectangle inside the image.
    const auto region = MakeRegion({{5, 3, 20, 25}, {-4, 10, 8, 12}});
    // Makes a runner for transformers that are called by class name with no wrapper function. The
    // name and parameters are captured by value, because the lambda is used after this call has
    // returned.
    const auto run = [](const char16_t* name, const CPtr<Vtrl::IObject>& params = nullptr) {
        return [name, params](const CPtr<IImage>& s, const CPtr<Image::ICompoundCoordinatesConverter>& chain) {
            return Image::RunTransformerByName(s, name, params, chain);
        };
    };
    const CChainCase cases[] = {
        {"InvertImage", [&](const auto& s, const auto& chain) { return Image::InvertImage(s, region, chain); },
         u"Image.IdenticalCoordinatesConverter", false},
        {"MirrorImage 0", [](const auto& s, const auto& chain) { return Image::MirrorImage(s, 0, chain); },
         u"Image.MirrorCoordinatesConverter", true},
        {"MirrorImage 1", [](const auto& s, const auto& chain) { return Image::MirrorImage(s, 1, chain); },
         u"Image.MirrorCoordinatesConverter", true},
        {"CutImage", [&](const auto& s, const auto& chain) { return Image::CutImage(s, region, Fill, chain); },
         u"Image.ShiftCoordinatesConverter", false},
        {"ConvertColorityToGray",
         [](const auto& s, const auto& chain) { return Image::ConvertColorityToGray(s, chain); },
         u"Image.IdenticalCoordinatesConverter", false},
        {"Transposition", run(Image::TranspositionImageTransformerName), u"Image.TransposeCoordinatesConverter", true},
        {"BW transposition", run(Image::BWImageTransposingTransformerName), u"Image.TransposeCoordinatesConverter",
         true},
        {"To colour", run(Image::ColorityConversionToRGBTransformerName), u"Image.IdenticalCoordinatesConverter",
         false},
        {"Scale down twice", run(Image::ScaleDownTwiceTransformerName), u"Image.StretchCoordinatesConverter", false},
        {"Downscale twice", run(Image::DownscaleTwiceWithSmoothingTransformerName),
         u"Image.StretchCoordinatesConverter", false},
        {"Stretch twice", run(Image::StretchTwiceTransformerName), u"Image.StretchCoordinatesConverter", false},
    };
    const auto creator =
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
    for (const CChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, width, height));
        const CPtr<IImage> image(source.Get());
        // The chain already holds a step that ends at the source's size.
        const auto chain = MakeChain();
        // With one step already present, the test can tell appending from replacing, and the
        // transformer has a target size to compare with its source: 40 x 30.
        chain->Append(creator->CreateIdenticalConverter(Vtrl::CSize(width, height)).Get());
        const CPtr<IImage> result = c.run(image, chain);
        // Fatal, because the next line reads the step at index 1.
        ASSERT_EQ(ChainCount(chain), 2);
        EXPECT_EQ(ChainClass(chain, 1), Vtrl::CUnicodeString(c.converter));
        const auto info = result->GetImageInfo();
        // The source size belongs to the first step and must not move; the target size belongs to
        // the last step and has to be that of the new image, for example 30 x 40 after a
        // transposition.
        EXPECT_EQ(chain->GetSourceSize(), Vtrl::CSize(width, height));
        EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(info->GetWidth(), info->GetHeight()));
        const CDense in = source->Pixels();
        const CDense out = ReadImage(result);
        // Every pixel goes forward into the result and comes back; halving is not one to one, so
        // only its corners come back.
        const bool halving = info->GetWidth() < width;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Vtrl::CPoint p{x, y};
                // The conversion changes the point in place, so the way back works on a copy and p
                // keeps the position in the result for the message and the pixel check.
                chain->ConvertPoint(p, false);
                Vtrl::CPoint back = p;
                chain->ConvertPointBack(back, false);
                const bool corner = (x == 0 || x == width - 1) && (y == 0 || y == height - 1);
                if (!halving || corner) {
                    ASSERT_EQ(back, (Vtrl::CPoint{x, y}))
                        << "point " << x << "," << y << " went to " << p.x << "," << p.y;
                }
                // The source is gray and these transformers keep its type, so one byte is the
                // whole pixel. Inversion, conversion, cutting and scaling are left out because
                // they change values, drop pixels or mix them.
                if (c.pixelsFollow) {
                    ASSERT_EQ(out.At(p.x, p.y), in.At(x, y)) << "pixel " << x << "," << y;
                }
            }
        }
        // A chain that does not end at the source's size: refused, and nothing appended.
        const auto wrong = MakeChain();
        // One pixel too wide, 41 x 30 against 40 x 30. The count of 1 afterwards shows that the
        // refusal comes without a half-finished append.
        wrong->Append(creator->CreateIdenticalConverter(Vtrl::CSize(width + 1, height)).Get());
        EXPECT_THROW(c.run(image, wrong), Vtrl::CInternalError);
        EXPECT_EQ(ChainCount(wrong), 1);
    }
}

TEST_F(Transformers, CutConverterMapsTheBoundingRectangle)
{
    std::mt19937 random(73);
    const auto source = MakeImage(ICT_RGB, RandomImage(random, ICT_RGB, 50, 40));
    // The bounding box runs from (10, 5) to (60, 45), which is 50 x 40. That happens to be the
    // source's size too, but the origin is shifted, and the box reaches past the right and bottom
    // edges of the source.
    const auto region = MakeRegion({{10, 5, 30, 25}, {28, 20, 60, 45}});
    const auto chain = MakeChain();
    const CPtr<IImage> result = Image::CutImage(CPtr<IImage>(source.Get()), region, Fill, chain);
    ASSERT_EQ(ChainCount(chain), 1);
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(50, 40));
    EXPECT_EQ(result->GetImageInfo()->GetWidth(), 50);
    // The converter subtracts the corner of the box: (12, 7) less (10, 5) is (2, 2). The loop
    // below then checks that the pixel has moved in the same way, in all three channels.
    Vtrl::CPoint p{12, 7};
    chain->ConvertPoint(p, false);
    EXPECT_EQ(p, (Vtrl::CPoint{2, 2}));
    const CDense out = ReadImage(result);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out.At(2, 2, c), source->Pixels().At(12, 7, c));
    }
    // The region maps onto the result: the converted region is the inside of the cut.
    CPtr<Image::IRegion> converted = region->Duplicate();
    // Runs on a duplicate so that the region given to the cut isn't changed. The rectangles become
    // (0, 0) to (20, 20) and (18, 15) to (50, 40); the point (0, 39) lies in the rows of the
    // second but left of it, so it is outside.
    chain->ConvertRegion(converted, false);
    EXPECT_TRUE(converted->ContainsRect(Vtrl::CRect(0, 0, 20, 20)));
    EXPECT_FALSE(converted->PtInRegion(Vtrl::CPoint{0, 39}));
    // Outside the region and outside the source: the fill.
    EXPECT_EQ(out.At(0, 39, 0), Fill.Blue);
    // Result point (49, 39) is source point (59, 44): inside the second rectangle but beyond the
    // 50 x 40 source, so it gets the fill as well. Channel 2 is red and channel 0 is blue.
    EXPECT_EQ(out.At(49, 39, 2), Fill.Red);
}

// --- Algebra through the library -------------------------------------------------------------------

TEST_F(Transformers, MirrorTransposeAndInvertTwiceAreTheIdentity)
{
    // Each operation here is its own inverse, so applying it twice must give the source back
    // exactly. No reference is needed, and the second run works on a lazy result instead of a
    // plain source.
    std::mt19937 random(74);
    for (const TImageColorType kind : Kinds) {
        SCOPED_TRACE(KindName(kind));
        // Odd sizes on both axes: there is a middle column and row that a mirror leaves in place,
        // and a width of 301 doesn't fill whole bytes at one bit per pixel.
        const auto source = MakeImage(kind, RandomImage(random, kind, 301, 157));
        const CPtr<IImage> image(source.Get());
        const auto region = MakeRegion(RandomRects(random, 301, 157));
        for (const int direction : {0, 1}) {
            EXPECT_TRUE(SameImage(ReadImage(Image::MirrorImage(Image::MirrorImage(image, direction), direction)),
                                  source->Pixels()));
        }
        EXPECT_TRUE(SameImage(ReadImage(Image::TransposeImage(Image::TransposeImage(image))), source->Pixels()));
        // The same region both times, so the same pixels flip back. Overlapping rectangles do no
        // harm as long as a pixel in two of them is inverted once per run.
        EXPECT_TRUE(
            SameImage(ReadImage(Image::InvertImage(Image::InvertImage(image, region), region)), source->Pixels()));
        // A null region means the whole image here, unlike in a cut, where it is refused.
        EXPECT_TRUE(
            SameImage(ReadImage(Image::InvertImage(Image::InvertImage(image, nullptr), nullptr)), source->Pixels()));
    }
}

TEST_F(Transformers, QuarterTurnsOfBlackAndWhitePages)
{
    // What the rotation of black-and-white pages does: a transposition, then mirror 0 for 90
    // degrees clockwise ((x, y) to (h - 1 - y, x)) and mirror 1 for 270.
    std::mt19937 random(75);
    // Width and height differ so that a result with the axes mixed up fails on its size before
    // pixels are compared.
    const int w = 211;
    const int h = 97;
    const auto source = MakeImage(ICT_RLE, RandomBW(random, w, h));
    // One lazy transposition feeds both mirrors, so its lines are read twice, in different orders.
    const CPtr<IImage> transposed = Image::TransposeBWImage(CPtr<IImage>(source.Get()));
    const CDense clockwise = ReadImage(Image::MirrorImage(transposed, 0));
    const CDense counter = ReadImage(Image::MirrorImage(transposed, 1));
    ASSERT_EQ(clockwise.width, h);
    ASSERT_EQ(clockwise.height, w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The transposition moves (x, y) to (y, x) in an image h wide; mirror 0 then turns the
            // column into h - 1 - y. The source's top left pixel lands at (96, 0), the top right
            // corner.
            ASSERT_EQ(clockwise.At(h - 1 - y, x), source->Pixels().At(x, y));
            // Mirror 1 turns the row x of the transposed image into w - 1 - x, so the same top
            // left pixel lands at (0, 210), the bottom left corner.
            ASSERT_EQ(counter.At(y, w - 1 - x), source->Pixels().At(x, y));
        }
    }
}

// --- Laziness under memory pressure -------------------------------------------------------------------

TEST_F(Transformers, PipelinesUnderATightMemoryBudget)
{
    std::mt19937 random(76);
    // The limit is shared by everything that uses the collector, so the old value is kept and put
    // back at the end. The checks between are EXPECTs, which let the test run on to that line
    // after a mismatch.
    const int64_t limit = GarbageCollector::GetMemoryLimit();
    // 64 KB against a source of 900 x 400 x 3 = 1,080,000 bytes: the intermediate images can't all
    // stay within the budget, so lines have to be computed again.
    GarbageCollector::SetMemoryLimit(64 * 1024);
    const auto source = MakeImage(ICT_RGB, RandomImage(random, ICT_RGB, 900, 400));
    // Read from the inside out: mirror, transpose, to gray, to black and white. Nothing is read
    // between the steps, so a random line of the last image pulls its data through all four.
    const CPtr<IImage> pipeline = Image::ConvertToRleImage(
        Image::ConvertColorToGray(Image::TransposeImage(Image::MirrorImage(CPtr<IImage>(source.Get()), 0))), 128);
    // The references are nested in the same order. The colour type given to each is that of its
    // input: RGB up to the gray step, then gray for the threshold.
    const CDense expected =
        ThresholdRef(GrayRef(TransposedRef(MirroredRef(source->Pixels(), true)), ICT_RGB, true), ICT_Gray, 128);
    // Two different random orders over the same pipeline; the second starts with whatever the
    // first left in memory and must still give the same pixels.
    for (const uint32_t seed : {1u, 2u}) {
        EXPECT_TRUE(SameImage(ReadImage(pipeline, TOrder::Random, seed), expected));
    }
    EXPECT_EQ(source->OutstandingHolds(), 0);
    GarbageCollector::SetMemoryLimit(limit);
}

// --- Refusals ----------------------------------------------------------------------------------

void ExpectSizeError(const std::function<void()>& run)
{
    // The call comes in as a function so that its exception is thrown inside this try block. An
    // exception of another type isn't caught here and fails the test in gtest.
    try {
        run();
        ADD_FAILURE() << "an image beyond the size limit was made";
    } catch (const Vtrl::CCheckException& error) {
        // Checks the particular error and its first parameter, the size limit as text, since a
        // refusal for some other reason would also be a CCheckException.
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG)) << error.what();
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"32512 x 32512"));
    }
}

TEST_F(Transformers, RefuseWhatTheyCannotDo)
{
    std::mt19937 random(77);
    const auto gray = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, 20, 10));
    const CPtr<IImage> image(gray.Get());
    // A valid parameters object of the wrong kind, held as a plain IObject the way the run-by-name
    // function takes it.
    const auto inversionParams = Vtrl::CreateObject<Vtrl::IObject>(Image::InversionParamsName);
    // A null source, missing parameters and parameters of another transformer.
    EXPECT_THROW(Image::MirrorImage(nullptr, 0), Vtrl::CInternalError);
    // With no parameters the mirror has no direction, and it must refuse instead of falling back
    // on a default.
    EXPECT_THROW(Image::RunTransformerByName(image, Image::MirrorTransformerName), Vtrl::CInternalError);
    EXPECT_THROW(Image::RunTransformerByName(image, Image::MirrorTransformerName, inversionParams),
                 Vtrl::CInternalError);
    EXPECT_THROW(Image::MirrorImage(image, 2), Vtrl::CInternalError);
    // A cut needs a region with pixels.
    EXPECT_THROW(Image::CutImage(image, MakeRegion({}), Fill), Vtrl::CInternalError);
    // A missing region is refused just like the empty one above: neither has a bounding box to
    // give the result a size.
    EXPECT_THROW(Image::CutImage(image, CPtr<Image::IRegion>(), Fill), Vtrl::CInternalError);
    // Results beyond the image size limit.
    ExpectSizeError([&] { Image::CutImageToRect(image, Vtrl::CRect(0, 0, Image::MaxImageSide + 1, 1)); });
    // The source itself is within the limit and only the result goes past it: with a side of
    // 32512, this width is 16257, which doubles to 32514.
    const auto wide = MakeImage(ICT_Gray, RandomImage(random, ICT_Gray, Image::MaxImageSide / 2 + 1, 1));
    ExpectSizeError([&] { Image::StretchImageTwice(CPtr<IImage>(wide.Get())); });
    // The transformers tell sizes without pixels.
    const auto cut = Vtrl::CreateObject<Image::IImageTransformer>(Image::CutTransformerName);
    const auto cutParams = Vtrl::CreateObject<Image::ICutParams>(Image::CutParamsName);
    Vtrl::CSize size;
    // Fresh cut parameters hold no region, so there is no size to tell. Here that is reported by
    // returning false, while running the cut throws.
    EXPECT_FALSE(cut->GetResultSize(Vtrl::CSize(20, 10), cutParams.Get(), size));
    cutParams->SetRegion(MakeRegion({{-5, 2, 7, 9}}).Get());
    ASSERT_TRUE(cut->GetResultSize(Vtrl::CSize(20, 10), cutParams.Get(), size));
    // The box of the region counts in full, even the part left of the image: 7 - (-5) = 12 and 9 -
    // 2 = 7.
    EXPECT_EQ(size, Vtrl::CSize(12, 7));
    const auto halving =
        Vtrl::CreateObject<Image::IImageTransformer>(Image::DownscaleTwiceWithSmoothingTransformerName);
    ASSERT_TRUE(halving->GetResultSize(Vtrl::CSize(1, 7), nullptr, size));
    // Halving rounds down but keeps at least one pixel: a width of 1 stays 1, and a height of 7
    // becomes 3. No parameters are needed for this answer.
    EXPECT_EQ(size, Vtrl::CSize(1, 3));
    const auto transposition = Vtrl::CreateObject<Image::IImageTransformer>(Image::TranspositionImageTransformerName);
    ASSERT_TRUE(transposition->GetResultSize(Vtrl::CSize(20, 10), nullptr, size));
    EXPECT_EQ(size, Vtrl::CSize(10, 20));
}

} // namespace
