// The area fetchers against a plain transcription of their float formulas (byte for byte, on the
// scalar and the vectorised road) and against exact area averages and bilinear values in double
// precision (within one: a wrong transcription would differ by more).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "stretchtesting.h"
#include "toolset/stretchkernels.h"
#include "transforms/stretch/stretchimpl.h"

namespace {

using namespace StretchTesting;

// --- The transcription ----------------------------------------------------------------------------

struct COracleEntry {
    // first and last are source indexes, both included, and w holds one weight for each of them,
    // so w[j - first] belongs to source pixel j. Code that drops a weight has to move first or
    // last with it.
    int first;
    int last;
    std::vector<float> w;
};

// The weight table, written from the formulas without looking at the library's.
std::vector<COracleEntry> OracleWeights(int n, int m)
{
    std::vector<COracleEntry> table;
    // This comes before the test for m == 1, so 1 -> 1 also ends here, with the single weight 1.
    if (n == 1) {
        for (int i = 0; i < m; ++i) {
            table.push_back({0, 0, {1.0f}});
        }
        return table;
    }
    // One target pixel is the plain mean. The weight is computed as 1 / n directly rather than by
    // summing and inverting, and is repeated for each source pixel.
    if (m == 1) {
        table.push_back({0, n - 1, std::vector<float>(static_cast<size_t>(n), 1.0f / static_cast<float>(n))});
        return table;
    }
    const double r = static_cast<double>(n) / m;
    // Reducing: target pixel i covers the stretch from b to e of the source, and each touched
    // pixel is weighted by its covered part. For 5 -> 2 the ratio is 2.5 and the first entry is 1,
    // 1, 0.5 before it is divided by 2.5.
    if (m < n) {
        const float epsilon = 1.1920929e-7f;
        for (int i = 0; i < m; ++i) {
            const double b = i * r;
            const double e = b + r;
            int first = static_cast<int>(std::floor(b));
            // The rounding in b + r may push e slightly above n, and without the limit the last
            // entry would name a source pixel that does not exist.
            const int end = std::min(n, static_cast<int>(std::ceil(e)));
            int last = end - 1;
            std::vector<float> w;
            for (int j = first; j <= last; ++j) {
                // The first and the last pixel may be covered in part; those between count fully.
                // For 5 -> 2, entry 1 starts at 2.5, so its first pixel gets 1 - 0.5 and its last,
                // ending exactly at 5, gets 1.
                w.push_back(j == first  ? static_cast<float>(1 - (b - first))
                            : j == last ? static_cast<float>(1 - (end - e))
                                        : 1.0f);
            }
            // The sum starts with the number of inner pixels, taken before any border weight is
            // dropped. It then adds the front and the back in that order, since another order
            // could change the last bit of the float.
            float s = static_cast<float>(std::max(0, static_cast<int>(w.size()) - 2));
            if (w.front() >= epsilon) {
                s = s + w.front();
            } else {
                // A border weight below epsilon is only rounding noise of b. Moving first along
                // with the erased weight keeps index and weight paired.
                w.erase(w.begin());
                ++first;
            }
            // At least one weight has to stay, so the back is looked at only if it is not also the
            // front.
            if (w.size() > 1) {
                if (w.back() < epsilon) {
                    w.pop_back();
                    --last;
                } else {
                    s = s + w.back();
                }
            }
            // Multiplying by the inverse can differ from a direct division in the last bit. The
            // tables are compared bit for bit, so this has to stay a multiplication.
            const float inverse = 1.0f / s;
            for (float& weight : w) {
                weight = weight * inverse;
            }
            table.push_back({first, last, w});
        }
        return table;
    }
    for (int i = 0; i < m; ++i) {
        // Enlarging, or the same size: a is the centre of target pixel i in source coordinates.
        // For 2 -> 4 the centres are -0.25, 0.25, 0.75 and 1.25; for equal sizes a is i itself,
        // and the weights 1 and 0 copy the pixel.
        const double a = (i + 0.5) * r - 0.5;
        // A centre at or beyond the outer source centres takes the border pixel alone, which also
        // keeps d + 1 below n in the last branch.
        if (a <= 0) {
            table.push_back({0, 0, {1.0f}});
        } else if (a >= n - 1) {
            table.push_back({n - 1, n - 1, {1.0f}});
        } else {
            const int d = static_cast<int>(std::floor(a));
            // The centre is narrowed to float before d is subtracted. Subtracting in double first
            // would keep more bits and lead to slightly different weights.
            const float f = static_cast<float>(a) - d;
            table.push_back({d, d + 1, {1 - f, f}});
        }
    }
    return table;
}

// Target pixels of a gray (channels 1) or colour (3) source.
std::vector<uint8_t> OracleArea(const std::vector<uint8_t>& source, int sw, int sh, int channels, int tw, int th)
{
    const std::vector<COracleEntry> horizontal = OracleWeights(sw, tw);
    const std::vector<COracleEntry> vertical = OracleWeights(sh, th);
    std::vector<uint8_t> out;
    // The vertical pass collects the weighted lines here as unrounded floats, and the horizontal
    // pass reads them from here, so rounding to bytes happens once, at the end.
    std::vector<float> row(static_cast<size_t>(sw * channels));
    for (int t = 0; t < th; ++t) {
        std::fill(row.begin(), row.end(), 0.0f);
        const COracleEntry& v = vertical[static_cast<size_t>(t)];
        for (int j = v.first; j <= v.last; ++j) {
            const uint8_t* line = source.data() + static_cast<size_t>(j) * sw * channels;
            for (size_t k = 0; k < row.size(); ++k) {
                // Lines are added in increasing j. Float addition is not associative, so another
                // order could move a value across a rounding edge and change a byte.
                row[k] = line[k] * v.w[static_cast<size_t>(j - v.first)] + row[k];
            }
        }
        for (int c = 0; c < tw; ++c) {
            const COracleEntry& h = horizontal[static_cast<size_t>(c)];
            for (int channel = 0; channel < channels; ++channel) {
                // The 0.5 that turns the final cut into rounding goes in before the first tap, not
                // after the last one, because the order of float additions is part of what is
                // compared byte for byte.
                float value = 0.5f;
                for (int j = h.first; j <= h.last; ++j) {
                    value = value +
                            row[static_cast<size_t>(j * channels + channel)] * h.w[static_cast<size_t>(j - h.first)];
                }
                // The weights are rounded floats and may sum to slightly more than 1. White should
                // end near 255.5; at 256 the cast to a byte would wrap to 0.
                EXPECT_LT(value, 256.0f);
                out.push_back(static_cast<uint8_t>(static_cast<int>(value)));
            }
        }
    }
    return out;
}

// --- The model in double precision ------------------------------------------------------------------

// Weights of every source pixel for every target pixel: the covered share when reducing, bilinear
// between the centres (the border pixel repeated) when enlarging.
std::vector<std::vector<double>> ExactWeights(int n, int m)
{
    std::vector<std::vector<double>> table(static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(n), 0.0));
    const double r = static_cast<double>(n) / m;
    for (int i = 0; i < m; ++i) {
        std::vector<double>& w = table[static_cast<size_t>(i)];
        if (m < n) {
            for (int j = 0; j < n; ++j) {
                // The overlap of source pixel [j, j + 1) with the target stretch [i r, (i + 1) r)
                // is negative when they do not touch, hence the maximum with 0 below. For 3 -> 2
                // the first row becomes 1 / 1.5, 0.5 / 1.5 and 0, which sums to 1.
                const double covered = std::min<double>(j + 1, (i + 1) * r) - std::max<double>(j, i * r);
                w[static_cast<size_t>(j)] = std::max(0.0, covered) / r;
            }
        } else {
            // Limiting the centre to 0 .. n - 1 repeats the border pixel outside the outer
            // centres, which matches the single weights of OracleWeights there.
            const double a = std::clamp((i + 0.5) * r - 0.5, 0.0, n - 1.0);
            const int d = std::min(static_cast<int>(a), n - 1);
            const double f = a - d;
            w[static_cast<size_t>(d)] += 1 - f;
            // When the centre is limited to n - 1 the fraction is 0, and this test keeps d + 1
            // from being written past the end of the row.
            if (f > 0) {
                w[static_cast<size_t>(d + 1)] += f;
            }
        }
    }
    return table;
}

