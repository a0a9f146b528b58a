// Image::CImageSegment and Image::CSegmentsLine.
#include "lines/imagesegment.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"

namespace Image {

// Keeps a segment's strength sum and mean in step with its points and measures how far a line
// turns between its first and last segment. Reversal changes only the order, so sum and mean stay
// valid without a new pass. The end-point getters stop on an empty segment, and the turn
// measurement relies on that check.
void CImageSegment::SetPoints(Vtrl::CArray<CImageCurvePoint>&& points)
{
    m_points = std::move(points);
    int64_t sum = 0;
    for (int32_t i = 0; i < m_points.GetSize(); ++i) {
        sum += m_points[i].Weight;
    }
    m_strengthSum = static_cast<int32_t>(sum);
    m_mean = m_points.GetSize() == 0 ? 0.0 : static_cast<double>(sum) / m_points.GetSize();
}

void CImageSegment::ReversePoints()
{
    std::reverse(m_points.begin(), m_points.end());
}

const CImageCurvePoint& CImageSegment::GetFirstPoint() const
{
    Vtrl::CheckInternal(m_points.GetSize() > 0);
    return m_points[0];
}

const CImageCurvePoint& CImageSegment::GetLastPoint() const
{
    Vtrl::CheckInternal(m_points.GetSize() > 0);
    return m_points[m_points.GetSize() - 1];
}

double AngleBetweenDegrees(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    const double uu = static_cast<double>(ux * ux + uy * uy);
    const double vv = static_cast<double>(vx * vx + vy * vy);
    if (uu <= 0 || vv <= 0) {
        return 0;
    }
    // Rounding can push the cosine of parallel vectors slightly past 1 or -1, where acos gives
    // NaN, hence the cut-offs below. For (1, 0) and (0, 2), c = 0 / (1 x 2) = 0, which gives 90
    // degrees.
    const double c = static_cast<double>(ux * vx + uy * vy) / (std::sqrt(uu) * std::sqrt(vv));
    if (c > 1) {
        return 0;
    }
    if (c < -1) {
        return 180;
    }
    return std::fabs(std::acos(c)) * 180 * 0.3183098861837907;
}

double CSegmentsLine::GetTurnAngle() const
{
    Vtrl::CheckInternal(!m_segments.IsEmpty());
    const CImageSegment& first = *m_segments.GetFirst();
    const CImageSegment& last = *m_segments.GetLast();
    const CImageCurvePoint& a = first.GetFirstPoint();
    const CImageCurvePoint& b = first.GetLastPoint();
    const CImageCurvePoint& c = last.GetFirstPoint();
    const CImageCurvePoint& d = last.GetLastPoint();
    return AngleBetweenDegrees(int64_t{b.X} - a.X, int64_t{b.Y} - a.Y, int64_t{d.X} - c.X, int64_t{d.Y} - c.Y);
}

} // namespace Image
