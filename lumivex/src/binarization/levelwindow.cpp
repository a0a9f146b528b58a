// The level window over edge-object runs.
#include "binarization/levelwindow.h"

namespace Image {

// Keeps a sliding per-column coverage count and level total by forwarding to one change-point
// list, where a row is removed by merging it with sign -1.
CLevelWindow::CLevelWindow(const CEdgeObjects& objects, int32_t objectClass, int32_t radius, Vtrl::CSize working,
                           bool indexPoints)
    : m_list(objects, objectClass, radius, working, indexPoints)
{
}

void CLevelWindow::AddRow(int32_t y)
{
    m_list.MergeRow(y, +1);
}

void CLevelWindow::RemoveRow(int32_t y)
{
    m_list.MergeRow(y, -1);
}

void CLevelWindow::Advance(int32_t y)
{
    m_list.Advance(y);
}

} // namespace Image
