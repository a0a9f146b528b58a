// The cover regions of segments lines and the bands beside image curves.
#include "lines/segmentslinesurroundingcreator.h"

#include <algorithm>
#include <vector>

#include "Vtrl/errors.h"
#include "imagemodel/region/regionimpl.h"

namespace Image {

namespace {

// Builds regions round segments and beside curves. The cover of a line goes segment by segment
// through CreateSegmentSurrounding, which sends axis-parallel segments to an exact inflated
// rectangle and slanted ones to an inflated outline, and joins the results. The band beside a
// curve is one polygon made of the curve's vertices shifted twice. Every call returns a new
// region.
Vtrl::CPtr<IRegion> NewRegion()
{
    return Vtrl::CPtr<IRegion>(new CRegionImpl());
}

// The half-open rectangle of columns left - width .. right + width and rows top - width .. bottom
// + width, inclusive, computed in 64 bits and required to fit the region's coordinates.
Vtrl::CPtr<IRegion> InflatedRect(int64_t left, int64_t top, int64_t right, int64_t bottom, int32_t width)
{
    const int64_t l = left - width;
    const int64_t t = top - width;
    // The 1 turns the inclusive last column into a half-open end: left = right = 10 with width 2
    // covers columns 8 to 12, stored as 8 to 13.
    const int64_t r = right + width + 1;
    const int64_t b = bottom + width + 1;
    Vtrl::CheckInternal(l >= INT32_MIN && t >= INT32_MIN && r <= INT32_MAX && b <= INT32_MAX);
    Vtrl::CPtr<IRegion> region = NewRegion();
    region->SetRect(Vtrl::CRect(static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                                static_cast<int32_t>(b)));
    return region;
}

} // namespace

Vtrl::CPtr<IRegion> CreateVerticalSegmentSurrounding(int32_t x, int32_t y1, int32_t y2, int32_t width)
{
    Vtrl::CheckInternal(width >= 1);
    // The ends may come in either order; min and max keep the rectangle from being inverted.
    return InflatedRect(x, std::min(y1, y2), x, std::max(y1, y2), width);
}

Vtrl::CPtr<IRegion> CreateHorizontalSegmentSurrounding(int32_t x1, int32_t x2, int32_t y, int32_t width)
{
    Vtrl::CheckInternal(width >= 1);
    return InflatedRect(std::min(x1, x2), y, std::max(x1, x2), y, width);
}

Vtrl::CPtr<IRegion> CreateSlantedSegmentSurrounding(Vtrl::CPoint p, Vtrl::CPoint q, int32_t width)
{
    Vtrl::CheckInternal(width >= 1);
    // The outline runs from p to q and back, enclosing no area, so it is the inflation that gives
    // the band its thickness.
    const Vtrl::CPoint outline[4] = {p, q, q, p};
    Vtrl::CPtr<IRegion> region = NewRegion();
    region->SetPolygonOutline(outline, 4);
    region->Inflate(width, width);
    return region;
}

Vtrl::CPtr<IRegion> CreateSegmentSurrounding(Vtrl::CPoint p, Vtrl::CPoint q, int32_t width)
{
    Vtrl::CheckInternal(width >= 1);
    // When p and q coincide this branch takes them too and gives a square of side 2 width + 1.
    if (p.x == q.x) {
        return CreateVerticalSegmentSurrounding(p.x, p.y, q.y, width);
    }
    if (p.y == q.y) {
        return CreateHorizontalSegmentSurrounding(p.x, q.x, p.y, width);
    }
    return CreateSlantedSegmentSurrounding(p, q, width);
}

Vtrl::CPtr<IRegion> CreateSegmentsLineCover(const CSegmentsLine& line, int32_t width)
{
    Vtrl::CheckInternal(width >= 1);
    // A line without segments yields this region as it is, empty.
    Vtrl::CPtr<IRegion> cover = NewRegion();
    for (const CImageSegment* segment = line.GetFirst(); segment != nullptr; segment = segment->GetNext()) {
        const CImageCurvePoint& a = segment->GetFirstPoint();
        const CImageCurvePoint& b = segment->GetLastPoint();
        cover->Add(*CreateSegmentSurrounding(Vtrl::CPoint(a.X, a.Y), Vtrl::CPoint(b.X, b.Y), width));
    }
    return cover;
}

Vtrl::CPtr<IRegion> CreateSegmentsLineSurrounding(const Vtrl::CPtr<IImageCurve>& curve, int32_t offsetFrom,
                                                  int32_t offsetTo)
{
    Vtrl::CheckInternal(!curve.IsNull());
    Vtrl::CheckInternal(offsetFrom < offsetTo);
    const Vtrl::CArray<Vtrl::CPoint>& vertices = curve->GetVertices();
    const bool horizontal = curve->IsHorizontal();
    const int32_t count = vertices.GetSize();
    std::vector<Vtrl::CPoint> polygon;
    polygon.reserve(2 * static_cast<size_t>(count));
    auto shifted = [&](Vtrl::CPoint v, int32_t offset) {
        // Widened before adding, so that an overflow is caught by the check and does not wrap.
        const int64_t moved = int64_t{horizontal ? v.y : v.x} + offset;
        Vtrl::CheckInternal(moved >= INT32_MIN && moved <= INT32_MAX);
        return horizontal ? Vtrl::CPoint(v.x, static_cast<int32_t>(moved))
                          : Vtrl::CPoint(static_cast<int32_t>(moved), v.y);
    };
    for (int32_t i = 0; i < count; ++i) {
        polygon.push_back(shifted(vertices[i], offsetFrom));
    }
    // The second side runs backwards, so the outline goes round the band without crossing itself.
    // A horizontal curve (0, 10), (50, 12) with offsets 2 and 5 gives (0, 12), (50, 14), (50, 17),
    // (0, 15).
    for (int32_t i = count - 1; i >= 0; --i) {
        polygon.push_back(shifted(vertices[i], offsetTo));
    }
    Vtrl::CPtr<IRegion> band = NewRegion();
    band->SetPolygon(polygon.data(), static_cast<int32_t>(polygon.size()));
    return band;
}

} // namespace Image
