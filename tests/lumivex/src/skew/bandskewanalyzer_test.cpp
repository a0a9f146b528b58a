// The band skew analyzer: projections against a dense model, the peak rules, the parabola and
// the passes on a stripe with known angle.
#include "skew/bandskewanalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "internalerror.h"
#include "skew/stripecandidates.h"
#include "skewworkingimages.h"

namespace {

using Image::CAngleQuality;
using Image::CBandRange;
using Image::CExactFraction;
using Image::CHorzStripesProfiles;
using Image::CQuality;
using Image::CRowRange;

// The 11 profile sets of an image and an analyzer over them.
struct CAnalyzerFixture {
    // Darkness values row by row, width * height of them; DenseSetProjection reads them as the
    // reference for the analyzer's results.
    std::vector<uint8_t> pixels;
    int32_t width, height;
    std::vector<std::unique_ptr<CHorzStripesProfiles>> sets;
    // Plain pointers into sets, in the same order. Members are destroyed in reverse order of
    // declaration, so the analyzer and the views go before the sets they refer to; keep that
    // order.
    std::vector<const CHorzStripesProfiles*> views;
    std::unique_ptr<Image::CBandSkewAnalyzer> analyzer;

    // The page is moved into pixels, so the body must read pixels and not page, which has been
    // given up by then.
    CAnalyzerFixture(std::vector<uint8_t> page, int32_t w, int32_t h,
                     const Image::CProfileKernels& kernels = Image::CProfileKernels::Best())
        : pixels(std::move(page)), width(w), height(h)
    {
        Image::BuildAngleProfiles(SkewTesting::GrayImageOf(pixels, w, h), sets, kernels);
        for (const auto& s : sets) {
            views.push_back(s.get());
        }
        analyzer =
            std::make_unique<Image::CBandSkewAnalyzer>(views, w, h, SkewTesting::MeanDarkness(pixels), 20, kernels);
    }
};

std::vector<uint8_t> RandomDarkness(int32_t width, int32_t height, uint32_t seed)
{
    // The seed alone decides the page, so a failing comparison can be repeated with the same
    // pixels. Each pixel takes the low 8 bits of a draw and covers the whole range 0 to 255.
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (uint8_t& p : pixels) {
        p = uint8_t(random());
    }
    return pixels;
}

// The projection of set k's shear of the stripe's bands along x, position by position from the
// pixels: band row r + j, column c lands at round((r + 7.5) t + o0 + m) + c + shift(j).
std::vector<float> DenseSetProjection(const CAnalyzerFixture& f, int32_t set, const std::vector<CBandRange>& bands,
                                      double x)
{
    const double t = std::tan(x * M_PI / 180);
    // The sheared page is wider than the page by the sideways travel over its height. For height
    // 97 and x = 25 the rise is round(97 * 0.4663) = 45, and a width of 40 gives a length of 85.
    const int64_t rise = std::lround(f.height * t);
    const int64_t length = std::abs(rise) + f.width;
    double origin = 0;
    // RowShifts also fills origin, which is subtracted below; the call must therefore come before
    // the positions are computed.
    const CHorzStripesProfiles::CShifts shifts =
        CHorzStripesProfiles::RowShifts(f.sets[size_t(set)]->GetAngle(), origin);
    std::vector<double> sums(size_t(length), 0.0);
    // Counts the bands over all ranges, since the result is a mean over the rows of the whole
    // stripe and not of one range.
    int32_t count = 0;
    for (const CBandRange& range : bands) {
        for (int32_t b = range.first; b < range.end; ++b, ++count) {
            const int32_t r = f.sets[0]->GetFirstBandRow() + 15 * b;
            // A negative angle moves rows to the left, so -rise is added to keep positions from 0
            // up. For height 97 and x = -13.7 the rise is -24 and 24 is added. The tangent is
            // taken at x itself, while the shifts inside the band come from the set's own angle.
            const int64_t at = std::lround((r + 7.5) * t + (rise < 0 ? -rise : 0) - origin);
            for (int32_t j = 0; j < 15; ++j) {
                for (int32_t c = 0; c < f.width; ++c) {
                    const int64_t position = at + c + shifts[size_t(j)];
                    // Rounding and the shifts inside a band can carry a pixel past either end;
                    // such pixels are left out of the sums.
                    if (position >= 0 && position < length) {
                        sums[size_t(position)] += f.pixels[size_t(r + j) * f.width + c];
                    }
                }
            }
        }
    }
    std::vector<float> out(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        // The sum is narrowed to float first and then multiplied by a float reciprocal. The test
        // compares floats for exact equality, so a plain division or a product in double could
        // differ in the last bit.
        out[i] = float(sums[i]) * float(1.0 / (15.0 * count));
    }
    return out;
}

TEST(BandSkewAnalyzer, ProfilesAgainstDenseProjection)
{
    const CAnalyzerFixture f(RandomDarkness(40, 97, 3), 40, 97);
    // Half-open ranges that leave out band 3: bands 1, 2 and 4 are summed, and the mean is over 3
    // * 15 rows.
    const std::vector<CBandRange> bands = {{1, 3}, {4, 5}};
    struct CCase {
        double x;
        int32_t lower, upper; // upper -1: the lower set alone
        double wl;
    };
    // The sets lie 5 degrees apart, set 0 at -25, set 5 at 0 and set 10 at 25. Between two sets
    // the nearer one weighs more: -13.7 lies between -15 and -10, so the lower weight is (-10 +
    // 13.7) / 5 = 0.74. At 0.05 from a set's angle, as with 4.95, that set is used alone, and
    // beyond the ends, as with 27.5, the end set serves alone.
    const CCase cases[] = {
        {0, 5, -1, 1},   {5, 6, -1, 1},     {2.5, 5, 6, 0.5}, {-13.7, 2, 3, 0.74}, {4.95, 6, -1, 1},   {0.05, 5, -1, 1},
        {25, 10, -1, 1}, {27.5, 10, -1, 1}, {-25, 0, -1, 1},  {-26, 0, -1, 1},     {19.3, 8, 9, 0.14},
    };
    for (const CCase& c : cases) {
        const std::vector<float> profile = f.analyzer->BuildProfileAt(bands, c.x);
        const std::vector<float> lower = DenseSetProjection(f, c.lower, bands, c.x);
        if (c.upper < 0) {
            EXPECT_EQ(profile, lower) << c.x;
            continue;
        }
        const std::vector<float> upper = DenseSetProjection(f, c.upper, bands, c.x);
        const double d = f.sets[size_t(c.lower)]->GetAngle(), e = f.sets[size_t(c.upper)]->GetAngle();
        // The weights are computed in double and narrowed to float before they are used, because
        // the blend below is compared for exact equality.
        const float wl = float((e - c.x) / (e - d)), wu = float((c.x - d) / (e - d));
        // Checks the table's weight against the sets' real angles, so a change in their spacing
        // shows here before the profiles are compared.
        EXPECT_NEAR(wl, c.wl, 1e-6);
        ASSERT_EQ(profile.size(), lower.size());
        for (size_t i = 0; i < profile.size(); ++i) {
            EXPECT_EQ(profile[i], wl * lower[i] + wu * upper[i]) << c.x << " at " << i;
        }
    }
}

TEST(BandSkewAnalyzer, BandRangesOfRowRanges)
{
    // Height 100: six bands from row 5.
    const CAnalyzerFixture f(RandomDarkness(20, 100, 4), 20, 100);
    // Six bands of 15 rows take 90 of the 100 rows; the other 10 are split evenly, which puts the
    // first band at row 5 and the end of the last one at row 95.
    ASSERT_EQ(f.analyzer->GetBandCount(), 6);
    ASSERT_EQ(f.analyzer->GetFirstBandRow(), 5);
    struct CCase {
        std::vector<CRowRange> rows;
        std::vector<CBandRange> bands;
    };
    // Band b covers rows 5 + 15 b up to but not including 20 + 15 b, and a band counts as soon as
    // one of its rows is in the range. Rows 5 to 21 include row 20, the first of band 1, hence {0,
    // 2}. Ranges whose bands touch are joined into one, and rows outside the bands give an empty
    // list.
    const CCase cases[] = {
        {{{0, 100}}, {{0, 6}}},
        {{{5, 20}}, {{0, 1}}},
        {{{5, 21}}, {{0, 2}}},
        {{{19, 21}}, {{0, 2}}},
        {{{0, 5}}, {}},
        {{{95, 100}}, {}},
        {{{5, 20}, {20, 35}}, {{0, 2}}},
        {{{5, 20}, {50, 65}}, {{0, 1}, {3, 4}}},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(f.analyzer->ToBandRanges(c.rows), c.bands);
    }
    // Row 20 of the first range and row 21 of the second both belong to band 1. A band claimed by
    // two ranges would be counted twice, so it is an error even though the row ranges themselves
    // do not overlap.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] {
        f.analyzer->ToBandRanges({{5, 21}, {21, 40}});
    }));
    // The row ranges must come in ascending order.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] {
        f.analyzer->ToBandRanges({{50, 60}, {5, 21}});
    }));
    // No row range at all is an error, unlike a row range that merely holds no band, which gives
    // an empty list.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { f.analyzer->ToBandRanges({}); }));
}

