// Image::CSheetToPolygonConverter: a sheet hypothesis (Image/sheethypothesisnew.h) turned into the
// clockwise polygon of a receipt or a bent page that follows its four side curves.
//
// Each side curve is brought to the full image and snapped to its edges (CCropLineScaler, without
// the snap for a default curve), simplified and extended to the image border
// (CCropLineExtrapolator, tolerance 2). Adjacent sides meet in a corner: the first crossing of
// their polylines; else, in a fixed order, a side's polyline crossed by a ray that continues the
// other side beyond one of its ends, then two such rays; a corner found so is clamped to the image
// widened by 5 % of its size on every side. A corner where nothing meets is the image's own corner.
// The polygon runs top-left, the top side's points between the top corners, top-right, the right
// side's, bottom-right, the bottom side's (right to left), bottom-left, the left side's (bottom to
// top), without repeating its first point.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Image/sheethypothesisnew.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "edges/croplineextrapolator.h"
#include "tolvar/geometry.h"

namespace Image {

class CSheetToPolygonConverter {
public:
    // `image`: the full-resolution image (required, gray or colour, at least 3 x 3 when a side is
    // snapped); `scale`: from the hypothesis' coordinates to the image's, above 0.
    CSheetToPolygonConverter(const Vtrl::CPtr<IImage>& image, double scale);

    // Fills `polygon`, which must be empty, from `hypothesis` (required, with its four curves).
    // Every refusal is the internal error: a missing curve, a side that cannot form rays (fewer
    // than two points, or equal first or last two points), the scaler's and the extrapolator's.
    void Convert(const Vtrl::CPtr<ISheetHypothesisNew>& hypothesis, Vtrl::CArray<Vtrl::CPoint>& polygon);

    // The sides and corners of the last Convert.
    const Vtrl::CArray<Vtrl::CPoint>& GetLeftPoints() const { return m_left; }
    const Vtrl::CArray<Vtrl::CPoint>& GetRightPoints() const { return m_right; }
    const Vtrl::CArray<Vtrl::CPoint>& GetTopPoints() const { return m_top; }
    const Vtrl::CArray<Vtrl::CPoint>& GetBottomPoints() const { return m_bottom; }
    const Vtrl::CRect& GetBounds() const { return m_bounds; }

    // A ray from its first point through its second and beyond.
    struct CSideRay {
        Tolvar::Geometry::CFLine Line;
        // The direction (b, -a) and d . first point.
        double Dx = 0;
        double Dy = 0;
        double Start = 0;
        bool Contains(Vtrl::CPoint p) const { return Dx * p.x + Dy * p.y >= Start; }
    };
    // The stages, public for their tests.
    static CSideRay MakeSideRay(Vtrl::CPoint from, Vtrl::CPoint through);
    static bool IntersectRayWithSegment(const CSideRay& ray, Vtrl::CPoint p, Vtrl::CPoint q, Vtrl::CPoint& corner);
    static bool IntersectSideRays(const CSideRay& ray1, const CSideRay& ray2, Vtrl::CPoint& corner);
    static bool FindFirstPolylineIntersection(const Vtrl::CArray<Vtrl::CPoint>& a, const Vtrl::CArray<Vtrl::CPoint>& b,
                                              Vtrl::CPoint& corner);
    // The corner of horizontal side `a` and vertical side `b`, clamped into `bounds` when found;
    // `fallback` unclamped otherwise.
    static Vtrl::CPoint FindCorner(const Vtrl::CArray<Vtrl::CPoint>& a, const Vtrl::CArray<Vtrl::CPoint>& b,
                                   Vtrl::CPoint fallback, const Vtrl::CRect& bounds);
    // The polygon of four sides and corners (top-left, top-right, bottom-left, bottom-right).
    static void EmitPolygon(const Vtrl::CArray<Vtrl::CPoint>& left, const Vtrl::CArray<Vtrl::CPoint>& top,
                            const Vtrl::CArray<Vtrl::CPoint>& right, const Vtrl::CArray<Vtrl::CPoint>& bottom,
                            const Vtrl::CPoint corners[4], Vtrl::CArray<Vtrl::CPoint>& polygon);

private:
    void GetSidePoints(CCropLineScaler* scaler, const Vtrl::CPtr<IImageCurve>& curve,
                       Vtrl::CArray<Vtrl::CPoint>& out) const;

    Vtrl::CPtr<IImage> m_image;
    double m_scale;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CRect m_bounds;
    Vtrl::CArray<Vtrl::CPoint> m_left;
    Vtrl::CArray<Vtrl::CPoint> m_right;
    Vtrl::CArray<Vtrl::CPoint> m_top;
    Vtrl::CArray<Vtrl::CPoint> m_bottom;
    Vtrl::CPoint m_topLeft;
    Vtrl::CPoint m_topRight;
    Vtrl::CPoint m_bottomLeft;
    Vtrl::CPoint m_bottomRight;
};

} // namespace Image
