// Image::CSheetToPolygonConverter: side points, corners and the clockwise polygon.
#include "edges/sheettopolygonconverter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CFSegment;

namespace {

// Turns the four side curves of a sheet hypothesis into one clockwise polygon in the pixels of the
// given image. Convert first scales and extends each side into a point list, then finds a corner
// for each pair of adjoining sides, and last walks the sides from corner to corner. The side lists
// and corners are members overwritten by each conversion. The corner search needs at least two
// points per side and distinct neighbours at both ends, which the side step has to deliver.
constexpr double ExtrapolationTolerance = 2.0;
constexpr double BoundsShare = 0.05;

CFPoint ToF(Vtrl::CPoint p)
{
    return CFPoint(p.x, p.y);
}

// Half away from zero; false when a coordinate is not finite or does not fit int32.
bool RoundToPoint(const CFPoint& p, Vtrl::CPoint& out)
{
    const double x = std::round(p.x);
    const double y = std::round(p.y);
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    // Written as a negation so that a NaN, which fails every comparison, is refused too. It must
    // precede the casts, as converting an out-of-range double to int32 is undefined.
    if (!(x >= low && x <= high && y >= low && y <= high)) {
        return false;
    }
    out = Vtrl::CPoint(static_cast<int32_t>(x), static_cast<int32_t>(y));
    return true;
}

CFSegment SegmentOf(Vtrl::CPoint p, Vtrl::CPoint q)
{
    return CFSegment(ToF(p), ToF(q));
}

int32_t RoundedShare(int32_t size)
{
    // A size of 1017 gives 50.85 and so 51; sizes below 10 give no margin at all.
    return static_cast<int32_t>(std::round(BoundsShare * size));
}

} // namespace

CSheetToPolygonConverter::CSheetToPolygonConverter(const Vtrl::CPtr<IImage>& image, double scale) : m_scale(scale)
{
    Vtrl::CheckInternal(!image.IsNull());
    m_image = image;
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    const int32_t mx = RoundedShare(m_width);
    const int32_t my = RoundedShare(m_height);
    // A 1000 x 2000 image allows corners in -50..1050 by -100..2100, so a page slightly cut off by
    // the image keeps its true corner.
    m_bounds = Vtrl::CRect(-mx, -my, m_width + mx, m_height + my);
}

void CSheetToPolygonConverter::Convert(const Vtrl::CPtr<ISheetHypothesisNew>& hypothesis,
                                       Vtrl::CArray<Vtrl::CPoint>& polygon)
{
    Vtrl::CheckInternal(!hypothesis.IsNull());
    Vtrl::CheckInternal(polygon.GetSize() == 0);
    const Vtrl::CPtr<IImageCurve> left = hypothesis->GetLeftCurve();
    const Vtrl::CPtr<IImageCurve> right = hypothesis->GetRightCurve();
    const Vtrl::CPtr<IImageCurve> top = hypothesis->GetTopCurve();
    const Vtrl::CPtr<IImageCurve> bottom = hypothesis->GetBottomCurve();
    Vtrl::CheckInternal(!left.IsNull() && !right.IsNull() && !top.IsNull() && !bottom.IsNull());

    // The gradient is read only by the snap of found curves; four default sides need none (and
    // an image too small for the gradient is then no error).
    std::optional<CCropLineScaler> scaler;
    // The two arrays run in parallel: side k is written to output k.
    Vtrl::CPtr<IImageCurve> sides[4] = {left, right, top, bottom};
    Vtrl::CArray<Vtrl::CPoint>* outputs[4] = {&m_left, &m_right, &m_top, &m_bottom};
    for (int32_t k = 0; k < 4; ++k) {
        // Built at the first side that needs it and reused after that. Default sides met earlier
        // go without it, later ones pass through it with the snap switched off.
        if (!sides[k]->IsDefault() && !scaler) {
            scaler.emplace(m_image, m_scale);
        }
        GetSidePoints(scaler ? &*scaler : nullptr, sides[k], *outputs[k]);
    }

    // The last resort for each corner is the matching image corner, with the full width and height
    // as coordinates, not the last pixel.
    m_topLeft = FindCorner(m_top, m_left, Vtrl::CPoint(0, 0), m_bounds);
    m_topRight = FindCorner(m_top, m_right, Vtrl::CPoint(m_width, 0), m_bounds);
    m_bottomLeft = FindCorner(m_bottom, m_left, Vtrl::CPoint(0, m_height), m_bounds);
    m_bottomRight = FindCorner(m_bottom, m_right, Vtrl::CPoint(m_width, m_height), m_bounds);
    const Vtrl::CPoint corners[4] = {m_topLeft, m_topRight, m_bottomLeft, m_bottomRight};
    EmitPolygon(m_left, m_top, m_right, m_bottom, corners, polygon);
}

