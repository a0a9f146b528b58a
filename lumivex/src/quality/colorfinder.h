// CColorFinder: the pixels of a colour image whose colority lies in a range.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"

class CColorityMap;

namespace Image {

class CColorFinder {
public:
    // A gray image of the size of `image` whose value grows with the match of each pixel's
    // colority to `range` (colority, inner tolerance, outer tolerance); the colority map is built
    // when `map` is null; a non-colour image is returned as it is.
    Vtrl::CPtr<IImage> FindColor(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3], const CColorityMap* map);
};

} // namespace Image
