// The transformation services object: one per process, each operation's checks before it hands
// the work on, the arguments reaching the classes that do the work unchanged, and the results
// coming back with the caller's reference only.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "Image/coloritylayerssplitting.h"
#include "Image/imagetransformer.h"
#include "Image/transformfunctions.h"
#include "algorithms/garbagesizecalculator.h"
#include "binarization/recognitionlinebinarizer.h"
#include "filters/distancetransformer.h"
#include "filters/gasmetercounters.h"
#include "filters/inpainting.h"
#include "filters/texturefilterfetchers.h"
#include "imagemodel/bwoperations/bwimagehelper.h"
#include "lines/bwimagecontoursmoother.h"
#include "quality/colorfinder.h"
#include "quality/fastqualitydetectorold.h"
#include "quality/imagecolortypedetector.h"
#include "quality/textmasksplitter.h"
#include "services/doors.h"
#include "servicestesting.h"
#include "transforms/levels.h"
#include "transforms/projectivematrix.h"
#include "transforms/services/transformationservices.h"

namespace {

using namespace ServicesTesting;
using TImage = Vtrl::CPtr<Image::IImage>;

// Compares each operation of the transformation services with the class or function that does its
// work, called directly on the same input. Equal pixels, numbers or object addresses show that
// arguments and results pass through unchanged, and fixed expected values are added where the
// answer can be worked out by hand. Refusals are tested with input that breaks one rule. Most
// tests call Transforms() first, because the direct calls need the outside transformers it loads.
// Random gives 24 x 16 images unless told otherwise, and the region and mask cases rely on that
// size.
TImage Random(TImageColorType type, int32_t width = 24, int32_t height = 16, uint32_t seed = 7)
{
    return AsImage(RandomImage(type, width, height, seed));
}

// Sorts the outcome of a call into three: an empty string when nothing was thrown, the function's
// name when the error says "not available yet", and "other" for any different internal error.
// Exceptions of other types pass through to the test.
std::string NotAvailableName(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CInternalError& error) {
        return error.GetCondition().ToUtf8() == "not available yet" ? error.GetFunction().ToUtf8() : "other";
    }
    return "";
}

TEST(TransformationServices, OneObjectForEveryCallerAndThread)
{
    const Vtrl::CPtr<Image::IImageTransformationServices> first = Transforms();
    EXPECT_EQ(Transforms().Get(), first.Get());
    EXPECT_EQ(Image::CImageTransformationServices::GetStaticInstance().Get(), first.Get());
    // Sized before the threads start, so that each thread writes its own element and the vector is
    // never reallocated under them; no lock is needed.
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Transforms().Get(); });
    }
    for (std::thread& thread : threads) {
        // The joins must come before the comparison, which reads what the threads wrote.
        thread.join();
    }
    for (const void* object : seen) {
        EXPECT_EQ(object, first.Get());
    }
}

TEST(TransformationServices, OutsideTransformerResolutions)
{
    Transforms(); // loads the outside transformers
    // Zero and the odd 301 are compared with the transformers alone, so how they treat a missing
    // resolution or a half is not fixed here.
    for (const int32_t dpi : {0, 75, 300, 301}) {
        const auto scaleDown =
            Vtrl::CreateObject<Image::IImageTransformerResolution>(u"Image.ScaleDownTwiceTransformer");
        const auto stretch = Vtrl::CreateObject<Image::IImageTransformerResolution>(u"Image.StretchTwiceTransformer");
        EXPECT_EQ(Transforms()->GetScaleDownTwiceResolution(dpi), scaleDown->TransformResolution(dpi));
        EXPECT_EQ(Transforms()->GetStretchTwiceResolution(dpi), stretch->TransformResolution(dpi));
    }
    // Literal numbers as well, because the comparison above would also hold if both sides changed
    // together.
    EXPECT_EQ(Transforms()->GetScaleDownTwiceResolution(300), 150);
    EXPECT_EQ(Transforms()->GetStretchTwiceResolution(300), 600);
}

