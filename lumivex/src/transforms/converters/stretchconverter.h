// Image::CStretchCoordinatesConverter ("Image.StretchCoordinatesConverter"): the converter of a
// stretched (or compressed) copy of an image.
//
// Points scale corner to corner: pixel 0 stays 0 and the last pixel of the one image maps onto
// the last pixel of the other, (T - 1) x / (F - 1) for a point of an image of size F going to
// one of size T (integer points rounded half away from zero, double points not rounded). Edges of
// rectangles and regions scale by the ratio of the sizes, T / F, so the whole image maps onto the
// whole image: rectangle edges rounded half away from zero, regions by the exact fractions of
// IRegion::Scale. All integer arithmetic is 64-bit; results beyond int32 saturate.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

class CStretchCoordinatesConverter : public ICoordinatesConverter {
public:
    // Both sizes (0, 0): the registered factory's object, to be loaded from an archive.
    CStretchCoordinatesConverter() = default;
    // Every size component must be at least 1 (internal error otherwise).
    CStretchCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize);

    // Version 0, source size, target size (two int32 each, 1 .. 2^30).
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return m_sourceSize; }
    Vtrl::CSize GetTargetSize() const override { return m_targetSize; }
    bool IsValid() const override { return true; }
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPoint(CFPoint& point, bool clip) const override;
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override;
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPointBack(CFPoint& point, bool clip) const override;
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override;

private:
    Vtrl::CSize m_sourceSize;
    Vtrl::CSize m_targetSize;
};

} // namespace Image
