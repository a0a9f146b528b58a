// The rotational transformer: the dispatch checked through its results, the converter of every run,
// the result sizes, the errors, and the converter agreeing with the rotated images.
//
// Each path is checked against a model built from other parts of the library or from the pixel
// maps themselves: quarter turns against the permutation of every pixel, arbitrary angles of gray
// and colour images against their bilinear fetcher built by hand with the values the parameters
// must reach it with, black-and-white images through gray against the gray rotation of the same
// page thresholded densely.
#include "transforms/rotator/rotationaltransformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/imageerrors.h"
#include "Image/imagetransformer.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "imagemodel/stored/blankimage.h"
#include "modulesstarted.h"
#include "rotationtesting.h"
#include "toolset/rotationgeometry.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/rotation/rlesmallanglesrotator.h"
#include "transforms/rotation/rotateimpl.h"
#include "transforms/rotator/rotationparams.h"

namespace {

using namespace RotationTesting;
using Image::CColorDescription;
using Image::IImage;
using Image::IImageRotationParams;
using Vtrl::CPoint;
using Vtrl::CSize;
using Vtrl::rational;

// Initialising this constant makes the call before any test body runs. Transformer() and Params()
// create their objects by name, so they depend on it.
const auto* const g_rotationalTransformerModules = TestSupport::StartModules({TRANSFORMER_MODULE});

// White and Black differ in IsLight as well as in colour. The tests of black-and-white pages look
// at IsLight alone: nonzero means that uncovered pixels are 0, zero means that they are 1.
const CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};
const CColorDescription Black{0, 0, 0, 255, 0, 0};
// The three channels differ, so exchanged channels show up in colour results. The gray value comes
// from ColorToGray and so follows the library's own conversion. IsLight is 0, which makes this a
// dark background for black-and-white pages.
const CColorDescription Teal{160, 128, 0, Image::ColorToGray(160, 128, 0), 0, 0x00A08000};

// The angle is in degrees and is handed over as given, without dropping whole turns. The tests
// rely on that: 350 and -10 describe the same turn but are expected to be handled differently. A
// rational keeps fractions such as 41/2 exact.
CPtr<IImageRotationParams> Params(rational angle, const CColorDescription& background = White, bool preserve = false,
                                  bool plain = false, bool throughGray = false)
{
    const CPtr<IImageRotationParams> params = Vtrl::CreateObject<IImageRotationParams>(Image::RotationParamsName);
    params->SetAngle(angle);
    params->SetBackgroundColor(background);
    params->SetPreserveBackground(preserve);
    params->SetPlainBorder(plain);
    params->SetRotateBWThroughGray(throughGray);
    return params;
}

// Makes a new transformer on each call, so calls of Rotated share nothing but the chain that the
// test passes in.
CPtr<Image::IImageTransformer> Transformer()
{
    return Vtrl::CreateObject<Image::IImageTransformer>(Image::RotationalImageTransformerName);
}

// Starts empty. A run that succeeds appends one converter to it, which is why the tests compare
// GetCount() with the number of runs.
CPtr<Image::CCompoundCoordinatesConverter> Chain()
{
    return CPtr<Image::CCompoundCoordinatesConverter>(new Image::CCompoundCoordinatesConverter());
}

// The chain may be null when a test needs only the pixels. The raw pointers are lent for the call;
// the caller's smart pointers keep the objects alive.
CPtr<IImage> Rotated(const CPtr<IImage>& source, const CPtr<IImageRotationParams>& params,
                     Image::ICompoundCoordinatesConverter* chain = nullptr)
{
    return Transformer()->Transform(source.Get(), params.Get(), chain);
}

CSize SizeOf(const CPtr<IImage>& image)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    return CSize(info->GetWidth(), info->GetHeight());
}