TEST(TransformationServices, OperationsOfThisLibraryEqualTheirFunctions)
{
    // 2: the speck size of black-and-white pages only.
    EXPECT_EQ(Transforms()->CalculateGarbageSize(Random(ICT_Gray)), -1);
    EXPECT_EQ(Transforms()->CalculateGarbageSize(Random(ICT_RGB)), -1);
    const TImage page = Random(ICT_RLE, 200, 150, 3);
    Image::CGarbageSizeCalculator calculator(page);
    // The result is read after Calculate has run; the constructor only receives the page.
    calculator.Calculate();
    EXPECT_EQ(Transforms()->CalculateGarbageSize(page), calculator.GetResult());

    // 4, 5: levels.
    const TImage rgb = Random(ICT_RGB, 40, 30);
    const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // The region covers the whole 40 x 30 image, and the same region object is also the single
    // item of the array.
    region->SetRect({0, 0, 40, 30});
    Vtrl::CObjectArray<Image::IRegion> regions;
    regions.Add(region);
    Image::CColorDescription black, white, directBlack, directWhite;
    Transforms()->FindBlackAndWhiteLevels(rgb, region, regions, black, white);
    Image::FindBlackAndWhiteLevels(rgb, region, regions, directBlack, directWhite);
    EXPECT_EQ(black, directBlack);
    EXPECT_EQ(white, directWhite);
    const Image::CColorDescription neutral{128, 128, 128, 127, 0, 0x808080};
    Image::CColorDescription out, direct;
    // The method returns a reference to its first argument, so the address is compared and not
    // just the value.
    EXPECT_EQ(&Transforms()->AdjustColorLevels(out, neutral, Image::LevelDescription(64), Image::LevelDescription(192)),
              &out);
    EXPECT_EQ(out,
              Image::AdjustColorLevels(direct, neutral, Image::LevelDescription(64), Image::LevelDescription(192)));

    // 10, 11: histograms.
    int32_t histogram[256], expected[256], r[256], g[256], b[256], er[256], eg[256], eb[256];
    // Each call fills 256 counters, and the comparison covers them all.
    for (const int32_t channel : {0, 3}) {
        Transforms()->CalculateHistogram(rgb, channel, histogram);
        Image::CalculateHistogram(rgb, channel, expected);
        EXPECT_TRUE(std::equal(histogram, histogram + 256, expected));
    }
    Transforms()->CalculateRGBHistograms(rgb, r, g, b);
    Image::CalculateRGBHistograms(rgb, er, eg, eb);
    EXPECT_TRUE(std::equal(r, r + 256, er) && std::equal(g, g + 256, eg) && std::equal(b, b + 256, eb));

    // 23: the projective matrix.
    const CFPoint source[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const CFPoint target[4] = {{1, 2}, {12, 1}, {11, 13}, {0, 9}};
    double matrix[9], directMatrix[9];
    Transforms()->CalculateProjectiveMatrix(source, target, matrix);
    Image::CalculateProjectiveMatrix(source, target, directMatrix);
    // Exact equality of doubles is right here, since both matrices come from the same calculation
    // on the same input.
    EXPECT_TRUE(std::equal(matrix, matrix + 9, directMatrix));

    // 17: twice the size.
    const TImage gray = Random(ICT_Gray, 30, 20);
    const TImage bw = Random(ICT_RLE, 30, 20);
    // The gray image and its black-and-white partner have the same 30 x 20 size; the result is
    // black and white at 60 x 40, and its resolution doubles from 300 to 600.
    const TImage doubled = Transforms()->StretchTwiceAndSmooth(gray, bw);
    EXPECT_EQ(doubled->GetColorType(), ICT_RLE);
    EXPECT_EQ(SizeOf(*doubled).cx, 60);
    EXPECT_EQ(SizeOf(*doubled).cy, 40);
    EXPECT_EQ(doubled->GetImageInfo()->GetHorizontalResolution(), 600);

    // 25: the gaps mask without the cell reduction.
    Image::CBWImageHelper helper(page);
    EXPECT_EQ(ReadPixels(Transforms()->BuildGapsMask(page)), ReadPixels(helper.BuildEdgeMask(false)));
}

TEST(TransformationServices, DistanceTransformIsRealOnBlackAndWhiteOnly)
{
    // The centre of 3 x 3 black: Euclidean 1 beside it, sqrt 2 at the corners; city block 2 there.
    std::vector<uint8_t> bits(9, 0);
    // Index 4 is row 1, column 1 of the 3 x 3 image, as rows follow one another: 1 * 3 + 1.
    bits[4] = 1;
    const TImage dot = AsImage(Dense(ICT_RLE, 3, 3, bits));
    Image::CDistanceMap map;
    Transforms()->CalculateDistanceTransform(dot, 0, map);
    ASSERT_EQ(map.GetSize(), 3);
    ASSERT_EQ(map[0].GetSize(), 3);
    // The map is indexed by row and then column, and a black pixel has distance 0 to itself.
    EXPECT_EQ(map[1][1], 0.0);
    EXPECT_EQ(map[0][1], 1.0);
    EXPECT_EQ(map[0][0], std::sqrt(2.0));
    // The same map object is filled again. Metric 1 adds the steps along both axes, so the corner
    // is 1 + 1 = 2 away instead of sqrt 2.
    Transforms()->CalculateDistanceTransform(dot, 1, map);
    EXPECT_EQ(map[2][2], 2.0);

    // Width and height differ, so a mix-up of rows and columns cannot go unnoticed.
    const TImage page = Random(ICT_RLE, 37, 23, 5);
    Image::CDistanceMap direct;
    Image::CDistanceTransformer().Transform(page, 0, direct);
    Transforms()->CalculateDistanceTransform(page, 0, map);
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            // An assertion, so that the first difference ends the test instead of reporting up to
            // 37 * 23 = 851 of them.
            ASSERT_EQ(map[y][x], direct[y][x]) << x << ", " << y;
        }
    }
    // Refused are a gray image, no image, and a metric past the two known values 0 and 1.
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->CalculateDistanceTransform(Random(ICT_Gray), 0, map); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->CalculateDistanceTransform(nullptr, 0, map); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->CalculateDistanceTransform(page, 2, map); }));
}

