// Drawn paper components for the receipt tests and benchmarks as region objects of the library, and
// overlaps of regions with masks (the shapes themselves: receiptgeometry.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Image/receiptquadrangle.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "imagemodel/region/regionimpl.h"
#include "receiptgeometry.h"

namespace ReceiptShapes {

// The mask's pixels as a region object of this library.
inline Vtrl::CPtr<Image::IRegion> RegionOf(const CMask& mask)
{
    Vtrl::CArray<Vtrl::CRect> runs;
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width;) {
            if (!mask.Get(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (mask.Get(x, y)) {
                ++x;
            }
            runs.Add(Vtrl::CRect(start, y, x, y + 1));
        }
    }
    Vtrl::CPtr<Image::IRegion> region(new Image::CRegionImpl());
    region->SetRects(runs);
    return region;
}

// The region of the closed polygon through the points (the library's polygon fill).
inline Vtrl::CPtr<Image::IRegion> PolygonRegion(const Vtrl::CPoint* points, int count)
{
    Vtrl::CPtr<Image::IRegion> region(new Image::CRegionImpl());
    region->SetPolygon(points, count);
    return region;
}

// The region of one rectangle.
inline Vtrl::CPtr<Image::IRegion> RectRegion(const Vtrl::CRect& rect)
{
    Vtrl::CPtr<Image::IRegion> region(new Image::CRegionImpl());
    region->SetRect(rect);
    return region;
}

// The quadrangle of four corners in the given order.
inline Image::CReceiptQuadrangle Quadrangle(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint c, Vtrl::CPoint d)
{
    Image::CReceiptQuadrangle q;
    q.Corners[0] = a;
    q.Corners[1] = b;
    q.Corners[2] = c;
    q.Corners[3] = d;
    return q;
}

// |A and B| / |A or B| of a region and a mask, counted over the mask's window.
inline double IntersectionOverUnion(const Image::IRegion& region, const CMask& mask)
{
    int64_t both = 0;
    int64_t either = 0;
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            const bool a = region.PtInRegion(Vtrl::CPoint(x, y));
            const bool b = mask.Get(x, y);
            both += (a && b) ? 1 : 0;
            either += (a || b) ? 1 : 0;
        }
    }
    return either == 0 ? 0 : static_cast<double>(both) / static_cast<double>(either);
}

} // namespace ReceiptShapes
