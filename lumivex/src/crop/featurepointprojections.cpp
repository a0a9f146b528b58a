// Image::CFeaturePointProjections: one sort of the points along the line, running totals, and a
// binary search per corner.
#include "crop/featurepointprojections.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "Vtrl/errors.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;

namespace {

double CornerKey(const CFLine& line, const CHomogeneousPoint& corner)
{
    if (!corner.IsFinite()) {
        // The lowest key puts a corner at infinity before the points. As a start corner it
        // excludes none of them; as an end corner it includes none, so the range comes out empty.
        return std::numeric_limits<double>::lowest();
    }
    // The same formula as the point keys in SortAlong, without which the binary searches would
    // compare unlike values. It measures position along the direction (b, -a), so reversing the
    // line's sign reverses which corner comes first.
    return (corner.x / corner.w) * line.b - (corner.y / corner.w) * line.a;
}

} // namespace

CFeaturePointProjections::COrder CFeaturePointProjections::SortAlong(const CFLine& line,
                                                                     const std::vector<Vtrl::CPoint>& points)
{
    // Positions and counts are kept as int32_t, so the number of points must fit.
    Vtrl::CheckInternal(points.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    std::vector<double> keys(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        keys[i] = points[i].x * line.b - points[i].y * line.a;
    }
    COrder order;
    order.Indexes.resize(points.size());
    std::iota(order.Indexes.begin(), order.Indexes.end(), 0);
    // Indexes are sorted, not points, so that any weight list in the original order can be applied
    // later. With a = 0, b = 1 and points at x = 7, 2, 5 the indexes become 1, 2, 0 and the keys
    // 2, 5, 7. The order among equal keys is open, but a corner search never splits them.
    std::sort(order.Indexes.begin(), order.Indexes.end(),
              [&keys](int32_t i, int32_t j) { return keys[static_cast<size_t>(i)] < keys[static_cast<size_t>(j)]; });
    order.Keys.resize(points.size());
    for (size_t k = 0; k < points.size(); ++k) {
        order.Keys[k] = keys[static_cast<size_t>(order.Indexes[k])];
    }
    return order;
}

// Meant to run once on a new object, since the corner totals are appended.
void CFeaturePointProjections::Fill(const COrder& order, const std::vector<double>& weights, const CFLine& line,
                                    const std::vector<CHomogeneousPoint>& startCorners,
                                    const std::vector<CHomogeneousPoint>& endCorners)
{
    Vtrl::CheckInternal(weights.size() == order.Indexes.size());
    // running[k]: the weight of the first k points along the line.
    std::vector<double> running(order.Indexes.size() + 1);
    // With weights 1, 0.5, 2 for the points at x = 7, 2, 5 the running totals are 0, 0.5, 2.5,
    // 3.5. The leading 0 also serves an empty point list.
    for (size_t k = 0; k < order.Indexes.size(); ++k) {
        running[k + 1] = running[k] + weights[static_cast<size_t>(order.Indexes[k])];
    }
    const auto totalAt = [&](size_t k) { return CTotal{static_cast<int32_t>(k), running[k]}; };
    m_startTotals.reserve(startCorners.size());
    for (const CHomogeneousPoint& corner : startCorners) {
        // The lower bound here and the upper bound for end corners keep points lying exactly on a
        // corner inside the range. Start and end both at x = 5 give totals 0.5 and 2.5, so the
        // point at 5 is counted with its weight 2.
        const auto at = std::lower_bound(order.Keys.begin(), order.Keys.end(), CornerKey(line, corner));
        m_startTotals.push_back(totalAt(static_cast<size_t>(at - order.Keys.begin())));
    }
    m_endTotals.reserve(endCorners.size());
    for (const CHomogeneousPoint& corner : endCorners) {
        const auto at = std::upper_bound(order.Keys.begin(), order.Keys.end(), CornerKey(line, corner));
        m_endTotals.push_back(totalAt(static_cast<size_t>(at - order.Keys.begin())));
    }
    m_totalCount = static_cast<int32_t>(order.Indexes.size());
    m_totalWeight = running.back();
    m_ready = true;
}

CFeaturePointProjections::CFeaturePointProjections(const CFLine& line, const std::vector<Vtrl::CPoint>& points,
                                                   const std::vector<double>& weights,
                                                   const std::vector<CHomogeneousPoint>& startCorners,
                                                   const std::vector<CHomogeneousPoint>& endCorners)
{
    Vtrl::CheckInternal(weights.size() == points.size());
    Fill(SortAlong(line, points), weights, line, startCorners, endCorners);
}

std::vector<Vtrl::CPtr<CFeaturePointProjections>> CFeaturePointProjections::CreateForWeights(
    const CFLine& line, const std::vector<Vtrl::CPoint>& points, const std::vector<std::vector<double>>& weights,
    const std::vector<CHomogeneousPoint>& startCorners, const std::vector<CHomogeneousPoint>& endCorners)
{
    // Sorted once for all the weight lists; each list then costs only a running sum and the corner
    // searches. Results follow the order of `weights`.
    const COrder order = SortAlong(line, points);
    std::vector<Vtrl::CPtr<CFeaturePointProjections>> made;
    made.reserve(weights.size());
    for (const std::vector<double>& channel : weights) {
        Vtrl::CPtr<CFeaturePointProjections> projections(new CFeaturePointProjections());
        projections->Fill(order, channel, line, startCorners, endCorners);
        made.push_back(projections);
    }
    return made;
}

int32_t CFeaturePointProjections::GetPointsCount(int32_t start, int32_t end) const
{
    Vtrl::CheckInternal(m_ready);
    Vtrl::CheckInternal(start >= 0 && static_cast<size_t>(start) < m_startTotals.size());
    Vtrl::CheckInternal(end >= 0 && static_cast<size_t>(end) < m_endTotals.size());
    // `start` and `end` are positions in the corner lists given at construction. An end corner
    // that lies before the start corner would give a negative difference, which is reported as 0.
    return std::max(m_endTotals[static_cast<size_t>(end)].Count - m_startTotals[static_cast<size_t>(start)].Count, 0);
}

double CFeaturePointProjections::GetPointsWeight(int32_t start, int32_t end) const
{
    Vtrl::CheckInternal(m_ready);
    Vtrl::CheckInternal(start >= 0 && static_cast<size_t>(start) < m_startTotals.size());
    Vtrl::CheckInternal(end >= 0 && static_cast<size_t>(end) < m_endTotals.size());
    // The clamp acts on the weight itself, so a range whose weights sum below zero also reports 0.
    return std::max(m_endTotals[static_cast<size_t>(end)].Weight - m_startTotals[static_cast<size_t>(start)].Weight,
                    0.0);
}

int32_t CFeaturePointProjections::GetTotalCount() const
{
    Vtrl::CheckInternal(m_ready);
    return m_totalCount;
}

double CFeaturePointProjections::GetTotalWeight() const
{
    Vtrl::CheckInternal(m_ready);
    // Covers the points beyond the corners too, and unlike the range weight it is not clamped.
    return m_totalWeight;
}

} // namespace Image
