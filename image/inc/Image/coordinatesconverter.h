// Image::ICoordinatesConverter and Image::ICompoundCoordinatesConverter: mapping positions between
// the source image of a transform and its result, the target image, both ways.
//
// Every transform gives the converter of its own step; a compound converter chains such steps so
// that a whole sequence of transforms is one converter from the first source to the last target.
//
// Coordinates. Regions, rectangles (Vtrl::CRect, right and bottom exclusive) and integer points
// (Vtrl::CPoint) name pixels; a double point (CFPoint) is a continuous position in which pixel
// (i, j) is centred on (i, j) and covers [i - 0.5, i + 0.5) (tolvar/pixelgeometry.h).
//
// Directions. A forward operation (Convert...) takes a value in source coordinates and leaves it
// in target coordinates; a backward one (Convert...Back) the reverse. Every operation works in
// place on the caller's value.
//
// The clip flag. False: the value is converted without any limiting and may come out outside the
// other image. True: the value is first limited to the image it comes from (the source forward,
// the target backward), then converted, then limited to the image it goes to. Limits for an image
// of width w and height h:
//   - Vtrl::CPoint: x clamped into [0, w - 1], y into [0, h - 1] (lower bound applied first);
//   - CFPoint: x into [-0.5, w - 0.50000000000001], y likewise (Tolvar::PixelGeometry::ClampCentred);
//   - Vtrl::CRect: intersected with (0, 0, w, h); a rectangle that becomes empty stays as the
//     intersection left it;
//   - region: intersected with (0, 0, w, h).
// A converter whose mapping cannot leave an image of the same size limits only once, before
// (a mirror limits a double point after as well: -0.5 mirrors onto w - 0.5, just outside).
//
// Regions. A region conversion may change the caller's region object in place or put a new region
// object in the caller's pointer; always read the result through the pointer. A null region
// pointer is the internal error (the identical converter without clipping does nothing at all).
//
// Sharing. A converter never changes once built (or loaded), except the chain of a compound
// converter, so one converter object may sit in any number of chains and be used from several
// threads at once. A compound converter must not be changed (Append, Prepend, simplification,
// loading) while another thread converts through it.
//
// Archives. Every converter of the library has an archive form (the framework's version mark,
// then sizes as two int32 cx, cy and the converter's own fields); a damaged archive raises
// ERR_BAD_ARCHIVE or ERR_BAD_ARCHIVE_VERSION with the archive's name.
#pragma once

#include "Image/region.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "tolvar/geometry.h"

namespace Image {

class VTRL_API ICoordinatesConverter : public virtual Vtrl::IObject {
public:
    // Size of the source image (width cx, height cy, in pixels).
    virtual Vtrl::CSize GetSourceSize() const = 0;
    // Size of the target image.
    virtual Vtrl::CSize GetTargetSize() const = 0;
    // True for every converter of this library; a compound answers whether all its elements are
    // valid, an inverse what its wrapped converter answers. No operation of the library acts on it.
    virtual bool IsValid() const = 0;

    // --- Source to target ----------------------------------------------------------------------

    // Converts the region; `region` may be replaced by a new region object (see the file comment).
    // A null pointer is the internal error.
    virtual void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const = 0;
    // Converts the rectangle (right and bottom exclusive). An empty rectangle is left as it is
    // unless a converter states otherwise.
    virtual void ConvertRect(Vtrl::CRect& rect, bool clip) const = 0;
    // Converts a continuous position (centred coordinates).
    virtual void ConvertPoint(CFPoint& point, bool clip) const = 0;
    // Converts a pixel position; a converter that computes in doubles rounds as it states.
    virtual void ConvertPoint(Vtrl::CPoint& point, bool clip) const = 0;

    // --- Target to source ----------------------------------------------------------------------

    // The backward forms of the four operations above, with the same rules.
    virtual void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const = 0;
    virtual void ConvertRectBack(Vtrl::CRect& rect, bool clip) const = 0;
    virtual void ConvertPointBack(CFPoint& point, bool clip) const = 0;
    virtual void ConvertPointBack(Vtrl::CPoint& point, bool clip) const = 0;
};

// A chain of converters, first source to last target, itself a converter: forward operations run
// every element from the first to the last with the same clip flag, backward operations every
// element's backward operation from the last to the first. Every operation of
// ICoordinatesConverter on an empty chain is the internal error. Create one by name
// ("Image.CompoundCoordinatesConverter", an empty chain) and append the converter of each step.
class VTRL_API ICompoundCoordinatesConverter : public ICoordinatesConverter {
public:
    // Adds `converter` at the end and holds one reference to it. Unless the chain is empty, its
    // source size must equal the chain's target size; that, a null converter and a converter that
    // is or holds this chain (a cycle) are the internal error, raised before the chain changes.
    virtual void Append(ICoordinatesConverter* converter) = 0;
    // Adds `converter` at the front and holds one reference to it. Unless the chain is empty, its
    // target size must equal the chain's source size; that, a null converter and a converter that
    // is or holds this chain are the internal error, raised before the chain changes.
    virtual void Prepend(ICoordinatesConverter* converter) = 0;
};

} // namespace Image
