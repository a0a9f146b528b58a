// The coverage window over edge-object runs.
#include "binarization/coverwindow.h"

namespace Image {

// Wraps a Detail::CChangePointList without levels as a window of coverage counts. The
// constructor's list holds all the state, and each method passes its call on to it.
CCoverWindow::CCoverWindow(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working,
                           bool indexPoints)
    : m_list(objects, objectClass, radius, working, indexPoints)
{
}

void CCoverWindow::AddRow(int32_t y)
{
    m_list.MergeRow(y, +1);
}

void CCoverWindow::RemoveRow(int32_t y)
{
    m_list.MergeRow(y, -1);
}

void CCoverWindow::Advance(int32_t y)
{
    m_list.Advance(y);
}

std::vector<CCoverWindow::CPoint> CCoverWindow::Points() const
{
    const std::vector<Detail::CChangePoint> list = m_list.Points();
    std::vector<CPoint> points;
    points.reserve(list.size());
    for (const Detail::CChangePoint& point : list) {
        // The total is dropped, being 0 in a list without levels.
        points.push_back(CPoint{point.column, point.count});
    }
    return points;
}

int32_t CCoverWindow::LastPointColumn() const
{
    return m_list.LastPointColumn();
}

void CCoverWindow::GetCounts(int32_t* counts) const
{
    // A null totals pointer is allowed here because the list writes totals only when built with
    // levels.
    m_list.GetColumns(counts, nullptr);
}

} // namespace Image