TEST(BandSkewAnalyzer, StripeMeanAndVariance)
{
    CAnalyzerFixture f(RandomDarkness(30, 60, 5), 30, 60);
    const std::vector<CBandRange> bands = {{1, 3}};
    // Must come before the mean and the variance are read: they describe the stripe measured last.
    f.analyzer->MeasureStripe(bands);
    const CHorzStripesProfiles& zero = *f.sets[5];
    ASSERT_EQ(f.analyzer->GetZeroSet(), 5);
    double sum = 0, squares = 0;
    for (int32_t b = 1; b < 3; ++b) {
        for (int32_t x = 0; x < zero.GetProfileLength(); ++x) {
            // A profile entry is the sum over the 15 rows of its band; the division turns it into
            // a mean darkness.
            const double v = zero.GetProfile(b)[x] / 15.0;
            sum += v;
            squares += v * v;
        }
    }
    const double n = 2.0 * zero.GetProfileLength();
    EXPECT_NEAR(f.analyzer->GetStripeMean(), sum / n, 1e-9);
    // The variance is the mean of the squares less the square of the mean, taken over all
    // positions of both bands together.
    EXPECT_NEAR(f.analyzer->GetStripeVariance(), squares / n - (sum / n) * (sum / n), 1e-6);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { f.analyzer->MeasureStripe({}); }));
}

