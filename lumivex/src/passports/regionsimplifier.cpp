// The region simplifier: boundary trace, Douglas-Peucker, restored corners, flat and small vertices.
#include "passports/regionsimplifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "imagemodel/region/regionimpl.h"
#include "rle/region.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

using Toolset::Wide;

// The neighbour offsets of the trace directions, clockwise on the screen from west.
constexpr int DirectionDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int DirectionDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// The shortest edge that is never taken for a chamfer, and the tolerance about the right angle.
constexpr int64_t ChamferMaxLengthSquared = 15 * 15;
constexpr double ChamferRightAngleToleranceDegrees = 3.0;

// Pixel membership read straight from the band form of the region. The trace moves one row at a
// time, so the band of the last probe is kept and walked from; a band's segments are searched by
// bisection, so a comb of many runs costs a logarithm per probe, not a scan.
class CRegionProbe {
public:
    explicit CRegionProbe(const Rgn::CRegion& region)
        : m_bands(region.GetBands().begin()), m_segments(region.GetSegments().begin())
    {
    }

    bool Contains(int64_t x, int64_t y)
    {
        if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max() ||
            y < std::numeric_limits<int32_t>::min() || y >= std::numeric_limits<int32_t>::max()) {
            return false;
        }
        // The first band starts at INT32_MIN and the sentinel at INT32_MAX, so both walks stop.
        while (m_bands[m_band].y > y) {
            --m_band;
        }
        while (m_bands[m_band + 1].y <= y) {
            ++m_band;
        }
        // The band's list ends with the end marker just before the next band's list.
        const Rgn::CSegment* first = m_segments + m_bands[m_band].first;
        const Rgn::CSegment* last = m_segments + m_bands[m_band + 1].first - 1;
        const Rgn::CSegment* hit =
            std::upper_bound(first, last, x, [](int64_t px, const Rgn::CSegment& segment) { return px < segment.x1; });
        return hit != last && x >= hit->x0;
    }

private:
    const Rgn::CBand* m_bands;
    const Rgn::CSegment* m_segments;
    // Never the sentinel: Contains refuses the sentinel's row before walking.
    int m_band = 0;
};

int64_t RoundToInt64HalfAwayFromZero(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (rounded <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(rounded);
}

// Twice the signed area of the triangle (a, b, c), exact.
Wide GetDoubleTriangleArea(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint c)
{
    return Wide{int64_t{b.x} - a.x} * (int64_t{c.y} - a.y) - Wide{int64_t{b.y} - a.y} * (int64_t{c.x} - a.x);
}

// The triangle area of vertex i with its neighbours, half the cross product rounded down and
// saturated (a triangle of the int32 plane can reach 2^64).
int64_t GetVertexTriangleArea(const Vtrl::CArray<Vtrl::CPoint>& points, int i)
{
    const int n = points.GetSize();
    Wide doubled = GetDoubleTriangleArea(points[(i + n - 1) % n], points[i], points[(i + 1) % n]);
    if (doubled < 0) {
        doubled = -doubled;
    }
    const Wide area = doubled / 2;
    return area > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                      : static_cast<int64_t>(area);
}

double GetVertexTurningAngle(const Vtrl::CArray<Vtrl::CPoint>& points, int i)
{
    const int n = points.GetSize();
    return GetAngleBetweenSegments(points[(i + n - 1) % n], points[i], points[i], points[(i + 1) % n]);
}

// The vertex of the smallest measure strictly below `limit`, visiting 1, 2, ..., n - 1, then 0,
// the first of equal measures winning; -1 when none is below.
template <class T> int FindSmallestBelow(const std::vector<T>& measures, T limit)
{
    const int n = static_cast<int>(measures.size());
    int best = -1;
    for (int visit = 1; visit <= n; ++visit) {
        const int i = visit % n;
        if (measures[static_cast<size_t>(i)] < limit &&
            (best < 0 || measures[static_cast<size_t>(i)] < measures[static_cast<size_t>(best)])) {
            best = i;
        }
    }
    return best;
}

// Removes vertex `index` and refreshes the measures of the two vertices that became neighbours.
template <class T, class Measure>
void RemoveVertex(Vtrl::CArray<Vtrl::CPoint>& points, std::vector<T>& measures, int index, Measure measure)
{
    points.DeleteAt(index);
    measures.erase(measures.begin() + index);
    const int n = points.GetSize();
    const int before = (index + n - 1) % n;
    const int after = index % n;
    measures[static_cast<size_t>(before)] = measure(points, before);
    measures[static_cast<size_t>(after)] = measure(points, after);
}

} // namespace

