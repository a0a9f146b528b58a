// The compact crop ("Image.CompactCrop") and its parameters ("Image.CompactCropParams"): a light,
// model-free finder of one document quadrangle in a gray or colour page image. Hosts create both
// by name; neither has an archive form.
//
// The search works on a copy of the searched area shrunk so that its longer side is the working
// size of the quality level (1: 150 pixels, fastest, to 10: 500 pixels), smoothed by median
// passes, turned into an edge map; it finds the strongest straight line in a band along each
// border and keeps each found line or replaces it by the border of the searched area, by fixed
// geometric tests and an edge-support test. Corner order: 0 top left, 1 top right, 2 bottom
// right, 3 bottom left; side bits 1 left, 2 top, 4 right, 8 bottom (a set bit: that side is the
// border of the searched area, not a found edge).
#pragma once

#include <cstdint>

#include "Image/crop.h"
#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class ICompoundCoordinatesConverter;

inline constexpr const char16_t* CompactCropName = u"Image.CompactCrop";
inline constexpr const char16_t* CompactCropParamsName = u"Image.CompactCropParams";

// What a compact search looks at. A new object: level 1, search rectangle (0, 0, 0, 0) (the whole
// image), no aspect test (range 0..0).
class VTRL_API ICompactCropParams : public virtual Vtrl::IObject {
public:
    // The quality level, 1 to 10; stored as given and checked when Find runs (the internal error
    // for another value).
    virtual void SetLevel(int32_t level) = 0;
    virtual int32_t GetLevel() const = 0;
    // The part of the image to search, in image pixels, right and bottom exclusive; stored as
    // given. (0, 0, 0, 0) and (0, 0, width, height) both mean the whole image. Find refuses an
    // empty or reversed rectangle (other than all zero) with ERR_IMAGE_BAD_PARAM_CALL; parts
    // beyond the image are searched as the cut fills them.
    virtual void SetSearchRect(const Vtrl::CRect& rect) = 0;
    virtual Vtrl::CRect GetSearchRect() const = 0;
    // The expected long-side to short-side ratio of the document: 1 <= minimum <= maximum, else
    // the internal error. The range 0..0 of a new object (no test) cannot be set again.
    virtual void SetAspectRatioRange(double minimum, double maximum) = 0;
    virtual double GetMinAspectRatio() const = 0;
    virtual double GetMaxAspectRatio() const = 0;
};

class VTRL_API ICompactCrop : public virtual Vtrl::IObject {
public:
    // One quadrangle into `result` (a new "Image.CropHypothesis", confidence and aspect ratio 0),
    // returned. Null `params`: level 1 on the whole image, no aspect test. A null image, a level
    // outside 1..10 and a black-and-white image large enough to search are the internal error.
    //
    // An area whose longer side is below the level's working size, or whose plane would come out
    // too thin to filter (shorter side not above the median radius), is not searched: the result
    // is the searched rectangle with exclusive corners, (left, top), (right, top), (right,
    // bottom), (left, bottom), all side bits set. After a search, default sides lie on the last
    // pixel row or column inside: a default right side at x = right - 1, a default bottom side at
    // y = bottom - 1 (left and top at left and top). When no combination passes, all four sides
    // are default that way.
    virtual Vtrl::CPtr<ICropHypothesis>& Find(Vtrl::CPtr<ICropHypothesis>& result, const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<ICompactCropParams>& params) = 0;
    // Whether the four corners turn the same way at every corner, none straight or doubled (64-bit
    // cross products): true for either winding. A null hypothesis is the internal error.
    virtual bool IsValidQuadrangle(const Vtrl::CPtr<ICropHypothesis>& hypothesis) = 0;
    // The image straightened along the hypothesis's corners by the outside perspective-removal
    // transformer, into `result`, returned; `aspectRatio` (width over height; 0: the quadrangle
    // decides) must not be negative. With `chain`, the transformer appends its converter. A null
    // image or hypothesis, or a negative ratio, is the internal error.
    virtual Vtrl::CPtr<IImage>& RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                                  const Vtrl::CPtr<ICropHypothesis>& hypothesis, double aspectRatio,
                                                  const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) = 0;
    // The same with ratio 0.
    virtual Vtrl::CPtr<IImage>& RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                                  const Vtrl::CPtr<ICropHypothesis>& hypothesis,
                                                  const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) = 0;
};

} // namespace Image