std::vector<uint8_t> ExactArea(const std::vector<uint8_t>& source, int sw, int sh, int channels, int tw, int th)
{
    const auto horizontal = ExactWeights(sw, tw);
    const auto vertical = ExactWeights(sh, th);
    std::vector<uint8_t> out;
    for (int t = 0; t < th; ++t) {
        for (int c = 0; c < tw; ++c) {
            for (int channel = 0; channel < channels; ++channel) {
                double sum = 0;
                for (int j = 0; j < sh; ++j) {
                    const double wv = vertical[static_cast<size_t>(t)][static_cast<size_t>(j)];
                    // Most source lines have weight 0 for a given target line, and skipping them
                    // saves the inner loop over the full width.
                    if (wv == 0) {
                        continue;
                    }
                    for (int i = 0; i < sw; ++i) {
                        sum += wv * horizontal[static_cast<size_t>(c)][static_cast<size_t>(i)] *
                               source[static_cast<size_t>((j * sw + i) * channels + channel)];
                    }
                }
                // The value is rounded once, from a double sum, so it can differ from the float
                // result where the sum lies close to a half.
                out.push_back(static_cast<uint8_t>(std::floor(sum + 0.5)));
            }
        }
    }
    return out;
}

// --- The cases --------------------------------------------------------------------------------------

