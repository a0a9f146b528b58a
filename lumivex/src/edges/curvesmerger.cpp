// Image::CCurvesMerger: orienting, grouping by the join test, and merging each group along its
// main axis.
#include "edges/curvesmerger.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "edges/imagecurve.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CCurvesMerger, ICurvesMerger> g_merger(CurvesMergerClassName);
const Vtrl::CClassRegistration<CCurvesMergerParams, ICurvesMergerParams> g_params(CurvesMergerParamsClassName);

constexpr double Pi = 3.14159265358979323846;

int32_t Along(const CImageCurvePoint& p, bool horizontal)
{
    // This coordinate decides both the direction of a curve and the order of curves, points and
    // vertices, so all of them must use the same `horizontal`.
    return horizontal ? p.X : p.Y;
}

int32_t Along(Vtrl::CPoint p, bool horizontal)
{
    return horizontal ? p.x : p.y;
}

// The reversed copy of `curve`, as CreateReversed makes it but without its demand that the ends
// increase: a two-point curve running backwards is a valid curve too, and must be oriented.
Vtrl::CPtr<IImageCurve> Reversed(const Vtrl::CPtr<IImageCurve>& curve)
{
    const Vtrl::CArray<CImageCurvePoint>& points = curve->GetPoints();
    const Vtrl::CArray<Vtrl::CPoint>& vertices = curve->GetVertices();
    Vtrl::CArray<CImageCurvePoint> reversedPoints;
    for (int32_t i = points.GetSize() - 1; i >= 0; --i) {
        reversedPoints.Add(points[i]);
    }
    Vtrl::CArray<Vtrl::CPoint> reversedVertices;
    for (int32_t i = vertices.GetSize() - 1; i >= 0; --i) {
        reversedVertices.Add(vertices[i]);
    }
    Vtrl::CPoint end0;
    Vtrl::CPoint end1;
    curve->GetEnds(end0, end1);
    const Vtrl::CPtr<CImageCurve> copy(new CImageCurve());
    copy->Initialize(reversedPoints, reversedVertices, curve->GetLength());
    copy->SetEnds(end0, end1);
    copy->SetPositiveSideColor(curve->GetPositiveSideColor());
    copy->SetNegativeSideColor(curve->GetNegativeSideColor());
    return copy;
}