// Where source pixel p of a source of `size` goes at a quarter turn.
CPoint QuarterMap(int quarter, CPoint p, CSize size)
{
    // With y pointing down, 90 is a clockwise turn: in a source of 41 x 23 the top left pixel (0,
    // 0) goes to (22, 0), the top right corner of the 23 x 41 result. At 180 it goes to (40, 22),
    // and at 270 to (0, 40), the bottom left corner.
    switch (quarter) {
    case 90:
        return CPoint(size.cy - 1 - p.y, p.x);
    case 180:
        return CPoint(size.cx - 1 - p.x, size.cy - 1 - p.y);
    case 270:
        return CPoint(p.y, size.cx - 1 - p.x);
    default:
        return p;
    }
}

// Pushes each source pixel to its place. The map is one-to-one between pages of equal area, so
// each result pixel is written exactly once and no zero from the constructor is left over by
// mistake.
CDense QuarterTurn(const CDense& source, int quarter)
{
    const CSize size(source.Width, source.Height);
    // 180 % 180 is 0 and keeps the sides, while 90 and 270 leave 90 and exchange them.
    CDense out = quarter % 180 == 0 ? CDense(source.Type, source.Width, source.Height)
                                    : CDense(source.Type, source.Height, source.Width);
    for (int32_t y = 0; y < source.Height; ++y) {
        for (int32_t x = 0; x < source.Width; ++x) {
            const CPoint q = QuarterMap(quarter, CPoint(x, y), size);
            std::copy_n(source.At(x, y), source.Bpp(), out.At(q.x, q.y));
        }
    }
    return out;
}

// --- Angle 0 --------------------------------------------------------------------------------------

TEST(RotationalTransformer, WholeTurnsGiveTheSourceObjectAndAppendAConverterOfAngleZero)
{
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CPtr<IImage> source = StoredImage(RandomDense(type, 17, 9, 3));
        for (const rational angle : {rational(0), rational(360), rational(-360), rational(720)}) {
            SCOPED_TRACE(testing::Message() << type << " " << angle.Numerator());
            const auto chain = Chain();
            // Compares the pointers: a whole turn has to hand back the very image it was given,
            // not an equal copy.
            EXPECT_EQ(Rotated(source, Params(angle), chain.Get()), source);
            // A converter is expected even though nothing moved, so callers can count on one
            // converter for each run.
            ASSERT_EQ(chain->GetCount(), 1);
            const auto* converter = dynamic_cast<Image::CRotateCoordinatesConverter*>(chain->GetAt(0));
            ASSERT_NE(converter, nullptr);
            // 360, -360 and 720 have to arrive here as 0: whole turns are dropped before the
            // converter is made.
            EXPECT_EQ(converter->GetAngle(), rational(0));
            EXPECT_EQ(converter->GetSourceSize(), CSize(17, 9));
            EXPECT_EQ(converter->GetTargetSize(), CSize(17, 9));
        }
    }
}

// --- Quarter and half turns ------------------------------------------------------------------------

TEST(RotationalTransformer, QuarterAndHalfTurnsPermuteEveryPixelOfEveryColourType)
{
    struct CCase {
        rational angle;
        int quarter;
    };
    // Several spellings of each turn: 450 - 360, 180/2 and -270 + 360 all give 90, -90 + 360 gives
    // 270, and -540 + 720 gives 180. They must all be recognised as exact turns and not be
    // sampled.
    const CCase cases[] = {{rational(90), 90},   {rational(450), 90},  {rational(180, 2), 90}, {rational(-270), 90},
                           {rational(270), 270}, {rational(-90), 270}, {rational(180), 180},   {rational(-540), 180}};
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CDense page = RandomDense(type, 37, 21, 8);
        // The sides differ and so do the resolutions. On a square page with equal resolutions a
        // forgotten exchange would not show.
        const CPtr<IImage> source = StoredImage(page, 300, 150);
        for (const CCase& c : cases) {
            SCOPED_TRACE(testing::Message() << type << " " << c.angle.Numerator() << "/" << c.angle.Denominator());
            const auto chain = Chain();
            const CPtr<IImage> turned = Rotated(source, Params(c.angle), chain.Get());
            EXPECT_EQ(turned->GetColorType(), type);
            // Both sides are exact, so one misplaced pixel fails the test. Reading in random order
            // with collections also checks that a line does not depend on the lines read before
            // it.
            EXPECT_EQ(ReadDenseShuffled(turned, 3), QuarterTurn(page, c.quarter));
            // A quarter turn exchanges the resolutions with the sides, for every colour type.
            const CPtr<Image::IImageInfo> info = turned->GetImageInfo();
            EXPECT_EQ(info->GetHorizontalResolution(), c.quarter == 180 ? 300 : 150);
            EXPECT_EQ(info->GetVerticalResolution(), c.quarter == 180 ? 150 : 300);
            ASSERT_EQ(chain->GetCount(), 1) << "one converter, the rotate converter";
            EXPECT_NE(dynamic_cast<Image::CRotateCoordinatesConverter*>(chain->GetAt(0)), nullptr);
            EXPECT_EQ(chain->GetTargetSize(), c.quarter == 180 ? CSize(37, 21) : CSize(21, 37));
        }
    }
}