std::vector<CAngleQuality> Pass(const std::vector<double>& qualities)
{
    std::vector<CAngleQuality> list;
    for (size_t i = 0; i < qualities.size(); ++i) {
        // The index serves as the angle, since the test looks only at which entry is chosen.
        list.push_back({double(i), Image::MakeQuality(qualities[i])});
    }
    return list;
}

TEST(BandSkewAnalyzer, BestPeak)
{
    // The share of the peak's quality that the ends of the list may reach. With a peak of 1.0 an
    // end of 0.5 still passes the coarse limit and 0.55 does not, while 0.55 passes the medium
    // one.
    const CExactFraction coarse(1, 2), medium(9, 10);
    struct CCase {
        std::vector<double> q;
        CExactFraction ratio;
        // Index of the accepted peak in the list, or -1 when there is none or it is ambiguous.
        int32_t best;
    };
    const CCase cases[] = {
        {{}, coarse, -1},
        {{0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.6, 0.4, 0.3, 0.2}, coarse, 5},
        // The maximum at an end.
        {{1.0, 0.3, 0.4, 0.6, 0.8, 0.9, 0.8, 0.6, 0.4, 0.3, 0.2}, coarse, -1},
        {{0.2, 0.3, 0.4, 0.6, 0.8, 0.9, 0.8, 0.6, 0.4, 0.3, 1.0}, coarse, -1},
        // A rival of 0.7 a standing out by 0.05 a: ambiguous.
        {{0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.65, 0.7, 0.65, 0.2}, coarse, -1},
        // A rival of 0.5 a standing out by 0.1 a: accepted; by 0.31 a: ambiguous; 0.7 a by 0.01 a: accepted.
        {{0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.4, 0.5, 0.4, 0.2}, coarse, 5},
        {{0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.19, 0.5, 0.19, 0.1}, coarse, -1},
        {{0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.69, 0.7, 0.69, 0.2}, coarse, 5},
        // An end of 0.55 a: too high for the coarse pass, not for the medium one.
        {{0.55, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.6, 0.4, 0.3, 0.2}, coarse, -1},
        {{0.55, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.6, 0.4, 0.3, 0.2}, medium, 5},
        {{0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 0.8, 0.6, 0.4, 0.3, 0.5}, coarse, 5},
        // Ties: the first of the equal maxima.
        {{0.2, 0.3, 1.0, 1.0, 0.8, 0.2}, coarse, 2},
        {{0, 0, 0, 0, 0}, coarse, -1},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::FindBestPeak(Pass(c.q), c.ratio), c.best) << ::testing::PrintToString(c.q);
    }
}

