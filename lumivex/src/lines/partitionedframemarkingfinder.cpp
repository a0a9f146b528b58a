// The partitioned frame finder: partitions in a band by a horizontal line, their grid and dividers.
#include "lines/partitionedframemarkingfinder.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "lines/gridfinder.h"

namespace Image {

// Each bound starts at the image edge and is narrowed only by a line or side that was found, so
// with no line on the requested side the band keeps the full height.
Vtrl::CRect CPartitionedFrameMarkingFinder::GetPartitionSearchRect(bool upper) const
{
    const int32_t height = GetImageData()->GetHeight();
    Vtrl::CRect rect{0, 0, GetImageData()->GetWidth(), height};
    const int64_t width = GetParams().HorizontalWidth;
    if (upper && GetUpperLine() != nullptr) {
        rect.top = GetUpperLine()->GetBounds().bottom;
        // Starts on the first row below the line, as bottom edges are exclusive: a line ending at
        // 50 with width 3 gives rows 50 to 58, cut at the image's end.
        rect.bottom = static_cast<int32_t>(std::min<int64_t>(height, rect.top + 3 * width));
    } else if (!upper && GetLowerLine() != nullptr) {
        rect.bottom = GetLowerLine()->GetBounds().top;
        // Adding 1 before halving rounds up: width 3 gives (9 + 1) / 2 = 5 rows, ending just above
        // the line.
        rect.top = static_cast<int32_t>(std::max<int64_t>(0, rect.bottom - (3 * width + 1) / 2));
    }
    if (GetLeftSide() != nullptr) {
        rect.left = GetLeftSide()->GetBounds().left;
    }
    if (GetRightSide() != nullptr) {
        rect.right = GetRightSide()->GetBounds().right;
    }
    return rect;
}

bool CPartitionedFrameMarkingFinder::FindPartitionCandidates(CCandidates& candidates, bool upper) const
{
    candidates.DeleteAll();
    const Vtrl::CRect band = GetPartitionSearchRect(upper);
    // Happens when the line touches the image's edge and leaves no rows beyond it; the candidates
    // are then already cleared.
    if (band.IsEmpty()) {
        return false;
    }
    CNaiveCombFinder(GetImageData(), band, band.Height() / 2).FindAll(candidates);
    // The band reaches the sides' outer edges, and the sides cross it: they anchor the grid but
    // are no partitions, so a band that holds only them holds none.
    CCandidates inside;
    candidates.CopyTo(inside);
    RemoveCandidatesOutsideSides(inside);
    return !inside.IsEmpty();
}

bool CPartitionedFrameMarkingFinder::Find()
{
    if (!CFrameFieldMarkingFinder::Find()) {
        return false;
    }
    CCandidates candidates;
    // The second band is searched only when the first fails, and that call clears the list first,
    // so candidates of the two bands never mix.
    if (!FindPartitionCandidates(candidates, true) && !FindPartitionCandidates(candidates, false)) {
        return false;
    }
    Vtrl::CheckInternal(!candidates.IsEmpty());
    CGridNodes nodes;
    const int32_t pitch = EstimateCellPitch(GetLeftSide(), GetRightSide(), candidates, GetParams());
    if (!FindGrid(candidates, nodes, pitch, 1)) {
        return false;
    }
    // The grid is extended before it is stored, so that the recorded result and the dividers below
    // rest on the same nodes.
    ExtendGridToFrame(nodes);
    SetGridResult(*this, nodes);

    // Reaches from outer edge to outer edge of the two lines; an absent line is replaced by the
    // image's border.
    const int32_t top = GetUpperLine() != nullptr ? GetUpperLine()->GetBounds().top : 0;
    const int32_t bottom = GetLowerLine() != nullptr ? GetLowerLine()->GetBounds().bottom : GetImageData()->GetHeight();
    CDividerBuilder builder(GetImageData(), top, bottom, GetParams().VerticalWidth);
    builder.ReplaceByGrid(candidates, nodes);
    // Must follow ReplaceByGrid, which brings the grid's nodes into the list: nodes at the frame's
    // sides would otherwise be built as dividers too.
    RemoveCandidatesOutsideSides(candidates);
    // The top row is given, so the dividers are always built.
    const bool built = builder.BuildDividers(candidates, m_dividers);
    Vtrl::CheckInternal(built);
    return true;
}

Vtrl::CPtr<CFieldMarkingDescription> CPartitionedFrameMarkingFinder::GetDescription() const
{
    Vtrl::CPtr<CFieldMarkingDescription> description = CFrameFieldMarkingFinder::GetDescription();
    // Until Find has built the dividers this adds nothing, and the result is the plain frame's
    // description.
    for (const CMarkingLine* divider : m_dividers) {
        AppendLineRects(divider, KIND_DIVIDER, description->GetMarkingRects(), false);
    }
    return description;
}

} // namespace Image
