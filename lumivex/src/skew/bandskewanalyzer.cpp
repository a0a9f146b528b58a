// The stripe measurement: band projections at any angle, the three search passes and the
// parabola refinement.
#include "skew/bandskewanalyzer.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// Finds the skew of one stripe by trying angles and keeping the one whose projection rates best.
// Analyze turns rows into bands, measures their mean and variance, then narrows the angle pass by
// pass. Each trial goes through RateAngle, which has BuildProfileAt compose a projection and rates
// it against the stored stripe mean and variance, so MeasureStripe has to run first. The
// projection buffers are members that the next trial overwrites, so one analyzer serves one call
// at a time.
constexpr int32_t BandRows = CHorzStripesProfiles::BandRows;

// The lowest quality a medium peak and a stripe may have: 1 / 20.
const CExactFraction& LeastStripeQuality()
{
    static const CExactFraction least(1, 20);
    return least;
}

} // namespace

// Checks up front what the later lookups rely on: ascending angles for the binary search in
// BuildProfileAt, and equal band layouts, so that one band index means the same rows in every set.
CBandSkewAnalyzer::CBandSkewAnalyzer(const std::vector<const CHorzStripesProfiles*>& sets, int32_t width,
                                     int32_t height, double meanDarkness, int32_t bandHeight,
                                     const CProfileKernels& kernels)
    : m_sets(sets), m_width(width), m_height(height), m_meanDarkness(meanDarkness), m_bandHeight(bandHeight),
      m_kernels(&kernels)
{
    Vtrl::CheckInternal(!sets.empty());
    for (size_t k = 0; k < sets.size(); ++k) {
        Vtrl::CheckInternal(sets[k] != nullptr && sets[k]->IsComputed());
        Vtrl::CheckInternal(k == 0 || sets[k - 1]->GetAngle() <= sets[k]->GetAngle());
    }
    const CHorzStripesProfiles& first = *sets.front();
    m_bandCount = first.GetBandCount();
    m_firstBandRow = first.GetFirstBandRow();
    // Picks the set nearest to zero degrees; on a tie the strict comparison keeps the earlier one.
    // With sets at -25, -20 and so on up to 25 this is index 5.
    double least = std::fabs(first.GetAngle());
    for (size_t k = 0; k < sets.size(); ++k) {
        Vtrl::CheckInternal(sets[k]->GetBandCount() == m_bandCount);
        Vtrl::CheckInternal(sets[k]->GetFirstBandRow() == m_firstBandRow);
        Vtrl::CheckInternal(sets[k]->GetImageWidth() == width);
        if (std::fabs(sets[k]->GetAngle()) < least) {
            least = std::fabs(sets[k]->GetAngle());
            m_zeroSet = static_cast<int32_t>(k);
        }
    }
    Vtrl::CheckInternal(sets.back()->GetAngle() > 22.5);
    Vtrl::CheckInternal(first.GetAngle() < -22.5);
}

// Row ranges must come sorted by start. With 15-row bands from row 0, rows 20..50 give first =
// floor(20 / 15) = 1 and end = ceil(50 / 15) = 4, so bands 1, 2 and 3 are measured whole,
// including their rows outside the range.
std::vector<CBandRange> CBandSkewAnalyzer::ToBandRanges(const std::vector<CRowRange>& rows) const
{
    Vtrl::CheckInternal(!rows.empty());
    std::vector<CBandRange> bands;
    for (size_t i = 0; i < rows.size(); ++i) {
        Vtrl::CheckInternal(i == 0 || rows[i - 1].start <= rows[i].start);
        const int64_t first = std::max<int64_t>(0, Tolvar::FloorDiv(int64_t{rows[i].start} - m_firstBandRow, BandRows));
        // The negated floor of the negated difference is a ceiling, so a partly covered last band
        // counts too.
        const int64_t end =
            std::min<int64_t>(m_bandCount, -Tolvar::FloorDiv(m_firstBandRow - int64_t{rows[i].end}, BandRows));
        if (first >= end) {
            // Rows outside every band: nothing of them is measured.
            continue;
        }
        const CBandRange range{static_cast<int32_t>(first), static_cast<int32_t>(end)};
        if (!bands.empty()) {
            // Two row ranges may not share a band, or it would be counted twice: with 15-row
            // bands, rows 0..20 and 20..40 give bands 0..2 and 1..3 and end in the internal error.
            Vtrl::CheckInternal(range.first >= bands.back().end);
            if (range.first == bands.back().end) {
                bands.back().end = range.end;
                continue;
            }
        }
        bands.push_back(range);
    }
    return bands;
}