TEST(RotationalTransformer, FourQuarterTurnsGiveTheSourceBack)
{
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CDense page = RandomDense(type, 29, 40, 15);
        CPtr<IImage> image = StoredImage(page);
        const auto chain = Chain();
        for (int k = 0; k < 4; ++k) {
            // 90 and -270 are the same turn, so the four runs add up to 360 degrees. Each run
            // takes the result of the one before as its source, and all of them append to the same
            // chain.
            image = Rotated(image, Params(rational(k % 2 == 0 ? 90 : -270)), chain.Get());
        }
        EXPECT_EQ(ReadDense(image), page);
        EXPECT_EQ(chain->GetCount(), 4);
        CPoint p(5, 31);
        // On the 29 x 40 page the point (5, 31) goes to (8, 5), then (23, 8), then (31, 23) and
        // back to (5, 31). The sides change places after each step, so each converter must have
        // been made with the size of its own source.
        chain->ConvertPoint(p, false);
        EXPECT_EQ(p, CPoint(5, 31));
    }
}

// --- Other angles ---------------------------------------------------------------------------------

// The bilinear fetcher built by hand with the values the parameters must reach it with.
template <TImageColorType C>
CDense ByHand(const CPtr<IImage>& source, rational angle, bool preserve, bool plain,
              const CColorDescription& background)
{
    // The angle and the flags go in exactly as the parameters hold them. The expected picture
    // therefore shows whether the transformer passes them on unchanged.
    CPtr<Image::CRotateImpl<C>> fetcher(new Image::CRotateImpl<C>(source, angle, preserve, plain));
    if constexpr (C == ICT_Gray) {
        // Set before the first line is read. A gray image takes the darkness of the background, a
        // colour image its three channels in the order blue, green, red, as CDense stores them.
        fetcher->SetBackground(background.Darkness);
    } else {
        fetcher->SetBackground(Image::CRGBColor{background.Blue, background.Green, background.Red});
    }
    // The cached image takes its size from the fetcher's own result info, so the model compares
    // the size of the transformer's result too.
    return ReadDense(CachedOver<C>(fetcher->GetResultInfo(), fetcher));
}

