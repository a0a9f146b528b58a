// Image::ICurvesMerger ("Image.CurvesMerger") and its parameters ("Image.CurvesMergerParams"): edge
// curves of one page side that continue each other joined into longer curves.
#pragma once

#include "Image/imagecurve.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* CurvesMergerClassName = u"Image.CurvesMerger";
inline constexpr const char16_t* CurvesMergerParamsClassName = u"Image.CurvesMergerParams";

// Plain values, no checks, no archive form.
class VTRL_API ICurvesMergerParams : public virtual Vtrl::IObject {
public:
    // The largest angle in degrees between two joined curves' directions. Default 15.
    virtual double GetMaxAngle() const = 0;
    virtual void SetMaxAngle(double angleDegrees) = 0;
    // Each joined curve is at least this fraction of the image width (horizontal curves) or height
    // (vertical ones) long. Default 0.1.
    virtual double GetMinLengthRatio() const = 0;
    virtual void SetMinLengthRatio(double ratio) = 0;
    // Kept and returned; the merger reads neither. Defaults 0.02 and false.
    virtual double GetExtraRatio() const = 0;
    virtual void SetExtraRatio(double ratio) = 0;
    virtual bool GetExtraFlag() const = 0;
    virtual void SetExtraFlag(bool flag) = 0;
};

class VTRL_API ICurvesMerger : public virtual Vtrl::IObject {
public:
    // Joins `curves` (non-null, not default, all of one main axis) into `merged` (empty unless
    // `curves` is), longest first by point count. Input curves are never changed: the output holds
    // them, their reversed copies or new merged curves. `params` is required and held until the next
    // call. An empty input returns at once.
    virtual void Merge(const Vtrl::CObjectArray<IImageCurve>& curves, const Vtrl::CPtr<ICurvesMergerParams>& params,
                       Vtrl::CSize imageSize, Vtrl::CObjectArray<IImageCurve>& merged) = 0;
};

} // namespace Image
