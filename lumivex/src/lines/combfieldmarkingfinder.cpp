// The comb finder: teeth in the band above the lower line, their grid, dividers and teeth top.
#include "lines/combfieldmarkingfinder.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "lines/gridfinder.h"

namespace Image {

// Finds the teeth of a comb in a thin band above the lower line and turns them into dividers. Find
// takes the frame from the base search, collects dark columns in the band, fits a grid to them and
// lets the builder measure where the teeth begin. The dividers and that row are kept in members,
// which GetDescription reads, so Find has to run first.
Vtrl::CRect CCombFieldMarkingFinder::GetTeethSearchRect() const
{
    const int32_t height = GetImageData()->GetHeight();
    Vtrl::CRect rect{0, height / 2, GetImageData()->GetWidth(), height};
    if (GetLowerLine() != nullptr) {
        rect.bottom = GetLowerLine()->GetBounds().top;
        // round(1.5 w), halves up.
        const int64_t band = (3 * int64_t{GetParams().HorizontalWidth} + 1) / 2;
        // For a horizontal width of 5 the band is 8 rows; above a lower line starting at 90 it
        // covers rows 82 to 90. Near the image top it is cut at row 0.
        rect.top = static_cast<int32_t>(std::max<int64_t>(0, rect.bottom - band));
    }
    if (GetLeftSide() != nullptr) {
        rect.left = GetLeftSide()->GetBounds().left;
    }
    if (GetRightSide() != nullptr) {
        rect.right = GetRightSide()->GetBounds().right;
    }
    return rect;
}

bool CCombFieldMarkingFinder::Find()
{
    if (!CFrameFieldMarkingFinder::Find()) {
        return false;
    }
    // A single cell has no inner dividers, so the frame alone is enough, even without a lower
    // line.
    if (GetParams().Cells == 1) {
        return true;
    }
    if (GetLowerLine() == nullptr) {
        return false;
    }
    const Vtrl::CRect band = GetTeethSearchRect();
    if (band.IsEmpty()) {
        return false;
    }
    CCandidates teeth;
    // A band cut by the image top can be shorter than the line width; the minimum keeps the
    // required black rows within the rows that exist.
    CNaiveCombFinder(GetImageData(), band, std::min(GetParams().HorizontalWidth, band.Height())).FindAll(teeth);
    CGridNodes nodes;
    const int32_t pitch = EstimateCellPitch(GetLeftSide(), GetRightSide(), teeth, GetParams());
    if (!FindGrid(teeth, nodes, pitch, 1)) {
        return false;
    }
    ExtendGridToFrame(nodes);
    SetGridResult(*this, nodes);

    const int32_t bottom = GetLowerLine()->GetBounds().bottom;
    // The top of -1 leaves the row where the teeth begin to be found by the builder, which reports
    // it through GetUsedTop.
    CDividerBuilder builder(GetImageData(), -1, bottom, GetParams().VerticalWidth);
    builder.ReplaceByGrid(teeth, nodes);
    RemoveCandidatesOutsideSides(teeth);
    if (builder.BuildDividers(teeth, m_dividers)) {
        m_teethTop = builder.GetUsedTop();
        return true;
    }
    // The used top may still be -1 after a failed build, so it is clamped to row 0. The expected
    // teeth are recorded as missing areas even though the search returns false.
    const int32_t top = std::max(0, builder.GetUsedTop());
    for (const CCandidate& tooth : teeth) {
        AddMissingArea({tooth.First, top, tooth.Last, bottom}, GetParams().VerticalWidth, bottom - top, KIND_DIVIDER);
    }
    return false;
}

Vtrl::CPtr<CFieldMarkingDescription> CCombFieldMarkingFinder::GetDescription() const
{
    Vtrl::CPtr<CFieldMarkingDescription> description = CFrameFieldMarkingFinder::GetDescription();
    for (const CMarkingLine* divider : m_dividers) {
        AppendLineRects(divider, KIND_DIVIDER, description->GetMarkingRects(), false);
    }
    // The top stays -1 when Find stopped before building the dividers, as it does for a single
    // cell, and no height is set then.
    if (m_teethTop != -1 && GetLowerLine() != nullptr) {
        Vtrl::CheckInternal(!GetLowerLine()->GetBounds().IsEmpty());
        description->SetTeethHeight(GetLowerLine()->GetBounds().top - m_teethTop);
    }
    return description;
}

} // namespace Image