// A ratio of 0 stands for 1/n: one target pixel.
int TargetSide(int source, double ratio)
{
    // Sides are rounded to the nearest and kept at 1 or more: 2480 x 0.37 gives 918, while 1 x
    // 0.37 would round to 0. On a short side 0.999 and 1.001 give back the source size, so only
    // the long sides tell them apart from 1.
    return ratio == 0 ? 1 : std::max(1, static_cast<int>(std::floor(source * ratio + 0.5)));
}

struct CCase {
    int sw;
    int sh;
    int tw;
    int th;
};

std::string Name(const CCase& c)
{
    std::ostringstream text;
    text << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    return text.str();
}

// The small sides give each pair of 5 x 5 source sizes with each pair of 8 x 8 ratios, 1600 cases
// in all, and the wide sides add 60 more.
std::vector<CCase> Cases()
{
    const int smallSides[] = {1, 2, 3, 7, 31};
    const double ratios[] = {0.37, 0.5, 0.999, 1, 1.001, 1.6, 3, 0};
    std::vector<CCase> cases;
    for (const int sw : smallSides) {
        for (const int sh : smallSides) {
            for (const double rx : ratios) {
                for (const double ry : ratios) {
                    cases.push_back({sw, sh, TargetSide(sw, rx), TargetSide(sh, ry)});
                }
            }
        }
    }
    // A page-wide side with a short one, each axis on its own, and one axis up while the other
    // goes down.
    const std::pair<double, double> wide[] = {{0.37, 0.37}, {0.5, 1},    {0.999, 1.001}, {1.001, 0.999}, {1.6, 1.6},
                                              {3, 0.5},     {0.37, 1.6}, {1.6, 0.37},    {0, 3},         {1, 1.6}};
    for (const int other : {1, 7, 31}) {
        for (const auto& [ra, rb] : wide) {
            // Each pair is used twice with the axes swapped, so the long side meets the horizontal
            // pass once and the vertical pass once.
            cases.push_back({2480, other, TargetSide(2480, ra), TargetSide(other, rb)});
            cases.push_back({other, 2480, TargetSide(other, rb), TargetSide(2480, ra)});
        }
    }
    return cases;
}