TEST(RotationalTransformer, GrayAndColourAtOtherAnglesSampleWithTheParametersValues)
{
    struct CCase {
        rational angle;
        bool preserve;
        bool plain;
    };
    // The cases vary the angle and both flags: a negative fraction, -3.5 degrees; more than a
    // whole turn, 370; an angle beyond 90; and 1/1000, which is tiny but not zero and so must
    // still be sampled instead of giving the source back.
    const CCase cases[] = {{rational(30), false, false},
                           {rational(-7, 2), true, false},
                           {rational(370), false, true},
                           {rational(137), true, true},
                           {rational(1, 1000), false, false}};
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        CDense dense = RandomDense(type, 40, 27, 5);
        // Patches of the background's own values, for the preserve rule.
        for (int32_t y = 3; y < 9; ++y) {
            for (int32_t x = 10; x < 19; ++x) {
                uint8_t* pixel = dense.At(x, y);
                if (type == ICT_Gray) {
                    pixel[0] = Teal.Darkness;
                } else {
                    pixel[0] = Teal.Blue;
                    pixel[1] = Teal.Green;
                    pixel[2] = Teal.Red;
                }
            }
        }
        const CPtr<IImage> source = StoredImage(dense);
        for (const CCase& c : cases) {
            SCOPED_TRACE(testing::Message() << type << " " << c.angle.Numerator() << "/" << c.angle.Denominator());
            const auto chain = Chain();
            const CPtr<IImage> turned = Rotated(source, Params(c.angle, Teal, c.preserve, c.plain), chain.Get());
            EXPECT_EQ(turned->GetColorType(), type);
            const CDense expected = type == ICT_Gray ? ByHand<ICT_Gray>(source, c.angle, c.preserve, c.plain, Teal)
                                                     : ByHand<ICT_RGB>(source, c.angle, c.preserve, c.plain, Teal);
            // The result is read in random order and the model from top to bottom, so the two
            // agree only if the lines come out the same in either order.
            EXPECT_EQ(ReadDenseShuffled(turned, 4), expected);
            ASSERT_EQ(chain->GetCount(), 1);
            EXPECT_EQ(chain->GetTargetSize(), Image::CalculateRotatedSize(CSize(40, 27), c.angle));
        }
    }
}

// The black-and-white page through gray: the gray rotation of its gray image, black above 127.
CDense ThroughGray(const CPtr<IImage>& source, rational angle, const CColorDescription& background)
{
    // Preserve and plain border keep their defaults here, while the test below passes both as
    // true. The results can agree only if these flags do not touch a black-and-white page.
    const CDense gray = ReadDense(Rotated(Image::ConvertColorityToGray(source), Params(angle, background)));
    CDense out(ICT_RLE, gray.Width, gray.Height);
    for (size_t i = 0; i < gray.Pixels.size(); ++i) {
        // 127 becomes white and 128 black. Both models have one byte per pixel and the same sides,
        // so one index serves both.
        out.Pixels[i] = gray.Pixels[i] > 127 ? 1 : 0;
    }
    return out;
}

TEST(RotationalTransformer, BlackAndWhiteGoesThroughGrayBeyondSmallAnglesOrWhenAsked)
{
    const CDense page = RandomDense(ICT_RLE, 45, 31, 12);
    const CPtr<IImage> source = StoredImage(page);
    struct CCase {
        rational angle;
        bool throughGray;
        CColorDescription background;
    };
    // 350 turns as -10 does, but only angles of at most 20 in magnitude as given are small.
    const CCase cases[] = {
        {rational(350), false, White}, {rational(350), false, Black}, {rational(41, 2), false, White},
        {rational(-45), false, Black}, {rational(10), true, White},   {rational(-10), true, Black},
        {rational(200), false, White},
    };
    // 41/2 is 20.5, just past the limit of 20, and 200 and -45 are far past it. The cases of 10
    // and -10 would be small, but the flag sends them through gray. Both backgrounds appear, so
    // the fill is checked on this way as well.
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle.Numerator() << "/" << c.angle.Denominator() << " through gray "
                                        << c.throughGray << " light " << c.background.IsLight);
        const auto chain = Chain();
        const CPtr<IImage> turned =
            Rotated(source, Params(c.angle, c.background, true, true, c.throughGray), chain.Get());
        EXPECT_EQ(turned->GetColorType(), ICT_RLE);
        const CDense result = ReadDense(turned);
        EXPECT_EQ(result, ThroughGray(source, c.angle, c.background));
        // The corners no source pixel reaches take the background.
        EXPECT_EQ(result.At(0, 0)[0], c.background.IsLight ? 0 : 1);
        // The corner opposite to the one above, so a background filled on one side only is caught.
        EXPECT_EQ(result.At(result.Width - 1, result.Height - 1)[0], c.background.IsLight ? 0 : 1);
        ASSERT_EQ(chain->GetCount(), 1);
        EXPECT_EQ(chain->GetTargetSize(), CSize(result.Width, result.Height));
    }
}

