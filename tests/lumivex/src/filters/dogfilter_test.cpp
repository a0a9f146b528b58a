// The difference of Gaussians: its parameters and their archive, the difference fetchers against
// the byte rule with their block sizes, and the transformer over the outside Gauss smoothing.
#include "filters/dogfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Image/transformfunctions.h"
#include "convertertesting.h"
#include "filters/substractimages.h"
#include "filtertesting.h"
#include "internalerror.h"
#include "streamfile.h"
#include "transforms/converters/compoundconverter.h"

namespace {

using namespace FilterTesting;
using ConverterTest::CArchiveBytes;
using Image::IDOGFilterParams;
using Image::IImageTransformer;
using TestSupport::RaisesInternalError;

// Checks a filter that smooths an image with two sigmas and stores 128 plus the difference,
// limited to a byte. The sigmas are set or loaded into a parameter object, passed to a transformer
// created by name, and the pixels read back are compared with the same rule applied to two
// separate smoothings. The fetchers that subtract line by line are also run alone on dense images,
// which count outstanding holds and line locks. Creating objects by name needs the transformers
// loaded first.
const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Loads the transformers on every call, so a test that starts from these parameters needs no
// preparation of its own. The default arguments equal the values of a newly created object.
Vtrl::CPtr<IDOGFilterParams> Params(double sigma1 = 1.0, double sigma2 = 0.7)
{
    LoadTransformers();
    const auto params = Vtrl::CreateObject<IDOGFilterParams>(Image::DOGFilterParamsName);
    params->SetSigma1(sigma1);
    params->SetSigma2(sigma2);
    return params;
}

// Creates a new transformer for each run, so nothing carries over between runs. The chain may be
// null when the caller does not follow coordinates.
Vtrl::CPtr<Image::IImage> RunDog(const Vtrl::CPtr<Image::IImage>& source, IDOGFilterParams* params,
                                 Image::ICompoundCoordinatesConverter* chain = nullptr)
{
    return Vtrl::CreateObject<IImageTransformer>(Image::DOGFilterTransformerName)
        ->Transform(source.Get(), params, chain);
}

// Reads into an existing object and not a new one, so that tests can see which old values survive
// a refused load.
void Load(IDOGFilterParams& params, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"dog.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    params.Serialize(archive);
}

std::vector<uint8_t> Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The sum is formed in 32 bits because it leaves the byte range: 255 against 0 gives 383
        // and becomes 255, 0 against 255 gives -127 and becomes 0. Values 100 and 90 give 138, so
        // the order of the operands matters.
        out[i] = static_cast<uint8_t>(std::clamp(128 + int32_t{a[i]} - int32_t{b[i]}, 0, 255));
    }
    return out;
}

TEST(DOGFilterParams, DefaultsSettersAndRefusedSigmas)
{
    LoadTransformers();
    const auto params = Vtrl::CreateObject<IDOGFilterParams>(Image::DOGFilterParamsName);
    EXPECT_EQ(params->GetSigma1(), 1.0);
    EXPECT_EQ(params->GetSigma2(), 0.7);
    params->SetSigma1(2.5);
    params->SetSigma2(1e-3);
    EXPECT_EQ(params->GetSigma1(), 2.5);
    EXPECT_EQ(params->GetSigma2(), 1e-3);
    // Negative zero compares equal to zero and must be refused like it. NaN fails every ordered
    // comparison, so a check that only looks for values at or below zero would let it through.
    for (const double bad : {0.0, -0.0, -1.0, Inf, -Inf, NaN}) {
        EXPECT_TRUE(RaisesInternalError([&] { params->SetSigma1(bad); })) << bad;
        EXPECT_TRUE(RaisesInternalError([&] { params->SetSigma2(bad); })) << bad;
    }
    // The sigmas set before the loop are still there, so a refused setter stores nothing.
    EXPECT_EQ(params->GetSigma1(), 2.5);
    EXPECT_EQ(params->GetSigma2(), 1e-3);
}