TEST(BandSkewAnalyzer, ParabolaAgainstDirectLeastSquares)
{
    std::mt19937 random(8);
    std::uniform_real_distribution<double> value(-1, 1);
    // Three samples are the fewest that fix a parabola; 21 is the length of the lists the peak
    // tests below use.
    for (int32_t m = 3; m <= 21; ++m) {
        std::vector<double> y(static_cast<size_t>(m));
        for (double& v : y) {
            v = value(random);
        }
        // Normal equations of y = A u^2 + B u + C at u = 0.2 (i - (m - 1) / 2), by Cramer's rule.
        double s[5] = {}, t[3] = {};
        for (int32_t i = 0; i < m; ++i) {
            // FitParabola gets neither a step nor a first angle, so its coefficients refer to
            // samples 0.2 degree apart with u = 0 in the middle. For m = 3 the values of u are
            // -0.2, 0 and 0.2; for an even m no sample lies at 0.
            const double u = 0.2 * (i - (m - 1) / 2.0);
            for (int k = 0; k < 5; ++k) {
                // s[k] is the sum of u^k, and t[k] below the sum of u^k y. std::pow(0, 0) is 1, so
                // s[0] is m also when a sample lies at u = 0.
                s[k] += std::pow(u, k);
            }
            for (int k = 0; k < 3; ++k) {
                t[k] += std::pow(u, k) * y[size_t(i)];
            }
        }
        const auto det = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
            return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        };
        // The determinant of the equations' matrix; for each coefficient the column that belongs
        // to it is replaced by t[2], t[1], t[0].
        const double d0 = det(s[4], s[3], s[2], s[3], s[2], s[1], s[2], s[1], s[0]);
        const double a = det(t[2], s[3], s[2], t[1], s[2], s[1], t[0], s[1], s[0]) / d0;
        const double b = det(s[4], t[2], s[2], s[3], t[1], s[1], s[2], t[0], s[0]) / d0;
        const double c = det(s[4], s[3], t[2], s[3], s[2], t[1], s[2], s[1], t[0]) / d0;
        double fa = 0, fb = 0, fc = 0;
        Image::FitParabola(y.data(), m, fa, fb, fc);
        // The tolerance is relative above 1 and absolute below. It is wider for A, which scales
        // with 1 / u^2 and so magnifies rounding when the few samples lie close to 0.
        EXPECT_NEAR(fa, a, 1e-7 * std::max(1.0, std::fabs(a))) << m;
        EXPECT_NEAR(fb, b, 1e-9 * std::max(1.0, std::fabs(b))) << m;
        EXPECT_NEAR(fc, c, 1e-9) << m;
    }
    const std::vector<double> two = {1, 2};
    double a = 0, b = 0, c = 0;
    // Two samples leave the parabola undetermined and raise an error instead of giving some fit.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::FitParabola(two.data(), 2, a, b, c); }));
}