// The run rotator built by hand, with the background flag the parameters must give it.
CDense OnRuns(const CPtr<IImage>& source, rational angle, bool blackBackground)
{
    // Builds the same kind of fetcher as a small angle should lead to, with the angle as given.
    // The flag says whether the uncovered pixels become black.
    CPtr<Image::CRLESmallAnglesRotator> fetcher(new Image::CRLESmallAnglesRotator(source, angle));
    fetcher->SetBlackBackground(blackBackground);
    return ReadDense(CachedOver<ICT_RLE>(fetcher->GetResultInfo(), fetcher));
}

TEST(RotationalTransformer, BlackAndWhiteTurnsOnItsRunsAtSmallAnglesAsGiven)
{
    const CDense page = RandomDense(ICT_RLE, 60, 44, 21);
    const CPtr<IImage> source = StoredImage(page);
    // Whole turns do not count against the limit: 370 leaves 10 and -721 leaves -1, and both are
    // expected on the runs. 350 holds no whole turn, stays 350 and goes through gray in the test
    // above. 20 and -20 show that the limit itself is still small.
    for (const rational angle : {rational(10), rational(-10), rational(20), rational(-20), rational(370), rational(5),
                                 rational(1, 7), rational(-721)}) {
        for (const CColorDescription& background : {White, Black, Teal}) {
            SCOPED_TRACE(testing::Message()
                         << angle.Numerator() << "/" << angle.Denominator() << " light " << background.IsLight);
            const auto chain = Chain();
            // Preserve and plain border belong to gray and colour images: they change nothing here.
            const CPtr<IImage> turned = Rotated(source, Params(angle, background, true, true), chain.Get());
            EXPECT_EQ(turned->GetColorType(), ICT_RLE);
            const CDense result = ReadDenseShuffled(turned, 6);
            // Teal has IsLight 0, so it counts as black here: a run-length page has no colours in
            // between, and only the light or dark flag of the background can matter.
            EXPECT_EQ(result, OnRuns(source, angle, background.IsLight == 0));
            ASSERT_EQ(chain->GetCount(), 1);
            EXPECT_EQ(chain->GetTargetSize(), CSize(result.Width, result.Height));
        }
    }
    // The two roads differ on this page, so the dispatch shows in the pixels.
    EXPECT_NE(ReadDense(Rotated(source, Params(rational(10)))), ThroughGray(source, rational(10), White));
    // Same page and angle as above; only the last flag differs, and it alone moves the run to the
    // gray way.
    EXPECT_EQ(ReadDense(Rotated(source, Params(rational(10), White, false, false, true))),
              ThroughGray(source, rational(10), White));
}

TEST(RotationalTransformer, ADarkBackgroundFillsTheUncoveredCornersOfABlackAndWhitePage)
{
    // A new black-and-white model is all zeros, so the source is a blank white page and any black
    // pixel in the result must come from the background.
    CDense page(ICT_RLE, 80, 50);
    const CPtr<IImage> source = StoredImage(page);
    for (const CColorDescription& background : {White, Black}) {
        const CDense result = ReadDense(Rotated(source, Params(rational(5), background)));
        const uint8_t corner = background.IsLight ? 0 : 1;
        // At 5 degrees the turned page touches the sides of its bounding box away from the
        // corners, so all four corners lie outside the page.
        EXPECT_EQ(result.At(0, 0)[0], corner);
        EXPECT_EQ(result.At(result.Width - 1, 0)[0], corner);
        EXPECT_EQ(result.At(0, result.Height - 1)[0], corner);
        EXPECT_EQ(result.At(result.Width - 1, result.Height - 1)[0], corner);
        // The blank page itself stays white.
        EXPECT_EQ(result.At(result.Width / 2, result.Height / 2)[0], 0);
    }
}