void CBandSkewAnalyzer::MeasureStripe(const std::vector<CBandRange>& bands)
{
    // All trial angles are rated against this one baseline, taken at the set nearest to zero
    // degrees, so their qualities can be compared.
    const CHorzStripesProfiles& set = *m_sets[size_t(m_zeroSet)];
    const int32_t length = set.GetProfileLength();
    double sum = 0, squares = 0;
    int64_t count = 0;
    for (const CBandRange& range : bands) {
        for (int32_t band = range.first; band < range.end; ++band) {
            const float* profile = set.GetProfile(band);
            for (int32_t x = 0; x < length; ++x) {
                // A profile value is a sum over the band's rows; dividing brings it to the per-row
                // scale that AddProfileSet also produces.
                const double v = profile[x] / double{BandRows};
                sum += v;
                squares += v * v;
            }
            ++count;
        }
    }
    Vtrl::CheckInternal(count > 0);
    const double values = double(count) * length;
    m_stripeMean = std::max(0.0, sum / values);
    // Mean of squares minus squared mean: values 2 and 4 give 10 - 9 = 1. Rounding can push a flat
    // stripe slightly below zero, hence the clamp.
    m_stripeVariance = std::max(0.0, squares / values - (sum / values) * (sum / values));
}

bool CBandSkewAnalyzer::Analyze(const std::vector<CRowRange>& rows, double& angleDegrees, CQuality& quality,
                                double lowDegrees, double highDegrees)
{
    const std::vector<CBandRange> bands = ToBandRanges(rows);
    if (bands.empty()) {
        return false;
    }
    MeasureStripe(bands);
    // The limits scale with the image: at mean darkness 100 a stripe needs a mean of at least 1
    // and a variance of at least 100.
    const double d = m_meanDarkness;
    // Also a stripe of a blank image (mean darkness 0) holds no ink.
    if (m_stripeMean < 0.01 * d || m_stripeVariance < 0.01 * d * d || !(m_stripeMean > 0) ||
        !(m_stripeVariance > 0)) {
        return false;
    }
    // The width of the range decides which passes run, and its middle is the start when the coarse
    // pass is skipped. A range of -4..4 spans 8 and starts with the medium pass around 0; -2..2
    // spans 4 and runs the fine pass alone.
    const double span = highDegrees - lowDegrees;
    double x = (lowDegrees + highDegrees) / 2;
    if (span > 11) {
        std::vector<CAngleQuality> coarse(21);
        for (int32_t i = 0; i < 21; ++i) {
            coarse[size_t(i)].angleDegrees = -25 + 2.5 * i;
            coarse[size_t(i)].quality = RateAngle(bands, coarse[size_t(i)].angleDegrees, CIntensityProfile::PQK_Search);
        }
        const int32_t best = FindBestPeak(coarse, CExactFraction(1, 2));
        if (best < 0) {
            return false;
        }
        x = coarse[size_t(best)].angleDegrees;
    }
    if (span > 4.2 && !SearchMedium(bands, x)) {
        return false;
    }
    if (!SearchFine(bands, x, angleDegrees, quality)) {
        return false;
    }
    Vtrl::CheckInternal(quality >= LeastStripeQuality());
    return true;
}

// The angle goes in as the centre and comes out as the peak, unchanged on failure. A maximum at
// either end is refused, so the angle moves by at most 4 degrees.
bool CBandSkewAnalyzer::SearchMedium(const std::vector<CBandRange>& bands, double& angleDegrees)
{
    std::vector<CAngleQuality> medium(11);
    for (int32_t i = 0; i < 11; ++i) {
        medium[size_t(i)].angleDegrees = angleDegrees - 5 + i;
        medium[size_t(i)].quality = RateAngle(bands, medium[size_t(i)].angleDegrees, CIntensityProfile::PQK_Search);
    }
    // The ends lie only 5 degrees from the centre, where a broad peak has hardly fallen off, so
    // they may reach 9/10 of the top instead of the coarse pass's half.
    const int32_t best = FindBestPeak(medium, CExactFraction(9, 10));
    if (best < 0 || medium[size_t(best)].quality < LeastStripeQuality()) {
        return false;
    }
    angleDegrees = medium[size_t(best)].angleDegrees;
    return true;
}

