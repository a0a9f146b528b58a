// Image::CSkewCoordinatesConverter ("Image.SkewCoordinatesConverter"): the converter of a sheared
// copy of an image, every line shifted sideways (horizontal shear) or every column up or down
// (vertical shear) in proportion to its position, by an exact rational slope k.
//
// For a horizontal shear the shifted coordinate is x, the driving coordinate c is y and L is the
// height; for a vertical one the shifted coordinate is y, c is x and L the width. The integer
// offset of c is off(c) = D(c k) for k > 0 and D((L - 1 - c) |k|) for k <= 0, where D rounds an
// exact fraction to the nearest integer with halves toward zero. It is never negative inside the
// image, and the target is the source grown by the largest offset, |D((L - 1) k)|. Integer points
// and regions move by off(c) exactly (a region row by row); double points by the exact shift
// k c (or (L - 1 - c) |k|) without rounding. All integer arithmetic is exact in 128 bits; integer
// results beyond int32 saturate.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"

namespace Image {

class CSkewCoordinatesConverter : public ICoordinatesConverter {
public:
    // Size (0, 0), horizontal, slope 0: the registered factory's object, to be loaded from an
    // archive.
    CSkewCoordinatesConverter() = default;
    // Stored as given. A target size that does not fit int32 is the internal error.
    CSkewCoordinatesConverter(const Vtrl::CSize& sourceSize, bool horizontal, const Vtrl::rational& slope);

    bool IsHorizontal() const { return m_horizontal; }
    const Vtrl::rational& GetSlope() const { return m_slope; }
    // The offset of driving coordinate c (see the file comment).
    int64_t GetOffset(int64_t c) const;

    // Version 0, source width and height (two int32, each 1 .. 2^30), the horizontal flag (one byte,
    // 0 or 1), the slope (numerator and denominator, int32 each, the denominator positive). A
    // target size beyond 2^30 is ERR_BAD_ARCHIVE when loading, the internal error when storing.
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return m_sourceSize; }
    Vtrl::CSize GetTargetSize() const override { return m_targetSize; }
    bool IsValid() const override { return true; }
    // A new region object replaces the caller's.
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    // The bounding box along the shear axis of the four corners converted as integer points (right
    // and bottom taken as they are). With clipping the rectangle is first intersected with the
    // source and its corners then converted without clamping, so a clipped rectangle keeps its
    // last row and column. An empty rectangle is left as it is.
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPoint(CFPoint& point, bool clip) const override;
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override;
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPointBack(CFPoint& point, bool clip) const override;
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override;

private:
    // The target size, or false when it does not fit int32.
    static bool ComputeTargetSize(const Vtrl::CSize& sourceSize, bool horizontal, const Vtrl::rational& slope,
                                  Vtrl::CSize& targetSize);
    // `sign` +1 forward, -1 backward.
    void MovePoint(Vtrl::CPoint& point, int sign) const;
    void MoveRect(Vtrl::CRect& rect, bool clip, int sign) const;
    void MoveRegion(Vtrl::CPtr<IRegion>& region, bool clip, int sign) const;

    Vtrl::CSize m_sourceSize;
    bool m_horizontal = true;
    Vtrl::rational m_slope;
    Vtrl::CSize m_targetSize;
};

} // namespace Image
