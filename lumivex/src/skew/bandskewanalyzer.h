// Image::CBandSkewAnalyzer: the skew angle of one stripe of rows, from the sheared band profiles
// of the whole image, and how sure it is.
//
// The band profiles come precomputed at 11 angles from -25 to 25 degrees (CHorzStripesProfiles).
// For any angle x the projection of a stripe along x is built from them without reading the
// image: each band of the stripe, sheared inside at the nearest set's angle, is moved sideways by
// its row times tan x, and the two sets around x are blended linearly. Column c of row r + j of a
// band lands near c + round((j - 7) tan theta) + (r + 7.5) tan x (plus a fixed origin), so the
// projection is sharpest where a line's column falls by tan x per row down.
//
// Each such profile is rated by CIntensityProfile. The angle is searched in three passes: coarse
// (every 2.5 degrees over -25..25, kind 0), medium (every degree over 10 degrees, kind 0) and fine
// (every 0.2 degree over 4 degrees, kind 1); a least-squares parabola through the fine qualities
// gives the angle, and its final rating (kind 2) times the peak's width quality the stripe's
// quality. A pass whose best quality is not a clear, single peak ends the stripe unfound.
#pragma once

#include <cstdint>
#include <vector>

#include "skew/horzstripesprofiles.h"
#include "skew/intensityprofile.h"
#include "skew/profilekernels.h"
#include "toolset/quality.h"

namespace Image {

// Rows start <= y < end of an image.
struct CRowRange {
    int32_t start;
    int32_t end;
    friend bool operator==(const CRowRange&, const CRowRange&) = default;
};

// Bands first <= i < end of a set of band profiles.
struct CBandRange {
    int32_t first;
    int32_t end;
    friend bool operator==(const CBandRange&, const CBandRange&) = default;
};

// One rated angle of a search pass; a new item is (0, not measured).
struct CAngleQuality {
    double angleDegrees = 0;
    CQuality quality = NotMeasuredQuality();
};

class CBandSkewAnalyzer {
public:
    // `sets`: not owned, alive while the analyzer is used; their angles must not decrease, the
    // first must lie below -22.5 and the last above 22.5 degrees, and all must have the first's
    // bands and profile width `width` (each the internal error otherwise). `meanDarkness`: the
    // working image's mean darkness, 0..255; `bandHeight`: the finder's band height in pixels.
    CBandSkewAnalyzer(const std::vector<const CHorzStripesProfiles*>& sets, int32_t width, int32_t height,
                      double meanDarkness, int32_t bandHeight, const CProfileKernels& kernels = CProfileKernels::Best());

    // The angle of the stripe of `rows` searched over lo..hi degrees (the search uses -25..25) and
    // its quality; false, with the outputs untouched or partly written, when the stripe holds no
    // ink, has no clear peak or too low a quality.
    bool Analyze(const std::vector<CRowRange>& rows, double& angleDegrees, CQuality& quality, double lowDegrees,
                 double highDegrees);

    // The quality of the given kind (CIntensityProfile::TKind) of the stripe's profile at x
    // degrees; the stripe must have been measured (MeasureStripe).
    CQuality RateAngle(const std::vector<CBandRange>& bands, double angleDegrees, int32_t kind);

    // Every band that a row range touches; touching band ranges joined.
    std::vector<CBandRange> ToBandRanges(const std::vector<CRowRange>& rows) const;
    // The stripe mean and variance of the per-row means over the bands at the zero set.
    void MeasureStripe(const std::vector<CBandRange>& bands);
    // The medium pass around x; false when it finds no clear peak of quality 0.05 or more.
    bool SearchMedium(const std::vector<CBandRange>& bands, double& angleDegrees);
    // The fine pass around x and its refinement.
    bool SearchFine(const std::vector<CBandRange>& bands, double angleDegrees, double& foundDegrees,
                    CQuality& quality);
    // The parabola through the fine qualities around their peak, the peak's angle and quality.
    bool RefinePeak(const std::vector<CBandRange>& bands, const std::vector<CAngleQuality>& fine,
                    double& angleDegrees, CQuality& quality);
    // The projection of the stripe along x degrees: |round(height tan x)| + width values, alive
    // until the next call.
    const std::vector<float>& BuildProfileAt(const std::vector<CBandRange>& bands, double angleDegrees);
    // The stripe's bands of set k moved by their rows times `slope` (tan x), into `out`.
    void AddProfileSet(int32_t set, const std::vector<CBandRange>& bands, double slope, std::vector<float>& out) const;

    double GetStripeMean() const { return m_stripeMean; }
    double GetStripeVariance() const { return m_stripeVariance; }
    int32_t GetZeroSet() const { return m_zeroSet; }
    int32_t GetBandCount() const { return m_bandCount; }
    int32_t GetFirstBandRow() const { return m_firstBandRow; }

private:
    std::vector<const CHorzStripesProfiles*> m_sets;
    int32_t m_bandCount = 0;
    int32_t m_firstBandRow = 0;
    int32_t m_zeroSet = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_meanDarkness = 0;
    double m_stripeMean = 0;
    double m_stripeVariance = 0;
    int32_t m_bandHeight = 0;
    const CProfileKernels* m_kernels;
    std::vector<float> m_profile;
    std::vector<float> m_lower;
    std::vector<float> m_upper;
};

// out = wl lower + wu upper, element by element in floats; equal lengths (the internal error
// otherwise).
void BlendProfiles(const std::vector<float>& lower, float wl, const std::vector<float>& upper, float wu,
                   std::vector<float>& out, const CProfileKernels& kernels = CProfileKernels::Best());

// The least-squares parabola y = A u^2 + B u + C through m >= 3 values (the internal error
// otherwise) at u = 0.2 (i - (m - 1) / 2): degrees from the middle, samples 0.2 degree apart.
void FitParabola(const double* values, int32_t m, double& a, double& b, double& c);

// Whether the parabola through all the values opens downwards with a height of 0.01 or more and
// a width whose quality reaches 0.1.
bool IsPeaked(const std::vector<double>& values);

// The quality of a peak `widthDegrees` wide: 1 below 1 degree, else SoftQuality(10 / width).
CQuality ScaleQualityByPeakWidth(double widthDegrees);

// The index of the single clear maximum of a pass, or -1: for an empty list; when the maximum
// lies at either end; when another local maximum stands out by at least 0.02 of the maximum and
// either reaches above 0.6 of it or stands out by more than 0.3 of it; or when an end's quality
// lies above `endRatio` times the maximum.
int32_t FindBestPeak(const std::vector<CAngleQuality>& list, const CExactFraction& endRatio);

} // namespace Image
