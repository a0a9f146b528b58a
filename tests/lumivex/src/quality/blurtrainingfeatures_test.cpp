// The blur road on a real text page blurred by known amounts: the training rows agree with the
// detector's result, and the blurred share does not fall as the blur grows.
#include "quality/blurtrainingfeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Image/imagereaders.h"
#include "blurrows.h"
#include "graypng.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "quality/imageblurdetector.h"
#include "services.h"

namespace {

// Runs a known text page through the blur detector at several Gaussian strengths and compares the
// detector's shares with counts taken from the training rows of the same gray image. The page
// travels as light bytes, is blurred in memory, then inverted to darkness for the library. Further
// tests send one training row through its text form and back, and score a committed fixture of
// recorded rows against both the decision tree and freshly computed rows. The fixture test has a
// second mode that rewrites the file instead of checking it.
struct CBlurTestPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> light;
};

CBlurTestPage BlurTestReadPage(const std::string& path)
{
    TestSupport::CLightPage png = TestSupport::ReadLightPng(path);
    return CBlurTestPage{int(png.Width), int(png.Height), std::move(png.Light)};
}

// A Gaussian blur of sigma `sigma` (none at 0), borders repeated.
CBlurTestPage BlurTestGaussian(const CBlurTestPage& page, double sigma)
{
    // Returning early also keeps a zero sigma out of the divisor in the exponent below.
    if (sigma <= 0) {
        return page;
    }
    // Three sigmas to either side: sigma 1 gives radius 3 and 7 weights, sigma 3 gives radius 9
    // and 19 weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> weights(size_t(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k) {
        // The weights stay unnormalised; total collects their sum and both passes divide by it, so
        // a flat area keeps its value.
        total += weights[size_t(k + radius)] = std::exp(-k * k / (2 * sigma * sigma));
    }
    const int w = page.width;
    const int h = page.height;
    // The horizontal pass keeps doubles, so rounding to a byte happens once, after the vertical
    // pass.
    std::vector<double> rows(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                // Clamping the index repeats the edge pixel: at x 0 with k -3 it reads column 0.
                sum += weights[size_t(k + radius)] *
                       page.light[size_t(y) * size_t(w) + size_t(std::clamp(x + k, 0, w - 1))];
            }
            rows[size_t(y) * size_t(w) + size_t(x)] = sum / total;
        }
    }
    CBlurTestPage out{w, h, std::vector<uint8_t>(page.light.size())};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                // Filtering the row results down the columns gives the two-dimensional blur at the
                // cost of two one-dimensional ones, because a Gaussian is separable.
                sum += weights[size_t(k + radius)] * rows[size_t(std::clamp(y + k, 0, h - 1)) * size_t(w) + size_t(x)];
            }
            // std::lround returns long, so the clamp bounds must be long as well for the template
            // to deduce one type.
            out.light[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(std::lround(sum / total), 0L, 255L));
        }
    }
    return out;
}

// The page as darkness, the library's gray.
Vtrl::CPtr<Image::IImage> BlurTestDarkness(const CBlurTestPage& page)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const Vtrl::CPtr<Image::IImage> image = TestSupport::Services()->CreateMemoryGrayImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(page.width, page.height, 300, 300)), 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* in = page.light.data() + size_t(y) * size_t(page.width);
        // Light 250 becomes darkness 5. The line is written in place, between its lock and its
        // unlock.
        std::transform(in, in + page.width, writer->LockLine(y), [](uint8_t v) { return uint8_t(255 - v); });
        writer->UnlockLine(y);
    }
    return image;
}

