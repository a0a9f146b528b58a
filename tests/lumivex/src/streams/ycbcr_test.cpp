// The conversions of luminance and chroma to colour: the worked examples, the in-gamut property
// over the whole cube, and the pair and quad rules against a transcription of their steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "streams/colorkernels.h"
#include "streams/ycbcr.h"
#include "ycbcrreference.h"

namespace {

using Image::CRGBColor;
using namespace YCbCrReference;

CRGBColor InGamut(int y, int cb, int cr, double& factor)
{
    const uint8_t ycc[3] = {static_cast<uint8_t>(y), static_cast<uint8_t>(cb), static_cast<uint8_t>(cr)};
    return Image::ConvertYCbCrToBgrInGamut(ycc, factor);
}

TEST(YCbCr, WorkedExamples)
{
    double factor = -1;
    EXPECT_EQ(InGamut(255, 128, 255, factor), (CRGBColor{255, 255, 255}));
    EXPECT_EQ(factor, 0.0);
    EXPECT_EQ(Image::ConvertYCbCrToBgr(255, 128, 255), (CRGBColor{255, 164, 255}));

    EXPECT_EQ(InGamut(200, 128, 255, factor), (CRGBColor{200, 172, 255}));
    EXPECT_NEAR(factor, 0.3089, 0.00005);
    EXPECT_EQ(Image::ConvertYCbCrToBgr(200, 128, 255), (CRGBColor{200, 109, 255}));
}

TEST(YCbCr, NeutralChromaGivesGray)
{
    for (int y = 0; y < 256; ++y) {
        double factor = -1;
        const auto v = static_cast<uint8_t>(y);
        EXPECT_EQ(InGamut(y, 128, 128, factor), (CRGBColor{v, v, v}));
        EXPECT_EQ(factor, 1.0);
        EXPECT_EQ(Image::ConvertYCbCrToBgr(y, 128, 128), (CRGBColor{v, v, v}));
    }
}

// Over the whole cube: the plain conversion is the formula; the reported factor is 1 exactly when
// every plain channel lies in -1 .. 256; with it every channel lies in -1 .. 256 before the clamp,
// and the result is the scaled conversion clamped. The gamut range of each chroma holds exactly
// the luminances whose plain channels stay in -1 .. 256.
TEST(YCbCr, InGamutPropertyOverTheCube)
{
    int64_t reduced = 0;
    int64_t boundary = 0;
    for (int y = 0; y < 256; ++y) {
        for (int cb = 0; cb < 256; ++cb) {
            for (int cr = 0; cr < 256; ++cr) {
                const YCbCrReference::Channels plain = Unclamped(y, cb, cr, 1.0);
                ASSERT_EQ(Image::ConvertYCbCrToBgr(y, cb, cr), Clamped(plain));
                const bool inside = InRange(plain);
                const Image::CGamutRange range =
                    Image::GetGamutRange(static_cast<uint8_t>(cb), static_cast<uint8_t>(cr));
                ASSERT_EQ(range.Low <= y && y <= range.High, inside) << y << " " << cb << " " << cr;
                double factor = -1;
                const CRGBColor result = InGamut(y, cb, cr, factor);
                ASSERT_EQ(factor == 1.0, inside) << y << " " << cb << " " << cr;
                ASSERT_GE(factor, 0.0);
                const YCbCrReference::Channels scaled = Unclamped(y, cb, cr, factor);
                ASSERT_TRUE(InRange(scaled)) << y << " " << cb << " " << cr << " " << factor;
                ASSERT_EQ(result, Clamped(scaled));
                reduced += factor < 1.0;
                boundary += inside && (plain.R == -1 || plain.G == -1 || plain.B == -1 || plain.R == 256 ||
                                       plain.G == 256 || plain.B == 256);
            }
        }
    }
    EXPECT_GT(reduced, 1000000);
    EXPECT_GT(boundary, 0) << "channels on -1 or 256 are clamped, not reduced";
}

TEST(YCbCr, VectorMergeGivesTheScalarBytesOverTheCube)
{
    if (!Image::ColorKernelsUseAvx2()) {
        GTEST_SKIP() << "no AVX2";
    }
    // Every (stored luminance, Cb) with all 256 Cr along one row, and odd widths for the tails.
    uint8_t luma[257], cb[257], cr[257];
    for (int i = 0; i < 257; ++i) {
        cr[i] = static_cast<uint8_t>(i);
    }
    for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
            std::fill(std::begin(luma), std::end(luma), static_cast<uint8_t>(g));
            std::fill(std::begin(cb), std::end(cb), static_cast<uint8_t>(b));
            CRGBColor scalar[257], vector[257];
            Image::MergeYCbCrRowScalar(luma, cb, cr, scalar, 256);
            Image::MergeYCbCrRowAvx2(luma, cb, cr, vector, 256);
            ASSERT_EQ(0, std::memcmp(scalar, vector, sizeof(CRGBColor) * 256)) << g << " " << b;
        }
    }
    std::mt19937 random(3);
    for (int width = 0; width <= 100; ++width) {
        for (int i = 0; i < 257; ++i) {
            luma[i] = static_cast<uint8_t>(random());
            cb[i] = static_cast<uint8_t>(random());
            cr[i] = static_cast<uint8_t>(random());
        }
        CRGBColor scalar[257] = {}, vector[257] = {};
        Image::MergeYCbCrRowScalar(luma, cb, cr, scalar, width);
        Image::MergeYCbCrRowAvx2(luma, cb, cr, vector, width);
        ASSERT_EQ(0, std::memcmp(scalar, vector, sizeof(scalar))) << width;
    }
}

