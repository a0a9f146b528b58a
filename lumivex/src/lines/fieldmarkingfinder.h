// What every form-field marking finder shares: the finder base with its parameters and missing-line
// areas, the description a successful finder hands back, and the factory that picks the finder
// class of a marking type.
//
// Kinds and side codes are bit sets over the sides: 1 right, 2 lower, 4 left, 8 upper; a divider
// (the wall between two cells) is left and right at once (5), the lower line lower and upper (10).
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "lines/fieldmarkingtools.h"

namespace Image {

constexpr int32_t KIND_RIGHT_SIDE = 1;
constexpr int32_t KIND_LOWER_MISSING = 2;
constexpr int32_t KIND_LEFT_SIDE = 4;
constexpr int32_t KIND_DIVIDER = 5;
constexpr int32_t KIND_UPPER_LINE = 8;
constexpr int32_t KIND_LOWER_LINE = 10;

// A part of a marking: its rectangle and its kind.
struct CMarkingRect {
    Vtrl::CRect Rect;
    int32_t Kind = 0;
    friend constexpr bool operator==(const CMarkingRect&, const CMarkingRect&) = default;
};

// Where a line or divider was expected and not found: the area searched, its width and height (the
// weight of the miss) and the side code.
struct CMissingLineArea {
    Vtrl::CRect Rect;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Side = 0;
    friend constexpr bool operator==(const CMissingLineArea&, const CMissingLineArea&) = default;
};

using CMarkingRects = Vtrl::CArray<CMarkingRect>;
using CMissingLineAreas = Vtrl::CArray<CMissingLineArea>;

// What a finder found: the parts of the marking with their kinds, the missing-line areas, the
// marking type, cell count, teeth height, pitch and both line widths, and the bounds of the two
// horizontal lines (empty when absent). Not serialisable.
class CFieldMarkingDescription : public Vtrl::IObject {
public:
    CMarkingRects& GetMarkingRects() { return m_markingRects; }
    const CMarkingRects& GetMarkingRects() const { return m_markingRects; }
    CMissingLineAreas& GetMissingAreas() { return m_missingAreas; }
    const CMissingLineAreas& GetMissingAreas() const { return m_missingAreas; }

    int32_t GetType() const { return m_type; }
    int32_t GetCellCount() const { return m_cells; }
    int32_t GetTeethHeight() const { return m_teethHeight; }
    int32_t GetPitch() const { return m_pitch; }
    int32_t GetHorizontalWidth() const { return m_horizontalWidth; }
    int32_t GetVerticalWidth() const { return m_verticalWidth; }
    const Vtrl::CRect& GetUpperLineRect() const { return m_upperLineRect; }
    const Vtrl::CRect& GetLowerLineRect() const { return m_lowerLineRect; }

    // Type, cells, teeth height, pitch and both widths from a finder's parameters.
    void SetParams(const CFieldMarkingParams& params);
    void SetTeethHeight(int32_t teethHeight) { m_teethHeight = teethHeight; }
    void SetUpperLineRect(const Vtrl::CRect& rect) { m_upperLineRect = rect; }
    void SetLowerLineRect(const Vtrl::CRect& rect) { m_lowerLineRect = rect; }

    // Adds dx to every left and right and dy to every top and bottom: marking rectangles,
    // missing-line areas and both line rectangles. A move that would take any coordinate out of
    // the int32 range is the internal error, raised before anything moves.
    void Offset(int32_t dx, int32_t dy);

private:
    CMarkingRects m_markingRects;
    CMissingLineAreas m_missingAreas;
    int32_t m_type = 0;
    int32_t m_cells = -1;
    int32_t m_teethHeight = -1;
    int32_t m_pitch = -1;
    int32_t m_horizontalWidth = -1;
    int32_t m_verticalWidth = -1;
    Vtrl::CRect m_upperLineRect;
    Vtrl::CRect m_lowerLineRect;
};

// A finder of one marking type on one field image, made for one search: Find once, then
// GetDescription when it succeeded.
class CFieldMarkingFinder {
public:
    // A null image data, or a horizontal or vertical width of -1, is the internal error.
    CFieldMarkingFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data, const CFieldMarkingParams& params);
    virtual ~CFieldMarkingFinder();
    CFieldMarkingFinder(const CFieldMarkingFinder&) = delete;
    CFieldMarkingFinder& operator=(const CFieldMarkingFinder&) = delete;

    // Searches the marking; false when none was found (not an error).
    virtual bool Find() = 0;
    // A new description holding the current parameters and a copy of the missing-line areas; the
    // marking rectangles and the line rectangles are left empty here.
    virtual Vtrl::CPtr<CFieldMarkingDescription> GetDescription() const;

    const CFieldMarkingParams& GetParams() const { return m_params; }
    const CMissingLineAreas& GetMissingAreas() const { return m_missingAreas; }
    const Vtrl::CPtr<CFieldMarkingImageData>& GetImageData() const { return m_data; }

protected:
    CFieldMarkingParams& Params() { return m_params; }
    void AddMissingArea(const Vtrl::CRect& rect, int32_t width, int32_t height, int32_t side);

private:
    friend void SetGridResult(CFieldMarkingFinder& finder, const CGridNodes& nodes);

    Vtrl::CPtr<CFieldMarkingImageData> m_data;
    CFieldMarkingParams m_params;
    CMissingLineAreas m_missingAreas;
};

// The finder of `params.Type`, owned by the caller: 0, 1, 2 and 10 the frame finder (0 and 10 never
// report a marking), 11 the character-box series finder, 12 and 13 the comb finder, 14 the
// partitioned frame finder. Every other type is the internal error, and no finder is made.
Vtrl::CPtrOwner<CFieldMarkingFinder> CreateFieldMarkingFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data,
                                                              const CFieldMarkingParams& params);

// Appends `line` to `rects` with `kind`: every piece when `eachPiece`, else its bounds; nothing for
// a null line or one with empty bounds.
void AppendLineRects(const CMarkingLine* line, int32_t kind, CMarkingRects& rects, bool eachPiece);

// Fits the grid of `nodes` (FitGrid) and sets the finder's pitch to the period rounded half away
// from zero and its cell count to the node count less one; both become -1 when the fit fails
// (fewer than two nodes).
void SetGridResult(CFieldMarkingFinder& finder, const CGridNodes& nodes);

} // namespace Image
