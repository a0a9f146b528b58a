// The candidate receipt rectangles of one paper component: edge pairs, bounding lines, extension
// of the end lines over the outline, and the removal of near-duplicates.
#include "passports/receiptsrectsgenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "imagemodel/region/regionimpl.h"
#include "rle/polygonregion.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;
using Tolvar::Geometry::IntersectQuadrangleLines;
using Toolset::Wide;

constexpr double DegreesPerRadian = 180 / std::numbers::pi;
// The degeneracy threshold of the quadrangle geometry (tolvar's QuadrangleDegeneracy).
constexpr double Degeneracy = Tolvar::Geometry::QuadrangleDegeneracy;
// The share of the quadrangle cut off at each end for the core test.
constexpr double CoreShortening = 0.1;
// Intersection over union above which a later candidate is a duplicate.
constexpr double DuplicateOverlap = 0.97;
// How far beyond the end line an outline vertex (-1: slightly before it counts) and a side
// crossing (1) must lie to be a stop point.
constexpr double VertexStopMargin = -1;
constexpr double CrossingStopMargin = 1;

CFPoint ToFPoint(Vtrl::CPoint p)
{
    return CFPoint(p.x, p.y);
}

// The line with the unit normal (a, b) through the point.
CFLine LineWithNormalThrough(double a, double b, const CFPoint& point)
{
    CFLine line;
    line.a = a;
    line.b = b;
    line.c = -(a * point.x + b * point.y);
    return line;
}

// How far one pixel turns an edge of the given extent, in degrees: the change of the angle of the
// shorter component over the longer one when the shorter loses a pixel.
double GetPixelToleranceDegrees(int64_t dx, int64_t dy)
{
    if (dx == 0 && dy == 0) {
        return 0;
    }
    const double ax = std::abs(static_cast<double>(dx));
    const double ay = std::abs(static_cast<double>(dy));
    const double shorter = std::min(ax, ay);
    const double longer = std::max(ax, ay);
    return std::abs(std::atan(shorter / longer) - std::atan((shorter - 1) / longer)) * DegreesPerRadian;
}

// A stop point of the end line extension with its distance from the end line.
struct CStopPoint {
    double Distance;
    CFPoint Point;
};

struct CByDistance {
    bool operator()(const CStopPoint& first, const CStopPoint& second) const
    {
        return first.Distance < second.Distance;
    }
};

// The outline points first + 1, ..., last (indices mod count) lying at least VertexStopMargin
// beyond the end line.
void CollectVerticesBeyondLine(const Vtrl::CArray<Vtrl::CPoint>& points, const CFLine& end, int sign, int first,
                               int last, Vtrl::CArray<CStopPoint>& out)
{
    const int n = points.GetSize();
    for (int k = (first + 1) % n;; k = (k + 1) % n) {
        const CFPoint p = ToFPoint(points[k]);
        const double value = end.GetValue(p);
        if (value * sign >= VertexStopMargin) {
            out.Add(CStopPoint{std::abs(value), p});
        }
        if (k == last % n) {
            break;
        }
    }
}

// The crossings of the side line with the lines of the chain edges first + 1, ..., last - 1 that
// lie at least CrossingStopMargin beyond the end line and nearer to it than `farthest`. An edge of
// zero length has no line and no crossing.
void CollectSideLineCrossings(const Vtrl::CArray<Vtrl::CPoint>& points, const CFLine& side, const CFLine& end, int sign,
                              int first, int last, double farthest, Vtrl::CArray<CStopPoint>& out)
{
    const int n = points.GetSize();
    for (int m = (first + 1) % n; m != last % n; m = (m + 1) % n) {
        const Vtrl::CPoint p = points[m];
        const Vtrl::CPoint q = points[(m + 1) % n];
        if (p == q) {
            continue;
        }
        const CHomogeneousPoint crossing = Tolvar::Geometry::IntersectLines(CFLine(ToFPoint(p), ToFPoint(q)), side);
        if (std::abs(crossing.w) <= Degeneracy) {
            continue;
        }
        const CFPoint point(crossing.x / crossing.w, crossing.y / crossing.w);
        const double value = end.GetValue(point);
        if (value * sign >= CrossingStopMargin && std::abs(value) < farthest) {
            out.Add(CStopPoint{std::abs(value), point});
        }
    }
}

} // namespace

