// The candidates of one direction on working images with line structure at known angles, in gray
// and in black and white, on both kernel paths.
#include "skew/skewanglefinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "internalerror.h"
#include "skewworkingimages.h"

namespace {

using SkewTesting::CLeaningRows;

constexpr int32_t FinderWidth = 600;
constexpr int32_t FinderHeight = 900;

// Each call uses a new finder, so nothing carries over between images or kernel paths. The working
// measures are set before the search, and the darkness should be that of the same pixels, as the
// callers with line structure pass it.
std::vector<Image::SkewCandidate>
FinderCandidates(const Vtrl::CPtr<Image::IImage>& image, double meanDarkness,
                 const Image::CProfileKernels& kernels = Image::CProfileKernels::Best())
{
    Image::CSkewAngleFinder finder;
    finder.SetWorkingMeasures(100, meanDarkness);
    std::vector<Image::SkewCandidate> candidates;
    finder.FindDirectionCandidates(image, candidates, kernels);
    return candidates;
}

// The measured angle is pulled towards 0 by up to about 0.1 degree: a profile at angle x spans
// |height tan x| + width positions and its contrast is their mean, so it falls as |x| grows; and
// near 0 the blend with the 5-degree sets smears the profile on either side.
constexpr double FinderTolerance = 0.1;

TEST(SkewAngleFinderCandidates, LinesAtKnownAnglesGiveOneCandidate)
{
    // Each angle is tested with both signs, so a finder that mixed up the direction of lean would
    // fail even where the size is right.
    for (const double angle : {0.3, -0.3, 3.0, -3.0, 15.0, -15.0, 20.0, -20.0}) {
        const std::vector<uint8_t> pixels =
            SkewTesting::LeaningLines(FinderWidth, FinderHeight, {{0, FinderHeight, angle}});
        // The darkness is taken once from the source pixels and used for both the gray and the
        // black and white image, so the two searches differ only in the form of the image.
        const double darkness = SkewTesting::MeanDarkness(pixels);
        for (const bool gray : {true, false}) {
            const Vtrl::CPtr<Image::IImage> image = gray ? SkewTesting::GrayImageOf(pixels, FinderWidth, FinderHeight)
                                                         : SkewTesting::BWImageOf(pixels, FinderWidth, FinderHeight);
            const std::vector<Image::SkewCandidate> candidates = FinderCandidates(image, darkness);
            // The size check is fatal because the lines below read candidates[0], which does not
            // exist in an empty list.
            ASSERT_EQ(candidates.size(), 1u) << angle << (gray ? " gray" : " black and white");
            EXPECT_NEAR(candidates[0].angleDegrees, angle, FinderTolerance) << (gray ? " gray" : " black and white");
            // The quality is compared as an exact fraction, so the bounds 1/2 and 1 are themselves
            // allowed and no rounding can move a value across them.
            EXPECT_GE(candidates[0].finalQuality, Image::CExactFraction(1, 2));
            EXPECT_LE(candidates[0].finalQuality, Image::CExactFraction(1, 1));
            EXPECT_EQ(candidates[0].stripeCount, 9);
            EXPECT_EQ(candidates[0].extent, FinderHeight);
        }
    }
}

TEST(SkewAngleFinderCandidates, TwoGroupsGiveTwoCandidates)
{
    // The upper 450 rows lean by 1 degree and the lower 450 by 2. The groups are ten tolerances
    // apart, so a merged candidate near 1.5 would match neither check. The order is tested as
    // well: the 1-degree candidate comes first.
    const std::vector<uint8_t> pixels =
        SkewTesting::LeaningLines(FinderWidth, FinderHeight, {{0, 450, 1.0}, {450, FinderHeight, 2.0}});
    const std::vector<Image::SkewCandidate> candidates = FinderCandidates(
        SkewTesting::GrayImageOf(pixels, FinderWidth, FinderHeight), SkewTesting::MeanDarkness(pixels));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_NEAR(candidates[0].angleDegrees, 1.0, FinderTolerance);
    EXPECT_NEAR(candidates[1].angleDegrees, 2.0, FinderTolerance);
}

TEST(SkewAngleFinderCandidates, BlankAndTinyImagesGiveNone)
{
    // The blank page is tried with a darkness of 0 and also with 40, which its empty pixels
    // contradict; neither may produce a candidate. The sizes 300 by 14 and 1 by 1 cover images
    // with hardly any rows to compare.
    for (const auto& [width, height, darkness] :
         {std::tuple{FinderWidth, FinderHeight, 0.0}, std::tuple{FinderWidth, FinderHeight, 40.0},
          std::tuple{300, 14, 40.0}, std::tuple{1, 1, 0.0}}) {
        // Widening the width first makes the product a size_t, so it is not computed in 32 bits.
        const std::vector<uint8_t> blank(size_t(width) * height, 0);
        EXPECT_TRUE(FinderCandidates(SkewTesting::GrayImageOf(blank, width, height), darkness).empty());
        EXPECT_TRUE(FinderCandidates(SkewTesting::BWImageOf(blank, width, height), darkness).empty());
    }
}

TEST(SkewAngleFinderCandidates, KernelPathsAgreeExactly)
{
    if (!Image::CProfileKernels::VectorAvailable()) {
        GTEST_SKIP() << "no vectorised kernels on this processor";
    }
    const std::vector<uint8_t> pixels =
        SkewTesting::LeaningLines(FinderWidth, FinderHeight, {{0, 450, -1.3}, {450, FinderHeight, 4.1}}, 11);
    const Vtrl::CPtr<Image::IImage> image = SkewTesting::GrayImageOf(pixels, FinderWidth, FinderHeight);
    const double darkness = SkewTesting::MeanDarkness(pixels);
    // Both searches get the same image and darkness, so the kernels are the only difference. The
    // fields are then compared with EXPECT_EQ and not within a tolerance, because the vector
    // kernels are expected to give the very same floats.
    const std::vector<Image::SkewCandidate> scalar =
        FinderCandidates(image, darkness, Image::CProfileKernels::Scalar());
    const std::vector<Image::SkewCandidate> vector =
        FinderCandidates(image, darkness, Image::CProfileKernels::Vector());
    // Two empty lists would also agree, so the test first makes sure there is something to
    // compare.
    ASSERT_FALSE(scalar.empty());
    ASSERT_EQ(scalar.size(), vector.size());
    for (size_t i = 0; i < scalar.size(); ++i) {
        EXPECT_EQ(scalar[i].angleDegrees, vector[i].angleDegrees);
        EXPECT_EQ(scalar[i].variance, vector[i].variance);
        EXPECT_EQ(scalar[i].finalQuality, vector[i].finalQuality);
        EXPECT_EQ(scalar[i].meanQuality, vector[i].meanQuality);
    }
}

TEST(SkewAngleFinderCandidates, RefusesMissingImageAndColour)
{
    // The working measures are left unset on purpose of the checks: both refusals must come
    // without them. For the null image the error must be raised in skewanglefinder.cpp itself,
    // while for the colour image it may come from any unit.
    Image::CSkewAngleFinder finder;
    std::vector<Image::SkewCandidate> candidates;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("skewanglefinder.cpp",
                                                   [&] { finder.FindDirectionCandidates(nullptr, candidates); }));
    const Vtrl::CPtr<Image::IImage> colour = TestSupport::Services()->CreateMappedRGBImage(40, 40, 100, 4);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.FindDirectionCandidates(colour, candidates); }));
}

} // namespace