void CSheetToPolygonConverter::GetSidePoints(CCropLineScaler* scaler, const Vtrl::CPtr<IImageCurve>& curve,
                                             Vtrl::CArray<Vtrl::CPoint>& out) const
{
    Vtrl::CheckInternal(!curve.IsNull());
    Vtrl::CArray<Vtrl::CPoint> points;
    // Works on a copy, so the vertices of the hypothesis stay unscaled.
    points.AddArray(curve->GetVertices());
    if (scaler != nullptr) {
        scaler->Scale(points, !curve->IsDefault());
    } else {
        // A default side keeps its straight line: scaled and rounded as the scaler does.
        Vtrl::CArray<Vtrl::CPoint> scaled;
        for (const Vtrl::CPoint& p : points) {
            Vtrl::CPoint q;
            Vtrl::CheckInternal(RoundToPoint(CFPoint(p.x * m_scale, p.y * m_scale), q));
            // Scaling down can merge neighbours: at scale 0.1, x = 12 and x = 14 both become 1.
            // Equal neighbours would leave MakeSideRay without a direction.
            if (scaled.GetSize() == 0 || q != scaled[scaled.GetSize() - 1]) {
                scaled.Add(q);
            }
        }
        points.DeleteAll();
        points.AddArray(scaled);
    }
    out.DeleteAll();
    const CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, m_width, m_height), ExtrapolationTolerance);
    extrapolator.Extrapolate(points, out);
}

CSheetToPolygonConverter::CSideRay CSheetToPolygonConverter::MakeSideRay(Vtrl::CPoint from, Vtrl::CPoint through)
{
    Vtrl::CheckInternal(from != through);
    CSideRay ray;
    ray.Line = CFLine(ToF(from), ToF(through));
    // The normal of the line is (a, b), so (b, -a) runs along it. Start is the position of `from`
    // measured in that direction, which places the origin of the ray at `from` and not at the end
    // of the side.
    ray.Dx = ray.Line.b;
    ray.Dy = -ray.Line.a;
    ray.Start = ray.Dx * from.x + ray.Dy * from.y;
    return ray;
}

bool CSheetToPolygonConverter::IntersectRayWithSegment(const CSideRay& ray, Vtrl::CPoint p, Vtrl::CPoint q,
                                                       Vtrl::CPoint& corner)
{
    const double vp = ray.Line.GetValue(ToF(p));
    const double vq = ray.Line.GetValue(ToF(q));
    constexpr double tolerance = Tolvar::Geometry::Tolerance;
    // The line values of p and q carry the side of the line each lies on. Values 3 and 2 mean no
    // crossing, 3 and -2 mean one between them, and an end within the tolerance counts as
    // touching.
    if (std::fabs(vp) >= tolerance && std::fabs(vq) >= tolerance && vp * vq >= 0) {
        return false;
    }
    CFPoint crossing;
    Vtrl::CheckInternal(SegmentOf(p, q).GetIntersectionWithLine(ray.Line, crossing));
    Vtrl::CPoint rounded;
    // The test above is against the whole line, so a crossing behind the start of the ray still
    // has to be dropped here.
    if (!RoundToPoint(crossing, rounded) || !ray.Contains(rounded)) {
        return false;
    }
    corner = rounded;
    return true;
}

bool CSheetToPolygonConverter::IntersectSideRays(const CSideRay& ray1, const CSideRay& ray2, Vtrl::CPoint& corner)
{
    // This determinant is 0 for parallel lines, which have no single crossing. It is 1 for x = 5
    // against y = 7 with unit normals.
    if (std::fabs(ray1.Line.a * ray2.Line.b - ray2.Line.a * ray1.Line.b) <= Tolvar::Geometry::Tolerance) {
        return false;
    }
    const Tolvar::Geometry::CHomogeneousPoint crossing = Tolvar::Geometry::IntersectLines(ray1.Line, ray2.Line);
    Vtrl::CPoint rounded;
    if (!crossing.IsFinite() || !RoundToPoint(crossing.ToFPoint(), rounded)) {
        return false;
    }
    if (!ray1.Contains(rounded) || !ray2.Contains(rounded)) {
        return false;
    }
    // The output is written only on success, so a failed attempt leaves the caller's corner alone
    // for the next one.
    corner = rounded;
    return true;
}

bool CSheetToPolygonConverter::FindFirstPolylineIntersection(const Vtrl::CArray<Vtrl::CPoint>& a,
                                                             const Vtrl::CArray<Vtrl::CPoint>& b, Vtrl::CPoint& corner)
{
    // The first hit in the order of a, then of b, wins; when two sides cross more than once, the
    // direction of a decides which crossing becomes the corner.
    for (int32_t i = 0; i + 1 < a.GetSize(); ++i) {
        const CFSegment sa = SegmentOf(a[i], a[i + 1]);
        for (int32_t j = 0; j + 1 < b.GetSize(); ++j) {
            const CFSegment sb = SegmentOf(b[j], b[j + 1]);
            if (!sa.Intersects(sb)) {
                continue;
            }
            CFPoint crossing;
            Vtrl::CheckInternal(sa.GetIntersection(sb, crossing));
            Vtrl::CheckInternal(RoundToPoint(crossing, corner));
            return true;
        }
    }
    return false;
}