// --- Free functions -----------------------------------------------------------------------------

CReceiptQuadrangle RoundQuadrangle(const Tolvar::Geometry::CFQuadrangle& quadrangle)
{
    CReceiptQuadrangle rounded;
    for (int i = 0; i < 4; ++i) {
        rounded.Corners[i] = Vtrl::CPoint(RoundHalfAwayFromZero(quadrangle.Corners[i].x),
                                          RoundHalfAwayFromZero(quadrangle.Corners[i].y));
    }
    return rounded;
}

Rgn::CRegion CreateQuadrangleRegion(const CReceiptQuadrangle& quadrangle)
{
    Rgn::CRegion region;
    Rgn::SetPolygon(region, quadrangle.Corners, 4);
    return region;
}

CFPoint GetPerpendicularOfMeanDirection(const CFLine& line1, const CFLine& line2)
{
    const auto normalOf = [](const CFLine& line) {
        const double length = std::hypot(line.a, line.b);
        Vtrl::CheckInternal(length > 0);
        CFPoint normal(line.a / length, line.b / length);
        if (normal.y < 0) {
            normal = CFPoint(-normal.x, -normal.y);
        }
        return normal;
    };
    const CFPoint n1 = normalOf(line1);
    const CFPoint n2 = normalOf(line2);
    CFPoint mean =
        n1.x * n2.x + n1.y * n2.y >= 0 ? CFPoint(n1.x + n2.x, n1.y + n2.y) : CFPoint(n1.x - n2.x, n1.y - n2.y);
    if (std::abs(mean.x) <= Degeneracy && std::abs(mean.y) <= Degeneracy) {
        mean = n1;
    }
    const double length = std::hypot(mean.x, mean.y);
    return CFPoint(mean.x / length, mean.y / length);
}

double GetRegionsOverlap(const Rgn::CRegion& first, const Rgn::CRegion& second)
{
    // |A or B| = |A| + |B| - |A and B|: the same counts as uniting duplicates, without building them.
    const int64_t both = first.GetIntersectionArea(second);
    const int64_t either = int64_t{first.GetArea()} + second.GetArea() - both;
    return either <= 0 ? 0 : static_cast<double>(both) / static_cast<double>(either);
}

// --- The generator ------------------------------------------------------------------------------

void CReceiptsRectsGenerator::Prepare(const Vtrl::CArray<Vtrl::CPoint>& outline,
                                      const Vtrl::CPtr<IRegion>& outlineRegion,
                                      const Vtrl::CPtr<IRegion>& componentRegion, const Vtrl::CRect& workingRect)
{
    Vtrl::CheckInternal(outlineRegion != nullptr && componentRegion != nullptr);
    Vtrl::CheckInternal(!outline.IsEmpty());
    // A NaN would pass every angle and share test.
    Vtrl::CheckInternal(AngleTolerance >= 0 && OutsideFraction >= 0);
    outline.CopyTo(m_points);
    m_pointCount = m_points.GetSize();
    m_outlineRegion = outlineRegion;
    m_componentRegion = componentRegion;
    m_workingRect = workingRect;
    m_minDistance = 50;
    m_maxDistance = 1000;
    m_outlineInRect = CRegionImpl::RegionOf(*outlineRegion);
    m_outlineInRect.Combine(Rgn::CRegion(workingRect), Rgn::TCombine::Intersection);
    m_componentInRect = CRegionImpl::RegionOf(*componentRegion);
    m_componentInRect.Combine(Rgn::CRegion(workingRect), Rgn::TCombine::Intersection);
    m_statistics = CReceiptsRectsStatistics();
}

