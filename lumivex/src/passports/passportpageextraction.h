// The orientation codes of a passport spread and the two pages of a spread cut out upright.
//
// A spread's pages are found with corners numbered as the image shows them; the orientation code
// (0..3) says how the spread reads, and RelabelPageCorners renumbers each page so that corner 0 is
// the top-left corner of the upright page:
//
//   code  fold direction  reading           new corners 0..3 = old  turn on extraction  pages swapped
//   0     1 (vertical)    detector false    2, 0, 3, 1              none                no
//   1     1 (vertical)    detector true     1, 3, 0, 2              180 degrees         yes
//   2     0 (horizontal)  detector false    0, 1, 2, 3              90 degrees          no
//   3     0 (horizontal)  detector true     3, 2, 1, 0              270 degrees         yes
//
// ExtractPassportPages is also what makes the page crops the passport-pages networks are trained
// on: straighten each page quadrangle by perspective removal at the page aspect ratio, turn both
// by the code's quarter turns (clockwise on screen, black fill) and, for codes 1 and 3, give page 2
// first. It reads any image the perspective removal and the rotation take.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/passporthypotheses.h"
#include "Image/sheethypotheses.h"
#include "Vtrl/object.h"

namespace Image {

// The aspect ratio of a passport page, long side over short side.
inline constexpr double PassportPageAspectRatio = 1.41;

// The code of a spread of `foldDirection` (0 horizontal, anything else vertical) for the
// orientation detector's answer.
int32_t PassportOrientationCode(int32_t foldDirection, bool detectorAnswer);

// A new page (required) with the corners renumbered for `code` (0..3, the internal error
// otherwise) and the score, tag and geometry record of `page`.
Vtrl::CPtr<ISheetHypotesis> RelabelPageCorners(const Vtrl::CPtr<ISheetHypotesis>& page, int32_t code);

// The two pages of `spread` (required, with both pages and a code 0..3) cut out of `image`
// (required) in the order of the table above. `aspectRatio` is given to the perspective removal
// (0 or at least 1; the internal error otherwise), as is a degenerate quadrangle. Errors of the
// transformations pass through; the outputs are set only on success.
void ExtractPassportPages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& spread,
                          double aspectRatio, Vtrl::CPtr<IImage>& firstPage, Vtrl::CPtr<IImage>& secondPage);

} // namespace Image
