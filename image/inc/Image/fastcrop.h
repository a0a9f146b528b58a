// The fast crop ("Image.FastCrop"): one document quadrangle of a gray or colour image found with
// the trained models of the patterns manager ("FastCropFast.model", "FastCropMedium.model",
// "FastCropSlow.model" in "Image.Patterns"). Hosts create it by name; it has no archive form.
//
// The search shrinks the searched area to a small square edge map, finds candidate lines for
// each side with a Hough transform, scores them and the quadrangles of one line per side with
// the model's classifiers, and returns the best quadrangle: corners 0 top left, 1 top right,
// 2 bottom right, 3 bottom left, no side bits, the quadrangle classifier's score as confidence.
#pragma once

#include <cstdint>

#include "Image/crop.h"
#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* FastCropName = u"Image.FastCrop";

class VTRL_API IFastCrop : public virtual Vtrl::IObject {
public:
    // One quadrangle into `result`, returned. `speed` 0 fast, 1 medium, 2 slow (another, like a
    // null image, is the internal error, raised before the image is touched). `searchRect`
    // (right and bottom exclusive) all zero or (0, 0, width, height) is the whole image; another
    // must be a non-empty normalised rectangle inside the image (the internal error otherwise).
    //
    // When the area is smaller than the model's map, or no quadrangle passes, the result is the
    // area with inclusive corners, (left, top), (right - 1, top), (right - 1, bottom - 1),
    // (left, bottom - 1), all side bits set and confidence 0 (unlike the compact crop, whose
    // fallback corners are exclusive).
    virtual Vtrl::CPtr<ICropHypothesis>& FindQuadrangle(Vtrl::CPtr<ICropHypothesis>& result,
                                                        const Vtrl::CPtr<IImage>& image, int32_t speed,
                                                        const Vtrl::CRect& searchRect) = 0;
};

} // namespace Image