bool CBandSkewAnalyzer::SearchFine(const std::vector<CBandRange>& bands, double angleDegrees, double& foundDegrees,
                                   CQuality& quality)
{
    // The step of 0.2 degree is also built into FitParabola and into the peak formula of
    // RefinePeak; the three have to change together.
    std::vector<CAngleQuality> fine(21);
    for (int32_t i = 0; i < 21; ++i) {
        fine[size_t(i)].angleDegrees = angleDegrees - 2 + 0.2 * i;
        fine[size_t(i)].quality = RateAngle(bands, fine[size_t(i)].angleDegrees, CIntensityProfile::PQK_Fine);
    }
    return RefinePeak(bands, fine, foundDegrees, quality) && quality >= LeastStripeQuality();
}

bool CBandSkewAnalyzer::RefinePeak(const std::vector<CBandRange>& bands, const std::vector<CAngleQuality>& fine,
                                   double& angleDegrees, CQuality& quality)
{
    const int32_t n = static_cast<int32_t>(fine.size());
    Vtrl::CheckInternal(n >= 5);
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        y[size_t(i)] = QualityToDouble(fine[size_t(i)].quality);
    }
    if (!IsPeaked(y)) {
        return false;
    }
    const auto largest = std::max_element(y.begin(), y.end());
    const double e = *largest, l = *std::min_element(y.begin(), y.end());
    const int32_t f = static_cast<int32_t>(largest - y.begin());
    // Starts with five samples centred on the top and pushed inside the list: with 21 samples, a
    // top at index 20 gives the window 16..20.
    int32_t s = std::min(std::max(f - 2, 0), n - 5);
    int32_t end = s + 4;
    // The window grows over the neighbours that stay within a third of the range of the top.
    const double threshold = e - 0.33 * (e - l);
    while (s > 0 && y[size_t(s) - 1] >= threshold) {
        --s;
    }
    while (end < n - 1 && y[size_t(end) + 1] >= threshold) {
        ++end;
    }
    double a = 0, b = 0, c = 0;
    FitParabola(y.data() + s, end - s + 1, a, b, c);
    // Only a parabola that opens downwards has a maximum; the negated form also refuses a NaN.
    if (!(a < 0)) {
        return false;
    }
    const double height = c - b * b / (4 * a);
    if (!(height >= 0.01)) {
        return false;
    }
    // The fit measures degrees from the window's middle, so that middle is added to the vertex -b
    // / (2a). With a first angle of -2 and the window 8..12 the middle is -2 + 1.6 + 0.4 = 0; a =
    // -0.5 and b = 0.1 then put the peak at 0.1.
    const double peak = fine[0].angleDegrees + 0.2 * s + 0.1 * (end - s) - b / (2 * a);
    // A vertex outside the window would be extrapolated from samples that do not surround it.
    if (!(peak >= fine[size_t(s)].angleDegrees && peak <= fine[size_t(end)].angleDegrees)) {
        return false;
    }
    // The width is the distance between the parabola's zeros: height 0.5 and a = -0.5 give 2 *
    // sqrt(1) = 2 degrees.
    const CQuality width = ScaleQualityByPeakWidth(2 * std::sqrt(height / std::fabs(a)));
    angleDegrees = peak;
    // The refined angle usually falls between the samples, so the stripe is projected and rated
    // anew there.
    quality = MultiplyQualities(RateAngle(bands, peak, CIntensityProfile::PQK_Final), width);
    return quality > CQuality();
}

CQuality CBandSkewAnalyzer::RateAngle(const std::vector<CBandRange>& bands, double angleDegrees, int32_t kind)
{
    const std::vector<float>& profile = BuildProfileAt(bands, angleDegrees);
    CIntensityProfile rating(profile.data(), static_cast<int32_t>(profile.size()), m_stripeMean, m_stripeVariance,
                             m_bandHeight, *m_kernels);
    return rating.GetQuality(kind);
}

