// The blending of two images: the integer weight of every kind of double, the byte rule against a
// dense model on gray and colour pages, the images handed back unchanged, and the archive form.
#include "filters/imageblending.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "convertertesting.h"
#include "filtertesting.h"
#include "internalerror.h"
#include "streamfile.h"

namespace {

using namespace FilterTesting;
using ConverterTest::CArchiveBytes;
using Image::IImageBlending;
using Image::IImageBlendingParams;
using TestSupport::RaisesInternalError;

// Each call builds a new parameter object, so two weights held at the same time do not affect each
// other. Prepare() runs before the object is created by name.
Vtrl::CPtr<IImageBlendingParams> Weight(double weight)
{
    Prepare();
    const auto params = Vtrl::CreateObject<IImageBlendingParams>(Image::ImageBlendingParamsName);
    params->SetWeight(weight);
    return params;
}

// A fresh blending object serves each call, so nothing carries over between blends. The parameters
// travel as a plain IObject, which lets tests pass null or the parameters of another filter.
Vtrl::CPtr<Image::IImage> Blend(const Vtrl::CPtr<Image::IImage>& a, const Vtrl::CPtr<Image::IImage>& b,
                                Vtrl::IObject* params)
{
    return Vtrl::CreateObject<IImageBlending>(Image::ImageBlendingName)->Blend(a, b, params);
}

TEST(ImageBlending, TheIntegerWeight)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct CCase {
        double weight;
        int32_t w;
    };
    // The expected values follow weight * 256 rounded to nearest, halves upwards, and limited to
    // 0..256. 1/512 gives 0.5 and so 1, 1/1024 gives 0.25 and so 0, 0.998 gives 255.488 and so
    // 255, 0.999 gives 255.744 and so 256. NaN, the infinities and 1e300 have no int32_t value, so
    // converting them directly would be undefined; they need a decision before the conversion.
    const CCase cases[] = {{0.5, 128},
                           {0.001, 0},
                           {-3, 0},
                           {50.0, 256},
                           {1.0, 256},
                           {0.0, 0},
                           {-0.0, 0},
                           {1.0 / 512, 1},
                           {1.0 / 1024, 0},
                           {3.0 / 1024, 1},
                           {0.998, 255},
                           {0.999, 256},
                           {inf, 256},
                           {-inf, 0},
                           {1e300, 256},
                           {-1e300, 0},
                           {std::numeric_limits<double>::quiet_NaN(), 0},
                           {std::numeric_limits<double>::denorm_min(), 0}};
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::BlendingIntegerWeight(c.weight), c.w) << c.weight;
    }
}

TEST(ImageBlending, MatchesTheByteRuleOnGrayAndColourImages)
{
    uint32_t seed = 3;
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        // 0.0 and -3.0 reduce to the second image and 50.0 to the first; 1/256 is the smallest
        // weight step, 1, and 0.73 gives 186.88, rounded to 187.
        for (const double weight : {0.5, 0.25, 0.73, 0.0, 50.0, -3.0, 1.0 / 256}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " weight " << weight);
            // 37 is no multiple of 8 or 16, so code that works in blocks also has a remainder to
            // handle in each row.
            const int32_t width = 37, height = 11;
            const std::vector<uint8_t> a = RandomPixels(type, width, height, ++seed);
            const std::vector<uint8_t> b = RandomPixels(type, width, height, ++seed);
            const auto first = Dense(type, width, height, a);
            const auto result = Blend(first.Get(), Dense(type, width, height, b).Get(), Weight(weight).Get());
            EXPECT_EQ(result->GetColorType(), type);
            // A new image is returned even at weight 50.0, where the pixels equal those of the
            // first one.
            EXPECT_NE(result.Get(), static_cast<Image::IImage*>(first.Get()));
            const int32_t w = Image::BlendingIntegerWeight(weight);
            std::vector<uint8_t> expected(a.size());
            for (size_t i = 0; i < a.size(); ++i) {
                // The two weights add up to 256, so the sum is at most 255 * 256 and the shifted
                // value fits a byte. The shift drops the fraction and does not round.
                expected[i] = static_cast<uint8_t>((w * a[i] + (256 - w) * b[i]) >> 8);
            }
            EXPECT_EQ(ReadPixels(result), expected);
            // Holds taken on the first image during the blend have to be released by the time it
            // returns.
            EXPECT_EQ(first->GetOutstandingHolds(), 0);
        }
    }
}

