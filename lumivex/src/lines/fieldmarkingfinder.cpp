// The field-marking finder base, its description and the factory of finders by marking type.
#include "lines/fieldmarkingfinder.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Vtrl/errors.h"
#include "lines/charboxseriesfinder.h"
#include "lines/combfieldmarkingfinder.h"
#include "lines/framefieldmarkingfinder.h"
#include "lines/gridfinder.h"
#include "lines/partitionedframemarkingfinder.h"

namespace Image {

namespace {

// The parameter is int64_t so that a caller can form a 32-bit sum in full width and test it before
// narrowing.
bool FitsInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Whether the rectangle moved by (dx, dy) keeps all four coordinates in int32.
bool CanMove(const Vtrl::CRect& rect, int64_t dx, int64_t dy)
{
    // dx and dy are int64_t, so each sum is widened before it is formed: left 2147483647 with dx 1
    // gives 2147483648 here and is refused instead of overflowing.
    return FitsInt32(rect.left + dx) && FitsInt32(rect.right + dx) && FitsInt32(rect.top + dy) &&
           FitsInt32(rect.bottom + dy);
}

// Adds in 32 bits without a test of its own, so call it after CanMove has accepted the same
// rectangle and the same move.
void Move(Vtrl::CRect& rect, int32_t dx, int32_t dy)
{
    rect = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

} // namespace

// --- CFieldMarkingDescription --------------------------------------------------------------------

void CFieldMarkingDescription::SetParams(const CFieldMarkingParams& params)
{
    // Only the six scalar values are replaced; marking rectangles, missing areas and line
    // rectangles keep what they held.
    m_type = params.Type;
    m_cells = params.Cells;
    m_teethHeight = params.TeethHeight;
    m_pitch = params.Pitch;
    m_horizontalWidth = params.HorizontalWidth;
    m_verticalWidth = params.VerticalWidth;
}

void CFieldMarkingDescription::Offset(int32_t dx, int32_t dy)
{
    // The host's values meet our coordinates here: every sum is checked first, so a refused move
    // leaves the description as it was.
    bool fits = CanMove(m_upperLineRect, dx, dy) && CanMove(m_lowerLineRect, dx, dy);
    for (const CMarkingRect& part : m_markingRects) {
        fits = fits && CanMove(part.Rect, dx, dy);
    }
    for (const CMissingLineArea& area : m_missingAreas) {
        fits = fits && CanMove(area.Rect, dx, dy);
    }
    Vtrl::CheckInternal(fits);
    // This second pass must cover the same rectangles as the checking pass above; a rectangle
    // member added to the class belongs in both, or the refused-move guarantee no longer holds for
    // it.
    for (CMarkingRect& part : m_markingRects) {
        Move(part.Rect, dx, dy);
    }
    for (CMissingLineArea& area : m_missingAreas) {
        Move(area.Rect, dx, dy);
    }
    Move(m_upperLineRect, dx, dy);
    Move(m_lowerLineRect, dx, dy);
}

// --- CFieldMarkingFinder -------------------------------------------------------------------------

CFieldMarkingFinder::CFieldMarkingFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data,
                                         const CFieldMarkingParams& params)
    : m_data(data), m_params(params)
{
    Vtrl::CheckInternal(data != nullptr);
    // -1 stands for a value that is not set; pitch and cell count may still be -1 at this point,
    // the two widths may not.
    Vtrl::CheckInternal(params.HorizontalWidth != -1);
    Vtrl::CheckInternal(params.VerticalWidth != -1);
}

CFieldMarkingFinder::~CFieldMarkingFinder() = default;

Vtrl::CPtr<CFieldMarkingDescription> CFieldMarkingFinder::GetDescription() const
{
    Vtrl::CPtr<CFieldMarkingDescription> description = new CFieldMarkingDescription();
    description->SetParams(m_params);
    // The description gets its own list, so a later Offset on it does not shift the areas kept by
    // the finder.
    m_missingAreas.CopyTo(description->GetMissingAreas());
    return description;
}

void CFieldMarkingFinder::AddMissingArea(const Vtrl::CRect& rect, int32_t width, int32_t height, int32_t side)
{
    m_missingAreas.Add({rect, width, height, side});
}

// --- Free functions ------------------------------------------------------------------------------

Vtrl::CPtrOwner<CFieldMarkingFinder> CreateFieldMarkingFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data,
                                                              const CFieldMarkingParams& params)
{
    // Types that share a class are told apart inside it, since params is passed on whole, Type
    // included.
    switch (params.Type) {
    case 0:
    case 1:
    case 2:
    case 10:
        return Vtrl::CPtrOwner<CFieldMarkingFinder>(new CFrameFieldMarkingFinder(data, params));
    case 11:
        return Vtrl::CPtrOwner<CFieldMarkingFinder>(new CCharBoxSeriesFinder(data, params));
    case 12:
    case 13:
        return Vtrl::CPtrOwner<CFieldMarkingFinder>(new CCombFieldMarkingFinder(data, params));
    case 14:
        return Vtrl::CPtrOwner<CFieldMarkingFinder>(new CPartitionedFrameMarkingFinder(data, params));
    default:
        // No value is returned on this path, so it depends on InternalError not coming back.
        Vtrl::InternalError();
    }
}

void AppendLineRects(const CMarkingLine* line, int32_t kind, CMarkingRects& rects, bool eachPiece)
{
    // Bounds grow from non-empty pieces, so a line holding nothing but empty pieces is dropped
    // here as well.
    if (line == nullptr || line->GetBounds().IsEmpty()) {
        return;
    }
    if (!eachPiece) {
        rects.Add({line->GetBounds(), kind});
        return;
    }
    // Pieces are not tested one by one: an empty piece of a line with non-empty bounds is appended
    // too.
    for (int32_t i = 0; i < line->GetPieceCount(); ++i) {
        rects.Add({line->GetPiece(i), kind});
    }
}

void SetGridResult(CFieldMarkingFinder& finder, const CGridNodes& nodes)
{
    double period = 0;
    double offset = 0;
    if (!FitGrid(nodes, period, offset)) {
        // EstimateCellPitch reads -1 in both fields as unknown and then returns -1 itself, so the
        // failure carries on as "no pitch".
        finder.m_params.Pitch = -1;
        finder.m_params.Cells = -1;
        return;
    }
    // Image columns keep the period far inside int32; the clamp only guards made-up nodes.
    finder.m_params.Pitch = static_cast<int32_t>(std::clamp<long>(std::lround(period), INT32_MIN, INT32_MAX));
    // Nodes are the walls and cells lie between them: five nodes give four cells, and a fitted
    // period of 42.5 gives a pitch of 43.
    finder.m_params.Cells = nodes.GetSize() - 1;
}

} // namespace Image