// Samples of q = top - k (u - peak)^2 at 0.2 degree from `first`.
std::vector<double> ParabolaSamples(double first, int32_t n, double top, double k, double peak)
{
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double u = first + 0.2 * i;
        // A negative k turns the parabola upwards, with top as its lowest value; the tests use
        // this for shapes that must be refused.
        y[size_t(i)] = top - k * (u - peak) * (u - peak);
    }
    return y;
}

TEST(BandSkewAnalyzer, PeakShapes)
{
    // The samples run from -2 to 2 with the peak inside, and the width between the zeros is 2
    // sqrt(0.8 / 0.1) = 5.7 degrees.
    EXPECT_TRUE(Image::IsPeaked(ParabolaSamples(-2, 21, 0.8, 0.1, 0.3)));
    // Opening upwards; too low; too wide (width about 200 degrees: quality below 0.1).
    EXPECT_FALSE(Image::IsPeaked(ParabolaSamples(-2, 21, 0.2, -0.1, 0.3)));
    EXPECT_FALSE(Image::IsPeaked(ParabolaSamples(-2, 21, 0.005, 0.1, 0.3)));
    // Only the width is at fault here: 2 sqrt(0.5 / 0.00005) = 200 degrees, which rates 10 / 200 =
    // 0.05.
    EXPECT_FALSE(Image::IsPeaked(ParabolaSamples(-2, 21, 0.5, 0.00005, 0.3)));
    // A peak narrower than 1 degree gets the full quality directly. Wider ones are rated by 10 /
    // width: 10 / 10 = 1 and 10 / 40 = 0.25.
    EXPECT_EQ(Image::ScaleQualityByPeakWidth(0.99), CQuality(1, 1));
    EXPECT_EQ(Image::ScaleQualityByPeakWidth(10), Image::SoftQuality(1));
    EXPECT_EQ(Image::ScaleQualityByPeakWidth(40), Image::SoftQuality(0.25));
}

std::vector<CAngleQuality> FineList(double first, const std::vector<double>& y)
{
    std::vector<CAngleQuality> list;
    for (size_t i = 0; i < y.size(); ++i) {
        // Samples of a parabola can fall below 0 far from its peak; they are clamped so that each
        // quality stays within 0 to 1.
        list.push_back({first + 0.2 * double(i), Image::MakeQuality(std::clamp(y[i], 0.0, 1.0))});
    }
    return list;
}

TEST(BandSkewAnalyzer, RefinePeak)
{
    const std::vector<uint8_t> lines = SkewTesting::LeaningLines(300, 300, {{0, 300, 1.3}});
    CAnalyzerFixture f(lines, 300, 300);
    const std::vector<CBandRange> bands = f.analyzer->ToBandRanges({{0, 300}});
    // The stripe is measured for the same bands that are passed on below, so the statistics held
    // by the analyzer belong to them.
    f.analyzer->MeasureStripe(bands);
    double angle = 0;
    CQuality quality;
    // An exact parabola: its vertex, whatever window the threshold grows.
    ASSERT_TRUE(
        f.analyzer->RefinePeak(bands, FineList(-0.7, ParabolaSamples(-0.7, 21, 0.9, 0.05, 1.3)), angle, quality));
    // The 21 samples run from -0.7 to 3.3, so 1.3 is the middle one, -0.7 + 10 * 0.2.
    EXPECT_NEAR(angle, 1.3, 1e-5);
    // Width 2 sqrt(0.9 / 0.05) = 8.5 degrees.
    EXPECT_EQ(quality, f.analyzer->RateAngle(bands, angle, Image::CIntensityProfile::PQK_Final) *
                           Image::SoftQuality(10 / (2 * std::sqrt(0.9 / 0.05))));
    // Opening upwards, or a vertex outside the window.
    EXPECT_FALSE(
        f.analyzer->RefinePeak(bands, FineList(-0.7, ParabolaSamples(-0.7, 21, 0.1, -0.05, 1.3)), angle, quality));
    // The vertex at 4.0 lies past the last sample at 3.3: the qualities still rise at the end of
    // the list.
    EXPECT_FALSE(
        f.analyzer->RefinePeak(bands, FineList(-0.7, ParabolaSamples(-0.7, 21, 0.9, 0.05, 4.0)), angle, quality));
    // Four samples are too few for refining. That is an error of the caller, while an unsuitable
    // shape merely returns false.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        f.analyzer->RefinePeak(bands, FineList(0, {0.1, 0.2, 0.3, 0.2}), angle, quality);
    }));
}

