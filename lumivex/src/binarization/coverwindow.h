// CCoverWindow: which columns of a working row lie near the runs of one class of edge objects.
// For row y it covers the runs of class-k objects on rows y - r .. y + r, each widened to
// [start - r, end + r); rows above the first row count as the first row and rows below the last as
// the last (border replication: at y = 0 the first row counts r + 1 times). It yields, for every
// column, the number of widened runs covering it.
//
// The window slides: Advance(y) right after Advance(y - 1) removes one row and adds one, any other
// row rebuilds the band. Moving costs the runs of two rows; walking a row costs its change points
// and one word per 64 columns.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/geometry.h"
#include "algorithms/edgeobjects.h"
#include "binarization/changepoints.h"

namespace Image {

class CCoverWindow {
public:
    // A change point: from `column` on (it may lie left of 0 or right of the image), the coverage
    // count changes by `count`.
    struct CPoint {
        int32_t column = 0;
        int32_t count = 0;
    };
    // The column of the point that ends every list, beyond any image.
    static constexpr int32_t SentinelColumn = Detail::CChangePointList<false>::SentinelColumn;

    // Over the runs of `objects` (their row index built, rows 0 .. working height - 1) whose object
    // has state `objectClass`; `radius` >= 0. Rows missing from the index count as empty. The
    // objects must outlive the window; a row's runs and their objects' states are read as the row
    // enters the band, and leave with it as they entered.
    // Without `indexPoints` only the columns and the last point column are available (the
    // cheaper window of whole rows).
    CCoverWindow(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working,
                 bool indexPoints = true);

    // Merges the change points of row y (clamped into the image) into the list, or their negation.
    void AddRow(int32_t y);
    void RemoveRow(int32_t y);
    // Moves the window to row y >= 0.
    void Advance(int32_t y);
    // The row the window was last advanced to, -1 before.
    int32_t Row() const { return m_list.Row(); }

    // The change points sorted by column, equal columns combined, no zero point, the sentinel last.
    std::vector<CPoint> Points() const;
    // The column of the last change point before the sentinel, or SentinelColumn when none.
    int32_t LastPointColumn() const;
    // f(begin, end, count) for consecutive spans of one count covering columns [0, width) in order.
    template <class F> void ForEachSpan(F&& f) const
    {
        m_list.ForEachSpan([&](int32_t begin, int32_t end, int32_t count, int64_t) { f(begin, end, count); });
    }
    // The count of every column into counts[0 .. width - 1].
    void GetCounts(int32_t* counts) const;
    // f(x, count) for the columns x < limit <= width, as GetCounts would give them.
    template <class F> void ForEachColumnCount(int32_t limit, F&& f) const { m_list.ForEachColumnCount(limit, f); }

private:
    Detail::CChangePointList<false> m_list;
};

} // namespace Image
