// Image::CCurveCumulativeWeights and CSheetCropWeightsEstimator: the prefix sums and the side score.
#include "edges/sheetcropweights.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Image {

// Turns the edge points of a side curve into prefix sums and scores a candidate side from them.
// The blend ratio must be set before Initialize, which applies it while summing; a later change
// does not touch sums already made. Initialize fills one count and one weight sum per axis
// position, and the queries then answer for a pair of corners by subtracting two entries. The
// estimator combines coverage, count, inside and outside weight into a side score, and adds four
// such scores for a quadrangle.
void CCurveCumulativeWeights::SetBlendRatio(double ratio)
{
    Vtrl::CheckInternal(ratio >= 0 && ratio <= 1);
    m_blendRatio = ratio;
}

void CCurveCumulativeWeights::Initialize(const Vtrl::CPtr<IImageCurve>& curve, Vtrl::CSize imageSize)
{
    Vtrl::CheckInternal(!curve.IsNull());
    m_horizontal = curve->IsHorizontal();
    const CImageCurvePoint first = curve->GetFirstPoint();
    const CImageCurvePoint last = curve->GetLastPoint();
    // The ends are kept as the curve gives them, neither clamped nor sorted; GetCoverage relies on
    // the raw values.
    m_start = m_horizontal ? first.X : first.Y;
    m_end = m_horizontal ? last.X : last.Y;
    m_default = curve->IsDefault();
    if (!m_default) {
        m_length = m_horizontal ? imageSize.cx : imageSize.cy;
        Vtrl::CheckInternal(m_length > 0);
        m_counts.SetSize(m_length);
        m_sums.SetSize(m_length);
        // Both arrays are accumulated into below, so they must start from zero even when
        // Initialize runs again on the same object.
        std::fill(m_counts.begin(), m_counts.begin() + m_length, 0);
        std::fill(m_sums.begin(), m_sums.begin() + m_length, 0.0);
        const Vtrl::CArray<CImageCurvePoint>& points = curve->GetPoints();
        const int32_t top = m_length - 1;
        for (int32_t i = 0; i < points.GetSize(); ++i) {
            const CImageCurvePoint& p = points[i];
            // A point outside the image is counted at the nearest edge position instead of
            // indexing past the arrays: with length 100, -3 goes to 0 and 105 to 99.
            const int32_t position = std::clamp(m_horizontal ? p.X : p.Y, 0, top);
            const double w = p.Weight;
            ++m_counts[position];
            // With ratio 0.25 a weight of 100 becomes 0.75 x 100 + 0.25 x 255 = 138.75.
            m_sums[position] += m_blendRatio != 0 ? (1 - m_blendRatio) * w + m_blendRatio * 255 : w;
        }
        // Runs upwards so that entry i - 1 is already cumulative: counts 1, 0, 2, 1 become 1, 1,
        // 3, 4.
        for (int32_t i = 1; i < m_length; ++i) {
            m_counts[i] += m_counts[i - 1];
            m_sums[i] += m_sums[i - 1];
        }
    }
    m_initialized = true;
}

void CCurveCumulativeWeights::CheckQueryable() const
{
    Vtrl::CheckInternal(m_initialized && !m_default);
}

void CCurveCumulativeWeights::GetAxisRange(Vtrl::CPoint a, Vtrl::CPoint b, int32_t& from, int32_t& to) const
{
    CheckQueryable();
    from = AxisOf(a);
    to = AxisOf(b);
    // Tested before clamping, because two ordered corners beyond the image may share a position
    // afterwards: with length 100, 120 and 150 both become 99.
    Vtrl::CheckInternal(from < to);
    from = std::clamp(from, 0, m_length - 1);
    to = std::clamp(to, 0, m_length - 1);
}

double CCurveCumulativeWeights::GetCoverage(Vtrl::CPoint a, Vtrl::CPoint b) const
{
    CheckQueryable();
    // 64 bits keep the difference of two distant int32 coordinates from overflowing.
    const int64_t pa = AxisOf(a);
    const int64_t pb = AxisOf(b);
    const int64_t low = std::max<int64_t>(m_start, pa);
    const int64_t high = std::min<int64_t>(m_end, pb);
    // When pb is not above pa, low is at least pa and high at most pb, so the division is never
    // reached with a zero or negative length. A curve over 10..80 between corners 0 and 100 covers
    // 0.7.
    return low < high ? static_cast<double>(high - low) / static_cast<double>(pb - pa) : 0.0;
}

