// Image::CReceiptsRectsGenerator: candidate receipt rectangles of one paper component, proposed
// between long, opposing, nearly anti-parallel edges of its simplified outline.
//
// For every pair of outline edges i < j that run in opposite directions (within the angle
// tolerance plus how far one pixel can turn each edge) at a mean distance between 50 and 1000
// pixels (both exclusive), the quadrangle Q(S_i, S_j, E1, E2) is built: the side lines S_i and S_j
// through the two edges, and two end lines across them (normal to the mean direction of the sides)
// through the outer ends of the edges. A quadrangle whose share outside the outline is within the
// outside fraction has both end lines pushed outwards over the outline's vertices and the sides'
// crossings with the outline, as long as the strip gained keeps its area outside the component
// (or, failing that at once, outside the outline) within the fraction of the quadrangle's area. A
// quadrangle too far outside is kept unextended only when its middle 80 % lies inside. Candidates
// that overlap an earlier pair's by more than 0.97 (intersection over union, clipped to the working
// rectangle) are dropped.
//
// Lines are Tolvar::Geometry::CFLine (a x + b y + c = 0, a^2 + b^2 = 1; the value at a point is its
// signed distance). The quadrangle's corners come from tolvar's IntersectQuadrangleLines, rounded
// half away from zero. Regions are the library's band regions (Rgn::CRegion): the quadrangles
// are filled with the polygon fill of the region object, and outside areas are counted against the
// outline and component regions clipped to the working rectangle once.
//
// A plain value: one generator per component, used by one thread.
#pragma once

#include <cstdint>

#include "Image/receiptquadrangle.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "rle/region.h"
#include "tolvar/geometry.h"

namespace Image {

// The work of the last GenerateRects call, for measurements.
struct CReceiptsRectsStatistics {
    int64_t PairsTried = 0;
    int64_t PairsAccepted = 0;
    int64_t StopPoints = 0;
    int64_t StripsMeasured = 0;
    // Candidates before the duplicates are removed.
    int64_t Candidates = 0;
};

class CReceiptsRectsGenerator {
public:
    // Degrees beyond anti-parallel that a pair may deviate, on top of the pixel tolerances of its
    // two edges. The receipts solver sets 3.0.
    double AngleTolerance = 3.0;
    // Share of a quadrangle that may lie outside the outline. The receipts solver sets 0.02.
    double OutsideFraction = 0.02;

    // Appends the candidates of the component to `out`, in pair order; what `out` already holds
    // stays and is never compared with them. `outline` is the component's simplified outline
    // polygon (closed implicitly, not empty), `outlineRegion` the region filled from it and
    // `componentRegion` the component's own pixels (both required, regions of this library);
    // outside areas and overlaps are measured inside `workingRect`. Broken requirements are the
    // internal error.
    void GenerateRects(const Vtrl::CArray<Vtrl::CPoint>& outline, const Vtrl::CPtr<IRegion>& outlineRegion,
                       const Vtrl::CPtr<IRegion>& componentRegion, const Vtrl::CRect& workingRect,
                       Vtrl::CArray<CReceiptQuadrangle>& out);

    const CReceiptsRectsStatistics& GetStatistics() const { return m_statistics; }

    // --- The stages, on the state set by Prepare (GenerateRects runs them all) ------------------

