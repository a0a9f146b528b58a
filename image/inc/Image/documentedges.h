// The document-edge detection's records: its parameters ("Image.DetectDocumentEdgesParams"), a
// factory of parameter presets ("Image.DetectDocumentEdgesParamsCreator") and its result
// ("Image.DetectDocumentEdgesResult").
//
// The detection requires a parameters object but reads none of its settings; they are stored,
// copied and kept in archives for the host.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* DetectDocumentEdgesParamsName = u"Image.DetectDocumentEdgesParams";
inline constexpr const char16_t* DetectDocumentEdgesParamsCreatorName = u"Image.DetectDocumentEdgesParamsCreator";
inline constexpr const char16_t* DetectDocumentEdgesResultName = u"Image.DetectDocumentEdgesResult";

// A mode and five integer settings, stored without validation. A new object holds mode 1 and
// settings 30, 30, 300, 40, 50.
class VTRL_API IDetectDocumentEdgesParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetMode() const = 0;
    virtual int32_t GetParameter1() const = 0;
    virtual int32_t GetParameter2() const = 0;
    virtual int32_t GetParameter3() const = 0;
    virtual int32_t GetParameter4() const = 0;
    virtual int32_t GetParameter5() const = 0;
    virtual void SetMode(int32_t mode) = 0;
    virtual void SetParameter1(int32_t value) = 0;
    virtual void SetParameter2(int32_t value) = 0;
    virtual void SetParameter3(int32_t value) = 0;
    virtual void SetParameter4(int32_t value) = 0;
    virtual void SetParameter5(int32_t value) = 0;
};

class VTRL_API IDetectDocumentEdgesParamsCreator : public virtual Vtrl::IObject {
public:
    // The preset of `mode` (0 or 1) at `level` (-5 to 5); anything else is the internal error.
    virtual Vtrl::CPtr<IDetectDocumentEdgesParams> Create(int32_t mode, int32_t level) = 0;
    // Mode 1 and settings 28, 28, 300, 100, 25 (not the constructor's defaults).
    virtual Vtrl::CPtr<IDetectDocumentEdgesParams> CreateDefault() = 0;
};

// Corners in the order 0 top left, 1 top right, 2 bottom left, 3 bottom right; side flags in the
// order 0 top, 1 bottom, 2 left, 3 right, a set flag meaning that the side was not found and lies
// on the image border. Indexes outside 0..3 are the internal error. A new object holds corners
// (0, 0), no side flag, an empty rectangle, extra value 4 and no points.
class VTRL_API IDetectDocumentEdgesResult : public virtual Vtrl::IObject {
public:
    // All four side flags are set.
    virtual bool AreAllSidesDefault() const = 0;
    virtual bool IsSideDefault(int32_t index) const = 0;
    virtual const Vtrl::CPoint& GetCorner(int32_t index) const = 0;
    // The document's bounding rectangle inside the image.
    virtual const Vtrl::CRect& GetRect() const = 0;
    virtual void SetSideDefault(int32_t index, bool isDefault) = 0;
    virtual void SetCorner(int32_t index, Vtrl::CPoint point) = 0;
    virtual void SetRect(const Vtrl::CRect& rect) = 0;
    virtual int32_t GetExtraValue() const = 0;
    virtual const Vtrl::CArray<Vtrl::CPoint>& GetPoints() const = 0;
    virtual void SetExtraValue(int32_t value) = 0;
    // Copies `points`.
    virtual void SetPoints(const Vtrl::CArray<Vtrl::CPoint>& points) = 0;
};

} // namespace Image