TEST(DOGFilterParams, TheArchiveRoundTripsBitForBit)
{
    // The sum 0.1 + 0.2 needs all digits of a double to survive, and 1e-300 and 1e300 show that
    // the parameters themselves set no narrower range.
    for (const auto& [s1, s2] : {std::pair{1.0, 0.7}, std::pair{0.1 + 0.2, 1e-300}, std::pair{7.25, 1e300}}) {
        const auto params = Params(s1, s2);
        const std::vector<uint8_t> bytes = TestSupport::StoredBytes(*params);
        // The layout is version 0, then sigma 1, then sigma 2.
        EXPECT_EQ(bytes, CArchiveBytes().Version(0).Double(s1).Double(s2).Bytes());
        // Starts from other values, so equality afterwards can only come from the load.
        const auto again = Params(3, 3);
        Load(*again, bytes);
        // Comparing bit patterns is stricter than comparing numbers and leaves no room for
        // rounding.
        EXPECT_EQ(std::bit_cast<uint64_t>(again->GetSigma1()), std::bit_cast<uint64_t>(s1));
        EXPECT_EQ(std::bit_cast<uint64_t>(again->GetSigma2()), std::bit_cast<uint64_t>(s2));
    }
}

// A stored sigma that is not finite or not above 0 is damaged data, and loading changes nothing.
TEST(DOGFilterParams, DamagedArchivesAreRefused)
{
    struct CCase {
        const char* what;
        CArchiveBytes bytes;
        const char* error;
    };
    // Where only sigma 2 is bad, sigma 1 has already been read as a valid 1. It still must not
    // replace the old value, so both have to be checked before either is stored.
    const CCase cases[] = {
        {"sigma 1 zero", CArchiveBytes().Version(0).Double(0).Double(1), "ERR_BAD_ARCHIVE"},
        {"sigma 2 negative", CArchiveBytes().Version(0).Double(1).Double(-2), "ERR_BAD_ARCHIVE"},
        {"sigma 1 NaN", CArchiveBytes().Version(0).Double(NaN).Double(1), "ERR_BAD_ARCHIVE"},
        {"sigma 2 infinite", CArchiveBytes().Version(0).Double(1).Double(Inf), "ERR_BAD_ARCHIVE"},
        {"sigma 2 -0", CArchiveBytes().Version(0).Double(1).Double(-0.0), "ERR_BAD_ARCHIVE"},
        {"one sigma", CArchiveBytes().Version(0).Double(1), "ERR_END_OF_ARCHIVE"},
        {"empty", CArchiveBytes(), "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The old values 2 and 3 occur in none of the damaged archives, so a partial load cannot
        // go unnoticed.
        const auto params = Params(2, 3);
        try {
            Load(*params, c.bytes.Bytes());
            // Records the failure without leaving the test, so the values are still checked and
            // the remaining cases still run.
            ADD_FAILURE() << "loaded";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_EQ(error.GetErrorName().ToUtf8(), c.error);
        }
        EXPECT_EQ(params->GetSigma1(), 2.0);
        EXPECT_EQ(params->GetSigma2(), 3.0);
    }
}

TEST(SubstractImages, MatchesTheByteRuleInAnyOrderOfLines)
{
    Prepare();
    uint32_t seed = 40;
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        // The widest image spans several blocks: 12000 gray bytes a line allow 21 lines per block,
        // and 36000 colour bytes allow 7, so 45 lines need three and seven blocks.
        for (const auto& [width, height] : {std::pair{1, 1}, std::pair{33, 17}, std::pair{12000, 45}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << width << " x " << height);
            const std::vector<uint8_t> a = RandomPixels(type, width, height, ++seed);
            const std::vector<uint8_t> b = RandomPixels(type, width, height, ++seed);
            const auto denseA = Dense(type, width, height, a);
            const auto denseB = Dense(type, width, height, b);
            Vtrl::CPtr<Image::IImage> result;
            if (type == ICT_Gray) {
                result =
                    Cached(type, width, height, new Image::CSubstractImagesForGrayImpl(denseA.Get(), denseB.Get()));
            } else {
                result = Cached(type, width, height, new Image::CSubstractImagesForRGBImpl(denseA.Get(), denseB.Get()));
            }
            // Lines are asked for in shuffled order, so the fetcher cannot rely on blocks being
            // wanted from top to bottom.
            EXPECT_EQ(ReadPixelsShuffled(result, seed), Difference(a, b));
            // The result still exists here, so the holds on the sources must have been returned
            // after fetching and not merely when the fetcher is destroyed.
            EXPECT_EQ(denseA->GetOutstandingHolds(), 0);
            EXPECT_EQ(denseB->GetOutstandingHolds(), 0);
        }
    }
}

