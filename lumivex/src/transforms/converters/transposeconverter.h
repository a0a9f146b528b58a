// Image::CTransposeCoordinatesConverter ("Image.TransposeCoordinatesConverter"): the converter of
// a transposed image, whose pixel (x, y) is the source's (y, x).
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

class CTransposeCoordinatesConverter : public ICoordinatesConverter {
public:
    // Both sizes (0, 0): the registered factory's object, to be loaded from an archive.
    CTransposeCoordinatesConverter() = default;
    // The target size must be the source size with width and height exchanged (internal error
    // otherwise).
    CTransposeCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize);

    // Version 0, source size, target size (two int32 each, 1 .. 2^30). Sizes that are not
    // exchanged are ERR_BAD_ARCHIVE_VERSION, also when storing.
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