void CReceiptsRectsGenerator::GenerateRects(const Vtrl::CArray<Vtrl::CPoint>& outline,
                                            const Vtrl::CPtr<IRegion>& outlineRegion,
                                            const Vtrl::CPtr<IRegion>& componentRegion, const Vtrl::CRect& workingRect,
                                            Vtrl::CArray<CReceiptQuadrangle>& out)
{
    Prepare(outline, outlineRegion, componentRegion, workingRect);
    Vtrl::CArray<CReceiptQuadrangle> candidates;
    Vtrl::CArray<Rgn::CRegion> regions;
    for (int i = 0; i < m_pointCount; ++i) {
        for (int j = i + 1; j < m_pointCount; ++j) {
            ++m_statistics.PairsTried;
            if (!IsOpposingEdgePair(i, j)) {
                continue;
            }
            ++m_statistics.PairsAccepted;
            CReceiptQuadrangle candidate;
            Rgn::CRegion region;
            if (BuildRectForEdgePair(i, j, candidate, region)) {
                candidates.Add(candidate);
                regions.Add(std::move(region));
            }
        }
    }
    m_statistics.Candidates = candidates.GetSize();
    RemoveDuplicateRects(candidates, regions);
    for (const CReceiptQuadrangle& candidate : candidates) {
        out.Add(candidate);
    }
}

bool CReceiptsRectsGenerator::IsOpposingEdgePair(int i, int j) const
{
    const int n = m_pointCount;
    Vtrl::CheckInternal(0 <= i && i < n && 0 <= j && j < n);
    const Vtrl::CPoint pi = m_points[i];
    const Vtrl::CPoint pi1 = m_points[(i + 1) % n];
    const Vtrl::CPoint pj = m_points[j];
    const Vtrl::CPoint pj1 = m_points[(j + 1) % n];
    const int64_t ix = int64_t{pi1.x} - pi.x;
    const int64_t iy = int64_t{pi1.y} - pi.y;
    const int64_t jx = int64_t{pj1.x} - pj.x;
    const int64_t jy = int64_t{pj1.y} - pj.y;
    // Such an edge has the angle 0 and no line: never a pair, whatever the tolerance.
    if ((ix == 0 && iy == 0) || (jx == 0 && jy == 0)) {
        return false;
    }
    const double dot = static_cast<double>(Wide{ix} * jx + Wide{iy} * jy);
    const double lengths = std::sqrt(static_cast<double>(Wide{ix} * ix + Wide{iy} * iy) *
                                     static_cast<double>(Wide{jx} * jx + Wide{jy} * jy));
    double angle = std::acos(std::clamp(dot / lengths, -1.0, 1.0)) * DegreesPerRadian;
    if (Wide{ix} * jy - Wide{iy} * jx < 0) {
        angle = 360 - angle;
    }
    if (std::abs(angle - 180) > GetPixelToleranceDegrees(ix, iy) + GetPixelToleranceDegrees(jx, jy) + AngleTolerance) {
        return false;
    }
    const CFLine lineI(ToFPoint(pi), ToFPoint(pi1));
    const CFLine lineJ(ToFPoint(pj), ToFPoint(pj1));
    const double mean = (std::abs(lineI.GetValue(ToFPoint(pj))) + std::abs(lineI.GetValue(ToFPoint(pj1))) +
                         std::abs(lineJ.GetValue(ToFPoint(pi))) + std::abs(lineJ.GetValue(ToFPoint(pi1)))) /
                        4;
    return mean > m_minDistance && mean < m_maxDistance;
}

