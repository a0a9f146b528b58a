// The curve operations of the passport spread search: the side of a point to a directed line,
// curves cut at a fold, curves grouped by the sign of their gradient across them, and a spread made
// of two page quadrangles. The search itself is CPassportFinderNew's (passports/passportfindernew.h).
//
// A fold runs from P to Q, downwards; a point is left of it when side(point; P->Q) > 0 and right
// of it otherwise, so a point on the fold belongs to the right side.
#pragma once

#include <cstdint>

#include "Image/imagecurve.h"
#include "Image/passporthypotheses.h"
#include "Image/sheethypothesisnew.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"

namespace Image {

// The sign (-1, 0 or 1) of side(p; a->b) = (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x),
// exact for every int32 coordinate.
int32_t SideOfLine(Vtrl::CPoint p, Vtrl::CPoint a, Vtrl::CPoint b);

// The two parts of a curve cut at a fold; either may be null.
struct CFoldParts {
    Vtrl::CPtr<IImageCurve> Left;
    Vtrl::CPtr<IImageCurve> Right;
};

// Cuts `curve` (required) at the fold P->Q: every point record and every vertex goes, in order,
// to the side it lies on. A side becomes a new curve when it holds at least two points and two
// vertices, its first and last vertex apart (the length is their distance), and its points have
// ends to fit (FitImageCurveEnds); otherwise that side gives no part.
CFoldParts SplitCurveByFold(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CPtr<IImageCurve>& curve);

// Appends every curve (none null) with both ends left of the fold P->Q to `left`, with both ends
// on or right of it to `right`, and the parts of the curves that cross it to their sides.
void SplitCurvesByFold(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CObjectArray<IImageCurve>& curves,
                       Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right);

// Appends every curve (none null; shared, not copied) to `first` when the sum of the gradient
// component across it (gy for a horizontal curve, gx for a vertical one) over its points is 0 or
// less, else to `second`.
void SplitCurvesByPolarity(const Vtrl::CObjectArray<IImageCurve>& curves, Vtrl::CObjectArray<IImageCurve>& first,
                           Vtrl::CObjectArray<IImageCurve>& second);

// A new spread of the left page `left` and the right page `right` (both required): each page a new
// sheet hypothesis (Image/sheethypotheses.h) with the quadrangle's corners and geometry record (its score stays
// 0); fold direction 0 and orientation 2 for a horizontal fold, else fold direction 1 and
// orientation 0; score = left score x right score x `pairScore`.
Vtrl::CPtr<IPassportHypotesis> CreatePassportHypothesis(const Vtrl::CPtr<ISheetHypothesisNew>& left,
                                                        const Vtrl::CPtr<ISheetHypothesisNew>& right,
                                                        bool foldHorizontal, double pairScore);

} // namespace Image