const std::vector<float>& CBandSkewAnalyzer::BuildProfileAt(const std::vector<CBandRange>& bands, double angleDegrees)
{
    const double slope = std::tan(angleDegrees * M_PI / 180);
    // Finds the first set with an angle above x, so an exact hit becomes the lower neighbour and d
    // <= x < e holds even among equal angles. Outside the sets the end set is used alone; this
    // happens, as a coarse peak at 22.5 sends the medium pass up to 27.5.
    const auto above = std::upper_bound(m_sets.begin(), m_sets.end(), angleDegrees,
                                        [](double x, const CHorzStripesProfiles* set) { return x < set->GetAngle(); });
    const int32_t upper = static_cast<int32_t>(above - m_sets.begin());
    if (upper == static_cast<int32_t>(m_sets.size())) {
        AddProfileSet(upper - 1, bands, slope, m_profile);
        return m_profile;
    }
    if (upper == 0) {
        AddProfileSet(0, bands, slope, m_profile);
        return m_profile;
    }
    const double d = m_sets[size_t(upper) - 1]->GetAngle(), e = m_sets[size_t(upper)]->GetAngle();
    Vtrl::CheckInternal(d < e);
    // The nearer set weighs more: between 0 and 5 degrees, x = 1 gives 0.8 and 0.2. A share below
    // 0.02 is dropped, so x = 4.95 uses the upper set alone.
    const double wl = (e - angleDegrees) / (e - d), wu = (angleDegrees - d) / (e - d);
    if (wl < 0.02) {
        AddProfileSet(upper, bands, slope, m_profile);
    } else if (wu < 0.02) {
        AddProfileSet(upper - 1, bands, slope, m_profile);
    } else {
        // Both results have the same length, which depends on the image size and the slope but not
        // on the set, as BlendProfiles requires.
        AddProfileSet(upper - 1, bands, slope, m_lower);
        AddProfileSet(upper, bands, slope, m_upper);
        BlendProfiles(m_lower, static_cast<float>(wl), m_upper, static_cast<float>(wu), m_profile, *m_kernels);
    }
    return m_profile;
}

void CBandSkewAnalyzer::AddProfileSet(int32_t set, const std::vector<CBandRange>& bands, double slope,
                                      std::vector<float>& out) const
{
    const CHorzStripesProfiles& profiles = *m_sets[size_t(set)];
    const int64_t rise = std::lround(m_height * slope);
    const int64_t length = std::abs(rise) + m_width;
    // A negative slope moves lower rows to the left, and the origin keeps them at indexes from 0
    // up. Height 1000, width 800 and slope -0.1 give a rise of -100, 900 values and an origin of
    // 100.
    const double origin = rise < 0 ? double(-rise) : 0.0;
    const double smallestShift = -profiles.GetShiftOrigin();
    out.assign(size_t(length), 0.0f);
    const int64_t bandLength = profiles.GetProfileLength();
    int64_t count = 0;
    for (const CBandRange& range : bands) {
        for (int32_t band = range.first; band < range.end; ++band) {
            const int32_t row = profiles.GetBands()[size_t(band)].firstRow;
            // The whole band moves by the shift of its middle, 7.5 rows below its first row.
            const int64_t at = std::lround((row + 7.5) * slope + origin + smallestShift);
            // Clips the moved band to the output: at = -3 skips its first three values. A clipped
            // band still counts in the divisor below.
            const int64_t from = std::max<int64_t>(0, -at), to = std::min(bandLength, length - at);
            if (from < to) {
                m_kernels->addFloats(out.data() + at + from, profiles.GetProfile(band) + from,
                                     static_cast<int32_t>(to - from));
            }
            ++count;
        }
    }
    Vtrl::CheckInternal(count > 0);
    // Turns the sum into a per-row mean, comparable with the stripe mean as long as a band has 15
    // rows: two bands adding up to 600 in a column give 600 / 30 = 20.
    m_kernels->scaleFloats(out.data(), static_cast<int32_t>(length), static_cast<float>(1.0 / (15.0 * count)));
}