void TraceRegionOutline(const IRegion& region, Vtrl::CArray<Vtrl::CPoint>& out)
{
    Vtrl::CheckInternal(out.IsEmpty());
    const Rgn::CRegion& pixels = CRegionImpl::RegionOf(region);
    if (pixels.IsEmpty()) {
        return;
    }
    // The leftmost pixel of the top row: the first segment of the first band that holds one.
    const Rgn::CBand* bands = pixels.GetBands().begin();
    const Rgn::CSegment* segments = pixels.GetSegments().begin();
    int band = 0;
    while (segments[bands[band].first] == Rgn::SegmentEndMarker) {
        ++band;
    }
    const Vtrl::CPoint start(segments[bands[band].first].x0, bands[band].y);
    Vtrl::CheckInternal(start.y == pixels.GetBoundingRect().top && pixels.PtInRegion(start));

    CRegionProbe probe(pixels);
    out.Add(start);
    // Every step enters a pixel of the region in one of 8 directions, so the trace is a walk on at
    // most 8 x area states and comes back to its start within that many steps. A longer one would
    // mean a broken invariant, never an endless loop.
    const int64_t maxSteps = 8 * int64_t{pixels.GetArea()} + 8;
    Vtrl::CPoint current = start;
    int direction = 2;
    for (int64_t step = 0;; ++step) {
        Vtrl::CheckInternal(step <= maxSteps);
        int found = -1;
        for (int tries = 0; tries < 8; ++tries) {
            const int d = (direction + tries) & 7;
            if (probe.Contains(int64_t{current.x} + DirectionDx[d], int64_t{current.y} + DirectionDy[d])) {
                found = d;
                break;
            }
        }
        if (found < 0) {
            // A lone pixel: its only point.
            return;
        }
        current = Vtrl::CPoint(current.x + DirectionDx[found], current.y + DirectionDy[found]);
        out.Add(current);
        direction = (found + 6) & 7;
        const int size = out.GetSize();
        if (size >= 3 && out[size - 1] == out[1] && out[size - 2] == start) {
            return;
        }
    }
}

double GetPointToLineDistance(Vtrl::CPoint linePoint1, Vtrl::CPoint linePoint2, Vtrl::CPoint point)
{
    const int64_t dx = int64_t{linePoint1.x} - linePoint2.x;
    const int64_t dy = int64_t{linePoint1.y} - linePoint2.y;
    if (dx == 0 && dy == 0) {
        return std::hypot(static_cast<double>(int64_t{point.x} - linePoint1.x),
                          static_cast<double>(int64_t{point.y} - linePoint1.y));
    }
    Wide cross = Wide{int64_t{linePoint1.x} - point.x} * (int64_t{linePoint2.y} - point.y) -
                 Wide{int64_t{linePoint1.y} - point.y} * (int64_t{linePoint2.x} - point.x);
    if (cross < 0) {
        cross = -cross;
    }
    return static_cast<double>(cross) / std::hypot(static_cast<double>(dx), static_cast<double>(dy));
}

void SimplifyPolylineDouglasPeucker(const Vtrl::CArray<Vtrl::CPoint>& points, double toleranceInPixels, int first,
                                    int last, Vtrl::CArray<Vtrl::CPoint>& out)
{
    Vtrl::CheckInternal(0 <= first && first <= last && last < points.GetSize());
    // Each range either adds nothing or adds its split point between what its two halves add, so
    // the kept points come out in index order whatever order the ranges are processed in.
    std::vector<uint8_t> kept(static_cast<size_t>(last - first + 1), 0);
    std::vector<std::pair<int, int>> pending;
    pending.emplace_back(first, last);
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        if (to - from < 2) {
            continue;
        }
        double farthest = toleranceInPixels;
        int split = -1;
        for (int i = from + 1; i < to; ++i) {
            const double distance = GetPointToLineDistance(points[from], points[to], points[i]);
            if (distance > farthest) {
                farthest = distance;
                split = i;
            }
        }
        if (split >= 0) {
            kept[static_cast<size_t>(split - first)] = 1;
            pending.emplace_back(split, to);
            pending.emplace_back(from, split);
        }
    }
    for (int i = first + 1; i < last; ++i) {
        if (kept[static_cast<size_t>(i - first)] != 0) {
            out.Add(points[i]);
        }
    }
}

