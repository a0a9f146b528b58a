// The coverage window over edge-object runs.
#include "binarization/coverwindow.h"

#include <algorithm>

namespace Image {

CCoverWindow::CCoverWindow(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working)
    : m_list(objects, objectClass, radius, working)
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
    std::vector<CPoint> points;
    points.reserve(m_list.Points().size());
    for (const Detail::CChangePoint& point : m_list.Points()) {
        points.push_back(CPoint{point.column, point.count});
    }
    return points;
}

int32_t CCoverWindow::LastPointColumn() const
{
    const auto& points = m_list.Points();
    return points.size() >= 2 ? points[points.size() - 2].column : SentinelColumn;
}

void CCoverWindow::GetCounts(int32_t* counts) const
{
    ForEachSpan([&](int32_t begin, int32_t end, int32_t count) { std::fill(counts + begin, counts + end, count); });
}

} // namespace Image
