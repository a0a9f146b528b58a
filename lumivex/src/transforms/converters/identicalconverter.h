// Image::CIdenticalCoordinatesConverter ("Image.IdenticalCoordinatesConverter"): the converter of a
// step that keeps the geometry, between two images of one size.
//
// Forward and backward are the same: without clipping nothing happens at all (not even the test
// of a region pointer); with clipping the value is limited to the size once.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

class CIdenticalCoordinatesConverter : public ICoordinatesConverter {
public:
    // Size (0, 0): the registered factory's object, to be loaded from an archive.
    CIdenticalCoordinatesConverter() = default;
    explicit CIdenticalCoordinatesConverter(const Vtrl::CSize& size) : m_size(size) {}

    // Version 0, then the size (two int32, each 1 .. 2^30).
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return m_size; }
    Vtrl::CSize GetTargetSize() const override { return m_size; }
    bool IsValid() const override { return true; }
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override { Limit(region, clip); }
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override { Limit(rect, clip); }
    void ConvertPoint(CFPoint& point, bool clip) const override { Limit(point, clip); }
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override { Limit(point, clip); }
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override { Limit(region, clip); }
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override { Limit(rect, clip); }
    void ConvertPointBack(CFPoint& point, bool clip) const override { Limit(point, clip); }
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override { Limit(point, clip); }

private:
    void Limit(Vtrl::CPtr<IRegion>& region, bool clip) const;
    void Limit(Vtrl::CRect& rect, bool clip) const;
    void Limit(CFPoint& point, bool clip) const;
    void Limit(Vtrl::CPoint& point, bool clip) const;

    Vtrl::CSize m_size;
};

} // namespace Image