void CReceiptsRectsGenerator::BuildBoundingLines(int i, int j, CFLine& sideI, CFLine& sideJ, CFLine& end1,
                                                 CFLine& end2) const
{
    const int n = m_pointCount;
    Vtrl::CheckInternal(0 <= i && i < n && 0 <= j && j < n);
    const CFPoint pi = ToFPoint(m_points[i]);
    const CFPoint pi1 = ToFPoint(m_points[(i + 1) % n]);
    const CFPoint pj = ToFPoint(m_points[j]);
    const CFPoint pj1 = ToFPoint(m_points[(j + 1) % n]);
    sideI = CFLine(pi, pi1);
    sideJ = CFLine(pj, pj1);
    const CFPoint mean = GetPerpendicularOfMeanDirection(sideI, sideJ);
    // The end lines run across the edges: their normal is the mean direction. That normal lies
    // within 45 degrees of both sides' directions (the sides' normals, turned to agree, are added),
    // so an end line never runs parallel to a side: the parallel corners for which the quadrangle
    // geometry raises its internal error cannot come from an outline, only from a programming error.
    const double a = mean.y;
    const double b = -mean.x;
    // Each end line goes through the end of edge i, or through the end of edge j facing it when
    // that one lies farther out.
    CFLine first = LineWithNormalThrough(a, b, pi);
    if (first.GetValue(pj1) * first.GetValue(pi1) < 0) {
        first = LineWithNormalThrough(a, b, pj1);
    }
    CFLine second = LineWithNormalThrough(a, b, pi1);
    if (second.GetValue(pi) * second.GetValue(pj) < 0) {
        second = LineWithNormalThrough(a, b, pj);
    }
    end1 = CFLine(first.a, first.b, first.c);
    end2 = CFLine(second.a, second.b, second.c);
}

int64_t CReceiptsRectsGenerator::GetOutsideArea(const Rgn::CRegion& region, const Rgn::CRegion& clippedOther) const
{
    return int64_t{region.GetAreaInRect(m_workingRect)} - region.GetIntersectionArea(clippedOther);
}

double CReceiptsRectsGenerator::GetOutsideShare(const Rgn::CRegion& quadrangle) const
{
    const int32_t area = quadrangle.GetArea();
    if (area == 0) {
        return 0;
    }
    // Over the whole area, not the clipped one: a quadrangle reaching out of the working rectangle
    // is not penalised for the part outside it.
    return static_cast<double>(GetOutsideArea(quadrangle, m_outlineInRect)) / area;
}

bool CReceiptsRectsGenerator::BuildRectForEdgePair(int i, int j, CReceiptQuadrangle& candidate, Rgn::CRegion& region)
{
    Vtrl::CheckInternal(0 <= i && i < j && j < m_pointCount);
    CFLine sideI, sideJ, end1, end2;
    BuildBoundingLines(i, j, sideI, sideJ, end1, end2);
    const CReceiptQuadrangle quadrangle = RoundQuadrangle(IntersectQuadrangleLines(sideI, sideJ, end1, end2));
    Rgn::CRegion quadrangleRegion = CreateQuadrangleRegion(quadrangle);
    if (GetOutsideShare(quadrangleRegion) > OutsideFraction) {
        if (!IsCoreInsideOutline(sideI, sideJ, end1, end2)) {
            return false;
        }
        candidate = quadrangle;
        region = std::move(quadrangleRegion);
        return true;
    }
    const int64_t allowedArea =
        RoundHalfAwayFromZero(static_cast<double>(quadrangleRegion.GetArea()) * OutsideFraction);
    const CFPoint pi = ToFPoint(m_points[i]);
    const CFPoint pj = ToFPoint(m_points[j]);
    // The sign makes the quadrangle's own side of each end line negative.
    const CFLine extended1 = ExtendEndLine(sideI, sideJ, end1, end1.GetValue(pj) > 0 ? -1 : 1, j, i, allowedArea);
    const CFLine extended2 = ExtendEndLine(sideI, sideJ, end2, end2.GetValue(pi) > 0 ? -1 : 1, i, j, allowedArea);
    candidate = RoundQuadrangle(IntersectQuadrangleLines(sideI, sideJ, extended1, extended2));
    region = CreateQuadrangleRegion(candidate);
    return true;
}