// Runs one case through a real fetcher, with or without the vectorised road. The holds are checked
// with EXPECT because ASSERT can be used only in functions that return void.
template <TImageColorType C>
std::vector<uint8_t> Stretch(const CCase& c, const std::vector<uint8_t>& pixels, bool vector)
{
    const Vtrl::CPtr<CDenseImage> source = Dense(C, c.sw, c.sh, pixels);
    auto* fetcher = new Image::CStretchImpl<C>(source, c.tw, c.th, vector);
    const std::vector<uint8_t> result = ReadPixels(Cached(C, c.tw, c.th, fetcher));
    EXPECT_EQ(source->GetOutstandingHolds(), 0);
    return result;
}

class AreaFetchers : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

// Returns void so that ASSERT can end it at the first wrong case. That leaves only this helper, so
// a second call in the same test still runs.
template <TImageColorType C> void CheckAgainstModels(const std::vector<CCase>& cases, bool exact)
{
    uint32_t seed = 1;
    for (const CCase& c : cases) {
        SCOPED_TRACE(Name(c) + (C == ICT_Gray ? " gray" : " colour"));
        const std::vector<uint8_t> pixels = RandomPixels(C, c.sw, c.sh, seed++);
        const int channels = Channels(C);
        const std::vector<uint8_t> expected = OracleArea(pixels, c.sw, c.sh, channels, c.tw, c.th);
        // Both roads must give the bytes of the same oracle, so an agreement between the two on a
        // common wrong value would not pass.
        ASSERT_EQ(Stretch<C>(c, pixels, false), expected) << "scalar";
        ASSERT_EQ(Stretch<C>(c, pixels, true), expected) << "vectorised";
        if (exact) {
            const std::vector<uint8_t> model = ExactArea(pixels, c.sw, c.sh, channels, c.tw, c.th);
            ASSERT_EQ(model.size(), expected.size());
            for (size_t k = 0; k < model.size(); ++k) {
                // A difference of one is allowed because float and double sums can fall on
                // different sides of a half; the bytes taken from the float formulas themselves
                // get no such margin.
                ASSERT_LE(std::abs(int{model[k]} - int{expected[k]}), 1) << "value " << k;
            }
        }
    }
}

TEST_F(AreaFetchers, GrayEqualsTheFloatFormulasAndTheExactModelWithinOne)
{
    const std::vector<CCase> all = Cases();
    CheckAgainstModels<ICT_Gray>(all, false);
    // The double model costs source x target pixels: the cases that stay small.
    std::vector<CCase> modelled;
    for (const CCase& c : all) {
        // The product starts as a 64-bit value because it can outgrow an int: 2480 x 31 going to
        // 7440 x 16 is already 9,151,795,200.
        if (int64_t{c.sw} * c.sh * c.tw * c.th <= 4000000) {
            modelled.push_back(c);
        }
    }
    // The seeds restart at 1 for the shorter list, so once a case has been left out the later ones
    // run with other pixels than in the first pass.
    CheckAgainstModels<ICT_Gray>(modelled, true);
}

TEST_F(AreaFetchers, ColourEqualsTheFloatFormulasAndTheExactModelWithinOne)
{
    const std::vector<CCase> all = Cases();
    CheckAgainstModels<ICT_RGB>(all, false);
    std::vector<CCase> modelled;
    for (const CCase& c : all) {
        // Colour has three channels to sum for each pixel, so its limit is set lower than that of
        // gray.
        if (int64_t{c.sw} * c.sh * c.tw * c.th <= 1000000) {
            modelled.push_back(c);
        }
    }
    CheckAgainstModels<ICT_RGB>(modelled, true);
}