void BlendProfiles(const std::vector<float>& lower, float wl, const std::vector<float>& upper, float wu,
                   std::vector<float>& out, const CProfileKernels& kernels)
{
    Vtrl::CheckInternal(lower.size() == upper.size());
    out.resize(lower.size());
    kernels.blendFloats(out.data(), lower.data(), wl, upper.data(), wu, static_cast<int32_t>(lower.size()));
}

// Positions are centred, so sums over odd powers of t vanish and b can be solved apart from a and
// c. The 0.2 degree step multiplies a by 25 and b by 5. Values 0, 1, 0 give s0 = 1, s1 = s2 = 0,
// so a = -25, b = 0, c = 1, which is again 0 at u = 0.2.
void FitParabola(const double* values, int32_t m, double& a, double& b, double& c)
{
    // One or two values would make m2 - 1 or m2 - 4 zero in the divisors.
    Vtrl::CheckInternal(m >= 3);
    double s0 = 0, s1 = 0, s2 = 0;
    const double middle = (m - 1) / 2.0;
    for (int32_t i = 0; i < m; ++i) {
        const double t = i - middle;
        s0 += values[i];
        s1 += t * values[i];
        s2 += t * t * values[i];
    }
    const double md = m, m2 = md * md;
    a = 25 * (180 * s2 / (md * (m2 - 1) * (m2 - 4)) - 15 * s0 / (md * (m2 - 4)));
    b = 60 * s1 / (md * (m2 - 1));
    c = -15 * s2 / (md * (m2 - 4)) + 3 * (3 * m2 - 7) * s0 / (4 * md * (m2 - 4));
}

CQuality ScaleQualityByPeakWidth(double widthDegrees)
{
    return widthDegrees < 1 ? CQuality(1, 1) : SoftQuality(10 / widthDegrees);
}

// Fits all samples of the pass, before RefinePeak trusts a small window: a curve that is flat
// overall may still have a local bump.
bool IsPeaked(const std::vector<double>& values)
{
    double a = 0, b = 0, c = 0;
    FitParabola(values.data(), static_cast<int32_t>(values.size()), a, b, c);
    if (!(a < 0)) {
        return false;
    }
    const double height = c - b * b / (4 * a);
    if (!(height >= 0.01)) {
        return false;
    }
    return ScaleQualityByPeakWidth(2 * std::sqrt(height / std::fabs(a))) >= CExactFraction(1, 10);
}

int32_t FindBestPeak(const std::vector<CAngleQuality>& list, const CExactFraction& endRatio)
{
    const int32_t n = static_cast<int32_t>(list.size());
    if (n == 0) {
        return -1;
    }
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (list[size_t(i)].quality > list[size_t(best)].quality) {
            best = i;
        }
    }
    // A maximum at an end may belong to a peak outside the searched range. A list of equal
    // qualities also ends here, since best stays 0.
    if (best == 0 || best == n - 1) {
        return -1;
    }
    // For a top of 0.5 the limits are 0.01, 0.3 and 0.15: a second maximum of 0.2 with neighbours
    // at 0.02 stands out by 0.18 and makes the pass ambiguous.
    const CQuality& top = list[size_t(best)].quality;
    const CExactFraction leastProminence = top * CExactFraction(1, 50);
    const CExactFraction highRival = top * CExactFraction(3, 5);
    const CExactFraction strongProminence = top * CExactFraction(3, 10);
    for (int32_t c = 1; c + 1 < n; ++c) {
        const CQuality& q = list[size_t(c)].quality;
        const CQuality& left = list[size_t(c) - 1].quality;
        const CQuality& right = list[size_t(c) + 1].quality;
        if (c == best || !(left <= q && q >= right)) {
            continue;
        }
        // Measured against the direct neighbours only, so the second sample of a flat top has
        // prominence 0 and is no rival.
        const CExactFraction prominence = q - std::max(left, right);
        if (prominence >= leastProminence && (q > highRival || prominence > strongProminence)) {
            return -1;
        }
    }
    const CExactFraction endLimit = top * endRatio;
    if (list.front().quality > endLimit || list.back().quality > endLimit) {
        return -1;
    }
    return best;
}

} // namespace Image