TEST(YCbCr, PairRaisesThePartnersChromaByWhatTheFirstLost)
{
    // Stored luminance 55 (Y 200) is further from 127 than 120 and goes first; Cr 255 needs the
    // factor 0.3089, so the partner's chroma is multiplied by 1.6911.
    CRGBColor first{}, second{};
    Image::ConvertLumaPairToBgrInGamut(120, 55, 128, 255, first, second);
    EXPECT_EQ(second, (CRGBColor{200, 172, 255}));
    double factor = 0;
    InGamut(200, 128, 255, factor);
    const int raised = std::clamp(static_cast<int>(std::round(127 * (2 - factor))), -128, 127) + 128;
    EXPECT_EQ(first, Image::ConvertYCbCrToBgr(135, 128, raised));

    // A factor of 0.6 multiplies the partner's chroma by 1.4: the rule on a constructed case.
    EXPECT_EQ(ScaledChroma(100, 2 - 0.6), 128 + 127);
    EXPECT_EQ(ScaledChroma(50, 2 - 0.6), 128 + 70);
    EXPECT_EQ(ScaledChroma(-50, 2 - 0.6), 128 - 70);
}

TEST(YCbCr, PairAndQuadMatchTheirTranscriptionOnRandomInput)
{
    std::mt19937 random(11);
    // Extreme chroma and luminance often, so that many pixels leave the gamut.
    const auto sample = [&] {
        const uint32_t kind = random() % 4;
        return static_cast<uint8_t>(kind == 0 ? random() % 8 : kind == 1 ? 255 - random() % 8 : random());
    };
    for (int trial = 0; trial < 300000; ++trial) {
        const uint8_t g[4] = {sample(), sample(), sample(), sample()};
        const uint8_t cb = sample(), cr = sample();
        CRGBColor a[2], b[2];
        Image::ConvertLumaPairToBgrInGamut(g[0], g[1], cb, cr, a[0], a[1]);
        ReferencePair(g[0], g[1], cb, cr, b);
        ASSERT_EQ(a[0], b[0]);
        ASSERT_EQ(a[1], b[1]);
        CRGBColor q[4], r[4];
        Image::ConvertLumaQuadToBgrInGamut(g[0], g[1], g[2], g[3], cb, cr, q[0], q[1], q[2], q[3]);
        ReferenceQuad(g, cb, cr, r);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(q[i], r[i]) << trial << " " << i;
        }
    }
}

TEST(YCbCr, QuadOrderFollowsTheNetworkOnTies)
{
    // Distances 1, 1, 3, 1: the network orders 2, 1, 0, 3 (a stable sort would give 2, 0, 1, 3).
    EXPECT_EQ(QuadOrder(std::array<uint8_t, 4>{128, 126, 130, 128}), (std::array<int, 4>{2, 1, 0, 3}));
    EXPECT_EQ(QuadOrder(std::array<uint8_t, 4>{127, 127, 127, 127}), (std::array<int, 4>{0, 1, 2, 3}));
    EXPECT_EQ(QuadOrder(std::array<uint8_t, 4>{0, 255, 127, 100}), (std::array<int, 4>{1, 0, 3, 2}));
    EXPECT_EQ(QuadOrder(std::array<uint8_t, 4>{127, 100, 0, 255}), (std::array<int, 4>{3, 2, 1, 0}));
}

} // namespace

namespace {

// The blocks that leave the gamut: the scalar kernel against the definition, the vector kernel
// against the scalar one.
TEST(YCbCr, BlocksLeavingTheGamut)
{
    std::mt19937 random(12);
    const auto sample = [&] {
        const uint32_t kind = random() % 3;
        return static_cast<uint8_t>(kind == 0 ? random() % 8 : kind == 1 ? 255 - random() % 8 : random());
    };
    for (int count = 0; count <= 70; ++count) {
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint8_t> upper(2 * count + 1), lower(2 * count + 1), cb(count + 1), cr(count + 1);
            for (auto* v : {&upper, &lower, &cb, &cr}) {
                for (uint8_t& b : *v) {
                    b = sample();
                }
            }
            std::vector<uint8_t> scalar(count + 1, 9), vector(count + 1, 9);
            Image::FindBlocksLeavingGamutScalar(upper.data(), lower.data(), cb.data(), cr.data(), count, scalar.data());
            for (int i = 0; i < count; ++i) {
                bool leaves = false;
                for (const uint8_t g : {upper[2 * i], upper[2 * i + 1], lower[2 * i], lower[2 * i + 1]}) {
                    leaves = leaves || !InRange(Unclamped(255 - g, cb[i], cr[i], 1.0));
                }
                ASSERT_EQ(scalar[i], leaves ? 1 : 0) << count << " " << i;
            }
            ASSERT_EQ(scalar[count], 9);
            if (Image::ColorKernelsUseAvx2()) {
                Image::FindBlocksLeavingGamutAvx2(upper.data(), lower.data(), cb.data(), cr.data(), count,
                                                  vector.data());
                ASSERT_EQ(scalar, vector) << count;
            }
        }
    }
}

} // namespace
