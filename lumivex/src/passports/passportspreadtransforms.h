// Whole passport spreads moved between coordinate systems: transposed (x and y exchanged, for the
// search of horizontal folds on the transposed working image), shifted (from a cut of the photo
// back to the photo) and mapped back from the working image to the photo through its converter.
//
// Every result is a new spread of new pages; each page keeps the score, tag and geometry record
// of its source, each spread its score (and, unless said otherwise, its fold direction and
// orientation code). A missing spread or page is the internal error.
#pragma once

#include <array>

#include "Image/coordinatesconverter.h"
#include "Image/imagecurve.h"
#include "Image/passporthypotheses.h"
#include "Image/sheethypotheses.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// The corners of a page: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
using TPassportPageCorners = std::array<Vtrl::CPoint, 4>;
TPassportPageCorners PassportPageCorners(const ISheetHypotesis& page);
// A new page of `corners` with the score, tag and geometry record of `source` (required).
Vtrl::CPtr<ISheetHypotesis> CopyPageWithCorners(const Vtrl::CPtr<ISheetHypotesis>& source,
                                                const TPassportPageCorners& corners);

// Replaces every curve (none null) by its transposed copy.
void TransposeCurves(Vtrl::CObjectArray<IImageCurve>& curves);

// The page with every corner (x, y) moved to (y, x), corners 1 and 2 exchanged, so that the
// numbering stays top-left, top-right, bottom-left, bottom-right.
Vtrl::CPtr<ISheetHypotesis> TransposeSheetHypothesis(const Vtrl::CPtr<ISheetHypotesis>& page);
// Both pages transposed, the fold direction exchanged (0 and anything else) and the orientation
// code mapped 0 <-> 2, 1 <-> 3 (another code is the internal error).
Vtrl::CPtr<IPassportHypotesis> TransposePassportHypothesis(const Vtrl::CPtr<IPassportHypotesis>& spread);

// Every corner plus `offset`, in 64 bits and then checked to fit int32 (the internal error).
Vtrl::CPtr<ISheetHypotesis> ShiftSheetHypothesis(const Vtrl::CPtr<ISheetHypotesis>& page, Vtrl::CPoint offset);
Vtrl::CPtr<IPassportHypotesis> ShiftPassportHypothesis(const Vtrl::CPtr<IPassportHypotesis>& spread,
                                                       Vtrl::CPoint offset);

// Every corner mapped backward through `converter` (required), without clamping.
Vtrl::CPtr<ISheetHypotesis> ConvertSheetHypothesisToSource(const Vtrl::CPtr<ISheetHypotesis>& page,
                                                           const Vtrl::CPtr<ICoordinatesConverter>& converter);
Vtrl::CPtr<IPassportHypotesis> ConvertPassportHypothesisToSource(const Vtrl::CPtr<IPassportHypotesis>& spread,
                                                                 const Vtrl::CPtr<ICoordinatesConverter>& converter);

} // namespace Image