// Whole-factor reductions are built by a shorter road: the same tables, to the bit, as the
// formulas give.
TEST_F(AreaFetchers, WholeFactorTablesEqualTheFormulas)
{
    for (int k = 2; k <= 9; ++k) {
        for (const int m : {1, 2, 3, 17, 67, 620, 1240}) {
            if (int64_t{k} * m > Image::MaxImageSide) {
                continue;
            }
            // With n = k m each target pixel covers exactly k whole source pixels, so the formulas
            // reduce to k weights of 1 / k, for example 0.5 and 0.5 for 6 -> 3.
            const int n = k * m;
            Image::CStretchWeightTable table;
            Image::BuildStretchWeights(n, m, table);
            const std::vector<COracleEntry> oracle = OracleWeights(n, m);
            ASSERT_EQ(table.GetSize(), m);
            for (int i = 0; i < m; ++i) {
                const Image::CStretchWeights entry = table[i];
                const COracleEntry& expected = oracle[static_cast<size_t>(i)];
                // First and Last are checked before the weights, so the loop below compares
                // weights that belong to the same source pixels.
                ASSERT_EQ(entry.First, expected.first) << n << " -> " << m << ", entry " << i;
                ASSERT_EQ(entry.Last, expected.last) << n << " -> " << m << ", entry " << i;
                for (int j = 0; j < entry.GetCount(); ++j) {
                    // Comparing the bit patterns lets no rounding difference pass, not even one in
                    // the last place.
                    ASSERT_EQ(std::bit_cast<uint32_t>(entry.Weights[j]),
                              std::bit_cast<uint32_t>(expected.w[static_cast<size_t>(j)]))
                        << n << " -> " << m << ", entry " << i << ", tap " << j;
                }
            }
        }
    }
}

// Reductions by 2, 3 and 4 along both axes take the integer kernels: the float formulas' bytes for
// target widths 1..67 and for page-wide lines whose height leaves a part block.
TEST_F(AreaFetchers, WholeFactorReductionsEqualTheFloatFormulas)
{
    std::vector<std::pair<int, CCase>> cases;
    for (int k = 2; k <= 4; ++k) {
        for (int tw = 1; tw <= 67; ++tw) {
            // The target height cycles through 1 to 4 as the width grows; a width of 5 gets a
            // height of 2.
            const int th = 1 + tw % 4;
            cases.push_back({k, {k * tw, k * th, tw, th}});
        }
    }
    // In each of these the source is an exact multiple on both axes: 2 x 1240 and 2 x 250, 3 x 827
    // and 3 x 300, 4 x 620 and 4 x 401.
    cases.push_back({2, {2480, 500, 1240, 250}});
    cases.push_back({3, {2481, 900, 827, 300}});
    cases.push_back({4, {2480, 1604, 620, 401}});
    uint32_t seed = 500;
    for (const auto& [k, c] : cases) {
        for (const bool colour : {false, true}) {
            SCOPED_TRACE(Name(c) + (colour ? " colour" : " gray"));
            const TImageColorType type = colour ? ICT_RGB : ICT_Gray;
            const std::vector<uint8_t> pixels = RandomPixels(type, c.sw, c.sh, seed++);
            const std::vector<uint8_t> expected = OracleArea(pixels, c.sw, c.sh, Channels(type), c.tw, c.th);
            const Vtrl::CPtr<CDenseImage> source = Dense(type, c.sw, c.sh, pixels);
            if (colour) {
                // The bytes alone would not show which kernel ran, since both roads must agree.
                // Asking for the factor makes sure that the case qualifies for the integer kernel
                // at all.
                EXPECT_EQ(Image::CRGBStretchImpl(source, c.tw, c.th, true).GetWholeFactor(), k);
                ASSERT_EQ(Stretch<ICT_RGB>(c, pixels, false), expected) << "scalar";
                ASSERT_EQ(Stretch<ICT_RGB>(c, pixels, true), expected) << "vectorised";
            } else {
                EXPECT_EQ(Image::CGrayStretchImpl(source, c.tw, c.th, true).GetWholeFactor(), k);
                ASSERT_EQ(Stretch<ICT_Gray>(c, pixels, false), expected) << "scalar";
                ASSERT_EQ(Stretch<ICT_Gray>(c, pixels, true), expected) << "vectorised";
            }
        }
    }
    const Vtrl::CPtr<CDenseImage> uneven = RandomImage(ICT_Gray, 2481, 30, 9);
    // 2481 is not a multiple of 1240, so there is no whole factor across although the height is
    // halved exactly; 0 stands for none. The next line has whole factors on both axes, 3 and 2,
    // but they differ.
    EXPECT_EQ(Image::CGrayStretchImpl(uneven, 1240, 15, true).GetWholeFactor(), 0);
    EXPECT_EQ(Image::CGrayStretchImpl(uneven, 827, 15, true).GetWholeFactor(), 0) << "3 across, 2 down";
}

