// Image::ITextLineFinder ("Image.Private.TextLineFinder") and Image::ITextLine
// ("Image.Private.TextLine"): the straight lines along which text runs on a page.
//
// The page is shrunk until width plus height is 600 pixels, its text smeared into bars by a gray
// closing, and the line finder run in any direction on it; each found line comes back as its two
// ends in the input image's coordinates. Lines whose ends differ by as much in x as in y are never
// returned (the finder's slope test). A page whose working image is below 3 x 3 (a thin strip) has
// no text lines.
#pragma once

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* TextLineFinderClassName = u"Image.Private.TextLineFinder";
inline constexpr const char16_t* TextLineClassName = u"Image.Private.TextLine";

class VTRL_API ITextLine : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPoint GetStart() const = 0;
    virtual Vtrl::CPoint GetEnd() const = 0;
};

class VTRL_API ITextLineFinder : public virtual Vtrl::IObject {
public:
    // Appends the text lines of `image` (required, gray, colour or black and white) to `lines`
    // (empty).
    virtual void FindTextLines(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<ITextLine>& lines) = 0;
};

} // namespace Image
