// The change-point list shared by the binarizers' sliding windows over edge-object runs: the runs
// of one object class on a band of rows, each widened by a radius on both sides, kept as sorted
// points where the coverage count (and, with levels, the sum of the covering objects' levels)
// changes. Adding or removing a row merges that row's points into the list in one pass, so a
// window moves down a page in time proportional to its runs, never to its width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "algorithms/edgeobjects.h"

namespace Image::Detail {

// One change point: from `column` on, the count changes by `count` and the level total by `total`
// (always 0 without levels).
struct CChangePoint {
    int32_t column = 0;
    int32_t count = 0;
    int64_t total = 0;
};

template <bool WithLevels> class CChangePointList {
public:
    static constexpr int32_t SentinelColumn = std::numeric_limits<int32_t>::max();

    CChangePointList(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working)
        : m_objects(objects), m_class(objectClass), m_radius(radius), m_width(working.cx), m_height(working.cy)
    {
        Vtrl::CheckInternal(radius >= 0 && working.cx >= 0 && working.cy >= 0);
        Clear();
    }

    void Clear()
    {
        m_points.assign(1, CChangePoint{SentinelColumn, 0, 0});
        m_row = -1;
    }

    // Row y (clamped into the image) merged in `sign` times (+1 add, -1 remove).
    void MergeRow(int32_t y, int32_t sign)
    {
        if (m_height <= 0) {
            return;
        }
        y = std::clamp(y, 0, m_height - 1);
        CollectRow(y, sign);
        if (m_rowPoints.empty()) {
            return;
        }
        m_merged.clear();
        m_merged.reserve(m_points.size() + m_rowPoints.size());
        size_t i = 0, j = 0;
        // The sentinel stays last: every row point lies left of it.
        while (i < m_points.size() || j < m_rowPoints.size()) {
            if (j == m_rowPoints.size() || (i < m_points.size() && m_points[i].column < m_rowPoints[j].column)) {
                m_merged.push_back(m_points[i++]);
            } else if (i == m_points.size() || m_rowPoints[j].column < m_points[i].column) {
                m_merged.push_back(m_rowPoints[j++]);
            } else {
                CChangePoint point = m_points[i++];
                point.count += m_rowPoints[j].count;
                point.total += m_rowPoints[j++].total;
                if (point.count != 0 || point.total != 0 || point.column == SentinelColumn) {
                    m_merged.push_back(point);
                }
            }
        }
        m_points.swap(m_merged);
    }

    // Moves the band to rows y - r .. y + r (rows outside the image replicate the border rows):
    // from the previous row by one removal and one addition, else rebuilt.
    void Advance(int32_t y)
    {
        Vtrl::CheckInternal(y >= 0);
        if (m_row >= 0 && y == m_row + 1) {
            MergeRow(y - m_radius - 1, -1);
            MergeRow(y + m_radius, +1);
        } else {
            Clear();
            for (int32_t row = y - m_radius; row <= y + m_radius; ++row) {
                MergeRow(row, +1);
            }
        }
        m_row = y;
    }

    int32_t Row() const { return m_row; }
    const std::vector<CChangePoint>& Points() const { return m_points; }

    // f(begin, end, count, total) for consecutive spans of constant values covering [0, width).
    template <class F> void ForEachSpan(F&& f) const
    {
        int32_t count = 0;
        int64_t total = 0;
        int32_t begin = 0;
        for (const CChangePoint& point : m_points) {
            const int32_t end = std::min(point.column, m_width);
            if (end > begin) {
                f(begin, end, count, total);
                begin = end;
            }
            if (begin >= m_width) {
                return;
            }
            count += point.count;
            total += point.total;
        }
    }

private:
    void CollectRow(int32_t y, int32_t sign)
    {
        m_rowPoints.clear();
        if (y >= m_objects.GetRowCount()) {
            return;
        }
        // Starts and ends of a row's runs are both ascending (runs of a row do not overlap), so
        // the widened starts and ends are two sorted sequences merged here.
        m_starts.clear();
        m_ends.clear();
        for (const CEdgeRun* run = m_objects.GetRow(y); !run->IsSentinel(); ++run) {
            const CEdgeObject* object = run->Area;
            if (object == nullptr || object->State != m_class) {
                continue;
            }
            const int64_t level = WithLevels ? static_cast<int64_t>(object->Level) * sign : 0;
            m_starts.push_back(CChangePoint{run->Start() - m_radius, sign, level});
            m_ends.push_back(CChangePoint{run->End() + m_radius, -sign, -level});
        }
        size_t i = 0, j = 0;
        while (i < m_starts.size() || j < m_ends.size()) {
            CChangePoint point;
            if (j == m_ends.size() || (i < m_starts.size() && m_starts[i].column < m_ends[j].column)) {
                point = m_starts[i++];
            } else {
                point = m_ends[j++];
            }
            if (!m_rowPoints.empty() && m_rowPoints.back().column == point.column) {
                m_rowPoints.back().count += point.count;
                m_rowPoints.back().total += point.total;
                if (m_rowPoints.back().count == 0 && m_rowPoints.back().total == 0) {
                    m_rowPoints.pop_back();
                }
            } else {
                m_rowPoints.push_back(point);
            }
        }
    }

    const CEdgeObjects& m_objects;
    int32_t m_class;
    int32_t m_radius;
    int32_t m_width;
    int32_t m_height;
    int32_t m_row = -1;
    std::vector<CChangePoint> m_points;
    std::vector<CChangePoint> m_merged;
    std::vector<CChangePoint> m_rowPoints;
    std::vector<CChangePoint> m_starts;
    std::vector<CChangePoint> m_ends;
};

} // namespace Image::Detail
