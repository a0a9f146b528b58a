// Image::CReceiptQuadrangle: the four corners of one receipt found on a page.
#pragma once

#include "Vtrl/geometry.h"

namespace Image {

// The corners in the order the candidate receipt rectangles are built in: side 1 x end 2,
// end 2 x side 2, side 2 x end 1, end 1 x side 1, where the two sides are opposing edges of the
// paper's outline and the ends run across them: side 0 -> 1 lies along an end. The corners run
// clockwise or counter-clockwise on the screen as the pair of edges falls.
struct CReceiptQuadrangle {
    Vtrl::CPoint Corners[4];

    friend bool operator==(const CReceiptQuadrangle&, const CReceiptQuadrangle&) = default;
};

} // namespace Image
