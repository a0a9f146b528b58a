// The module's transforms give, byte for byte, what a plain LittleCMS transform of the same
// profiles and formats gives, however the pixels repeat and however the calls cut the rows.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "cmykprofilemodel.h"
#include "lcmscore.h"

namespace {

using Image::ColorProfileHandle;
using Image::ColorTransformHandle;

const std::vector<uint8_t>& CmykProfileBytes()
{
    static const std::vector<uint8_t> bytes = ColorManagement::BuildDefaultCmykProfile();
    return bytes;
}

// A row of `count` pixels of `channels` components, drawn from a palette larger than the memo
// (so colours are evicted and come back), in runs of 1 to 40.
template <class T>
std::vector<T> RepeatingPixels(size_t count, int channels, double scale, uint32_t seed, size_t paletteSize)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(0, scale);
    std::vector<T> palette(paletteSize * channels);
    for (T& v : palette) {
        v = static_cast<T>(value(random));
    }
    std::uniform_int_distribution<size_t> pick(0, paletteSize - 1);
    std::uniform_int_distribution<size_t> run(1, 40);
    std::vector<T> pixels;
    while (pixels.size() < count * channels) {
        const size_t colour = pick(random);
        for (size_t r = run(random); r > 0 && pixels.size() < count * channels; --r) {
            pixels.insert(pixels.end(), palette.begin() + colour * channels, palette.begin() + (colour + 1) * channels);
        }
    }
    return pixels;
}

struct CFormatCase {
    const char* Name;
    int32_t Code;
    bool Cmyk;
    bool Doubles;
    int Channels;
    double Scale;
    uint32_t LcmsFormat;
};

class LcmsTransform : public ::testing::TestWithParam<CFormatCase> {};

TEST_P(LcmsTransform, MemoizedTransformEqualsThePlainOne)
{
    const CFormatCase& c = GetParam();
    ColorProfileHandle input = nullptr;
    if (c.Cmyk) {
        ASSERT_EQ(ColorManagement::OpenEmbeddedProfile(CmykProfileBytes().data(),
                                                       static_cast<uint32_t>(CmykProfileBytes().size()), &input),
                  0);
    } else {
        ASSERT_EQ(ColorManagement::CreatePredefinedProfile(Image::PP_Xyz, &input), 0);
    }
    ColorProfileHandle output = nullptr;
    ASSERT_EQ(ColorManagement::CreatePredefinedProfile(Image::PP_Rgb, &output), 0);
    ColorTransformHandle ours = nullptr;
    ASSERT_EQ(ColorManagement::CreateColorTransform(input, c.Code, output, Image::CFC_OutputBgrBytes, 0, &ours), 0);
    cmsHTRANSFORM plain = cmsCreateTransform(static_cast<cmsHPROFILE>(input), c.LcmsFormat,
                                             static_cast<cmsHPROFILE>(output), TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(plain, nullptr);

    constexpr size_t Pixels = 20000;
    const size_t pixelBytes = size_t(c.Channels) * (c.Doubles ? 8 : 4);
    std::vector<uint8_t> bytes(Pixels * pixelBytes);
    if (c.Doubles) {
        const std::vector<double> v = RepeatingPixels<double>(Pixels, c.Channels, c.Scale, 7, 1500);
        std::memcpy(bytes.data(), v.data(), bytes.size());
    } else {
        const std::vector<float> v = RepeatingPixels<float>(Pixels, c.Channels, c.Scale, 7, 1500);
        std::memcpy(bytes.data(), v.data(), bytes.size());
    }
    std::vector<uint8_t> expected(Pixels * 3);
    cmsDoTransform(plain, bytes.data(), expected.data(), Pixels);

    // Calls of every length, single pixels among them, so runs and repeats cross calls.
    std::vector<uint8_t> got(Pixels * 3, 0xCD);
    const size_t pieces[] = {1, 1, 7, 2480, 1, 333, 5000};
    size_t at = 0;
    for (size_t k = 0; at < Pixels; ++k) {
        const size_t n = std::min(pieces[k % std::size(pieces)], Pixels - at);
        ours->Apply(bytes.data() + at * pixelBytes, got.data() + at * 3, static_cast<uint32_t>(n));
        at += n;
    }
    EXPECT_EQ(got, expected);

    // Once more over the same data: now the memo answers most pixels.
    std::vector<uint8_t> again(Pixels * 3, 0xCD);
    ours->Apply(bytes.data(), again.data(), static_cast<uint32_t>(Pixels));
    EXPECT_EQ(again, expected);
    ours->Apply(bytes.data(), again.data(), 0); // nothing to do, nothing written

    cmsDeleteTransform(plain);
    ColorManagement::ReleaseColorTransform(ours);
    ColorManagement::ReleaseProfile(input);
    ColorManagement::ReleaseProfile(output);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LcmsTransform,
    ::testing::Values(CFormatCase{"CmykFloats", Image::CFC_InputFourFloats, true, false, 4, 100, TYPE_CMYK_FLT},
                      CFormatCase{"CmykDoubles", Image::CFC_InputFourDoubles, true, true, 4, 100, TYPE_CMYK_DBL},
                      CFormatCase{"XyzDoubles", Image::CFC_InputXyzDoubles, false, true, 3, 1, TYPE_XYZ_DBL}),
    [](const ::testing::TestParamInfo<CFormatCase>& info) { return info.param.Name; });

} // namespace