int32_t CCurveCumulativeWeights::CountPoints(Vtrl::CPoint a, Vtrl::CPoint b) const
{
    int32_t from = 0;
    int32_t to = 0;
    GetAxisRange(a, b, from, to);
    // The entry before `from` is subtracted so that `from` itself stays counted: with the sums 1,
    // 1, 3, 4, positions 1..2 hold 3 - 1 = 2 points. At position 0 there is nothing to subtract.
    return m_counts[to] - (from > 0 ? m_counts[from - 1] : 0);
}

double CCurveCumulativeWeights::GetBlendedWeightInside(Vtrl::CPoint a, Vtrl::CPoint b) const
{
    int32_t from = 0;
    int32_t to = 0;
    GetAxisRange(a, b, from, to);
    return m_sums[to] - (from > 0 ? m_sums[from - 1] : 0.0);
}

double CCurveCumulativeWeights::GetBlendedWeightOutside(Vtrl::CPoint a, Vtrl::CPoint b) const
{
    const double inside = GetBlendedWeightInside(a, b);
    // The last prefix entry is the total of the curve, so the points before a and those after b
    // are both counted here.
    return m_sums[m_length - 1] - inside;
}

void CSheetCropWeightsEstimator::Configure(double outsideFactor, double borderSideValue)
{
    m_outsideFactor = outsideFactor;
    m_borderSideValue = borderSideValue;
    m_configured = true;
}

double CSheetCropWeightsEstimator::GetSideScore(const CCurveCumulativeWeights& weights, Vtrl::CPoint a,
                                                Vtrl::CPoint b) const
{
    Vtrl::CheckInternal(m_configured);
    // Must come before any query, since a default curve has no sums and the queries refuse it.
    if (weights.IsDefault()) {
        return m_borderSideValue;
    }
    // Coverage first: a side that does not run forward along the axis covers nothing and scores 0
    // instead of reaching the range check of the counts.
    const double coverage = weights.GetCoverage(a, b);
    if (!(coverage > 0)) {
        return coverage;
    }
    const int32_t count = weights.CountPoints(a, b);
    // The extent of a curve may cover the side while no point lies between the corners, which
    // would make the division below one by zero.
    if (count == 0) {
        return 0;
    }
    const double inside = weights.GetBlendedWeightInside(a, b);
    const double outside = weights.GetBlendedWeightOutside(a, b);
    // Inside 1000, outside 200, factor 0.5, coverage 0.8 and 10 points give (1000 - 100) x 0.8 /
    // 10 = 72. Heavy points beyond the corners can push the result below 0.
    return (inside - m_outsideFactor * outside) * coverage / count;
}

double CSheetCropWeightsEstimator::GetSidesScore(const CCurveCumulativeWeights& left,
                                                 const CCurveCumulativeWeights& right,
                                                 const CCurveCumulativeWeights& top,
                                                 const CCurveCumulativeWeights& bottom, Vtrl::CPoint topLeft,
                                                 Vtrl::CPoint topRight, Vtrl::CPoint bottomLeft,
                                                 Vtrl::CPoint bottomRight) const
{
    const double leftScore = GetSideScore(left, topLeft, bottomLeft);
    // Returning at once keeps a strong side from making up for an unsupported one in the sum.
    if (!(leftScore > 0)) {
        return leftScore;
    }
    const double rightScore = GetSideScore(right, topRight, bottomRight);
    if (!(rightScore > 0)) {
        return rightScore;
    }
    const double topScore = GetSideScore(top, topLeft, topRight);
    if (!(topScore > 0)) {
        return topScore;
    }
    const double bottomScore = GetSideScore(bottom, bottomLeft, bottomRight);
    if (!(bottomScore > 0)) {
        return bottomScore;
    }
    const double sum = leftScore + rightScore + topScore + bottomScore;
    return sum;
}

} // namespace Image