TEST(BlurTextPage, BlurredShareGrowsWithTheBlurAndRowsAgreeWithTheResult)
{
    const CBlurTestPage page = BlurTestReadPage(std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages/prose-r-intro.png");
    ASSERT_FALSE(page.light.empty());
    // Shares are not negative, so -1 lets the first sigma pass whatever its share is.
    double previous = -1;
    // The sigmas must stay in ascending order, since each share is compared with the one before;
    // equal shares pass.
    for (const double sigma : {0.0, 1.0, 2.0, 3.0}) {
        SCOPED_TRACE(sigma);
        const Vtrl::CPtr<Image::IImage> gray = BlurTestDarkness(BlurTestGaussian(page, sigma));
        Image::CImageDefectPreparation preparation;
        // The detector is built by hand from the prepared inputs, while the training rows further
        // down start from the same gray image on their own; agreement shows that both routes
        // prepare it alike.
        Image::PrepareDefectInputs(gray, preparation);
        Image::CImageBlurDetector detector(preparation.EdgeSource, preparation.EdgeImage,
                                           Image::GetBlurEdgeContrast(preparation.NoiseLevel));
        const Vtrl::CPtr<Image::IImageBlurDetectorResult> result = detector.GetResult();
        // A second call must hand back the very same result object, not an equal one.
        EXPECT_EQ(detector.GetResult().Get(), result.Get());
        const double blurred = result->GetClass2Share() + result->GetClass3Share();
        EXPECT_GE(blurred, previous);
        previous = blurred;
        EXPECT_EQ(result->GetClass4Share(), 0.0);

        // The training rows of the same page classify its blocks as the result counts them.
        const std::vector<Image::CBlurTrainingRow> rows = Image::CollectBlurTrainingRows(gray);
        // Fatal on purpose: the counts below mean nothing unless there is one row per detector
        // block.
        ASSERT_EQ(rows.size(), detector.GetBlocks().Blocks.size());
        int analyzed = 0, class2 = 0, class3 = 0;
        for (const Image::CBlurTrainingRow& row : rows) {
            EXPECT_EQ(row.EdgeContrast, detector.GetEdgeContrast());
            // Class 1 marks a block left out of the analysis; the comparisons add 0 or 1 to the
            // counters.
            analyzed += row.Outcome.Class != 1;
            class2 += row.Outcome.Class == 2;
            class3 += row.Outcome.Class == 3;
            // A block has a negative leaf exactly when it is class 1, so an analysed block must
            // name the leaf that decided it.
            EXPECT_EQ(row.Outcome.Class == 1, row.Outcome.Leaf < 0);
        }
        // The shares have different denominators. With 10 blocks, 4 of class 1 and 3 of class 2,
        // the analysed share is 6/10 but the class 2 share is 3/6.
        EXPECT_DOUBLE_EQ(result->GetAnalyzedShare(), double(analyzed) / double(rows.size()));
        // Without an analysed block the class shares would be compared with 0/0.
        if (analyzed > 0) {
            EXPECT_DOUBLE_EQ(result->GetClass2Share(), double(class2) / analyzed);
            EXPECT_DOUBLE_EQ(result->GetClass3Share(), double(class3) / analyzed);
        }
    }
}

TEST(BlurTrainingRowText, ReadsBackToTheSameRow)
{
    Image::CBlurTrainingRow row;
    row.Column = 3;
    row.Row = 7;
    // The sum lands on the double just above 0.1, because 1e-17 is more than half the spacing
    // there (about 1.4e-17). Text with too few digits would read back as plain 0.1.
    row.EdgeContrast = 0.1 + 1e-17;
    row.MinimalMeasurementCount = 64;
    row.Outcome = Image::CBlurTreeOutcome{2, 41, -1};
    for (int g = 0; g < 19; ++g) {
        for (int c = 0; c < 7; ++c) {
            // Exponents run from -180 at c 0 to 180 at c 6, and the factor changes sign: for g 0
            // it is 1 at c 0, 0 at c 3 and -1 at c 6.
            row.Features.Distributions[g][c] = std::ldexp(1.0 + g / 7.0 - c / 3.0, 60 * (c - 3));
        }
    }
    // Not-a-number, both infinities and the smallest denormal replace ordinary cells, as they are
    // the values a text format loses most easily.
    row.Features.Distributions[17][1] = std::numeric_limits<double>::quiet_NaN();
    row.Features.Distributions[17][2] = HUGE_VAL;
    row.Features.Distributions[18][0] = -HUGE_VAL;
    row.Features.Distributions[18][1] = std::numeric_limits<double>::denorm_min();
    row.Features.Counts[0] = 2147483647;
    row.Features.Counts[3] = -5;
    std::string text;
    Image::AppendBlurTrainingRowText(row, text);
    Image::CBlurTrainingRow back;
    ASSERT_TRUE(TestSupport::ParseBlurTrainingRowText(text, back)) << text;
    EXPECT_EQ(back.Column, row.Column);
    EXPECT_EQ(back.Row, row.Row);
    EXPECT_EQ(back.EdgeContrast, row.EdgeContrast);
    EXPECT_EQ(back.MinimalMeasurementCount, row.MinimalMeasurementCount);
    EXPECT_EQ(back.Outcome.Class, 2);
    EXPECT_EQ(back.Outcome.Leaf, 41);
    EXPECT_EQ(back.Outcome.Slot, -1);
    for (int g = 0; g < 19; ++g) {
        for (int c = 0; c < 7; ++c) {
            const double expected = row.Features.F(g, c);
            // NaN differs from itself, so it needs its own check; the other cells must match
            // exactly, not nearly.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(back.Features.F(g, c)));
            } else {
                EXPECT_EQ(back.Features.F(g, c), expected) << g << " " << c;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back.Features.Counts[i], row.Features.Counts[i]);
    }
    // A field short, or one too many, is refused.
    EXPECT_FALSE(TestSupport::ParseBlurTrainingRowText(text.substr(0, text.rfind(' ')), back));
    EXPECT_FALSE(TestSupport::ParseBlurTrainingRowText(text + " 1", back));
}

// The committed fixture: blocks of the page sharp and blurred with sigma 3, as the training rows
// recorded them. A line: sigma, column, row, p, minimal count, leaf, class, slot, then the 137
// values (F(g, c) row by row, N1..N4), every double with 17 digits.
const std::string BlurFixturePath = std::string(LUMIVEX_SOURCE_DIR) + "/tests/lumivex/src/quality/blurtreefixture.txt";

std::vector<Image::CBlurTrainingRow> BlurFixtureRows(const CBlurTestPage& page, double sigma)
{
    return Image::CollectBlurTrainingRows(BlurTestDarkness(BlurTestGaussian(page, sigma)));
}

TEST(BlurTreeFixture, CommittedBlocksScoreAsRecorded)
{
    const CBlurTestPage page = BlurTestReadPage(std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages/prose-r-intro.png");
    ASSERT_FALSE(page.light.empty());
    // The sigma is also the map key. 0 and 3 print through %g and parse back to the same doubles,
    // so the lookup by a parsed sigma works.
    const double sigmas[] = {0.0, 3.0};
    if (std::getenv("LUMIVEX_WRITE_BLUR_FIXTURE") != nullptr) {
        // Written only when asked, after a deliberate change of the features or the table.
        std::FILE* out = std::fopen(BlurFixturePath.c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (const double sigma : sigmas) {
            for (const Image::CBlurTrainingRow& row : BlurFixtureRows(page, sigma)) {
                std::string line;
                Image::AppendBlurTrainingRowText(row, line);
                std::fprintf(out, "%g %s\n", sigma, line.c_str());
            }
        }
        // The file is closed before the skip, which leaves the test, so the freshly written rows
        // are not checked in the same run.
        std::fclose(out);
        GTEST_SKIP() << "wrote " << BlurFixturePath;
    }
    std::ifstream in(BlurFixturePath);
    ASSERT_TRUE(in.good());
    std::map<double, std::vector<Image::CBlurTrainingRow>> computed;
    for (const double sigma : sigmas) {
        computed[sigma] = BlurFixtureRows(page, sigma);
    }
    const Image::CBlurDecisionTree& tree = Image::GetBlurDecisionTree();
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        char* text = nullptr;
        // strtod leaves text just behind the sigma, where the row's own fields begin.
        const double sigma = std::strtod(line.c_str(), &text);
        Image::CBlurTrainingRow recorded;
        ASSERT_TRUE(TestSupport::ParseBlurTrainingRowText(text, recorded)) << line;
        const Image::CBlurBlockFeatures& features = recorded.Features;
        const double p = recorded.EdgeContrast;
        ++lines;
        SCOPED_TRACE(line.substr(0, 40));
        // The tree scores the recorded values as recorded.
        const Image::CBlurTreeOutcome outcome = tree.Classify(features, p, recorded.MinimalMeasurementCount);
        // These checks use recorded features alone, so a failure here points at the tree, while
        // one further down points at the feature computation.
        EXPECT_EQ(outcome.Leaf, recorded.Outcome.Leaf);
        EXPECT_EQ(outcome.Class, recorded.Outcome.Class);
        EXPECT_EQ(outcome.Slot, recorded.Outcome.Slot);
        // And the page gives the recorded values again (relative 1e-9).
        const std::vector<Image::CBlurTrainingRow>& rows = computed[sigma];
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Image::CBlurTrainingRow& r) {
            return r.Column == recorded.Column && r.Row == recorded.Row;
        });
        // A sigma other than the two computed ones gets an empty vector from the map and stops
        // here.
        ASSERT_NE(found, rows.end());
        EXPECT_NEAR(found->EdgeContrast, p, 1e-9 * p);
        EXPECT_EQ(found->MinimalMeasurementCount, recorded.MinimalMeasurementCount);
        for (int g = 0; g < 19; ++g) {
            for (int c = 0; c < 7; ++c) {
                const double expected = features.F(g, c);
                // The added 1 makes the tolerance absolute near zero: 1e-9 at 0, about 1e-6 at
                // 1000.
                EXPECT_NEAR(found->Features.F(g, c), expected, 1e-9 * (1 + std::abs(expected))) << g << " " << c;
            }
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(found->Features.Counts[i], features.Counts[i]);
        }
        EXPECT_EQ(found->Outcome.Leaf, recorded.Outcome.Leaf);
    }
    // Each line was matched to a block above; the total also notices blocks that the fixture does
    // not list.
    EXPECT_EQ(lines, int(computed[0.0].size() + computed[3.0].size()));
}

} // namespace
