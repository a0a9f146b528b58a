// Image::ISheetHypotesis ("Image.SheetHypotesisClass") and Image::ISheetHypoteses
// ("Image.SheetHypotesesClass"): a found page quadrangle with its score, and an ordered list of
// them, as the sheet finder and the passport finder return them.
//
// Corners follow image coordinates (x to the right, y downwards) in the order top-left, top-right,
// bottom-left, bottom-right (the crop engine orders its corners clockwise instead). Both are plain
// value holders: nothing checks the values stored.
//
// Archives, without a version record: a hypothesis stores its four corners (x, y as int32 each, in
// the order above) and its score (double); its tag and geometry record are not stored, and reading
// leaves them as they were. A list stores its count (int32) and then each hypothesis as a
// polymorphic object. A damaged archive is ERR_BAD_ARCHIVE and leaves the object as it was.
//
// The operations are virtual in the order given, which is fixed.
#pragma once

#include <cstdint>

#include "Image/sheethypothesisnew.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* SheetHypotesisClassName = u"Image.SheetHypotesisClass";
inline constexpr const char16_t* SheetHypotesesClassName = u"Image.SheetHypotesesClass";

// A new hypothesis has every corner (0, 0), score 0, tag 0 and a zero geometry record.
class VTRL_API ISheetHypotesis : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPoint GetTopLeftCorner() const = 0;
    virtual Vtrl::CPoint GetTopRightCorner() const = 0;
    virtual Vtrl::CPoint GetBottomLeftCorner() const = 0;
    virtual Vtrl::CPoint GetBottomRightCorner() const = 0;
    virtual void SetTopLeftCorner(const Vtrl::CPoint& point) = 0;
    virtual void SetTopRightCorner(const Vtrl::CPoint& point) = 0;
    virtual void SetBottomLeftCorner(const Vtrl::CPoint& point) = 0;
    virtual void SetBottomRightCorner(const Vtrl::CPoint& point) = 0;
    // The finder's confidence; larger is better.
    virtual double GetScore() const = 0;
    virtual void SetScore(double score) = 0;
    // An integer kept for the caller (the sheet finder stores the number of image-border sides).
    virtual int32_t GetTag() const = 0;
    virtual void SetTag(int32_t tag) = 0;
    // A copy of the geometry record, and storing one.
    virtual CSheetGeometryInfo GetInfo() const = 0;
    virtual void SetInfo(const CSheetGeometryInfo& info) = 0;
};

// A new list is empty.
class VTRL_API ISheetHypoteses : public virtual Vtrl::IObject {
public:
    virtual int32_t GetCount() const = 0;
    // The hypothesis at `index`, 0 <= index < GetCount() (the internal error otherwise); the list
    // keeps its own reference.
    virtual Vtrl::CPtr<ISheetHypotesis> GetAt(int32_t index) const = 0;
    // Appends `hypothesis` (not null: the internal error).
    virtual void Add(const Vtrl::CPtr<ISheetHypotesis>& hypothesis) = 0;
    // Releases every hypothesis, the last first, and empties the list.
    virtual void Clear() = 0;
};

} // namespace Image
