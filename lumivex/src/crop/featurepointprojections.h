// Image::CFeaturePointProjections: how many weighted points, and how much weight, lie along a line
// between any of a set of start corners and any of a set of end corners, answered in constant time.
//
// The points and the corners are projected once onto the line (key x b - y a for the unit normal
// (a, b): the position along the direction (b, -a)); a corner at infinity (w <= 1e-8) takes the
// lowest double as its key, before every point. Every start corner keeps the count and weight of
// the points strictly before it, every end corner of the points up to and including it, so a
// point at the very position of a corner counts as between the corners, whichever way the sort
// would have ordered equal keys. A query is then two table reads and a subtraction, 0 when the end
// comes before the start.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "tolvar/geometry.h"

namespace Image {

class CFeaturePointProjections : public virtual Vtrl::IObject {
public:
    // An object that is not ready: every query is the internal error (the border candidates' slot).
    CFeaturePointProjections() = default;
    // `points` and `weights` are parallel arrays (equal sizes, the internal error otherwise).
    CFeaturePointProjections(const Tolvar::Geometry::CFLine& line, const std::vector<Vtrl::CPoint>& points,
                             const std::vector<double>& weights,
                             const std::vector<Tolvar::Geometry::CHomogeneousPoint>& startCorners,
                             const std::vector<Tolvar::Geometry::CHomogeneousPoint>& endCorners);

    // The projections of the same points with each of several weight arrays (the channels of colour
    // samples), sorted once.
    static std::vector<Vtrl::CPtr<CFeaturePointProjections>>
    CreateForWeights(const Tolvar::Geometry::CFLine& line, const std::vector<Vtrl::CPoint>& points,
                     const std::vector<std::vector<double>>& weights,
                     const std::vector<Tolvar::Geometry::CHomogeneousPoint>& startCorners,
                     const std::vector<Tolvar::Geometry::CHomogeneousPoint>& endCorners);

    bool IsReady() const { return m_ready; }
    // max(points up to end corner `end` - points before start corner `start`, 0); indexes outside
    // the corner arrays are the internal error.
    int32_t GetPointsCount(int32_t start, int32_t end) const;
    // The same for the weights.
    double GetPointsWeight(int32_t start, int32_t end) const;
    int32_t GetTotalCount() const;
    double GetTotalWeight() const;

private:
    struct CTotal {
        int32_t Count = 0;
        double Weight = 0;
    };
    // The order of the points along the line and their keys in that order.
    struct COrder {
        std::vector<int32_t> Indexes;
        std::vector<double> Keys;
    };
    static COrder SortAlong(const Tolvar::Geometry::CFLine& line, const std::vector<Vtrl::CPoint>& points);
    void Fill(const COrder& order, const std::vector<double>& weights, const Tolvar::Geometry::CFLine& line,
              const std::vector<Tolvar::Geometry::CHomogeneousPoint>& startCorners,
              const std::vector<Tolvar::Geometry::CHomogeneousPoint>& endCorners);

    bool m_ready = false;
    std::vector<CTotal> m_startTotals;
    std::vector<CTotal> m_endTotals;
    int32_t m_totalCount = 0;
    double m_totalWeight = 0;
};

} // namespace Image