    // Copies the outline and the rectangle, holds both regions, sets the distance limits to 50 and
    // 1000 and clears the statistics. The angle tolerance and the outside fraction must be at least
    // 0 (internal error otherwise).
    void Prepare(const Vtrl::CArray<Vtrl::CPoint>& outline, const Vtrl::CPtr<IRegion>& outlineRegion,
                 const Vtrl::CPtr<IRegion>& componentRegion, const Vtrl::CRect& workingRect);
    // Whether edges i and j (edge k runs from point k to point k + 1) face each other: nearly
    // anti-parallel and at a mean distance strictly between the limits. Edges of zero length never
    // pair.
    bool IsOpposingEdgePair(int i, int j) const;
    // The side lines through edges i and j and the end lines across them through the outer ends.
    void BuildBoundingLines(int i, int j, Tolvar::Geometry::CFLine& sideI, Tolvar::Geometry::CFLine& sideJ,
                            Tolvar::Geometry::CFLine& end1, Tolvar::Geometry::CFLine& end2) const;
    // The candidate of the pair i < j, or false when it gives none; its quadrangle's region goes
    // to `region` when one is made.
    bool BuildRectForEdgePair(int i, int j, CReceiptQuadrangle& candidate, Rgn::CRegion& region);
    // Whether the quadrangle shortened by a tenth at each end lies outside the outline by less than
    // the outside fraction.
    bool IsCoreInsideOutline(const Tolvar::Geometry::CFLine& sideI, const Tolvar::Geometry::CFLine& sideJ,
                             const Tolvar::Geometry::CFLine& end1, const Tolvar::Geometry::CFLine& end2) const;
    // The end line `end` pushed outwards (points p with end(p) x sign > 0 lie beyond it) over the
    // stop points of the outline chain from edge `fromEdge` to edge `toEdge`, while each strip
    // gained keeps at most `allowedArea` pixels outside the component (or, when the first strip
    // already fails, outside the outline); `end` itself when no stop point passes.
    Tolvar::Geometry::CFLine ExtendEndLine(const Tolvar::Geometry::CFLine& sideI, const Tolvar::Geometry::CFLine& sideJ,
                                           const Tolvar::Geometry::CFLine& end, int sign, int fromEdge, int toEdge,
                                           int64_t allowedArea);
    // Removes from `candidates` (with their regions, clipped here to the working rectangle) every
    // candidate whose overlap with an earlier surviving one exceeds 0.97.
    void RemoveDuplicateRects(Vtrl::CArray<CReceiptQuadrangle>& candidates, Vtrl::CArray<Rgn::CRegion>& regions) const;

private:
    // The share of the quadrangle's region outside the outline (inside the working rectangle),
    // over its whole area; 0 for an empty region.
    double GetOutsideShare(const Rgn::CRegion& quadrangle) const;
    // Pixels of the region inside the working rectangle but not in `clippedOther`.
    int64_t GetOutsideArea(const Rgn::CRegion& region, const Rgn::CRegion& clippedOther) const;

    int32_t m_minDistance = 50;
    int32_t m_maxDistance = 1000;
    Vtrl::CRect m_workingRect;
    Vtrl::CArray<Vtrl::CPoint> m_points;
    int m_pointCount = 0;
    Vtrl::CPtr<IRegion> m_outlineRegion;
    Vtrl::CPtr<IRegion> m_componentRegion;
    // Both regions clipped to the working rectangle, made once per call.
    Rgn::CRegion m_outlineInRect;
    Rgn::CRegion m_componentInRect;
    CReceiptsRectsStatistics m_statistics;
};

// The corners of a quadrangle (tolvar's IntersectQuadrangleLines) rounded half away from zero.
CReceiptQuadrangle RoundQuadrangle(const Tolvar::Geometry::CFQuadrangle& quadrangle);

// The region of the quadrangle's polygon (boundary pixels included).
Rgn::CRegion CreateQuadrangleRegion(const CReceiptQuadrangle& quadrangle);

// The unit normal of the mean direction of two lines: both normals turned to b >= 0 and added, or
// subtracted when they point apart; the first normal when they cancel. The end lines across the
// pair run along it, with the normal (n.b, -n.a).
CFPoint GetPerpendicularOfMeanDirection(const Tolvar::Geometry::CFLine& line1, const Tolvar::Geometry::CFLine& line2);

// |A and B| / |A or B|, or 0 when both are empty.
double GetRegionsOverlap(const Rgn::CRegion& first, const Rgn::CRegion& second);

} // namespace Image
