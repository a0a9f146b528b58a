// Image::IStretchParams ("Image.StretchParams"): the parameters of the stretch transformer
// "Image.StretchTransformer".
//
// A stretch either scales the source by a factor (width, height and resolutions multiplied,
// rounded half away from zero, at least 1) or, when a target size is set, makes exactly that size
// with exactly the given resolutions. A new object holds scale 1.0, no target size ((-1, -1) with
// resolutions -1) and mode 0. The setters store their values unchanged; bad values are reported
// when the transformer or the archive uses them.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* StretchParamsName = u"Image.StretchParams";
inline constexpr const char16_t* StretchTransformerName = u"Image.StretchTransformer";

// How the pixels are resampled.
enum TStretchMode : int32_t {
    // Area averaging when reducing, linear interpolation when enlarging.
    SM_Area = 0,
    // The nearest source pixel.
    SM_NearestNeighbour = 1,
};

class VTRL_API IStretchParams : public virtual Vtrl::IObject {
public:
    virtual double GetScale() const = 0;
    // The factor used when no target size is set; it must be above 0 when the size is computed.
    virtual void SetScale(double scale) = 0;
    // The target size and resolutions as set.
    virtual void GetTargetImageSize(Vtrl::CSize& size, int32_t& xResolutionDpi, int32_t& yResolutionDpi) const = 0;
    // The exact result size and resolutions; stored as given.
    virtual void SetTargetImageSize(Vtrl::CSize size, int32_t xResolutionDpi, int32_t yResolutionDpi) = 0;
    // True when a target size is set (a side other than -1) and neither resolution is -1.
    virtual bool HasTargetImageSize() const = 0;
    virtual int32_t GetStretchMode() const = 0;
    // A TStretchMode; another value is refused by the transformer.
    virtual void SetStretchMode(int32_t mode) = 0;
};

} // namespace Image