double Distance(Vtrl::CPoint a, Vtrl::CPoint b)
{
    // Converted before subtracting, so distant int32 coordinates cannot overflow.
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

bool CCurvesMerger::CanJoin(const Vtrl::CPtr<IImageCurve>& a, const Vtrl::CPtr<IImageCurve>& b) const
{
    Vtrl::CheckInternal(!a.IsNull() && !b.IsNull() && a.Get() != b.Get());
    Vtrl::CheckInternal(!a->IsDefault() && !b->IsDefault());
    const bool horizontal = a->IsHorizontal();
    Vtrl::CheckInternal(b->IsHorizontal() == horizontal);

    Vtrl::CPoint a0;
    Vtrl::CPoint a1;
    Vtrl::CPoint b0;
    Vtrl::CPoint b1;
    a->GetEnds(a0, a1);
    b->GetEnds(b0, b1);
    // The limit grows with the image side the curves run along: with a ratio of 0.1 and an image
    // 2000 wide, a horizontal curve shorter than 200 joins nothing.
    const double least = m_params->GetMinLengthRatio() * (horizontal ? m_imageSize.cx : m_imageSize.cy);
    if (a->GetLength() < least || b->GetLength() < least) {
        return false;
    }

    const int64_t dax = int64_t{a1.x} - a0.x;
    const int64_t day = int64_t{a1.y} - a0.y;
    const int64_t dbx = int64_t{b1.x} - b0.x;
    const int64_t dby = int64_t{b1.y} - b0.y;
    // When either pair of ends coincides there is no direction to compare, and the angle stays 0,
    // which leaves the decision to the later tests.
    double angle = 0;
    if (dax * dax + day * day >= 1 && dbx * dbx + dby * dby >= 1) {
        const double c =
            static_cast<double>(dax * dbx + day * dby) / (std::sqrt(static_cast<double>(dax * dax + day * day)) *
                                                          std::sqrt(static_cast<double>(dbx * dbx + dby * dby)));
        // Rounding can push the cosine of parallel directions just past 1, where acos gives NaN,
        // and NaN would slip through the comparison below. Directions (100, 0) and (100, 100) give
        // c = 0.707 and an angle of 45 degrees.
        angle = c > 1 ? 0 : c < -1 ? 180 : std::acos(c) * 180 / Pi;
    }
    if (angle > m_params->GetMaxAngle()) {
        return false;
    }
    if (a->GetVertices().GetSize() < 3 || b->GetVertices().GetSize() < 3) {
        return false;
    }

    // Along u, across v: x and y for horizontal curves, y and x for vertical ones.
    const CImageCurvePoint p = a->GetFirstPoint();
    const CImageCurvePoint q = a->GetLastPoint();
    const CImageCurvePoint r = b->GetFirstPoint();
    const CImageCurvePoint s = b->GetLastPoint();
    auto u = [&](const CImageCurvePoint& point) { return static_cast<double>(horizontal ? point.X : point.Y); };
    auto v = [&](const CImageCurvePoint& point) { return static_cast<double>(horizontal ? point.Y : point.X); };
    // b must both start and end more than 20 pixels further along than a, though the two may
    // overlap or leave a gap. With a over 0 to 100, a curve over 30 to 121 passes and one over 30
    // to 120 does not. The test is one-sided, so the curve that starts earlier must be passed as
    // a.
    if (!(u(s) > u(q) + 20 && u(r) > u(p) + 20)) {
        return false;
    }
    // A curve without extent along its axis has no slope; it would only give NaN below.
    if (u(q) == u(p) || u(s) == u(r)) {
        return false;
    }
    const double k1 = (v(q) - v(p)) / (u(q) - u(p));
    const double k2 = (v(s) - v(r)) / (u(s) - u(r));
    const double k = (k1 + k2) / (1 + k1 * k2);
    // This factor turns an offset measured across the axis into a distance at right angles to a
    // line of slope k.
    const double c = 1 / std::sqrt(1 + k * k);
    // Measures how far b's first point lies from the line of slope k through a's last point. For
    // two level curves k is 0, so a step of 6 pixels between them still joins and a step of 7 does
    // not.
    return std::fabs(c * ((v(r) - v(q)) - k * (u(r) - u(q)))) < 7.0;
}

Vtrl::CPtr<IImageCurve> CCurvesMerger::MergeGroup(const Vtrl::CObjectArray<IImageCurve>& group, bool horizontal) const
{
    if (group.GetSize() == 1) {
        // A lone curve is handed on as the same object, not as a copy.
        return group[0];
    }
    // The group's main axis from the second moments of all its vertices.
    int64_t n = 0;
    int64_t sumX = 0;
    int64_t sumY = 0;
    for (int32_t g = 0; g < group.GetSize(); ++g) {
        for (const Vtrl::CPoint vertex : group[g]->GetVertices()) {
            ++n;
            sumX += vertex.x;
            sumY += vertex.y;
        }
    }
    Vtrl::CheckInternal(n >= 2);
    // The centre is rounded to whole pixels so that the moments below stay exact 64-bit integers.
    const int64_t cx = Tolvar::DivRoundHalfAway(sumX, n);
    const int64_t cy = Tolvar::DivRoundHalfAway(sumY, n);
    int64_t a = 0;
    int64_t b = 0;
    for (int32_t g = 0; g < group.GetSize(); ++g) {
        for (const Vtrl::CPoint vertex : group[g]->GetVertices()) {
            const int64_t dx = vertex.x - cx;
            const int64_t dy = vertex.y - cy;
            // a and b are the two parts of the doubled axis angle: tan(2 * theta) = b / a.
            a += dx * dx - dy * dy;
            b += 2 * dx * dy;
        }
    }
    // With a = 0 the quotient does not exist, and the axis lies at 45 degrees one way or the
    // other; the next test picks which.
    double theta = a == 0 ? Pi / 4 : 0.5 * std::atan(static_cast<double>(b) / static_cast<double>(a));
    // The arctangent cannot tell the long axis from the short one at right angles to it. A
    // negative value means the short one was found: vertices in a vertical row give a < 0 and b =
    // 0, so theta starts at 0 and is turned to 90 degrees.
    if (std::sin(2 * theta) * static_cast<double>(b) + std::cos(2 * theta) * static_cast<double>(a) < 0) {
        theta += Pi / 2;
    }
    const double sinTheta = std::sin(theta);
    const double cosTheta = std::cos(theta);
    auto parameter = [&](int64_t x, int64_t y) {
        if (x == cx && y == cy) {
            return 0.0;
        }
        // The signed distance from the centre along the main axis, by which points of different
        // curves can be compared.
        return sinTheta * static_cast<double>(y - cy) + cosTheta * static_cast<double>(x - cx);
    };

    std::vector<double> breaks;
    for (int32_t g = 0; g < group.GetSize(); ++g) {
        const CImageCurvePoint first = group[g]->GetFirstPoint();
        const CImageCurvePoint last = group[g]->GetLastPoint();
        breaks.push_back(parameter(first.X, first.Y));
        breaks.push_back(parameter(last.X, last.Y));
    }
    // Sorted, the ends of all curves cut the axis into intervals. Curves over 0 to 100 and 80 to
    // 200 give the breaks 0, 80, 100, 200: the first interval goes to one curve, the last to the
    // other, and the shared middle to the curve with more points there.
    std::sort(breaks.begin(), breaks.end());

    Vtrl::CArray<CImageCurvePoint> points;
    Vtrl::CArray<Vtrl::CPoint> vertices;
    double length = 0;
    for (size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double low = breaks[i];
        const double high = breaks[i + 1];
        auto inside = [&](double t) { return t >= low && t <= high; };
        int32_t best = -1;
        // Below any real count, so `best` is a valid index even when no curve has a point in the
        // interval.
        int32_t bestCount = -1;
        for (int32_t g = 0; g < group.GetSize(); ++g) {
            int32_t count = 0;
            for (const CImageCurvePoint& p : group[g]->GetPoints()) {
                count += inside(parameter(p.X, p.Y)) ? 1 : 0;
            }
            // On equal counts the later curve wins.
            if (count >= bestCount) {
                best = g;
                bestCount = count;
            }
        }
        Vtrl::CArray<CImageCurvePoint> piecePoints;
        for (const CImageCurvePoint& p : group[best]->GetPoints()) {
            if (inside(parameter(p.X, p.Y))) {
                piecePoints.Add(p);
            }
        }
        Vtrl::CArray<Vtrl::CPoint> pieceVertices;
        for (const Vtrl::CPoint vertex : group[best]->GetVertices()) {
            if (inside(parameter(vertex.x, vertex.y))) {
                pieceVertices.Add(vertex);
            }
        }
        // A piece must be a curve Initialize accepts: closed intervals share their breakpoints, so
        // a piece may hold one vertex twice, or vertices without points.
        if (pieceVertices.GetSize() < 2 || piecePoints.GetSize() < 2 ||
            Distance(pieceVertices[0], pieceVertices[pieceVertices.GetSize() - 1]) == 0) {
            // An interval lying in a gap between two curves may hold no more than single end
            // points; it is passed over and adds nothing to the length.
            continue;
        }
        const CImageCurvePoint& firstPoint = piecePoints[0];
        const CImageCurvePoint& lastPoint = piecePoints[piecePoints.GetSize() - 1];
        // Each piece adds the straight distance between its first and last point, so neither its
        // bends nor the gaps between pieces count.
        length += Distance(Vtrl::CPoint(firstPoint.X, firstPoint.Y), Vtrl::CPoint(lastPoint.X, lastPoint.Y));
        points.AddArray(piecePoints);
        vertices.AddArray(pieceVertices);
    }
    if (vertices.GetSize() == 0 || !(length > 0)) {
        // When no interval gave a usable piece, the first curve of the group stands for the whole
        // group.
        return group[0];
    }
    // The pieces were collected in order along the tilted main axis, which need not be the order
    // along x or y, and they may overlap there. Points and vertices are therefore sorted along the
    // image axis before Initialize receives them.
    Vtrl::QuickSort(points.begin(), points.GetSize(),
                    [horizontal](const CImageCurvePoint& l, const CImageCurvePoint& r) {
                        return Along(l, horizontal) < Along(r, horizontal);
                    });
    Vtrl::QuickSort(vertices.begin(), vertices.GetSize(), [horizontal](Vtrl::CPoint l, Vtrl::CPoint r) {
        return Along(l, horizontal) < Along(r, horizontal);
    });
    const Vtrl::CPtr<CImageCurve> merged(new CImageCurve());
    merged->Initialize(points, vertices, length);
    return merged;
}

void CCurvesMerger::Merge(const Vtrl::CObjectArray<IImageCurve>& curves, const Vtrl::CPtr<ICurvesMergerParams>& params,
                          Vtrl::CSize imageSize, Vtrl::CObjectArray<IImageCurve>& merged)
{
    Vtrl::CheckInternal(!params.IsNull());
    // CanJoin reads the parameters and the image size from these members, so they must be set
    // before the grouping starts.
    m_params = params;
    m_imageSize = imageSize;
    if (curves.GetSize() == 0) {
        return;
    }
    Vtrl::CheckInternal(merged.GetSize() == 0);
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        Vtrl::CheckInternal(!curves[i].IsNull() && !curves[i]->IsDefault());
    }
    // The first curve sets the direction for all. A mixed list is refused here, since one axis
    // serves the orienting, the sorting and the merging.
    const bool horizontal = curves[0]->IsHorizontal();
    for (int32_t i = 1; i < curves.GetSize(); ++i) {
        Vtrl::CheckInternal(curves[i]->IsHorizontal() == horizontal);
    }

    Vtrl::CObjectArray<IImageCurve> oriented;
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        // The comparison is strict, so a curve whose first and last points are level along the
        // axis is reversed as well.
        const bool forward =
            Along(curves[i]->GetFirstPoint(), horizontal) < Along(curves[i]->GetLastPoint(), horizontal);
        oriented.Add(forward ? curves[i] : Reversed(curves[i]));
    }
    // Sorting by start gives CanJoin its arguments in the order its one-sided test needs, and lets
    // the search below look only at later curves.
    Vtrl::QuickSort(oriented.begin(), oriented.GetSize(),
                    [horizontal](const Vtrl::CPtr<IImageCurve>& l, const Vtrl::CPtr<IImageCurve>& r) {
                        return Along(l->GetFirstPoint(), horizontal) < Along(r->GetFirstPoint(), horizontal);
                    });

    std::vector<bool> taken(static_cast<size_t>(oriented.GetSize()), false);
    for (int32_t i = 0; i < oriented.GetSize(); ++i) {
        // A curve that has joined an earlier group does not start one of its own.
        if (taken[i]) {
            continue;
        }
        Vtrl::CObjectArray<IImageCurve> group;
        group.Add(oriented[i]);
        for (int32_t j = i + 1; j < oriented.GetSize(); ++j) {
            // The candidate is tested against the curve added last, not the one that opened the
            // group, so a chain can follow a slowly bending side. A curve that fails is passed
            // over and the search goes on: if B does not fit A, C is still tried against A.
            if (CanJoin(group[group.GetSize() - 1], oriented[j])) {
                group.Add(oriented[j]);
                taken[j] = true;
            }
        }
        merged.Add(MergeGroup(group, horizontal));
    }
    // Until here the results stand in the order of their groups' first curves; the caller gets
    // them ordered by point count.
    SortImageCurvesByPointCount(merged);
}

} // namespace Image
