// Image::ILineFinderNew ("Image.LineFinderNew"): the segment-based finder of straight and gently
// bending edge lines of a gray or colour image, returned as image curves.
//
// Calling order: SetParams (optional; a new finder has the defaults of "Image.LineFinderNewParams"),
// Find, then ExcludeRegion / LimitToRegion any number of times, then GetLines and/or GetLine. A new
// Find starts over. GetLines consumes what it finds: the seeds under a kept line stay retired, so a
// second GetLines without a new Find returns what is left. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Image/linefinderparams.h"
#include "Image/region.h"
#include "Vtrl/array.h"

namespace Image {

inline constexpr const char16_t* LineFinderNewClassName = u"Image.LineFinderNew";

class VTRL_API ILineFinderNew : public virtual Vtrl::IObject {
public:
    // Copies the values (required); the level, the histogram and the seed values take effect at the
    // next Find, the growth and line tests at once.
    virtual void SetParams(const Vtrl::CPtr<ILineFinderNewParams>& params) = 0;
    // Gradient, seeds and the image level of a gray or colour image (at least 3 x 3) for lines of
    // `direction` (0 vertical, 1 horizontal, 2 any); with a region, only seeds inside it, and the
    // gradient outside it zeroed. A side above 32512 is ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG; values of
    // the parameters the finder cannot use (a segment length below 1 or above 1024, a bin count that
    // is odd or outside 2 .. 1024, a slope ratio not above 0, a negative suppression radius) are the
    // internal error.
    virtual void Find(const Vtrl::CPtr<IImage>& image, const int32_t& direction, const Vtrl::CPtr<IRegion>& region) = 0;
    // Zeroes the gradient inside (outside) the region and retires the seeds there; after Find.
    virtual void ExcludeRegion(const Vtrl::CPtr<IRegion>& region) = 0;
    virtual void LimitToRegion(const Vtrl::CPtr<IRegion>& region) = 0;
    // Appends the found lines to `lines` (empty), strongest seeds first.
    virtual void GetLines(Vtrl::CObjectArray<IImageCurve>& lines) = 0;
    // The line grown from `seed` without the finder's tests, or null when none grows there (or it
    // trims to a single point).
    virtual Vtrl::CPtr<IImageCurve> GetLine(const Vtrl::CPoint& seed) = 0;
};

} // namespace Image