TEST(TransformationServices, PreconditionsAreCheckedBeforeTheWork)
{
    const TImage gray = Random(ICT_Gray), rgb = Random(ICT_RGB), bw = Random(ICT_RLE);
    const Vtrl::CPtr<Image::IRegion> outside = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    outside->SetRect({20, 10, 25, 16}); // one column past the 24 x 16 image
    Vtrl::CObjectArray<Vtrl::IObject> masks;
    Vtrl::CPtr<Image::IImage> a, b, c;
    // Element 1 is the inner tolerance and element 2 the outer one; 9 is below 10 and breaks their
    // order. Equal tolerances are accepted, as the colour finder test shows with 10 and 10.
    const uint8_t narrowing[3] = {100, 10, 9};
    // The number before each name is the operation's. The calls are stored and run later in the
    // loop, so the objects they capture by reference have to outlive the table.
    const struct {
        const char* name;
        std::function<void()> call;
    } refused[] = {
        {"9: region past the image", [&] { Transforms()->FilterTexture(gray, outside); }},
        {"9: BW with region past the image", [&] { Transforms()->FilterTexture(bw, outside); }},
        {"9: no region", [&] { Transforms()->FilterTexture(gray, nullptr); }},
        {"12: gray mask", [&] { Transforms()->Inpaint(gray, gray, 0, 0); }},
        {"12: no mask", [&] { Transforms()->Inpaint(gray, nullptr, 0, 0); }},
        {"15: gray image",
         [&] { Transforms()->SplitColorityLayers(gray, Vtrl::CPtr<Vtrl::IObject>(gray.Get()), a, b, c); }},
        {"15: no parameters", [&] { Transforms()->SplitColorityLayers(rgb, nullptr, a, b, c); }},
        {"16: outer tolerance below inner", [&] { Transforms()->FindColors(rgb, narrowing); }},
        {"20: BW",
         [&] {
             Transforms()->EstimateQuality(bw, 1, 2, {0, 0, 4, 4});
         }},
        {"21: BW", [&] { Transforms()->EstimateQuality2(bw, 1, 2, 5); }},
        {"25: gray", [&] { Transforms()->BuildGapsMask(gray); }},
        {"25: none", [&] { Transforms()->BuildGapsMask(nullptr); }},
        {"27: gray mask", [&] { Transforms()->SplitTextMaskByColors(rgb, gray, 3, masks); }},
        {"27: mask of another size",
         [&] { Transforms()->SplitTextMaskByColors(rgb, Random(ICT_RLE, 25, 16), 3, masks); }},
        {"27: no page", [&] { Transforms()->SplitTextMaskByColors(nullptr, bw, 3, masks); }},
    };
    for (const auto& r : refused) {
        // Demanding "other" rules out two outcomes at once: a call that goes through gives an
        // empty string, and an operation that is not available gives its own name.
        EXPECT_EQ(NotAvailableName(r.call), "other") << r.name;
    }
    // 9 on black and white: the very same object.
    const Vtrl::CPtr<Image::IRegion> inside = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // The region may touch the image's edges: 24 and 16 are exclusive ends, so this covers the
    // full image. On black and white the region is still checked, as the refusals above show,
    // before the image is handed back.
    inside->SetRect({0, 0, 24, 16});
    EXPECT_EQ(Transforms()->FilterTexture(bw, inside).Get(), bw.Get());
}