TEST(ImageBlending, TheWorkedValues)
{
    const auto a = Dense(ICT_Gray, 1, 1, {100});
    const auto b = Dense(ICT_Gray, 1, 1, {201});
    // 128 * 100 + 128 * 201 = 38528, which is 150.5 * 256; the shift cuts it to 150.
    EXPECT_EQ(ReadPixels(Blend(a.Get(), b.Get(), Weight(0.5).Get())), std::vector<uint8_t>{150});
    EXPECT_EQ(ReadPixels(Blend(a.Get(), b.Get(), Weight(0.001).Get())), std::vector<uint8_t>{201});
    EXPECT_EQ(ReadPixels(Blend(a.Get(), b.Get(), Weight(-3).Get())), std::vector<uint8_t>{201});
    // The default weight, 50.0, hands back the first image's pixels.
    Prepare();
    // No SetWeight here: 50.0 comes from the object itself and is limited to the integer weight
    // 256, so (256 * 100 + 0 * 201) >> 8 = 100.
    const auto fresh = Vtrl::CreateObject<IImageBlendingParams>(Image::ImageBlendingParamsName);
    EXPECT_EQ(fresh->GetWeight(), 50.0);
    EXPECT_EQ(ReadPixels(Blend(a.Get(), b.Get(), fresh.Get())), std::vector<uint8_t>{100});
}

TEST(ImageBlending, ImagesThatAreNotGrayOrColourComeBackThemselves)
{
    const auto bw = Dense(ICT_RLE, 4, 4, std::vector<uint8_t>(16, 1));
    const auto gray = Dense(ICT_Gray, 4, 4, std::vector<uint8_t>(16, 9));
    // The parameters are not looked at: even none pass.
    EXPECT_EQ(Blend(bw.Get(), gray.Get(), nullptr).Get(), static_cast<Image::IImage*>(bw.Get()));
    // With the black and white image in second place it is still the first argument that comes
    // back, as the same object and not as a copy.
    EXPECT_EQ(Blend(gray.Get(), bw.Get(), nullptr).Get(), static_cast<Image::IImage*>(gray.Get()));
}

TEST(ImageBlending, RefusesMismatchedImagesAndForeignParameters)
{
    const auto gray = Dense(ICT_Gray, 4, 4, std::vector<uint8_t>(16, 9));
    const auto colour = Dense(ICT_RGB, 4, 4, std::vector<uint8_t>(48, 9));
    // Each of these two differs from the 4 x 4 image in one dimension, so the width check and the
    // height check are tested separately.
    const auto wider = Dense(ICT_Gray, 5, 4, std::vector<uint8_t>(20, 9));
    const auto taller = Dense(ICT_Gray, 4, 5, std::vector<uint8_t>(20, 9));
    const auto weight = Weight(0.5);
    EXPECT_TRUE(RaisesInternalError([&] { Blend(gray.Get(), colour.Get(), weight.Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { Blend(gray.Get(), wider.Get(), weight.Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { Blend(gray.Get(), taller.Get(), weight.Get()); }));
    // Null is refused for two gray images although it passes when one is black and white, so the
    // image type is decided before the parameters are looked at.
    EXPECT_TRUE(RaisesInternalError([&] { Blend(gray.Get(), gray.Get(), nullptr); }));
    const auto foreign = Vtrl::CreateObject<Image::IDOGFilterParams>(Image::DOGFilterParamsName);
    EXPECT_TRUE(RaisesInternalError([&] { Blend(gray.Get(), gray.Get(), foreign.Get()); }));
}

// The archive reads from the file, so it is declared second and destroyed first.
void LoadBlendingParams(IImageBlendingParams& params, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"blend.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    params.Serialize(archive);
}

TEST(ImageBlending, TheArchiveKeepsTheWeightBitForBit)
{
    // -0.0 equals 0.0 and NaN differs from itself under ==, hence the comparison of bit patterns
    // below. The NaN has extra low bits set, so replacing it with the standard quiet NaN would
    // show.
    const double weights[] = {50.0,
                              0.5,
                              -0.0,
                              std::numeric_limits<double>::infinity(),
                              std::bit_cast<double>(uint64_t{0x7FF800000000BEEF}),
                              std::numeric_limits<double>::denorm_min(),
                              1e300};
    for (const double weight : weights) {
        const auto params = Weight(weight);
        const std::vector<uint8_t> bytes = TestSupport::StoredBytes(*params);
        EXPECT_EQ(bytes, CArchiveBytes().Version(1).Double(weight).Bytes());
        // 7 is not among the stored weights, so a load that changes nothing cannot pass.
        const auto again = Weight(7);
        LoadBlendingParams(*again, bytes);
        EXPECT_EQ(std::bit_cast<uint64_t>(again->GetWeight()), std::bit_cast<uint64_t>(weight));
    }
    const auto params = Weight(7);
    try {
        LoadBlendingParams(*params, CArchiveBytes().Version(1).Int(5).Bytes());
        ADD_FAILURE() << "loaded half a double";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetErrorName().ToUtf8(), "ERR_END_OF_ARCHIVE");
    }
    // A load that fails midway leaves the earlier weight in place.
    EXPECT_EQ(params->GetWeight(), 7.0);
}

} // namespace
