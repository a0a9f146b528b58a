// The regions round found lines: the cover of a segments line (the union of a band round each of
// its segments), which the line finder uses to retire the seeds under a kept line, and the band
// beside an image curve, where the sheet-crop generator samples the colours on either side.
#pragma once

#include <cstdint>

#include "Image/imagecurve.h"
#include "Image/region.h"
#include "lines/imagesegment.h"

namespace Image {

// Columns x - width .. x + width and rows min(y1, y2) - width .. max(y1, y2) + width; width >= 1.
Vtrl::CPtr<IRegion> CreateVerticalSegmentSurrounding(int32_t x, int32_t y1, int32_t y2, int32_t width);
// The same with x and y exchanged.
Vtrl::CPtr<IRegion> CreateHorizontalSegmentSurrounding(int32_t x1, int32_t x2, int32_t y, int32_t width);
// The digital line from p to q, inflated by `width` along both axes; width >= 1.
Vtrl::CPtr<IRegion> CreateSlantedSegmentSurrounding(Vtrl::CPoint p, Vtrl::CPoint q, int32_t width);
// One of the three by the direction of pq.
Vtrl::CPtr<IRegion> CreateSegmentSurrounding(Vtrl::CPoint p, Vtrl::CPoint q, int32_t width);
// The union of the surroundings of every segment's first and last point; width >= 1.
Vtrl::CPtr<IRegion> CreateSegmentsLineCover(const CSegmentsLine& line, int32_t width);
// The band from `offsetFrom` to `offsetTo` (offsetFrom < offsetTo) pixels beside the curve's
// polyline: below it for a horizontal curve, right of it for a vertical one (negative offsets: the
// other side).
Vtrl::CPtr<IRegion> CreateSegmentsLineSurrounding(const Vtrl::CPtr<IImageCurve>& curve, int32_t offsetFrom,
                                                  int32_t offsetTo);

} // namespace Image