// 27: the text mask splitter itself; the layers come after the items already in the array.
TEST(TransformationServices, SplitTextMaskByColorsIsTheSplitter)
{
    Transforms(); // loads the outside transformers of the colour conversion and the cut
    const TImage rgb = Random(ICT_RGB, 60, 40, 21), bw = Random(ICT_RLE, 60, 40, 22);
    Vtrl::CObjectArray<Vtrl::IObject> viaServices, direct;
    // Any object will do as the earlier item; it is there to show that the splitter's output is
    // appended and the array not cleared.
    const Vtrl::CPtr<Vtrl::IObject> earlier(Vtrl::CreateObject<Vtrl::IObject>(u"Image.Region"));
    viaServices.Add(earlier);
    Transforms()->SplitTextMaskByColors(rgb, bw, 3, viaServices);
    Image::CTextMaskSplitter::Split(rgb, bw, 3, direct);
    // Without at least one layer the loop below would compare nothing and still pass.
    ASSERT_GE(direct.GetSize(), 1);
    ASSERT_EQ(viaServices.GetSize(), direct.GetSize() + 1);
    EXPECT_EQ(viaServices[0].Get(), earlier.Get());
    for (int32_t i = 0; i < direct.GetSize(); ++i) {
        // The array holds plain objects, so the mask interface has to be asked for. The index is
        // shifted by one because of the earlier item: layer 0 sits at position 1.
        const auto* a = dynamic_cast<Image::IColorTextMask*>(viaServices[i + 1].Get());
        const auto* b = dynamic_cast<Image::IColorTextMask*>(direct[i].Get());
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_EQ(a->GetOffset(), b->GetOffset());
        EXPECT_EQ(a->GetColor(), b->GetColor());
        EXPECT_EQ(ReadPixels(a->GetMask()), ReadPixels(b->GetMask()));
    }
}

// Ops 12 and 22 run the inpainting and the speck removal themselves: their results are those of
// the functions called directly (a mask flag other than 0 means prepared; mode -3 acts as 1).
TEST(TransformationServices, InpaintingAndGarbageRemovalAreTheFunctions)
{
    Transforms(); // loads the outside transformers that the inpainting runs
    const TImage gray = Random(ICT_Gray, 40, 30, 5), rgb = Random(ICT_RGB, 40, 30, 6), bw = Random(ICT_RLE, 40, 30, 8);
    // The service takes a number where the function takes a bool, so 7 must arrive as true; the
    // mode -3 is handed on as it is.
    EXPECT_EQ(ReadPixels(Transforms()->Inpaint(gray, bw, 7, -3)),
              ReadPixels(Image::InpaintImage(nullptr, gray, bw, true, -3)));
    EXPECT_EQ(ReadPixels(Transforms()->Inpaint(rgb, bw, 0, 0)),
              ReadPixels(Image::InpaintImage(nullptr, rgb, bw, false, 0)));
    const auto params = Vtrl::CreateObject<Image::IGarbageRemovalParams>(Image::GarbageRemovalParamsName);
    // Parameters are passed as a plain object, and the same one serves the service and the direct
    // call, so both work with equal settings.
    const Vtrl::CPtr<Vtrl::IObject> asObject(params.Get());
    EXPECT_EQ(ReadPixels(Transforms()->RemoveGarbageFromImage(rgb, bw, asObject)),
              ReadPixels(Image::RemoveGarbageFromColorImage(nullptr, rgb, bw, asObject)));
    // A black-and-white image is cleaned without a separate black-and-white page, so the second
    // argument may be null here.
    EXPECT_EQ(ReadPixels(Transforms()->RemoveGarbageFromImage(bw, nullptr, asObject)),
              ReadPixels(Image::RemoveGarbageFromColorImage(nullptr, bw, nullptr, asObject)));
}