// --- Sizes ------------------------------------------------------------------------------------------

TEST(RotationalTransformer, ResultSizes)
{
    const CPtr<Image::IImageTransformer> transformer = Transformer();
    struct CCase {
        rational angle;
        CSize expected;
    };
    // The sides of the bounding box are cut down, not rounded. At 45 degrees (300 + 200) * 0.7071
    // = 353.55 gives 353. At 10 degrees 300 * 0.9848 + 200 * 0.1736 = 330.17 gives 330, and 300 *
    // 0.1736 + 200 * 0.9848 = 249.06 gives 249. The sign of the angle does not matter, so -10
    // gives the same size.
    const CCase cases[] = {
        {rational(180), {300, 200}}, {rational(90), {200, 300}},   {rational(-270), {200, 300}},
        {rational(0), {300, 200}},   {rational(45), {353, 353}},   {rational(10), {330, 249}},
        {rational(-10), {330, 249}}, {rational(370), {330, 249}},  {rational(1, 1000), {300, 200}},
        {rational(540), {300, 200}}, {rational(-450), {200, 300}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.angle.Numerator());
        CSize size;
        EXPECT_TRUE(transformer->GetResultSize(CSize(300, 200), Params(c.angle).Get(), size));
        EXPECT_EQ(size, c.expected);
    }
    CSize size;
    EXPECT_TRUE(transformer->GetResultSize(CSize(100, 50), Params(rational(30)).Get(), size));
    // Again cut down: 86.60 + 25 = 111.60 gives 111, and 50 + 43.30 = 93.30 gives 93.
    EXPECT_EQ(size, CSize(111, 93));
    // No image limit here: sizes beyond it are told, in 64 bits.
    EXPECT_TRUE(transformer->GetResultSize(CSize(40000, 30000), Params(rational(10)).Get(), size));
    EXPECT_EQ(size, Image::CalculateRotatedSize(CSize(40000, 30000), rational(10)));
    EXPECT_GT(size.cx, 40000);
    // An exact turn just exchanges the sides, here 2^30 and 2^29, which both fit in 32 bits.
    EXPECT_TRUE(transformer->GetResultSize(CSize(1 << 30, 1 << 29), Params(rational(90)).Get(), size));
    EXPECT_EQ(size, CSize(1 << 29, 1 << 30));
    // A side beyond int32 cannot be told.
    EXPECT_EQ(CheckErrorAndParameterOf(
                  [&] { transformer->GetResultSize(CSize(INT32_MAX, INT32_MAX), Params(rational(45)).Get(), size); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
}

TEST(RotationalTransformer, TheConverterOfARunMapsAsTheImageTurns)
{
    // A dot: at a quarter or half turn it lands exactly where the converter puts it, for every
    // colour type; at other angles the darkest result pixel lies within a pixel of it.
    const CSize size(41, 23);
    // Two opposite corners, where an error of one in the size shows at once, and two inner points
    // away from the lines of symmetry.
    for (const CPoint dot : {CPoint(0, 0), CPoint(40, 22), CPoint(17, 5), CPoint(3, 19)}) {
        for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
            CDense image(type, size.cx, size.cy);
            if (type == ICT_RGB) {
                // The zeros of a new colour model mean black, so the page is first painted white
                // and the dot is then set to 0. Gray and black-and-white pages start white and
                // need only the dot.
                std::fill(image.Pixels.begin(), image.Pixels.end(), uint8_t{255});
                std::fill_n(image.At(dot.x, dot.y), 3, uint8_t{0});
            } else {
                image.At(dot.x, dot.y)[0] = type == ICT_RLE ? 1 : 255;
            }
            const CPtr<IImage> source = StoredImage(image);
            // Black-and-white pages are checked at exact turns only. Their pixels are 0 or 1, so
            // at other angles there would be no single darkest pixel to look for.
            const std::vector<rational> angles =
                type == ICT_RLE ? std::vector<rational>{rational(90), rational(180), rational(270)}
                                : std::vector<rational>{rational(90), rational(180),  rational(270),
                                                        rational(30), rational(-100), rational(233)};
            for (const rational angle : angles) {
                SCOPED_TRACE(testing::Message()
                             << dot.x << "," << dot.y << " type " << type << " " << angle.Numerator());
                const auto chain = Chain();
                const CDense result = ReadDense(Rotated(source, Params(angle), chain.Get()));
                CPoint expected = dot;
                // Uses the converter that the rotation itself appended, so this compares the two
                // results of one run, the image and the map.
                chain->ConvertPoint(expected, false);
                // Darkness of each result pixel.
                CPoint darkest(-1, -1);
                // Starts below the lowest darkness, so some pixel is chosen even on a blank
                // result. The strict comparison keeps the first of equal pixels in reading order.
                int best = -1;
                for (int32_t y = 0; y < result.Height; ++y) {
                    for (int32_t x = 0; x < result.Width; ++x) {
                        // One channel is enough for colour: page, dot and background all have
                        // three equal channels. Subtracting from 255 turns brightness into
                        // darkness, so the same search works for the other types.
                        const int darkness = type == ICT_RGB ? 255 - result.At(x, y)[0] : result.At(x, y)[0];
                        if (darkness > best) {
                            best = darkness;
                            darkest = CPoint(x, y);
                        }
                    }
                }
                const bool exact = angle == rational(90) || angle == rational(180) || angle == rational(270);
                if (exact) {
                    // The dot (3, 19) on the 41 x 23 page, for example, must be found at (3, 3)
                    // after 90, at (37, 3) after 180 and at (19, 37) after 270 degrees.
                    EXPECT_EQ(darkest, expected);
                } else {
                    EXPECT_LE(std::abs(darkest.x - expected.x), 1);
                    EXPECT_LE(std::abs(darkest.y - expected.y), 1);
                }
                // Starts from the whole-pixel result of the forward conversion. At other angles
                // rounding may cost a pixel on the way back, while an exact turn has to return the
                // very dot.
                chain->ConvertPointBack(expected, false);
                EXPECT_LE(std::abs(expected.x - dot.x), exact ? 0 : 1);
                EXPECT_LE(std::abs(expected.y - dot.y), exact ? 0 : 1);
            }
        }
    }
}

// --- Errors -----------------------------------------------------------------------------------------

TEST(RotationalTransformer, BadArgumentsAreInternalErrorsAndLeaveTheChainAsItWas)
{
    const CPtr<Image::IImageTransformer> transformer = Transformer();
    const CPtr<IImage> source = StoredImage(RandomDense(ICT_Gray, 10, 10, 1));
    // Shared by all the calls of this test that take a chain, so the single count near the end
    // shows that none of the refused runs appended anything.
    const auto chain = Chain();
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(nullptr, Params(rational(30)).Get(), chain.Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), nullptr, chain.Get()); }));
    // An object that exists but is of another kind. The ASSERT matters: with a null object the
    // checks below would repeat the null case and pass without testing the kind.
    const CPtr<Vtrl::IObject> other = Vtrl::DoCreateObject(u"Image.MirrorParams");
    ASSERT_TRUE(other);
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), other.Get(), chain.Get()); }));
    // AcceptsParams answers false for the wrong kind and for null, where the other methods raise
    // an error. It can be used to ask before a run.
    EXPECT_FALSE(transformer->AcceptsParams(other.Get()));
    EXPECT_FALSE(transformer->AcceptsParams(nullptr));
    EXPECT_TRUE(transformer->AcceptsParams(Params(rational(3)).Get()));
    CSize size;
    EXPECT_TRUE(RaisesInternalError([&] { transformer->GetResultSize(CSize(5, 5), nullptr, size); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->GetResultSize(CSize(5, 5), other.Get(), size); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->CreateCoordinatesConverter(CSize(5, 5), other.Get()); }));
    // -1/10^7 degrees reduces to no 32-bit fraction: refused at entry.
    EXPECT_TRUE(RaisesInternalError(
        [&] { transformer->Transform(source.Get(), Params(rational(-1, 10000000)).Get(), chain.Get()); }));
    EXPECT_TRUE(RaisesInternalError(
        [&] { transformer->GetResultSize(CSize(5, 5), Params(rational(-1, 10000000)).Get(), size); }));
    // The checks come before the converter is appended; a run that appended first and failed later
    // would leave the chain longer here.
    EXPECT_EQ(chain->GetCount(), 0);
    // 1/10^7 degrees is a fine angle.
    EXPECT_TRUE(transformer->GetResultSize(CSize(5, 5), Params(rational(1, 10000000)).Get(), size));
    EXPECT_EQ(size, CSize(5, 5));
}