TEST_F(AreaFetchers, TheCasesReachEveryLayoutOfTheVectorisedPass)
{
    // Enlarged gray reaches its taps within eight values, enlarged colour within sixteen, and
    // reductions need gathers: the byte tests above run all three.
    bool reached[3] = {false, false, false};
    // This reads no pixels: it only builds the row plans for the widths of the same case list and
    // notes which layout each one picks. If a change to Cases() dropped a layout, this test would
    // fail while the byte comparisons still passed.
    for (const CCase& c : Cases()) {
        for (const int channels : {1, 3}) {
            Image::CStretchWeightTable table;
            Image::BuildStretchWeights(c.sw, c.tw, table);
            Image::CStretchRowPlan plan;
            // The taps of a colour pixel lie three values apart, so the same weight table needs a
            // longer reach with 3 channels than with 1.
            plan.Build(table, channels);
            reached[plan.GetReach()] = true;
        }
    }
    EXPECT_TRUE(reached[Image::CStretchRowPlan::Reach8]);
    EXPECT_TRUE(reached[Image::CStretchRowPlan::Reach16]);
    EXPECT_TRUE(reached[Image::CStretchRowPlan::ReachAll]);
}

// --- Black and white ----------------------------------------------------------------------------------

// The black-and-white fetcher's formulas on dense bits: coverage added per source line in
// increasing j, the horizontal sum from 0, black from the float nearest 127/255.
std::vector<uint8_t> OracleRle(const std::vector<uint8_t>& bits, int sw, int sh, int tw, int th)
{
    const std::vector<COracleEntry> horizontal = OracleWeights(sw, tw);
    const std::vector<COracleEntry> vertical = OracleWeights(sh, th);
    // The threshold is given as a bit pattern so that the comparison uses exactly this float and
    // does not depend on how a decimal or a division is rounded.
    const float threshold = std::bit_cast<float>(uint32_t{0x3EFEFEFF});
    std::vector<uint8_t> out;
    std::vector<float> coverage(static_cast<size_t>(sw));
    for (int t = 0; t < th; ++t) {
        std::fill(coverage.begin(), coverage.end(), 0.0f);
        const COracleEntry& v = vertical[static_cast<size_t>(t)];
        for (int j = v.first; j <= v.last; ++j) {
            for (int x = 0; x < sw; ++x) {
                if (bits[static_cast<size_t>(j * sw + x)] != 0) {
                    // After this loop coverage[x] is the weighted black share of source column x
                    // over the lines of the window, between 0 and about 1.
                    coverage[static_cast<size_t>(x)] += v.w[static_cast<size_t>(j - v.first)];
                }
            }
        }
        for (int c = 0; c < tw; ++c) {
            const COracleEntry& h = horizontal[static_cast<size_t>(c)];
            // The sum starts at 0, not at 0.5 as for gray, because it is compared with a threshold
            // and not rounded to a byte.
            float value = 0;
            for (int j = h.first; j <= h.last; ++j) {
                value = value + coverage[static_cast<size_t>(j)] * h.w[static_cast<size_t>(j - h.first)];
            }
            out.push_back(value >= threshold ? 1 : 0);
        }
    }
    return out;
}