// Op 3 runs the line-driven binarizer with no folder of its own; the line object is not read and
// parameters are required.
TEST(TransformationServices, RecognitionLineIsTheLineBinarizer)
{
    Transforms();
    // A 300 x 40 line: paper 200, a row of dark glyph-like bars 40.
    std::vector<uint8_t> pixels(300 * 40, 200);
    for (int y = 12; y < 28; ++y) {
        for (int x = 10; x < 290; ++x) {
            // Bars are 3 pixels wide and repeat every 9. In rows 25 to 27 each third bar grows to
            // 9 pixels, for example from x = 27 to 35, which gives the shapes some uneven feet.
            if (x % 9 < 3 || (y > 24 && x % 27 < 9)) {
                pixels[size_t(y * 300 + x)] = 40;
            }
        }
    }
    const TImage line = AsImage(Dense(ICT_Gray, 300, 40, pixels));
    const auto params = Vtrl::CreateObject<Image::IBinarizationParams>(u"Image.BinarizationParams");
    const Vtrl::CPtr<Image::IBinarizationResult> viaServices =
        Transforms()->BinarizeRecognitionLine(line, Vtrl::CPtr<Vtrl::IObject>(line.Get()), params);
    const Vtrl::CPtr<Image::IBinarizationResult> direct = Image::BinarizeTextLine(line, params, {});
    // No result is a possible outcome of the binarizer, so both sides must agree on that first;
    // pixels are compared only when there is a result.
    ASSERT_EQ(viaServices.IsNull(), direct.IsNull());
    if (!direct.IsNull()) {
        EXPECT_EQ(ReadPixels(viaServices->GetImage1()), ReadPixels(direct->GetImage1()));
    }
    // The line object is null as well, but as it is not read, the refusal comes from the missing
    // parameters.
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->BinarizeRecognitionLine(line, nullptr, nullptr); }));
}

// Op 7 is the colority adjuster: a neutral colour page is gray, one coloured pixel makes it colour
// for every region that holds it.
TEST(TransformationServices, MinimalColorTypeIsTheAdjusters)
{
    std::vector<uint8_t> neutral(24 * 16 * 3);
    for (size_t i = 0; i < neutral.size(); ++i) {
        // The integer division gives the three bytes of a pixel the same value, which makes it
        // neutral. Values wrap at 256: pixel 37 gets 259 - 256 = 3.
        neutral[i] = uint8_t(i / 3 * 7);
    }
    EXPECT_EQ(Transforms()->DetectMinimalColorType(AsImage(Dense(ICT_RGB, 24, 16, neutral)), nullptr), 1);
    // Changes one channel of the pixel at x = 9, y = 5 by one: pixel 129 goes from 135, 135, 135
    // to 134, 135, 135. The smallest possible difference already counts as colour.
    neutral[(5 * 24 + 9) * 3] ^= 1;
    const TImage coloured = AsImage(Dense(ICT_RGB, 24, 16, neutral));
    const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // Right and bottom are exclusive, so this region is exactly the changed pixel. The next one
    // begins a column further right and misses it, which turns the answer from 2 to 1.
    region->SetRect({9, 5, 10, 6});
    EXPECT_EQ(Transforms()->DetectMinimalColorType(coloured, region), 2);
    region->SetRect({10, 5, 24, 16});
    EXPECT_EQ(Transforms()->DetectMinimalColorType(coloured, region), 1);
    EXPECT_EQ(Transforms()->DetectMinimalColorType(Random(ICT_RLE), nullptr), 0);
}

