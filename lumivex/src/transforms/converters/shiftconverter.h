// Image::CShiftCoordinatesConverter ("Image.ShiftCoordinatesConverter"): the converter of a
// sub-image at an offset, such as a cut.
//
// The shift (dx, dy) is the position of the target's origin in source coordinates: forward
// subtracts it, backward adds it. Integer results beyond int32 saturate.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

class CShiftCoordinatesConverter : public ICoordinatesConverter {
public:
    // All zero: the registered factory's object, to be loaded from an archive.
    CShiftCoordinatesConverter() = default;
    // No checks are made.
    CShiftCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize, const Vtrl::CPoint& shift)
        : m_sourceSize(sourceSize), m_targetSize(targetSize), m_shift(shift)
    {
    }

    const Vtrl::CPoint& GetShift() const { return m_shift; }

    // Version 0, source size, target size (two int32 each, 1 .. 2^30), dx, dy (int32).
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
    // One direction of the converter: its two sizes and its move.
    struct CMove;
    CMove Forward() const;
    CMove Backward() const;

    Vtrl::CSize m_sourceSize;
    Vtrl::CSize m_targetSize;
    Vtrl::CPoint m_shift;
};

} // namespace Image
