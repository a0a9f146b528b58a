// Image::CRotateCoordinatesConverter ("Image.RotateCoordinatesConverter"): the converter of an
// image turned about its centre by an angle in degrees, clockwise on the screen.
//
// The angle is reduced exactly into [0, 360) at construction (rotationangle.h). Multiples of 90
// degrees are exact pixel permutations: 90 takes pixel (x, y) of a w x h source to
// (h - 1 - y, x), 180 to (w - 1 - x, h - 1 - y), 270 to (y, w - 1 - x). Any other angle goes
// through two region rotators (regionrotator.h), source to target at the angle a and target to
// source at 360 - a, which turn integer points, rectangles and regions in Q15. Double points use
// the exact formula for every angle: a rotation about the centres ((wf - 1) / 2, (hf - 1) / 2) and
// ((wt - 1) / 2, (ht - 1) / 2) in double precision, backward at 360 - a.
//
// Clipping follows Image/coordinatesconverter.h, except that an empty rectangle and an empty
// region are left as they are without any limiting, and at angle 0 integer points, rectangles and
// regions are limited once and not converted.
//
// The region rotators are built with the converter (and when it is loaded), so a converter never
// changes once made and may be used from several threads at once.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"
#include "transforms/converters/regionrotator.h"
#include "transforms/converters/rotationangle.h"

namespace Image {

class CRotateCoordinatesConverter : public ICoordinatesConverter {
public:
    // Sizes (0, 0) and angle 0: the registered factory's object, to be loaded from an archive.
    CRotateCoordinatesConverter();
    // The angle in degrees, any value; it is reduced into [0, 360). A reduced angle that is no
    // 32-bit rational, and sizes that do not fit the angle (equal for 0 and 180, exchanged for 90
    // and 270; any sizes for other angles), are the internal error.
    CRotateCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize,
                                const Vtrl::rational& angleDegrees);

    // The reduced angle, in [0, 360).
    const Vtrl::rational& GetAngle() const { return m_angle; }
    // Whether an angle and two sizes make a converter: 0 <= angle < 360, with the sizes the angle
    // needs.
    static bool IsConsistent(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize,
                             const Vtrl::rational& angleDegrees);
    // The source-to-target and target-to-source rotators.
    const CRegionRotator& GetForwardRotator() const { return m_forward; }
    const CRegionRotator& GetBackwardRotator() const { return m_backward; }

    // Version 0, source size, target size (two int32 each, 1 .. 2^30, else ERR_BAD_ARCHIVE), the
    // reduced angle (numerator and denominator, int32 each). Sizes and an angle that are not
    // consistent, an angle outside [0, 360) included, are ERR_BAD_ARCHIVE_VERSION.
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return m_sourceSize; }
    Vtrl::CSize GetTargetSize() const override { return m_targetSize; }
    bool IsValid() const override { return true; }
    // Quarter turns map the region pixel for pixel; other angles resample it (regionrotator.h), in
    // place. A region the rotators refuse (see CRegionRotator::ConvertRegion) is the internal error.
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPoint(CFPoint& point, bool clip) const override;
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override;
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPointBack(CFPoint& point, bool clip) const override;
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override;

private:
    // One direction: its sizes, its quarter turn, its rotator and its double-precision rotation.
    struct CDirection;
    CDirection Forward() const;
    CDirection Backward() const;
    // Derives the rotators and the double cosines and sines from the sizes and the angle.
    void Build();

    Vtrl::CSize m_sourceSize;
    Vtrl::CSize m_targetSize;
    Vtrl::rational m_angle;
    RotationAngle::TQuarter m_quarter = RotationAngle::TQuarter::Zero;
    CRegionRotator m_forward;
    CRegionRotator m_backward;
    double m_forwardCos = 1;
    double m_forwardSin = 0;
    double m_backwardCos = 1;
    double m_backwardSin = 0;
};

} // namespace Image