// 16: the colour finder building its own colority map; a gray image comes back itself.
TEST(TransformationServices, FindColorsIsTheColorFinder)
{
    Transforms();
    const TImage rgb = Random(ICT_RGB, 40, 30, 12), gray = Random(ICT_Gray);
    for (const auto& range : {std::array<uint8_t, 3>{250, 10, 30}, std::array<uint8_t, 3>{42, 10, 10}}) {
        const uint8_t window[3] = {range[0], range[1], range[2]};
        const TImage found = Transforms()->FindColors(rgb, window);
        ASSERT_EQ(found->GetColorType(), ICT_Gray);
        // The null third argument leaves the finder to build its colority map, the same as the
        // service does.
        EXPECT_EQ(ReadPixels(found), ReadPixels(Image::CColorFinder().FindColor(rgb, window, nullptr)));
        EXPECT_EQ(Transforms()->FindColors(gray, window).Get(), gray.Get());
    }
}

// 6: the colour type detector over the page and its black-and-white page, cut to the region when
// one is given; 7 refuses a missing document (its documents are the detector's own tests).
TEST(TransformationServices, ColorTypeIsTheDetectors)
{
    Transforms();
    // Black strokes on white, and a 60 x 60 red patch to the right.
    std::vector<uint8_t> bgr(size_t(160) * 100 * 3, 250);
    for (int y = 20; y < 80; ++y) {
        for (int x = 10; x < 70; ++x) {
            uint8_t* p = &bgr[(size_t(y) * 160 + size_t(x)) * 3];
            // Strokes are 3 pixels wide at a period of 8, between x = 10 and 69, so they end well
            // before the patch that starts at 90.
            if (x % 8 < 3) {
                p[0] = p[1] = p[2] = 10;
            }
        }
        for (int x = 90; x < 150; ++x) {
            uint8_t* p = &bgr[(size_t(y) * 160 + size_t(x)) * 3];
            // Bytes are stored blue, green, red, so the 220 in the last one makes the patch red.
            p[0] = 30;
            p[1] = 40;
            p[2] = 220;
        }
    }
    const TImage page = AsImage(Dense(ICT_RGB, 160, 100, bgr));
    const TImage bw = Image::ConvertToRleImage(page, 127);
    const auto region = [](const Vtrl::CRect& rect) {
        const Vtrl::CPtr<Image::IRegion> r = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        r->SetRect(rect);
        return r;
    };
    for (const uint32_t flags : {0u, 1u}) {
        // Over the whole page the red patch decides and the answer is 2, colour. The region that
        // ends at x = 80 leaves the patch out, so there the answer must differ from 2.
        EXPECT_EQ(Transforms()->DetectColorType(page, bw, flags, nullptr), 2);
        EXPECT_EQ(Transforms()->DetectColorType(page, bw, flags, region({0, 0, 80, 100})),
                  Image::CImageColorTypeDetector(page, bw, region({0, 0, 80, 100})).Detect(flags));
        EXPECT_NE(Transforms()->DetectColorType(page, bw, flags, region({0, 0, 80, 100})), 2);
        EXPECT_EQ(Transforms()->DetectColorType(bw, bw, flags, nullptr), 0);
    }
    // The second image must exist and be black and white, and the region must lie in the 160 x 100
    // page and not be empty: 161 is one column too far, and 5 to 5 has no width.
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->DetectColorType(page, nullptr, 0, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->DetectColorType(page, page, 0, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->DetectColorType(page, bw, 0, region({0, 0, 161, 10})); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->DetectColorType(page, bw, 0, region({5, 5, 5, 10})); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->DetectColorTypeEx(nullptr, 0, nullptr); }));
}

