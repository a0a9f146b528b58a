// Image::CMirrorCoordinatesConverter ("Image.MirrorCoordinatesConverter"): the converter of a
// mirror image, across the vertical axis (x) or the horizontal one (y).
//
// The mapping is its own inverse, so every backward operation is the forward one, and it cannot
// leave an image of the size, so clipping limits once, before; only a double point is limited
// after as well, since the lower end of its clip range, -0.5, mirrors onto w - 0.5, just outside.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

class CMirrorCoordinatesConverter : public ICoordinatesConverter {
public:
    // Size (0, 0), mirroring x: the registered factory's object, to be loaded from an archive.
    CMirrorCoordinatesConverter() = default;
    // `flipX` true mirrors x (x becomes w - 1 - x), false mirrors y.
    CMirrorCoordinatesConverter(const Vtrl::CSize& size, bool flipX) : m_size(size), m_flipX(flipX) {}

    bool IsFlipX() const { return m_flipX; }

    // Version 0, the size (two int32, each 1 .. 2^30), the flip-x flag (one byte, 0 or 1).
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return m_size; }
    Vtrl::CSize GetTargetSize() const override { return m_size; }
    bool IsValid() const override { return true; }
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override { Mirror(region, clip); }
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override { Mirror(rect, clip); }
    void ConvertPoint(CFPoint& point, bool clip) const override { Mirror(point, clip); }
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override { Mirror(point, clip); }
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override { Mirror(region, clip); }
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override { Mirror(rect, clip); }
    void ConvertPointBack(CFPoint& point, bool clip) const override { Mirror(point, clip); }
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override { Mirror(point, clip); }

private:
    void Mirror(Vtrl::CPtr<IRegion>& region, bool clip) const;
    void Mirror(Vtrl::CRect& rect, bool clip) const;
    void Mirror(CFPoint& point, bool clip) const;
    void Mirror(Vtrl::CPoint& point, bool clip) const;

    Vtrl::CSize m_size;
    bool m_flipX = true;
};

} // namespace Image