TEST(SubstractImages, BlocksOfAbout260000Bytes)
{
    Prepare();
    struct CCase {
        TImageColorType type;
        int32_t width;
        int32_t lines;
    };
    // The count is 260000 divided by the bytes in a line, rounded down. A width of 32512 gives
    // 7.99 and so 7 lines, and 1000 colour pixels take 3000 bytes and give 86.
    const CCase cases[] = {{ICT_Gray, 100, 2600}, {ICT_Gray, 32512, 7}, {ICT_RGB, 1000, 86}, {ICT_RGB, 1, 86666}};
    for (const CCase& c : cases) {
        // One line is enough because the block size follows from the width and pixel size alone.
        // It may far exceed the image height, as with 86666.
        const auto image = Dense(c.type, c.width, 1, {});
        const Vtrl::CPtr<Image::IImage> source(image.Get());
        if (c.type == ICT_Gray) {
            EXPECT_EQ(Image::CSubstractImagesForGrayImpl(source, source).GetLinesPerBlock(), c.lines);
        } else {
            EXPECT_EQ(Image::CSubstractImagesForRGBImpl(source, source).GetLinesPerBlock(), c.lines);
        }
    }
    // The last, shorter block: 2600-line blocks of a 100 x 2700 image, the last line asked first.
    const std::vector<uint8_t> a = RandomPixels(ICT_Gray, 100, 2700, 1);
    const std::vector<uint8_t> b = RandomPixels(ICT_Gray, 100, 2700, 2);
    const auto denseA = Dense(ICT_Gray, 100, 2700, a);
    // The second image has no variable of its own, so after this statement it lives only through
    // the reference the fetcher keeps.
    const auto result = Cached(
        ICT_Gray, 100, 2700, new Image::CSubstractImagesForGrayImpl(denseA.Get(), Dense(ICT_Gray, 100, 2700, b).Get()));
    const auto reader = Image::CreateGrayImageReader(result);
    const std::vector<uint8_t> expected = Difference(a, b);
    EXPECT_EQ(ReadLine(reader, ICT_Gray, 100, 2699), std::vector<uint8_t>(expected.end() - 100, expected.end()));
    // The last line of the first block stays untouched, so asking for one block does not fetch its
    // neighbour.
    EXPECT_EQ(denseA->GetLockCount(2599), 0);
    // The first line of the block was locked although only the last was asked for: a block is
    // fetched as a whole, each line once.
    EXPECT_EQ(denseA->GetLockCount(2600), 1);
    EXPECT_EQ(denseA->GetLockCount(2699), 1);
}

TEST(SubstractImages, RefusesMismatchedImages)
{
    Prepare();
    // The gray, colour, wide and tall images differ from the first in one property each, so each
    // mixed pair can be refused for one reason only.
    const Vtrl::CPtr<Image::IImage> gray(Dense(ICT_Gray, 4, 4, {}).Get());
    const Vtrl::CPtr<Image::IImage> colour(Dense(ICT_RGB, 4, 4, {}).Get());
    const Vtrl::CPtr<Image::IImage> wide(Dense(ICT_Gray, 5, 4, {}).Get());
    const Vtrl::CPtr<Image::IImage> tall(Dense(ICT_Gray, 4, 5, {}).Get());
    const Vtrl::CPtr<Image::IImage> bw(Dense(ICT_RLE, 4, 4, {}).Get());
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubstractImagesForGrayImpl(gray, colour); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubstractImagesForGrayImpl(gray, wide); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubstractImagesForGrayImpl(gray, tall); }));
    // The two arguments match each other perfectly here. The refusal must come from the colour
    // type, which this fetcher does not handle.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubstractImagesForGrayImpl(bw, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubstractImagesForRGBImpl(gray, gray); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubstractImagesForGrayImpl(gray, nullptr); }));
}

