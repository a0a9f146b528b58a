// Image::IImageModification ("Image.ImageModification"): one edit of a page image kept as data,
// apart from the pixels.
//
// A modification holds an area that limits the edit (empty: the whole page), a default paint
// colour, a region to invert, regions to paint, two lists of regions whose black-and-white pixels
// are replaced (kinds 0 and 1), regions cleaned of specks, and a final scale with its stretch
// mode. The image services apply it to a page as one lazy chain of transforms and return the
// modified page with the coordinates converter from the page to it:
//
//   auto edit = Vtrl::CreateObject<Image::IImageModification>(Image::ImageModificationName);
//   edit->GetArea()->SetRect({100, 100, 900, 1200});
//   edit->GetPaintRegions()->Add(stain.Get(), white);
//   Vtrl::CPtr<Image::IImage> page = services->ApplyModification(scan, nullptr, edit, 0);
//
// The region and list getters hand out the held objects themselves (no copy): a caller fills the
// modification by changing them in place. They are never null.
//
// Archive form (version 2; versions 0 to 2 load): the area's region archive in place, the default
// paint colour as its packed word 0x00BBGGRR (loading rebuilds the whole colour record from it),
// the inversion region, the paint list, the two replace lists, the garbage list (each its own
// archive in place), the scale as a rational, and, from version 2 on, the stretch mode as a small
// value (older archives load with mode 0). A stored scale that is not above 0 or a stretch mode
// other than 0 and 1 is ERR_BAD_ARCHIVE; a damaged archive leaves the modification as it was.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

inline constexpr const char16_t* ImageModificationName = u"Image.ImageModification";

// A new modification changes nothing: empty area and inversion region, empty lists, white as the
// default paint colour (blue, green, red 255, darkness 0, light, packed 0x00FFFFFF), scale 1 and
// stretch mode 0 (area averaging).
class VTRL_API IImageModification : public virtual Vtrl::IObject {
public:
    // The held area region: the part of the page that is kept; empty stands for the whole page.
    virtual Vtrl::CPtr<IRegion> GetArea() const = 0;
    // The colour of the edit where no other colour is given (the fill outside the area).
    virtual CColorDescription GetDefaultPaintColor() const = 0;
    virtual void SetDefaultPaintColor(const CColorDescription& color) = 0;
    // The held region inside which the page is inverted.
    virtual Vtrl::CPtr<IRegion> GetInversionRegion() const = 0;
    // The held list of regions painted each with its own colour.
    virtual Vtrl::CPtr<IPaintRegions> GetPaintRegions() const = 0;
    // The held lists of the black-and-white pixel replacement of kind 0 and of kind 1.
    virtual Vtrl::CPtr<IReplacePaintRegions> GetReplaceRegions0() const = 0;
    virtual Vtrl::CPtr<IReplacePaintRegions> GetReplaceRegions1() const = 0;
    // The held list of regions cleaned of specks.
    virtual Vtrl::CPtr<IRegionsWithGarbage> GetRegionsWithGarbage() const = 0;
    // The final scale of the page; 1 leaves its size.
    virtual Vtrl::rational GetScale() const = 0;
    // `scale` must be above 0 (internal error otherwise).
    virtual void SetScale(const Vtrl::rational& scale) = 0;
    // The stretch mode used with the scale, a TStretchMode (Image/stretchparams.h).
    virtual int32_t GetScaleMode() const = 0;
    // Not checked here: the stretch refuses a mode it does not know when the scale is applied.
    virtual void SetScaleMode(int32_t mode) = 0;
};

} // namespace Image
