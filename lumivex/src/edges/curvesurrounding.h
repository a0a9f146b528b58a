// Image::CCurveSurrounding: the gray strip just inside one side of a page-edge curve, summed per
// position along the side, and TraceRasterSegment, the 4-connected raster walk of a straight side.
//
// A surrounding maps the curve into the strip image through a converter: the curve's own points for
// a found curve, the raster walk between its mapped ends for a default (image-border) curve. Every
// path point is shifted by the offsets from..to - 1 into the page (side 0 left: +x, 1 top: +y,
// 2 right: -x, 3 bottom: -y); shifted points inside the image are the samples, and a path point met
// twice samples twice. Per position along the side (x for the top and the bottom, y for the left
// and the right) the samples are counted and their darkness summed, and both become inclusive
// prefix sums, so that the stretch between two corners is two lookups. Build reads each image row
// once, and only the samples inside the image, however wide the strip or long the walk.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// The 4-connected walk from `a` to `b`, both included, appended to `path`: with dx, dy = b - a and
// the error e = |dx| - |dy|, each step goes horizontally by the sign of dx (e -= |dy|) when
// 2 e > -|dy|, else vertically by the sign of dy (e += |dx|). |dx| + |dy| + 1 points.
void TraceRasterSegment(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CArray<Vtrl::CPoint>& path);
// The points of the same walk that lie inside `clip` (right and bottom exclusive), in walk order;
// the work is proportional to the points inside, not to the length of the walk.
void TraceRasterSegment(Vtrl::CPoint a, Vtrl::CPoint b, const Vtrl::CRect& clip, Vtrl::CArray<Vtrl::CPoint>& path);

class CCurveSurrounding final : public virtual Vtrl::IObject {
public:
    // Samples the strip of offsets from..to - 1 of `curve` on the gray `image` (curve, image and
    // converter required; a default curve's first and last points must differ; side 0..3): the
    // internal error otherwise, as is an image without extent along the side. Once per object. The
    // converter maps curve coordinates onto the image; the surrounding holds a reference to it.
    void Build(const Vtrl::CPtr<IImageCurve>& curve, const Vtrl::CPtr<IImage>& image, int32_t from, int32_t to,
               int32_t side, const Vtrl::CPtr<ICoordinatesConverter>& converter);

    // The samples, and the sum of their darkness, at the positions of `a` to `b` inclusive (curve
    // coordinates, mapped through the converter; positions clamped to the image). After Build; the
    // mapped position of `a` must lie before that of `b` (the internal error otherwise).
    int64_t CountBetween(Vtrl::CPoint a, Vtrl::CPoint b) const;
    int64_t SumBetween(Vtrl::CPoint a, Vtrl::CPoint b) const;
    // Both at once; false, leaving them unchanged, when the mapped positions are not in increasing
    // order (two corners of a short side on one strip pixel, or in reverse).
    bool TryGetBetween(Vtrl::CPoint a, Vtrl::CPoint b, int64_t& count, int64_t& sum) const;

private:
    // The positions of a and b along the side; false when a's is not before b's.
    bool Positions(Vtrl::CPoint a, Vtrl::CPoint b, int32_t& pa, int32_t& pb) const;

    bool m_built = false;
    bool m_horizontalSide = false;
    Vtrl::CPtr<ICoordinatesConverter> m_converter;
    Vtrl::CRect m_imageRect{0, 0, 0, 0};
    int32_t m_extent = 0;
    Vtrl::CArray<int64_t> m_counts;
    Vtrl::CArray<int64_t> m_sums;
};

} // namespace Image
