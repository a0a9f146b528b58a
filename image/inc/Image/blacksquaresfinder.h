// Image::IBlackSquaresFinder ("Image.BlackSquaresFinder"): the solid black squares of a page, such
// as the registration marks near the corners of a form.
//
// The page is opened (black parts narrower than a few pixels removed: text, rules, noise) and
// labelled into 8-connected black areas; an area is a square when both sides are at least an
// eighth of an inch (10 pixels at least, 38 at 300 dpi), it fills at least 7/10 of its bounding
// box, its sides differ by at most half and its outline is that of one solid blob.
#pragma once

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* BlackSquaresFinderClassName = u"Image.BlackSquaresFinder";

class VTRL_API IBlackSquaresFinder : public virtual Vtrl::IObject {
public:
    // Replaces `squares` by the bounding rectangles (right and bottom exclusive) of the black
    // squares of `image`, by ascending centre row (ties in the order of their first rows). The
    // image must be black and white with equal horizontal and vertical resolutions (the internal
    // error otherwise); the outside transformer module must be loaded.
    virtual void FindBlackSquares(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<Vtrl::CRect>& squares) = 0;
};

} // namespace Image