TEST(RotationalTransformer, SidesBeyondTheLimitRaiseTheSizeErrorAndAppendNothing)
{
    const auto chain = Chain();
    const CPtr<IImage> square(new Image::CBlankGrayImage(30000, 30000, 300, 0));
    // Each side of the result would be 60000 * 0.7071, about 42426, while an image side may be at
    // most 32512. GetResultSize would still tell this size; making the image raises the error.
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Rotated(square, Params(rational(45)), chain.Get()); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
    const CPtr<IImage> page(new Image::CBlankRLEImage(30000, 30000, 300, true));
    // 45 degrees takes a black-and-white page through gray, and this way has to raise the same
    // error with the same parameter.
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Rotated(page, Params(rational(45)), chain.Get()); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
    EXPECT_EQ(chain->GetCount(), 0);
    // A long strip at 10 degrees stays below the limit.
    const CPtr<IImage> strip(new Image::CBlankGrayImage(32512, 100, 300, 0));
    const CPtr<IImage> turned = Rotated(strip, Params(rational(10)), chain.Get());
    // About 32035 x 5744: 32512 * 0.9848 + 100 * 0.1736 is still under 32512, although the strip
    // is already as long as an image may be. The same chain is used after two failures and must
    // now hold just this converter.
    EXPECT_EQ(SizeOf(turned), Image::CalculateRotatedSize(CSize(32512, 100), rational(10)));
    EXPECT_EQ(chain->GetCount(), 1);
}