void ReplaceChamferedCorners(Vtrl::CArray<Vtrl::CPoint>& points)
{
    const int n = points.GetSize();
    const auto at = [&points, n](int i) { return points[((i % n) + n) % n]; };
    std::vector<uint8_t> chamfer(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k) {
        const int64_t dx = int64_t{at(k + 1).x} - at(k).x;
        const int64_t dy = int64_t{at(k + 1).y} - at(k).y;
        // A zero-length neighbour gives the angle 0, so the crossing below always has two lines.
        chamfer[static_cast<size_t>(k)] = dx * dx + dy * dy < ChamferMaxLengthSquared &&
                                          std::abs(GetAngleBetweenSegments(at(k - 1), at(k), at(k + 1), at(k + 2)) -
                                                   90) < ChamferRightAngleToleranceDegrees;
    }
    Vtrl::CheckInternal(static_cast<int>(chamfer.size()) == n);
    Vtrl::CArray<Vtrl::CPoint> rebuilt;
    for (int k = 0; k < n; ++k) {
        if (chamfer[static_cast<size_t>((k + n - 1) % n)] != 0) {
            continue;
        }
        if (chamfer[static_cast<size_t>(k)] == 0) {
            rebuilt.Add(at(k));
        } else {
            // The neighbours meet within 3 degrees of a right angle: never parallel.
            rebuilt.Add(GetLinesIntersection(at(k - 1), at(k), at(k + 1), at(k + 2)));
        }
    }
    // Where every edge is a chamfer (a small octagon) nothing would be left.
    if (rebuilt.GetSize() >= 3) {
        points = std::move(rebuilt);
    }
}

void RemoveFlatVertices(Vtrl::CArray<Vtrl::CPoint>& points, double angleThresholdDegrees)
{
    if (points.GetSize() < 4) {
        return;
    }
    std::vector<double> angles(static_cast<size_t>(points.GetSize()));
    for (int i = 0; i < points.GetSize(); ++i) {
        angles[static_cast<size_t>(i)] = GetVertexTurningAngle(points, i);
    }
    while (points.GetSize() >= 4) {
        const int flattest = FindSmallestBelow(angles, angleThresholdDegrees);
        if (flattest < 0) {
            break;
        }
        RemoveVertex(points, angles, flattest, GetVertexTurningAngle);
    }
}

void RemoveSmallTriangles(Vtrl::CArray<Vtrl::CPoint>& points, int64_t areaBudget)
{
    if (points.GetSize() < 4) {
        return;
    }
    std::vector<int64_t> areas(static_cast<size_t>(points.GetSize()));
    for (int i = 0; i < points.GetSize(); ++i) {
        areas[static_cast<size_t>(i)] = GetVertexTriangleArea(points, i);
    }
    int64_t remaining = areaBudget;
    while (points.GetSize() >= 4 && remaining > 0) {
        const int smallest = FindSmallestBelow(areas, areaBudget);
        if (smallest < 0) {
            break;
        }
        remaining -= areas[static_cast<size_t>(smallest)];
        RemoveVertex(points, areas, smallest, GetVertexTriangleArea);
    }
}

void SimplifyRegionToPolygon(const IRegion* region, double toleranceInPixels, double angleThresholdDegrees,
                             double areaFraction, Vtrl::CArray<Vtrl::CPoint>& out)
{
    Vtrl::CheckInternal(region != nullptr);
    Vtrl::CheckInternal(out.IsEmpty());
    Vtrl::CheckInternal(toleranceInPixels > 0);
    Vtrl::CheckInternal(angleThresholdDegrees >= 0);
    Vtrl::CheckInternal(areaFraction >= 0);
    if (region->IsEmpty()) {
        return;
    }
    Vtrl::CArray<Vtrl::CPoint> trace;
    TraceRegionOutline(*region, trace);
    trace.Add(trace[0]);
    if (trace.GetSize() <= 2) {
        trace.CopyTo(out);
        return;
    }
    const int64_t areaBudget = RoundToInt64HalfAwayFromZero(static_cast<double>(region->GetArea()) * areaFraction);

    out.Add(trace[0]);
    SimplifyPolylineDouglasPeucker(trace, toleranceInPixels, 0, trace.GetSize() - 1, out);
    // The trace starts wherever the top row begins, often in the middle of a straight side.
    if (out.GetSize() >= 2 && GetPointToLineDistance(out[1], out[out.GetSize() - 1], out[0]) < toleranceInPixels) {
        out.DeleteAt(0);
    }
    ReplaceChamferedCorners(out);
    RemoveFlatVertices(out, angleThresholdDegrees);
    RemoveSmallTriangles(out, areaBudget);
    RemoveFlatVertices(out, angleThresholdDegrees);
}

} // namespace Image
