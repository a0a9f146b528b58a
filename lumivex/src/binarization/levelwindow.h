// CLevelWindow: the coverage window of CCoverWindow (coverwindow.h) that also sums the levels of
// the covering objects (CEdgeObject::Level, mean gray times 4096) per column. Totals are 64-bit:
// a column may be covered by hundreds of widened runs of levels up to 255 * 4096.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "algorithms/edgeobjects.h"
#include "binarization/changepoints.h"

namespace Image {

class CLevelWindow {
public:
    static constexpr int32_t SentinelColumn = Detail::CChangePointList<true>::SentinelColumn;

    // As CCoverWindow's: the runs of `objects` whose object has state `objectClass`, widened by
    // `radius`, over the working size. The objects must outlive the window.
    // Without `indexPoints` only the columns and the last point column are available (the
    // cheaper window of whole rows).
    CLevelWindow(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working,
                 bool indexPoints = true);

    // Merges the change points of row y (clamped into the image) into the list, or their negation.
    void AddRow(int32_t y);
    void RemoveRow(int32_t y);
    // Moves the window to row y >= 0.
    void Advance(int32_t y);
    int32_t Row() const { return m_list.Row(); }

    // f(begin, end, count, total) for consecutive spans of one count and level total covering
    // columns [0, width) in order.
    template <class F> void ForEachSpan(F&& f) const { m_list.ForEachSpan(f); }
    // The count and the level total of every column into counts[0 .. width - 1] and
    // totals[0 .. width - 1].
    void GetColumns(int32_t* counts, int64_t* totals) const { m_list.GetColumns(counts, totals); }
    // f(u, leftCount, leftTotal, rightCount, rightTotal) for the column pairs (2u, 2u + 1), u <
    // pairs <= (width + 1) / 2, as GetColumns would give them; a right column at the width counts 0.
    template <class F> void ForEachColumnPair(int32_t pairs, F&& f) const { m_list.ForEachColumnPair(pairs, f); }

private:
    Detail::CChangePointList<true> m_list;
};

} // namespace Image