TEST_F(AreaFetchers, BlackAndWhiteEqualsTheCoverageFormulasOnDenseBits)
{
    uint32_t seed = 100;
    for (const CCase& c : Cases()) {
        if (int64_t{c.tw} * c.th > 300000) {
            continue;
        }
        SCOPED_TRACE(Name(c));
        for (const double share : {0.1, 0.5, 0.9}) {
            const std::vector<uint8_t> bits = RandomPixels(ICT_RLE, c.sw, c.sh, seed++, share);
            const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, c.sw, c.sh, bits);
            auto* fetcher = new Image::CStretchRleImpl(source, c.tw, c.th);
            // This fetcher has a single road, so one comparison for each share of black is enough.
            ASSERT_EQ(ReadPixels(Cached(ICT_RLE, c.tw, c.th, fetcher)), OracleRle(bits, c.sw, c.sh, c.tw, c.th));
            EXPECT_EQ(source->GetOutstandingHolds(), 0);
        }
    }
}

// --- Source lines ---------------------------------------------------------------------------------------

TEST_F(AreaFetchers, EachSourceLineIsLockedOncePerBlockThatNeedsIt)
{
    // The heights cover a reduction, an enlargement, an unchanged height, and one target line that
    // needs each of the five source lines.
    for (const auto& [sh, th] : std::vector<std::pair<int, int>>{{400, 148}, {400, 640}, {400, 400}, {5, 1}}) {
        SCOPED_TRACE(std::to_string(sh) + " -> " + std::to_string(th));
        const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_Gray, 3000, sh, 7);
        auto* fetcher = new Image::CGrayStretchImpl(source, 2000, th, true);
        // The division rounds up so that a last, partly filled block counts too.
        const int32_t blocks = (th + fetcher->GetLinesPerBlock() - 1) / fetcher->GetLinesPerBlock();
        // The largest number of source lines that one target line needs. A new block may have to
        // lock that many lines again at its start, which gives the allowance in the bound below.
        const int32_t taps = fetcher->GetVerticalWeights().GetMaxTaps();
        ReadPixels(Cached(ICT_Gray, 2000, th, fetcher));
        // A window is shared by consecutive target lines: only the lines at the seams of two blocks
        // are locked twice.
        EXPECT_LE(source->GetTotalLocks(), sh + int64_t{blocks} * taps);
        for (int32_t y = 0; y < sh; ++y) {
            // The total could stay within the bound even if one line were locked again and again,
            // so each line is limited as well: once for the block before a seam and once for the
            // block after it.
            EXPECT_LE(source->GetLockCount(y), 2) << "line " << y;
        }
        EXPECT_EQ(source->GetOutstandingHolds(), 0);
    }
}

TEST_F(AreaFetchers, ASourceOfAnotherColourTypeFailsAtTheFirstFetchAndHoldsNothing)
{
    const Vtrl::CPtr<CDenseImage> colour = RandomImage(ICT_RGB, 10, 10, 3);
    // The gray fetcher must accept the colour source when it is built, as only the read below is
    // expected to fail.
    const Vtrl::CPtr<Image::IImage> image = Cached(ICT_Gray, 5, 5, new Image::CGrayStretchImpl(colour, 5, 5, true));
    EXPECT_TRUE(RaisesInternalError([&] { ReadPixels(image); }));
    // The failed fetch must not leave a source line held, even though it ended in an exception.
    EXPECT_EQ(colour->GetOutstandingHolds(), 0);
    // The black-and-white fetcher refuses the wrong colour type in its constructor, earlier than
    // the gray one.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CStretchRleImpl rle(colour, 5, 5); }));
}

TEST_F(AreaFetchers, ALineOutOfRangeIsRefused)
{
    const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_Gray, 10, 10, 3);
    // The fetcher is kept in a pointer of its own and called directly, since the test has to ask
    // for lines that a 4 x 4 image does not have.
    const Vtrl::CPtr<Image::CGrayStretchImpl> fetcher(new Image::CGrayStretchImpl(source, 4, 4, true));
    const Vtrl::CPtr<Image::IImage> target = Services()->CreateMappedGrayImage(4, 4, 300, 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(target);
    // Lines run from 0 to 3, so 4 is the first one past the end and -1 the last one before the
    // start.
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(4, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(-1, *writer); }));
    // The range has to be checked before any source line is locked, so neither refused call may
    // leave a trace in the count.
    EXPECT_EQ(source->GetTotalLocks(), 0);
}

} // namespace