// --- The run-by-name functions --------------------------------------------------------------------

TEST(RotationalTransformer, RotateImageSetsTheAngleAndColourAndAppendsOneConverter)
{
    const CDense dense = RandomDense(ICT_RGB, 30, 20, 9);
    const CPtr<IImage> source = StoredImage(dense);
    const auto chain = Chain();
    const CPtr<IImage> turned = Image::RotateImage(source, rational(25), Teal, chain);
    // RotateImage takes only an angle and a colour, so both flags are expected to be off, as the
    // two false values say.
    EXPECT_EQ(ReadDense(turned), ByHand<ICT_RGB>(source, rational(25), false, false, Teal));
    ASSERT_EQ(chain->GetCount(), 1);
    const auto* converter = dynamic_cast<Image::CRotateCoordinatesConverter*>(chain->GetAt(0));
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->GetAngle(), rational(25));
    // Runs on the result of the first call with the same chain, so the chain now maps from the
    // original page to the second result.
    const CPtr<IImage> again = Image::RotateImageByParams(turned, Params(rational(-25)), chain);
    EXPECT_EQ(chain->GetCount(), 2);
    EXPECT_EQ(chain->GetSourceSize(), CSize(30, 20));
    // Turning back by 25 degrees does not restore 30 x 20. The first result is 35 x 30, the box
    // around the page, and the second turn puts a box around that one, 44 x 41. The chain must
    // therefore report the size of the last image.
    EXPECT_EQ(chain->GetTargetSize(), SizeOf(again));
    // Through an algorithm created by name, as the transformation services run it.
    const CPtr<IImage> byName =
        Image::RunTransformerByName(source, Image::RotationalImageTransformerName, Params(rational(25), Teal), nullptr);
    EXPECT_EQ(ReadDense(byName), ReadDense(turned));
}

} // namespace
