// The sheet finders: the crop engine (Image/crop.h) offered in the vocabulary of sheet hypotheses.
// "Image.SheetFinder" (ISheetFinder) returns sheets as "Image.SheetHypotesisClass" objects and cuts
// a sheet out straightened; "Image.SheetFinderNew" (ISheetFinderNew) returns them as
// "Image.SheetHypothesisNewClass" objects with straight side curves. Both take
// "Image.SheetFinderParams" (ISheetFinderParams).
//
// The finders run the crop engine with crop parameters made from the sheet-finder parameters: its
// hypotheses count; with contrast filters, the outside-higher and the contrast filter on; its
// aspect ratio when one is set; output mode 2 for rectangle output, else 0; its coordinates
// converter; and the crop mode mapped onto the engine's reserved mode (0 -> 0, 1 -> 2, 2 -> 1,
// 3 -> 3, 4 -> 4; another crop mode is the internal error). A sheet has the engine hypothesis'
// corners (whose clockwise order becomes top-left, top-right, bottom-left, bottom-right) and its
// confidence as the score; "Image.SheetFinder" tags it with the number of its sides that are the
// image border. An image the engine cannot search gives one sheet, the whole default quadrangle with
// score 0 (tag 4).
//
// The operations are virtual in the order given, which is fixed.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/sheethypotheses.h"
#include "Image/sheethypothesisnew.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class ICoordinatesConverter;

inline constexpr const char16_t* SheetFinderName = u"Image.SheetFinder";
inline constexpr const char16_t* SheetFinderNewName = u"Image.SheetFinderNew";
inline constexpr const char16_t* SheetFinderParamsName = u"Image.SheetFinderParams";

// What the caller asks of a sheet finder. A new object asks for one sheet, crop mode 4, no aspect
// ratio, no rectangle output, no converter and no contrast filters; the reserved values (3, 2, 2,
// false) and the text (empty, not set) are kept for the caller and read by nothing. Setters store
// their value unchanged.
//
// Archive, without a version record: the hypotheses count (int32), then the crop mode and reserved
// value 1 as small values; nothing else is stored, and reading leaves the other fields as they
// were. A stored crop mode outside 0..4 is ERR_BAD_ARCHIVE.
class VTRL_API ISheetFinderParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetHypothesesCount() const = 0;
    virtual void SetHypothesesCount(int32_t count) = 0;
    // 0..4 for a search; FindSheets raises the internal error on any other value.
    virtual int32_t GetCropMode() const = 0;
    virtual void SetCropMode(int32_t mode) = 0;
    virtual int32_t GetReservedInt1() const = 0;
    virtual void SetReservedInt1(int32_t value) = 0;
    virtual void SetReservedInt2(int32_t value) = 0;
    virtual int32_t GetReservedInt2() const = 0;
    virtual bool HasAspectRatio() const = 0;
    // Also marks the ratio as set.
    virtual void SetAspectRatio(double ratio) = 0;
    virtual double GetAspectRatio() const = 0;
    virtual int32_t GetReservedInt3() const = 0;
    virtual void SetReservedInt3(int32_t value) = 0;
    virtual void SetReservedFlag(bool flag) = 0;
    virtual bool GetReservedFlag() const = 0;
    // A copy of the text.
    virtual Vtrl::CUnicodeString GetText() const = 0;
    // Also marks the text as set.
    virtual void SetText(const Vtrl::CUnicodeString& text) = 0;
    // True: the engine returns the found quadrangle's bounding rectangle (output mode 2).
    virtual bool GetRectangleOutput() const = 0;
    virtual void SetRectangleOutput(bool on) = 0;
    // The converter handed to the crop engine, or null.
    virtual Vtrl::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const = 0;
    virtual void SetCoordinatesConverter(const Vtrl::CPtr<ICoordinatesConverter>& converter) = 0;
    virtual bool GetUseContrastFilters() const = 0;
    virtual void SetUseContrastFilters(bool on) = 0;
    virtual bool IsTextSet() const = 0;
};

class VTRL_API ISheetFinder : public virtual Vtrl::IObject {
public:
    // Adds the sheets found in `image` to `sheets`, best first. `params` and `sheets` are required
    // and `sheets` must be empty (the internal error otherwise). The finder keeps the crop
    // parameters of its last search.
    virtual void FindSheets(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ISheetFinderParams>& params,
                            const Vtrl::CPtr<ISheetHypoteses>& sheets) = 0;
    // `image` straightened along `sheet` (required: the internal error otherwise) by the crop
    // engine's perspective removal.
    virtual void CropSheet(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                           const Vtrl::CPtr<ISheetHypotesis>& sheet) = 0;
    // Does nothing (a slot kept for compatibility).
    virtual void ReservedNoOperation() = 0;
};

class VTRL_API ISheetFinderNew : public virtual Vtrl::IObject {
public:
    // Appends the sheets found in `image` to `sheets` (empty on entry: the internal error
    // otherwise), best first, each with straight default side curves between its corners (none for
    // a side whose two corners coincide). `params` is required.
    virtual void FindSheets(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ISheetFinderParams>& params,
                            Vtrl::CObjectArray<ISheetHypothesisNew>& sheets) = 0;
    // Does nothing (a slot kept for compatibility).
    virtual void ReservedNoOperation() = 0;
};

} // namespace Image