// 20, 21: the estimates themselves; a colour image is measured on its gray conversion.
TEST(TransformationServices, QualityEstimatesMeasureTheGrayForm)
{
    Transforms(); // loads the outside transformers of the gray conversion
    for (const uint32_t seed : {3u, 11u}) {
        const TImage gray = Random(ICT_Gray, 40, 30, seed), rgb = Random(ICT_RGB, 40, 30, seed);
        // Converted once and given to the direct calls, while the service receives the colour
        // image and has to do the conversion itself.
        const TImage grayOfRgb = Image::ConvertColorityToGray(rgb);
        // The larger vertical value comes first in these rectangles, unlike in the region ones: 30
        // to 0 is the full height of the 40 x 30 images.
        for (const Vtrl::CRect rect : {Vtrl::CRect(0, 30, 40, 0), Vtrl::CRect(3, 25, 31, 4)}) {
            for (const int32_t share : {0, 10, 300}) {
                EXPECT_EQ(Transforms()->EstimateQuality(gray, share, 2, rect),
                          Image::EstimateImageQualityOld(gray, share, 2, rect));
                EXPECT_EQ(Transforms()->EstimateQuality(rgb, share, 1, rect),
                          Image::EstimateImageQualityOld(grayOfRgb, share, 1, rect));
            }
        }
        for (const int32_t margin : {0, 5, 20}) {
            EXPECT_EQ(Transforms()->EstimateQuality2(gray, 100, 1, margin),
                      Image::EstimateImageQualityOldWithMargins(gray, 100, 1, margin));
            EXPECT_EQ(Transforms()->EstimateQuality2(rgb, 100, 3, margin),
                      Image::EstimateImageQualityOldWithMargins(grayOfRgb, 100, 3, margin));
        }
    }
    // A random page is far from flat; a flat one is the lowest.
    EXPECT_GT(Transforms()->EstimateQuality2(Random(ICT_RGB, 40, 30), 10, 1, 5), 100);
    // All channels are 90, so the gray form has a single level, and -1 is the answer expected for
    // it.
    EXPECT_EQ(Transforms()->EstimateQuality2(AsImage(Dense(ICT_RGB, 24, 16, std::vector<uint8_t>(24 * 16 * 3, 90))), 10,
                                             1, 5),
              -1);
}

// 9: the texture fetchers over the image and region, wrapped lazily in a cached image of the
// source's information.
TEST(TransformationServices, FilterTextureIsTheTextureFetcher)
{
    Transforms();
    const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // Leaves a border on each side, so the fetcher is tested with a region smaller than the image.
    region->SetRect({2, 2, 20, 12});
    for (const TImage& image : {Random(ICT_Gray, 24, 16, 3), Random(ICT_RGB, 24, 16, 4)}) {
        const TImage filtered = Transforms()->FilterTexture(image, region);
        ASSERT_EQ(filtered->GetColorType(), image->GetColorType());
        EXPECT_EQ(filtered->GetImageInfo()->GetHorizontalResolution(), 300);
        // The fetcher has to match the image's type, as there is one class for gray and one for
        // RGB.
        const TImage direct = image->GetColorType() == ICT_Gray
                                  ? Cached(ICT_Gray, 24, 16, new Image::CFilterTextureGrayImageFetcher(image, region))
                                  : Cached(ICT_RGB, 24, 16, new Image::CFilterTextureRGBImageFetcher(image, region));
        EXPECT_EQ(ReadPixels(filtered), ReadPixels(direct));
        // Guards against an empty success: if the filter changed nothing, the comparison with the
        // direct fetcher would hold all the same.
        EXPECT_NE(ReadPixels(filtered), ReadPixels(image)) << "random pixels hold some flat windows";
    }
}

// 13: the counter band search (the real colour finder and skew search); other images
// come back as they are.
TEST(TransformationServices, GasCountersAreTheBandSearch)
{
    Transforms();
    const int32_t w = 200, h = 150;
    std::vector<uint8_t> pixels(size_t(w) * h * 3, 210);
    // One red band on a light gray ground, 90 x 30 pixels from (90, 50), which should lead to
    // exactly one rectangle.
    for (int y = 50; y < 80; ++y) {
        for (int x = 90; x < 180; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
            p[0] = 40, p[1] = 40, p[2] = 220;
        }
    }
    const TImage photo = AsImage(Dense(ICT_RGB, w, h, pixels));
    Vtrl::CArray<Vtrl::CRect> viaServices, direct;
    const TImage straight = Transforms()->CalculateGasCounters(photo, viaServices);
    EXPECT_EQ(ReadPixels(straight), ReadPixels(Image::ComputeGasCounters(photo, direct)));
    ASSERT_EQ(viaServices.GetSize(), 1);
    ASSERT_EQ(direct.GetSize(), 1);
    EXPECT_EQ(viaServices[0], direct[0]);
    const TImage gray = Random(ICT_Gray);
    EXPECT_EQ(Transforms()->CalculateGasCounters(gray, viaServices).Get(), gray.Get());
    // Still the rectangle of the earlier call: for an image that is not colour the array is left
    // as it was, not cleared.
    EXPECT_EQ(viaServices.GetSize(), 1);
}

