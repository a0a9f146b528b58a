// The change-point list shared by the binarizers' sliding windows over edge-object runs: the runs
// of one object class on a band of rows, each widened by a radius on both sides, kept as the
// points where the coverage count (and, with levels, the sum of the covering objects' levels)
// changes.
//
// The points live in dense per-column arrays (columns -radius .. width + radius) with a bit per
// column that holds a point, so adding or removing a row costs its runs, and walking the points of
// a row costs its points plus one bit word per 64 columns: a window moves down a page without ever
// copying its list.
#pragma once

#include <algorithm>
#include <bit>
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

    // Without `indexPoints` the bits of the points are not kept: the columns (GetColumns) and the
    // last point stay available, the walks of points and spans are internal errors.
    CChangePointList(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working,
                     bool indexPoints = true)
        : m_objects(objects), m_class(objectClass), m_radius(radius), m_width(working.cx), m_height(working.cy),
          m_indexPoints(indexPoints)
    {
        Vtrl::CheckInternal(radius >= 0 && working.cx >= 0 && working.cy >= 0);
        Vtrl::CheckInternal(int64_t{working.cx} + 2 * int64_t{radius} < std::numeric_limits<int32_t>::max() / 2);
        m_columns = m_width + 2 * m_radius + 1;
        m_counts.assign(static_cast<size_t>(m_columns), 0);
        if constexpr (WithLevels) {
            m_totals.assign(static_cast<size_t>(m_columns), 0);
        }
        m_bits.assign(static_cast<size_t>((m_columns + 63) / 64), 0);
    }

    void Clear()
    {
        std::fill(m_counts.begin(), m_counts.end(), 0);
        std::fill(m_totals.begin(), m_totals.end(), 0);
        std::fill(m_bits.begin(), m_bits.end(), 0);
        for (auto& slot : m_cache) {
            slot.row = -1;
        }
        m_row = -1;
    }

    // Row y (clamped into the image) merged in `sign` times (+1 add, -1 remove).
    void MergeRow(int32_t y, int32_t sign)
    {
        if (m_height <= 0) {
            return;
        }
        y = std::clamp(y, 0, m_height - 1);
        if (y >= m_objects.GetRowCount()) {
            return;
        }
        for (const CRowPoint& point : RowPoints(y)) {
            Apply(point.first, sign, point.level * sign);
            Apply(point.last, -sign, -point.level * sign);
        }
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

    // The points in column order, the sentinel last.
    std::vector<CChangePoint> Points() const
    {
        std::vector<CChangePoint> points;
        ForEachPoint([&](int32_t column, int32_t count, int64_t total) {
            points.push_back(CChangePoint{column, count, total});
            return true;
        });
        points.push_back(CChangePoint{SentinelColumn, 0, 0});
        return points;
    }

    // The column of the last point, or SentinelColumn when there is none.
    int32_t LastPointColumn() const
    {
        if (!m_indexPoints) {
            for (int32_t index = m_columns; index-- > 0;) {
                if (m_counts[static_cast<size_t>(index)] != 0 ||
                    (WithLevels && m_totals[static_cast<size_t>(index)] != 0)) {
                    return index - m_radius;
                }
            }
            return SentinelColumn;
        }
        for (size_t word = m_bits.size(); word-- > 0;) {
            if (m_bits[word] != 0) {
                return static_cast<int32_t>(word * 64 + 63 - static_cast<size_t>(std::countl_zero(m_bits[word]))) -
                       m_radius;
            }
        }
        return SentinelColumn;
    }

    // f(begin, end, count, total) for consecutive spans of constant values covering [0, width).
    template <class F> void ForEachSpan(F&& f) const
    {
        int32_t count = 0;
        int64_t total = 0;
        int32_t begin = 0;
        ForEachPoint([&](int32_t column, int32_t dc, int64_t dt) {
            const int32_t end = std::min(column, m_width);
            if (end > begin) {
                f(begin, end, count, total);
                begin = end;
            }
            if (begin >= m_width) {
                return false;
            }
            count += dc;
            total += dt;
            return true;
        });
        if (begin < m_width) {
            f(begin, m_width, count, total);
        }
    }

    // The count (and total) of every column [0, width) by a running sum over the arrays: on
    // pages dense with runs nearly every column holds a point, and this beats walking spans.
    void GetColumns(int32_t* counts, int64_t* totals) const
    {
        int32_t count = 0;
        int64_t total = 0;
        for (int32_t i = 0; i < m_radius; ++i) {
            count += m_counts[static_cast<size_t>(i)];
            if constexpr (WithLevels) {
                total += m_totals[static_cast<size_t>(i)];
            }
        }
        for (int32_t x = 0; x < m_width; ++x) {
            count += m_counts[static_cast<size_t>(x + m_radius)];
            counts[x] = count;
            if constexpr (WithLevels) {
                total += m_totals[static_cast<size_t>(x + m_radius)];
                totals[x] = total;
            }
        }
    }

    // f(x, count) for the columns x < limit <= width, from the same running sum as GetColumns
    // without storing it.
    template <class F> void ForEachColumnCount(int32_t limit, F&& f) const
    {
        int32_t count = 0;
        for (int32_t i = 0; i < m_radius; ++i) {
            count += m_counts[static_cast<size_t>(i)];
        }
        const int32_t* counts = m_counts.data() + m_radius;
        for (int32_t x = 0; x < limit; ++x) {
            count += counts[x];
            f(x, count);
        }
    }

    // f(u, leftCount, leftTotal, rightCount, rightTotal) for the column pairs (2u, 2u + 1) with
    // u < pairs <= (width + 1) / 2, from the same running sum as GetColumns without storing it; a
    // right column at the width counts 0.
    template <class F> void ForEachColumnPair(int32_t pairs, F&& f) const
    {
        int32_t count = 0;
        int64_t total = 0;
        for (int32_t i = 0; i < m_radius; ++i) {
            count += m_counts[static_cast<size_t>(i)];
            if constexpr (WithLevels) {
                total += m_totals[static_cast<size_t>(i)];
            }
        }
        const int32_t* counts = m_counts.data() + m_radius;
        const int64_t* totals = WithLevels ? m_totals.data() + m_radius : nullptr;
        const int32_t whole = std::min(pairs, m_width / 2);
        for (int32_t u = 0; u < whole; ++u) {
            const int32_t leftCount = count + counts[2 * u];
            const int32_t rightCount = leftCount + counts[2 * u + 1];
            int64_t leftTotal = 0, rightTotal = 0;
            if constexpr (WithLevels) {
                leftTotal = total + totals[2 * u];
                rightTotal = leftTotal + totals[2 * u + 1];
            }
            f(u, leftCount, leftTotal, rightCount, rightTotal);
            count = rightCount;
            total = rightTotal;
        }
        if (whole < pairs) {
            const int64_t leftTotal = WithLevels ? total + totals[2 * whole] : 0;
            f(whole, count + counts[2 * whole], leftTotal, 0, int64_t{0});
        }
    }

private:
    // A widened run of the class as the indices of its two points, and its object's level.
    struct CRowPoint {
        int32_t first;
        int32_t last;
        int64_t level;
    };
    struct CRowCache {
        int32_t row = -1;
        std::vector<CRowPoint> points;
    };

    // The widened runs of row y, read from the run array once while the row is in the band: a row
    // is merged in and out again, and reading the objects through the run array chases a pointer
    // per run. The band spans 2r + 1 rows, so 2r + 2 slots keep every row until it leaves.
    const std::vector<CRowPoint>& RowPoints(int32_t y)
    {
        if (m_cache.empty()) {
            m_cache.resize(static_cast<size_t>(2 * m_radius + 2));
        }
        CRowCache& slot = m_cache[static_cast<size_t>(y) % m_cache.size()];
        if (slot.row != y) {
            slot.row = y;
            slot.points.clear();
            for (const CEdgeRun* run = m_objects.GetRow(y); !run->IsSentinel(); ++run) {
                const CEdgeObject* object = run->Area;
                if (object != nullptr && object->State == m_class) {
                    slot.points.push_back(CRowPoint{Index(run->Start() - m_radius), Index(run->End() + m_radius),
                                                    WithLevels ? int64_t{object->Level} : 0});
                }
            }
        }
        return slot.points;
    }

    // Runs end within the width, so points stay inside -radius .. width + radius; clamping only
    // guards against a run array that breaks that.
    int32_t Index(int32_t column) const { return std::clamp(column + m_radius, 0, m_columns - 1); }

    void Apply(int32_t index, int32_t count, int64_t total)
    {
        int32_t& c = m_counts[static_cast<size_t>(index)];
        c += count;
        if (!m_indexPoints) {
            if constexpr (WithLevels) {
                m_totals[static_cast<size_t>(index)] += total;
            }
            return;
        }
        bool nonZero = c != 0;
        if constexpr (WithLevels) {
            int64_t& t = m_totals[static_cast<size_t>(index)];
            t += total;
            nonZero = nonZero || t != 0;
        }
        const uint64_t bit = uint64_t{1} << (index % 64);
        uint64_t& word = m_bits[static_cast<size_t>(index / 64)];
        word = nonZero ? word | bit : word & ~bit;
    }

    // visit(column, count, total) for every point in column order while it returns true.
    template <class Visit> void ForEachPoint(Visit visit) const
    {
        Vtrl::CheckInternal(m_indexPoints);
        for (size_t w = 0; w < m_bits.size(); ++w) {
            uint64_t word = m_bits[w];
            while (word != 0) {
                const int32_t index = static_cast<int32_t>(w * 64) + std::countr_zero(word);
                word &= word - 1;
                const int64_t total = WithLevels ? m_totals[static_cast<size_t>(index)] : 0;
                if (!visit(index - m_radius, m_counts[static_cast<size_t>(index)], total)) {
                    return;
                }
            }
        }
    }

    const CEdgeObjects& m_objects;
    int32_t m_class;
    int32_t m_radius;
    int32_t m_width;
    int32_t m_height;
    bool m_indexPoints;
    int32_t m_columns = 0;
    int32_t m_row = -1;
    std::vector<int32_t> m_counts;
    std::vector<int64_t> m_totals;
    std::vector<uint64_t> m_bits;
    std::vector<CRowCache> m_cache;
};

} // namespace Image::Detail