Vtrl::CPoint CSheetToPolygonConverter::FindCorner(const Vtrl::CArray<Vtrl::CPoint>& a,
                                                  const Vtrl::CArray<Vtrl::CPoint>& b, Vtrl::CPoint fallback,
                                                  const Vtrl::CRect& bounds)
{
    const int32_t na = a.GetSize();
    const int32_t nb = b.GetSize();
    Vtrl::CheckInternal(na >= 2 && nb >= 2);
    // Each ray starts one point inside the side and leaves through its end. For points at x = 10,
    // 50, 90 the start ray goes from 50 through 10 and the end ray from 50 through 90.
    const CSideRay startA = MakeSideRay(a[1], a[0]);
    const CSideRay endA = MakeSideRay(a[na - 2], a[na - 1]);
    const CSideRay startB = MakeSideRay(b[1], b[0]);
    const CSideRay endB = MakeSideRay(b[nb - 2], b[nb - 1]);

    Vtrl::CPoint corner;
    bool found = FindFirstPolylineIntersection(a, b, corner);
    // Takes the first segment hit in the order of the side, not the nearest one, and leaves the
    // result in `corner`.
    const auto rayAgainst = [&](const CSideRay& ray, const Vtrl::CArray<Vtrl::CPoint>& side) {
        for (int32_t i = 0; i + 1 < side.GetSize(); ++i) {
            if (IntersectRayWithSegment(ray, side[i], side[i + 1], corner)) {
                return true;
            }
        }
        return false;
    };
    // The short-circuit sets the priority: a real crossing of the sides beats an extended end
    // meeting the other side, and that beats two extended ends meeting beyond both sides.
    found = found || rayAgainst(startA, b) || rayAgainst(endA, b) || rayAgainst(startB, a) || rayAgainst(endB, a);
    found = found || IntersectSideRays(startA, startB, corner) || IntersectSideRays(startA, endB, corner) ||
            IntersectSideRays(endA, startB, corner) || IntersectSideRays(endA, endB, corner);
    if (!found) {
        return fallback;
    }
    // The limits are inclusive here: with a right bound of 1050, x = 1080 becomes 1050.
    corner.x = std::clamp(corner.x, bounds.left, bounds.right);
    corner.y = std::clamp(corner.y, bounds.top, bounds.bottom);
    return corner;
}

void CSheetToPolygonConverter::EmitPolygon(const Vtrl::CArray<Vtrl::CPoint>& left,
                                           const Vtrl::CArray<Vtrl::CPoint>& top,
                                           const Vtrl::CArray<Vtrl::CPoint>& right,
                                           const Vtrl::CArray<Vtrl::CPoint>& bottom, const Vtrl::CPoint corners[4],
                                           Vtrl::CArray<Vtrl::CPoint>& polygon)
{
    Vtrl::CheckInternal(polygon.GetSize() == 0);
    const Vtrl::CPoint tl = corners[0];
    const Vtrl::CPoint tr = corners[1];
    const Vtrl::CPoint bl = corners[2];
    const Vtrl::CPoint br = corners[3];
    polygon.Add(tl);
    for (const Vtrl::CPoint& p : top) {
        // The strict test drops points past a corner and points level with it, so the corner is
        // not doubled. With corners at x = 10 and 90, points at 0, 10, 50 and 100 leave only 50.
        // Points are filtered, not sorted, so the top side must already run left to right.
        if (p.x > tl.x && p.x < tr.x) {
            polygon.Add(p);
        }
    }
    polygon.Add(tr);
    for (const Vtrl::CPoint& p : right) {
        if (p.y > tr.y && p.y < br.y) {
            polygon.Add(p);
        }
    }
    polygon.Add(br);
    // Bottom and left are walked backwards because they are stored left to right and top to
    // bottom, while a clockwise outline passes them the other way.
    for (int32_t i = bottom.GetSize() - 1; i >= 0; --i) {
        if (bottom[i].x > bl.x && bottom[i].x < br.x) {
            polygon.Add(bottom[i]);
        }
    }
    polygon.Add(bl);
    // The outline ends on the last left point, or on the bottom-left corner if none remains; the
    // first corner is not repeated to close it.
    for (int32_t i = left.GetSize() - 1; i >= 0; --i) {
        if (left[i].y > tl.y && left[i].y < bl.y) {
            polygon.Add(left[i]);
        }
    }
}

} // namespace Image
