// Image::ILineMarkingProcessor ("Image.LineMarkingProcessor") and Image::ILineMarkingInfo: the
// marking of one form field (underline, frame, character boxes, comb, partitioned frame) found in a
// black-and-white image of the field, its lines erased, and the finding rated.
//
// Marking types: 1 underline, 2 frame, 11 character-box series, 12 comb on an underline, 13 comb in
// a frame, 14 partitioned frame; 0 and 10 are accepted and never found. Any other type is the
// internal error when FindFieldMarking reaches it.
//
// Coordinates. SetImage removes the vertical slant of the strokes by moving every column x down by
// its shift (GetColumnShifts); every rectangle of a marking info is in that slant-free image, right
// and bottom exclusive. ILineMarkingInfo::Offset moves them into another frame.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* LineMarkingProcessorClassName = u"Image.LineMarkingProcessor";

// A zone of vertical separators: six values, the third and fourth horizontal coordinates (left and
// right). No producer of this library makes one.
struct CVerticalSeparatorZone {
    int32_t Value0 = 0;
    int32_t Value1 = 0;
    int32_t Left = 0;
    int32_t Right = 0;
    int32_t Value4 = 0;
    int32_t Value5 = 0;
};

// A read-only collection of zones.
class VTRL_API IVerticalSeparatorZones {
public:
    virtual int32_t GetCount() const = 0;
    // The zone at `index` (0 <= index < GetCount(), the internal error otherwise).
    virtual const CVerticalSeparatorZone& GetAt(int32_t index) const = 0;

protected:
    ~IVerticalSeparatorZones() = default;
};

// A found marking. Not serialisable.
class VTRL_API ILineMarkingInfo : public virtual Vtrl::IObject {
public:
    // The marking type of the finder that found it.
    virtual int32_t GetMarkingType() const = 0;
    // The number of cells the fitted grid gave, else the processor's cell count (-1 not set).
    virtual int32_t GetCellCount() const = 0;
    // The measured comb teeth height in pixels, else the processor's setting (-1 not set).
    virtual int32_t GetTeethHeight() const = 0;
    // The bounds of the lower and the upper horizontal line; empty (all 0) when there is none.
    virtual Vtrl::CRect GetLowerLineRect() const = 0;
    virtual Vtrl::CRect GetUpperLineRect() const = 0;
    // Replaces `rects` by the rectangle of every part of the marking: the lower line's pieces, the
    // upper line's pieces, the left side, the right side, then the dividers between cells.
    virtual void GetLineRects(Vtrl::CArray<Vtrl::CRect>& rects) const = 0;
    // The zones of vertical separators, owned by the info (always empty here).
    virtual const IVerticalSeparatorZones& GetVerticalSeparatorZones() const = 0;
    // The grid period in pixels; -1 when no grid was found.
    virtual int32_t GetCellPitch() const = 0;
    // Adds dx to every left and right and dy to every top and bottom of all rectangles of the
    // marking (and dx to the zones' horizontal coordinates). A move that would take a coordinate
    // out of the int32 range is the internal error, raised before anything moves.
    virtual void Offset(int32_t dx, int32_t dy) = 0;
};

class VTRL_API ILineMarkingProcessor : public virtual Vtrl::IObject {
public:
    // The kinds of marking searched, in the order added: a type already listed is not added again;
    // removing an absent type does nothing. Types are not checked here.
    virtual void AddMarkingType(int32_t type) = 0;
    virtual void RemoveMarkingType(int32_t type) = 0;
    virtual bool HasMarkingType(int32_t type) const = 0;
    // The expected number of cells (-1, the start value, when not known); not checked.
    virtual int32_t GetCellCount() const = 0;
    virtual void SetCellCount(int32_t cells) = 0;
    // The expected comb teeth height in pixels (-1, the start value, when not known); not checked.
    virtual int32_t GetTeethHeight() const = 0;
    virtual void SetTeethHeight(int32_t height) = 0;

    // Takes the field image (required, black and white, equal horizontal and vertical
    // resolutions; the internal error otherwise): removes the vertical slant of its strokes and
    // keeps the slant-free image. Replaces the image of an earlier call.
    virtual void SetImage(const Vtrl::CPtr<IImage>& image) = 0;
    // Replaces `shifts` by the downward shift of every column of the last image set (empty before).
    virtual void GetColumnShifts(Vtrl::CArray<int32_t>& shifts) const = 0;
    // Searches every listed type and returns the best marking, null when none was found. Line
    // widths are a hundredth of an inch of the image's resolution (at least 1 pixel). The internal
    // error before SetImage.
    virtual Vtrl::CPtr<ILineMarkingInfo> FindFieldMarking() = 0;
    // A new image: the slant-free image with the lines of `info` (an info of this library,
    // required) erased, the strokes that cross them kept. The internal error before SetImage.
    virtual Vtrl::CPtr<IImage> EraseMarkingLines(const Vtrl::CPtr<ILineMarkingInfo>& info) = 0;
    // Rates `info` on the image set: values[0] the marking's confidence in percent (-100 .. 100,
    // negative for a poor one), values[1] the percent of black pixels erasing keeps. The internal
    // error before SetImage.
    virtual void EvaluateMarking(const Vtrl::CPtr<ILineMarkingInfo>& info, int32_t (&values)[2]) = 0;
};

} // namespace Image
