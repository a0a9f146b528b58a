// The high-noise decision's rules at their boundaries, and the edge statistics object.
#include "quality/imagehighnoiseleveldetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internalerror.h"
#include "services.h"

namespace {

// The detector is run over a table in which a statistics object supplies only the mean edge
// strength, and each row pins both the verdict and the contrast-to-noise ratio, which is mean over
// noise. A second test feeds samples into an accumulator and checks the statistics object built
// from it. Both tests call the services first and drop what they return.
Vtrl::CPtr<Image::ISignalStatistics> HighNoiseStatistics(double mean)
{
    TestSupport::Services();
    const Vtrl::CPtr<Image::ISignalStatistics> statistics =
        Vtrl::CreateObject<Image::ISignalStatistics>(Image::SignalStatisticsClassName);
    statistics->SetMean(mean);
    return statistics;
}

TEST(ImageHighNoiseLevelDetector, DecidesByRatioNoiseAndEdgeStrength)
{
    constexpr double Largest = std::numeric_limits<double>::max();
    struct CCase {
        const char* what;
        double mean;
        double noise;
        double minRatio;
        double maxNoise;
        bool high;
        double ratio;
    };
    // The edge strength demanded depends on the ratio: at 13 a mean of 5 is enough, at 12 it is
    // not, and at 7 / 0.6, about 11.67, a mean of 7 is enough again. A ratio under the minimum or
    // a noise over the maximum gives true by itself, as 5 / 13, about 0.385, does against 0.3.
    const CCase cases[] = {
        {"flat page: no noise, no edges", 0.0, 0.0, 9.5, 1.0, true, Largest},
        {"no noise, faint edges", 4.48, 0.0, 9.5, 1.0, true, Largest},
        {"no noise, edges at the limit", 4.49, 0.0, 9.5, 1.0, false, Largest},
        {"noise at 2^-52 counts as none", 5.0, 2.220446049250313e-16, 9.5, 1.0, false, Largest},
        {"ratio 12: mean 5 is faint", 5.0, 5.0 / 12.0, 9.5, 1.0, true, 12.0},
        {"ratio 13: mean 5 is enough", 5.0, 5.0 / 13.0, 9.5, 1.0, false, 13.0},
        {"ratio 13 but the minimum is 14", 5.0, 5.0 / 13.0, 14.0, 1.0, true, 13.0},
        {"ratio 13 but the noise above 0.3", 5.0, 5.0 / 13.0, 9.5, 0.3, true, 13.0},
        {"below the minimal ratio", 50.0, 10.0, 9.5, 100.0, true, 5.0},
        {"noise above the maximum", 50.0, 1.5, 9.5, 1.0, true, 50.0 / 1.5},
        {"ratio below 12.27 with strong edges", 7.0, 0.6, 9.5, 1.0, false, 7.0 / 0.6},
        {"ratio below 12.27 with faint edges", 6.2, 0.6, 9.5, 1.0, true, 6.2 / 0.6},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        Image::CImageHighNoiseLevelDetector detector(HighNoiseStatistics(c.mean), c.noise, c.minRatio, c.maxNoise);
        const Vtrl::CPtr<Image::IImageHighNoiseLevelDetectorResult> result = detector.GetResult();
        EXPECT_EQ(result->IsHighNoiseLevel(), c.high);
        EXPECT_DOUBLE_EQ(result->GetContrastToNoiseRatio(), c.ratio);
        // Asking again must hand back the same object, so addresses are compared, not values.
        EXPECT_EQ(detector.GetResult().Get(), result.Get());
    }
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::CImageHighNoiseLevelDetector(nullptr, 1, 9.5, 1); }));
}

TEST(MakeSignalStatistics, CarriesTheRecord)
{
    TestSupport::Services();
    Image::CSignalAccumulator record;
    for (const int sample : {3, 9, 4, 12, 7}) {
        record.Add(sample);
    }
    const Vtrl::CPtr<Image::ISignalStatistics> statistics = Image::MakeSignalStatistics(record);
    EXPECT_EQ(statistics->GetCount(), 5);
    EXPECT_DOUBLE_EQ(statistics->GetMean(), 7.0);
    // The squares add up to 299 and are divided by 4, one less than the count; the squared mean 49
    // is then subtracted whole, which leaves sqrt(25.75), about 5.07.
    EXPECT_DOUBLE_EQ(statistics->GetDeviation(), std::sqrt((9 + 81 + 16 + 144 + 49) / 4.0 - 49.0));
    EXPECT_EQ(statistics->GetMinimum(), 3.0);
    EXPECT_EQ(statistics->GetMaximum(), 12.0);

    // Without samples the results must be zeros, not a division by the zero count.
    const Vtrl::CPtr<Image::ISignalStatistics> empty = Image::MakeSignalStatistics(Image::CSignalAccumulator());
    EXPECT_EQ(empty->GetCount(), 0);
    EXPECT_EQ(empty->GetMean(), 0.0);
    EXPECT_EQ(empty->GetDeviation(), 0.0);

    // A count beyond 32 bits is held as the largest the object takes.
    Image::CSignalAccumulator huge;
    // The fields are set directly, as if 2^33 samples of value 3 had been added.
    huge.Count = int64_t{1} << 33;
    huge.Sum = 3.0 * double(huge.Count);
    huge.SquareSum = 9.0 * double(huge.Count);
    EXPECT_EQ(Image::MakeSignalStatistics(huge)->GetCount(), std::numeric_limits<int32_t>::max());
}

} // namespace
