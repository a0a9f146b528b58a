// Polygon areas, bounding boxes and the Graham-scan convex hull.
//
// Coordinate differences of two int32 values need 33 bits and their products 66, so cross
// products and squared distances are formed in 128-bit integers: the hull order stays a strict
// weak order (which the sort relies on) and the area stays exact for every input.
#include "tolvar/polygon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Tolvar::Geometry {

namespace {

__extension__ typedef __int128 Int128;

Int128 Cross(const Vtrl::CPoint& origin, const Vtrl::CPoint& p, const Vtrl::CPoint& q)
{
    const int64_t ux = int64_t{p.x} - origin.x;
    const int64_t uy = int64_t{p.y} - origin.y;
    const int64_t vx = int64_t{q.x} - origin.x;
    const int64_t vy = int64_t{q.y} - origin.y;
    return Int128{ux} * vy - Int128{uy} * vx;
}

Int128 SquaredDistance(const Vtrl::CPoint& p, const Vtrl::CPoint& q)
{
    const int64_t dx = int64_t{q.x} - p.x;
    const int64_t dy = int64_t{q.y} - p.y;
    return Int128{dx} * dx + Int128{dy} * dy;
}

int32_t SaturatedNext(int32_t value)
{
    return value < std::numeric_limits<int32_t>::max() ? value + 1 : value;
}

} // namespace

double CPolygon::GetArea(Vtrl::CSourceLocation where) const
{
    const auto& points = Body(where).Points;
    const int count = points.GetSize();
    if (count < 3) {
        return 0;
    }
    Int128 sum = 0;
    for (int i = 2; i < count; ++i) {
        sum += Cross(points[0], points[i - 1], points[i]);
    }
    if (sum < 0) {
        sum = -sum;
    }
    return static_cast<double>(sum) / 2;
}

Vtrl::CRect CPolygon::GetBoundingRect(Vtrl::CSourceLocation where) const
{
    const auto& points = Body(where).Points;
    if (!m_boxUpToDate) {
        Vtrl::CRect box;
        if (!points.IsEmpty()) {
            box = Vtrl::CRect(points[0].x, points[0].y, points[0].x, points[0].y);
            for (const Vtrl::CPoint& point : points) {
                box.left = std::min(box.left, point.x);
                box.top = std::min(box.top, point.y);
                box.right = std::max(box.right, point.x);
                box.bottom = std::max(box.bottom, point.y);
            }
            box.right = SaturatedNext(box.right);
            box.bottom = SaturatedNext(box.bottom);
        }
        m_box = box;
        m_boxUpToDate = true;
    }
    return m_box;
}

double CFPolygon::GetArea(Vtrl::CSourceLocation where) const
{
    const auto& points = Body(where).Points;
    const int count = points.GetSize();
    if (count < 3) {
        return 0;
    }
    const CFPoint& origin = points[0];
    double sum = 0;
    for (int i = 2; i < count; ++i) {
        const CFPoint& p = points[i - 1];
        const CFPoint& q = points[i];
        sum += (p.x - origin.x) * (q.y - origin.y) - (p.y - origin.y) * (q.x - origin.x);
    }
    return std::abs(sum) / 2;
}

void BuildConvexHull(CPolygon& hull, const Vtrl::CPoint* points, int count, Vtrl::CSourceLocation where)
{
    Vtrl::CheckInternal(count >= 0, where);
    Vtrl::CheckInternal(points != nullptr || count == 0, where);

    // The input may be the hull's own points: they are copied before the hull changes.
    Vtrl::CFastObjectPtr<CPolygon::CBody> body(new CPolygon::CBody);
    auto& sorted = body->Points;
    sorted.SetBufferSize(count);
    for (int i = 0; i < count; ++i) {
        sorted.Add(points[i]);
    }

    if (count > 0) {
        Vtrl::CPoint pivot = points[0];
        for (int i = 1; i < count; ++i) {
            const Vtrl::CPoint& p = points[i];
            if (p.y < pivot.y || (p.y == pivot.y && p.x < pivot.x)) {
                pivot = p;
            }
        }

        // Every point lies at an angle in [0, pi) around the pivot, so the cross product orders
        // directions; copies of the pivot come first and points on one ray nearer first. Only
        // equal points are equivalent, so the order of equivalent items does not matter.
        std::sort(sorted.begin(), sorted.end(), [&pivot](const Vtrl::CPoint& a, const Vtrl::CPoint& b) {
            if (b == pivot) {
                return false;
            }
            const Int128 cross = Cross(pivot, a, b);
            return cross > 0 || (cross == 0 && SquaredDistance(pivot, a) < SquaredDistance(pivot, b));
        });

        // Equal points are adjacent now: keep the first of each run.
        const int distinct = static_cast<int>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
        sorted.SetSize(distinct);
        while (sorted.GetSize() > 1 && sorted[sorted.GetSize() - 1] == sorted[0]) {
            sorted.SetSize(sorted.GetSize() - 1);
        }

        if (sorted.GetSize() > 2) {
            Vtrl::CFastArray<Vtrl::CPoint, 4> stack;
            stack.Add(sorted[0]);
            stack.Add(sorted[1]);
            for (int i = 2; i < sorted.GetSize(); ++i) {
                const Vtrl::CPoint& q = sorted[i];
                while (stack.GetSize() > 1) {
                    const Vtrl::CPoint& top = stack[stack.GetSize() - 1];
                    const Vtrl::CPoint& below = stack[stack.GetSize() - 2];
                    Vtrl::CheckInternal(!(top == below), where);
                    if (Cross(below, top, q) > 0) {
                        break;
                    }
                    stack.SetSize(stack.GetSize() - 1);
                }
                stack.Add(q);
            }
            stack.MoveTo(sorted);
        }
    }

    hull.m_body.Reset(body.Get());
    if (count == 0) {
        hull.m_box = Vtrl::CRect();
        hull.m_boxUpToDate = true;
    } else {
        hull.m_boxUpToDate = false;
    }
}

} // namespace Tolvar::Geometry