TEST(BandSkewAnalyzer, AnalyzeStripes)
{
    const std::vector<uint8_t> lines = SkewTesting::LeaningLines(300, 300, {{0, 300, -6.2}});
    CAnalyzerFixture f(lines, 300, 300);
    double angle = 0;
    CQuality quality;
    // The last two arguments bound the search to the angles the sets cover, -25 to 25 degrees.
    ASSERT_TRUE(f.analyzer->Analyze({{0, 180}}, angle, quality, -25, 25));
    EXPECT_NEAR(angle, -6.2, 0.1);
    EXPECT_GE(quality, CExactFraction(1, 20));
    EXPECT_LE(quality, CExactFraction(1, 1));
    // A blank stripe holds no ink; a stripe above the first band has no bands.
    std::vector<uint8_t> halfBlank = lines;
    // Rows from 150 on become blank, so the stripe from 180 to 300 lies wholly in the blank part
    // although the page as a whole still has ink.
    std::fill(halfBlank.begin() + 150 * 300, halfBlank.end(), uint8_t{0});
    CAnalyzerFixture g(halfBlank, 300, 300);
    EXPECT_FALSE(g.analyzer->Analyze({{180, 300}}, angle, quality, -25, 25));
    // An empty row range at the lower edge of the page gives false and raises nothing.
    EXPECT_FALSE(g.analyzer->Analyze({{300, 300}}, angle, quality, -25, 25));
}

TEST(BandSkewAnalyzer, ConstructionChecks)
{
    const CAnalyzerFixture f(RandomDarkness(30, 60, 6), 30, 60);
    // Builds an analyzer and drops it at once: only the checks in the constructor matter. The
    // height stays 60, as in the fixture.
    const auto make = [&](std::vector<const CHorzStripesProfiles*> sets, int32_t width) {
        Image::CBandSkewAnalyzer analyzer(sets, width, 60, 50, 20);
    };
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { make({}, 30); }));
    // The sets were computed for width 30.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { make(f.views, 31); }));
    // The same sets with their angles descending: the order matters and not just the selection.
    std::vector<const CHorzStripesProfiles*> reversed(f.views.rbegin(), f.views.rend());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { make(reversed, 30); }));
    // Without the last set, and then without the first, the angles no longer reach both ends.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] {
        make({f.views.begin(), f.views.end() - 1}, 30);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] {
        make({f.views.begin() + 1, f.views.end()}, 30);
    }));
    CHorzStripesProfiles other;
    // Angle 0 is the right one for place 5, so the set differs from the one it replaces in its
    // image, 75 rows high instead of 60, and not in its angle.
    other.Compute(SkewTesting::GrayImageOf(RandomDarkness(30, 75, 7), 30, 75), 0);
    std::vector<const CHorzStripesProfiles*> mixed = f.views;
    mixed[5] = &other;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { make(mixed, 30); }));
    const std::vector<float> a(4), b(5);
    std::vector<float> out;
    // Profiles of lengths 4 and 5 cannot be blended, even though the weight 0 would cancel the
    // second one.
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("bandskewanalyzer.cpp", [&] { Image::BlendProfiles(a, 1, b, 0, out); }));
}

} // namespace