TEST(DOGFilter, IsTheDifferenceOfTwoGaussSmoothings)
{
    uint32_t seed = 90;
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        // The second pair has the larger sigma last, so the filter must not sort the two or assume
        // that the first is the wider one.
        for (const auto& [s1, s2] : {std::pair{1.0, 0.7}, std::pair{0.5, 3.0}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " sigmas " << s1 << ", " << s2);
            const auto source = RandomImage(type, 41, 23, ++seed);
            const Vtrl::CPtr<Image::IImage> image(source.Get());
            const auto result = RunDog(image, Params(s1, s2).Get());
            EXPECT_EQ(result->GetColorType(), type);
            EXPECT_EQ(SizeOf(*result), Vtrl::CSize(41, 23));
            // The smoothing with sigma 1 is the one subtracted from. Exchanging the two would
            // mirror every value around 128.
            const std::vector<uint8_t> expected = Difference(ReadPixels(Image::GaussSmoothImage(image, s1)),
                                                             ReadPixels(Image::GaussSmoothImage(image, s2)));
            EXPECT_EQ(ReadPixelsShuffled(result, seed), expected);
        }
    }
}

TEST(DOGFilter, EqualSigmasGiveTheMiddleGrayAndBlackAndWhiteComesBack)
{
    const Vtrl::CPtr<Image::IImage> gray(RandomImage(ICT_Gray, 20, 9, 4).Get());
    // Equal sigmas give equal smoothings, so each of the 20 * 9 = 180 pixels becomes 128 + 0.
    EXPECT_EQ(ReadPixels(RunDog(gray, Params(1.3, 1.3).Get())), std::vector<uint8_t>(180, 128));
    const Vtrl::CPtr<Image::IImage> bw(RandomImage(ICT_RLE, 20, 9, 4).Get());
    // Compares pointers and not pixels: a black-and-white source is returned as the same object,
    // without a copy.
    EXPECT_EQ(RunDog(bw, Params().Get()).Get(), bw.Get());
}

TEST(DOGFilter, AppendsAnIdenticalConverterAndRefusesMisuse)
{
    const Vtrl::CPtr<Image::IImage> gray(RandomImage(ICT_Gray, 6, 5, 4).Get());
    const Vtrl::CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter({6, 5}));
    (void)RunDog(gray, Params().Get(), chain.Get());
    EXPECT_EQ(chain->GetCount(), 2);
    const auto transformer = Vtrl::CreateObject<IImageTransformer>(Image::DOGFilterTransformerName);
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(nullptr, Params().Get(), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(gray.Get(), nullptr, nullptr); }));
    // These are valid parameters of another filter, so it is their type that gets them refused and
    // not a null pointer.
    const auto foreign = Vtrl::CreateObject<Image::IImageBlendingParams>(Image::ImageBlendingParamsName);
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(gray.Get(), foreign.Get(), nullptr); }));
    // Asking beforehand is answered with false, whereas passing the same object to Transform
    // raises an error.
    EXPECT_FALSE(transformer->AcceptsParams(foreign.Get()));
    EXPECT_TRUE(transformer->AcceptsParams(Params().Get()));
}

// The Gauss smoothing refuses sigmas above its range before it sizes any kernel, so a sigma that
// a host may set here cannot make it allocate beyond the image.
TEST(DOGFilter, AHugeSigmaIsRefusedWithoutAllocating)
{
    const Vtrl::CPtr<Image::IImage> gray(RandomImage(ICT_Gray, 6, 5, 4).Get());
    for (const double sigma : {1e6, 1e300, std::numeric_limits<double>::max()}) {
        // The pixels are read inside the checked call as well, so the refusal counts whether it
        // comes during the transform or only when lines are fetched. Each sigma is tried on its
        // own, with 1 as the other.
        EXPECT_TRUE(RaisesInternalError([&] { (void)ReadPixels(RunDog(gray, Params(sigma, 1).Get())); })) << sigma;
        EXPECT_TRUE(RaisesInternalError([&] { (void)ReadPixels(RunDog(gray, Params(1, sigma).Get())); })) << sigma;
    }
}

} // namespace