bool CReceiptsRectsGenerator::IsCoreInsideOutline(const CFLine& sideI, const CFLine& sideJ, const CFLine& end1,
                                                  const CFLine& end2) const
{
    const Tolvar::Geometry::CFQuadrangle corners = IntersectQuadrangleLines(sideI, sideJ, end1, end2);
    // Corner 3 is end1 x side I, corner 0 side I x end2.
    const CFPoint x1 = corners.Corners[3];
    const CFPoint x2 = corners.Corners[0];
    const double dx = CoreShortening * (x2.x - x1.x);
    const double dy = CoreShortening * (x2.y - x1.y);
    // Both ends move towards the middle by d.
    const CFLine core1(end1.a, end1.b, end1.c - end1.a * dx - end1.b * dy);
    const CFLine core2(end2.a, end2.b, end2.c + end2.a * dx + end2.b * dy);
    const Rgn::CRegion core =
        CreateQuadrangleRegion(RoundQuadrangle(IntersectQuadrangleLines(sideI, sideJ, core1, core2)));
    return GetOutsideShare(core) < OutsideFraction;
}

CFLine CReceiptsRectsGenerator::ExtendEndLine(const CFLine& sideI, const CFLine& sideJ, const CFLine& end, int sign,
                                              int fromEdge, int toEdge, int64_t allowedArea)
{
    const int n = m_pointCount;
    Vtrl::CheckInternal(0 <= fromEdge && fromEdge < n && 0 <= toEdge && toEdge < n && fromEdge != toEdge);
    const double farthest = static_cast<double>(int64_t{m_workingRect.right} - m_workingRect.left +
                                                m_workingRect.bottom - m_workingRect.top) /
                            2;
    Vtrl::CArray<CStopPoint> stops;
    CollectVerticesBeyondLine(m_points, end, sign, fromEdge, toEdge, stops);
    CollectSideLineCrossings(m_points, sideI, end, sign, fromEdge, toEdge, farthest, stops);
    CollectSideLineCrossings(m_points, sideJ, end, sign, fromEdge, toEdge, farthest, stops);
    m_statistics.StopPoints += stops.GetSize();
    if (stops.IsEmpty()) {
        return end;
    }
    Vtrl::QuickSort(stops.GetPtr(), stops.GetSize(), CByDistance());

    // The index of the last stop point whose strip keeps the allowed area outside `against`, -1
    // when the first already fails; a failing strip ends the search even if a farther one passes.
    const auto lastPassing = [&](const Rgn::CRegion& against) {
        for (int k = 0; k < stops.GetSize(); ++k) {
            const CFLine line = LineWithNormalThrough(end.a, end.b, stops[k].Point);
            const Rgn::CRegion strip =
                CreateQuadrangleRegion(RoundQuadrangle(IntersectQuadrangleLines(sideI, sideJ, line, end)));
            ++m_statistics.StripsMeasured;
            const int64_t outside = strip.IsEmpty() ? 0 : GetOutsideArea(strip, against);
            if (outside > allowedArea) {
                return k - 1;
            }
        }
        return stops.GetSize() - 1;
    };
    int last = lastPassing(m_componentInRect);
    if (last < 0) {
        last = lastPassing(m_outlineInRect);
    }
    return last < 0 ? end : LineWithNormalThrough(end.a, end.b, stops[last].Point);
}

void CReceiptsRectsGenerator::RemoveDuplicateRects(Vtrl::CArray<CReceiptQuadrangle>& candidates,
                                                   Vtrl::CArray<Rgn::CRegion>& regions) const
{
    Vtrl::CheckInternal(candidates.GetSize() == regions.GetSize());
    const Rgn::CRegion working(m_workingRect);
    for (Rgn::CRegion& region : regions) {
        region.Combine(working, Rgn::TCombine::Intersection);
    }
    for (int i = 0; i < candidates.GetSize(); ++i) {
        for (int k = candidates.GetSize() - 1; k > i; --k) {
            if (GetRegionsOverlap(regions[i], regions[k]) > DuplicateOverlap) {
                candidates.DeleteAt(k);
                regions.DeleteAt(k);
            }
        }
    }
}

} // namespace Image
