// Image::IBitmapConstructionCallback: receives a device-independent bitmap band by band.
#pragma once

#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "os/gdi.h"

namespace Image {

// The receiver of the bands of IImageServices::CreateBitmapFromImage in band mode (and of the
// modified-image bitmaps built on it). The operation is in its fixed slot order.
class VTRL_API IBitmapConstructionCallback : public virtual Vtrl::IObject {
public:
    // 0: One band: `band` is (0, first row, width, last row + 1) in image rows, `bitmap` a new DIB
    // section holding just those rows, in the orientation, depth, resolutions and colour table of
    // the whole bitmap. The callback owns the section from then on (Os::DeleteObject).
    virtual void OnBitmapBand(const Vtrl::CRect& band, Os::HBITMAP bitmap) = 0;
};

} // namespace Image
