// Image::IAuxiliaryData and Image::IAuxiliaryImage ("Image.AuxiliaryImage"): data an image
// document keeps beside its page, which follows every geometric edit of the page.
//
// When the page is stretched, rotated, mirrored, inverted or cut, the document asks each of its
// auxiliary objects for an edited copy of itself; the object itself never changes. The auxiliary
// image holds an image (a mask or a layer of the page, of any colour type), the compression mode
// with which that image is archived, and a background colour that fills what a rotation or a cut
// uncovers. The image services create one (IImageServices::CreateAuxiliaryImage).
//
//   Vtrl::CPtr<Image::IAuxiliaryImage> mask = services->CreateAuxiliaryImage(maskImage, 1, white);
//   Vtrl::CPtr<Image::IAuxiliaryData> turned = mask->Rotate(Vtrl::rational(90));
//
// The edits run the transformers of the library and of the outside transformer module by name
// (transformfunctions.h): their results are computed lazily, and their errors (a transformer
// that is not loaded, a value it refuses, the image size limit) reach the caller, in which case
// no new object is made.
//
// Archive form (version 0): the version mark, the mode (int32, 0 or 1), the background as its
// packed colour (uint32 0x00BBGGRR, red in the low byte; the other fields of the record are
// rebuilt from it on loading), then the image in the image services' archive form
// (IImageServices::WriteImage with the mode). A mode outside 0..1 on loading is ERR_BAD_ARCHIVE;
// other damage is reported by the framework and by the image services' reader.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

inline constexpr const char16_t* AuxiliaryImageName = u"Image.AuxiliaryImage";

// Data that follows the geometric edits of a page. Every edit returns a new object holding the
// edited data (the caller owns the reference) and leaves this one as it was.
class VTRL_API IAuxiliaryData : public virtual Vtrl::IObject {
public:
    // 0. Whether the image document stores the object in a file of its folder.
    virtual bool IsPersistent() const = 0;
    // 1. Whether the object fits a page of `size` (width cx, height cy, pixels); a document
    // refuses an object it reads back when this answers false for its page size.
    virtual bool MatchesImageSize(Vtrl::CSize size) const = 0;
    // 2. The object resampled to exactly `size`, with `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IAuxiliaryData> Stretch(Vtrl::CSize size, int32_t resolutionDpi) const = 0;
    // 3. The object turned by `angleDegrees`, clockwise on the screen (any exact fraction).
    virtual Vtrl::CPtr<IAuxiliaryData> Rotate(const Vtrl::rational& angleDegrees) const = 0;
    // 4. The object mirrored in `direction`, a TMirrorDirection (0 left-right, 1 top-bottom).
    virtual Vtrl::CPtr<IAuxiliaryData> Mirror(int32_t direction) const = 0;
    // 5. The object with its values inverted.
    virtual Vtrl::CPtr<IAuxiliaryData> Invert() const = 0;
    // 6. The part of the object inside `rect` (half-open, page coordinates; parts outside the
    // page are filled), with (0, 0) at the rectangle's top-left corner.
    virtual Vtrl::CPtr<IAuxiliaryData> Cut(const Vtrl::CRect& rect) const = 0;
};

// An auxiliary image. Operations 1 to 7 raise the internal error on an object that holds no
// image (one made by the registered factory and never loaded).
//
//   1. MatchesImageSize: whether the image is exactly size.cx x size.cy.
//   2. Stretch: "Image.StretchTransformer" to the size, both resolutions the given one, mode 0.
//   3. Rotate: "Image.RotationalImageTransformer" with the angle, the object's background and a
//      plain border (pixels whose neighbourhood reaches outside the image take the background
//      exactly).
//   4. Mirror: "Image.MirrorTransformer" in the direction.
//   5. Invert: "Image.InversionTransformer" over the whole image.
//   6. Cut: "Image.CutTransformer" of the rectangle, parts outside the image in the background.
// The new object holds the result image with the same mode and background; no converter chain is
// involved.
class VTRL_API IAuxiliaryImage : public IAuxiliaryData {
public:
    // 7. The held image (a new reference for the caller).
    virtual Vtrl::CPtr<IImage> GetImage() const = 0;
};

} // namespace Image