// 15: the blend table and the colority tables are ready for the first splits, also when they come
// from several threads at once: every thread's layers are those of a later split on one thread.
TEST(TransformationServices, SplitsStartingTogetherOnThreadsAgree)
{
    // Loading is finished here, before the threads start, so what they meet together is the
    // splitting and not the loading of the module.
    Transforms();
    // Images are used by one thread at a time: each thread splits its own copy of the page.
    const auto page = [] { return Random(ICT_RGB, 40, 30, 21); };
    const auto params =
        Vtrl::CreateObject<Image::IColorityLayersSplittingParams>(Image::ColorityLayersSplittingParamsName);
    // Asks for the third layer, which the threads and the later split both read.
    params->SetColorFreeImageNeeded(true);
    const Vtrl::CPtr<Vtrl::IObject> asObject(params.Get());
    std::vector<std::array<std::vector<uint8_t>, 3>> layers(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < layers.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run; each thread writes its own element of the presized vector.
        threads.emplace_back([&, i] {
            TImage gray, color, free;
            Transforms()->SplitColorityLayers(page(), asObject, gray, color, free);
            layers[i] = {ReadPixels(gray), ReadPixels(color), ReadPixels(free)};
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    TImage gray, color, free;
    // Has to come after the threads: a split made before them would have the tables ready, and the
    // simultaneous first use would no longer be tested.
    Transforms()->SplitColorityLayers(page(), asObject, gray, color, free);
    for (const auto& split : layers) {
        EXPECT_EQ(split[0], ReadPixels(gray));
        EXPECT_EQ(split[1], ReadPixels(color));
        EXPECT_EQ(split[2], ReadPixels(free));
    }
}

// Contour smoothing: the host's order of arguments (zoom, radius, sigma, cutoff, order) reaches the
// smoother, whose result is returned as it stands.
TEST(TransformationServices, SmoothBWContoursIsTheSmootherCalledDirectly)
{
    const int width = 23;
    const int height = 17;
    std::vector<Image::CRleStroke> words;
    for (int y = 0; y < height; ++y) {
        if (y >= 3 && y < 14) {
            // Row 3 runs from 5 to 18 and row 5 from 3 to 16, so both edges are ragged and give
            // the smoother something to do, while staying inside the width of 23.
            words.push_back({static_cast<int16_t>(2 + y % 4), static_cast<int16_t>(18 - y % 3)});
        }
        // Blank rows need their terminator as well, since rows are found by counting terminators.
        // The data therefore has 11 strokes and 17 terminators, 28 entries in all.
        words.push_back(RleTerminator);
    }
    CRLEImageDataPtr source = CRLEImageData::Create(width, height, static_cast<int32_t>(words.size()));
    std::copy(words.begin(), words.end(), source->GetStrokes());
    const CRLEImageDataPtr viaServices = Transforms()->SmoothBWContours(source, 2, 1, 1.0, 0.1, 4);
    // The smoother takes the zoom last and the service takes it right after the source: the 2
    // moves from the front to the end, while 1, 1.0, 0.1 and 4 keep their order.
    const CRLEImageDataPtr direct = Image::CBWImageContourSmoother(1, 1.0, 0.1, 4, 2).Smooth(source);
    ASSERT_TRUE(IsValidRleImageData(viaServices));
    ASSERT_EQ(GetRleDataWidth(viaServices), 2 * width);
    // Equal counts are asserted before the comparison, because std::equal reads as many entries
    // from the service's data as the direct result has and would run past the end of a shorter
    // one.
    ASSERT_EQ(GetRleImageDataWordCount(viaServices), GetRleImageDataWordCount(direct));
    EXPECT_TRUE(std::equal(GetRleStrokeData(direct), GetRleStrokeData(direct) + GetRleImageDataWordCount(direct),
                           GetRleStrokeData(viaServices)));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Transforms()->SmoothBWContours(nullptr, 1, 1, 1.0, 0.1, 3); }));
}

} // namespace
