// Image::IPassportHypotesis ("Image.PassportHypotesisClass") and Image::IPassportHypoteses
// ("Image.PassportHypotesesClass"): one candidate two-page passport spread found in an image, and
// the ordered list of them that the passport finders hand to the host, best first.
//
// A spread is the quadrangles of its two pages (Image/sheethypotheses.h: corners top-left,
// top-right, bottom-left, bottom-right, in image coordinates), the direction of the fold between
// them, an orientation code and a score. Both are plain value holders: nothing checks the values
// stored, so any fold direction and orientation code may be set or read from an archive (the
// page extraction of the finder checks the code it is given).
//
// Archives, without a version record:
//   - a hypothesis: the fold direction and the orientation as small values, page 1 and page 2 as
//     polymorphic objects (null stored as null), the score as 8 raw bytes;
//   - a list: the count (int32), then each item as a polymorphic object (null stored as null).
// A stored page that is no ISheetHypotesis, or an item that is no IPassportHypotesis, is
// ERR_BAD_ARCHIVE raised before an object of its class is made; so is a negative count, or one
// that the bytes remaining cannot hold. A damaged hypothesis is left as it was; a damaged list
// holds the items read before the damage, then nulls (from an archive of unknown length: the
// items read, without the nulls).
//
// The operations are virtual in the order given, which is fixed.
#pragma once

#include <cstdint>

#include "Image/sheethypotheses.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* PassportHypotesisClassName = u"Image.PassportHypotesisClass";
inline constexpr const char16_t* PassportHypotesesClassName = u"Image.PassportHypotesesClass";

// Fold directions.
enum TPassportFoldDirection : int32_t {
    // The fold runs horizontally: the pages lie one above the other.
    PFD_Horizontal = 0,
    // The fold runs vertically: the pages lie side by side, their text turned a quarter turn.
    PFD_Vertical = 1,
};

// A new hypothesis (by name or built directly) has fold direction 1, two distinct new empty
// pages made by name as "Image.SheetHypotesisClass", score 0 and orientation 0.
class VTRL_API IPassportHypotesis : public virtual Vtrl::IObject {
public:
    // A TPassportFoldDirection, or whatever was set.
    virtual int32_t GetFoldDirection() const = 0;
    virtual void SetFoldDirection(int32_t direction) = 0;
    // The first page; null only when null was set or read.
    virtual Vtrl::CPtr<ISheetHypotesis> GetFirstPage() const = 0;
    // Holds a reference to `page` (null is allowed) and releases the former page.
    virtual void SetFirstPage(const Vtrl::CPtr<ISheetHypotesis>& page) = 0;
    virtual Vtrl::CPtr<ISheetHypotesis> GetSecondPage() const = 0;
    virtual void SetSecondPage(const Vtrl::CPtr<ISheetHypotesis>& page) = 0;
    // The finder's confidence; larger is better. Any double, NaN included.
    virtual double GetScore() const = 0;
    virtual void SetScore(double score) = 0;
    // The orientation code 0..3 the passport finder gives (the corner order of both pages follows
    // it), or whatever was set.
    virtual int32_t GetOrientation() const = 0;
    virtual void SetOrientation(int32_t orientation) = 0;
};

// A new list is empty.
class VTRL_API IPassportHypoteses : public virtual Vtrl::IObject {
public:
    virtual int32_t GetCount() const = 0;
    // The item at `index`, 0 <= index < GetCount() (the internal error otherwise), null only when it
    // was added or read as null; the list keeps its own reference.
    virtual Vtrl::CPtr<IPassportHypotesis> GetAt(int32_t index) const = 0;
    // Appends `hypothesis`, which may be null, holding a reference to it.
    virtual void Add(const Vtrl::CPtr<IPassportHypotesis>& hypothesis) = 0;
};

} // namespace Image
