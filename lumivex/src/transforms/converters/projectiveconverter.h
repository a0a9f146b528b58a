// Image::CProjectiveTransformationCoordinatesConverter
// ("Image.ProjectiveTransformationCoordinatesConverter"): positions mapped through a plane
// homography, the converter of perspective removal.
//
// The forward matrix M (row-major m0 .. m8) takes homogeneous source positions (x, y, 1) to
// target ones; the backward direction uses its inverse, computed whenever M is set and never
// stored. A double point maps to ((m0 x + m1 y + m2) d, (m3 x + m4 y + m5) d) with
// d = 1 / (m6 x + m7 y + m8); on the line where the denominator is zero the result is infinite or
// NaN. An integer point maps through the double mapping, then each coordinate is limited to the
// int32 range and rounded half away from zero; a NaN coordinate becomes INT32_MIN, so every point
// has one defined result. Rectangles and regions map to the bounding boxes of their rectangles'
// mapped corners; a rectangle that the line at infinity (zero denominator) meets has an unbounded
// image and maps to the whole int32 plane, which clipping then limits to the other image.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

class CProjectiveTransformationCoordinatesConverter : public ICoordinatesConverter {
public:
    // Zero sizes and zero matrices: the registered factory's object, only to be loaded from an
    // archive.
    CProjectiveTransformationCoordinatesConverter() = default;
    // `matrix`: nine doubles, row-major. A matrix with an entry that is not finite, a singular one
    // (|determinant| below 2^-52) or one whose inverse is not finite is the internal error.
    CProjectiveTransformationCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize,
                                                  const double* matrix);

    const double* GetMatrix() const { return m_forward; }
    const double* GetInverseMatrix() const { return m_backward; }

    // Version 0, source size, target size (two int32 each, 1 .. 2^30), the nine doubles of M. A
    // matrix the constructor refuses is ERR_BAD_ARCHIVE_VERSION on loading.
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return m_sourceSize; }
    Vtrl::CSize GetTargetSize() const override { return m_targetSize; }
    bool IsValid() const override { return true; }
    // A new region object replaces the caller's.
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPoint(CFPoint& point, bool clip) const override;
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override;
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPointBack(CFPoint& point, bool clip) const override;
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override;

private:
    // Whether the matrix can serve: finite, not singular, with a finite inverse (written to
    // `inverse`).
    static bool Invert(const double* matrix, double* inverse);

    Vtrl::CSize m_sourceSize;
    Vtrl::CSize m_targetSize;
    double m_forward[9] = {};
    double m_backward[9] = {};
};

} // namespace Image
