// Image::CCurvesMerger and Image::CCurvesMergerParams (Image/curvesmerger.h).
//
// Curves are oriented (first point before last along the axis), sorted by their first point, and
// grouped greedily: each curve not yet taken starts a group, and every later curve, taken or not,
// that continues the group's last curve (both long enough, directions within the angle, three or
// more vertices each, reaching more than 20 pixels beyond both ends, and within 7 pixels of its
// line) joins it. A group becomes one curve: along the group's main axis (the vertices' second
// moments), each stretch between neighbouring end parameters is taken from the curve holding most
// points there.
#pragma once

#include <cstdint>

#include "Image/curvesmerger.h"

namespace Image {

class CCurvesMergerParams final : public ICurvesMergerParams {
public:
    double GetMaxAngle() const override { return m_maxAngle; }
    void SetMaxAngle(double angleDegrees) override { m_maxAngle = angleDegrees; }
    double GetMinLengthRatio() const override { return m_minLengthRatio; }
    void SetMinLengthRatio(double ratio) override { m_minLengthRatio = ratio; }
    double GetExtraRatio() const override { return m_extraRatio; }
    void SetExtraRatio(double ratio) override { m_extraRatio = ratio; }
    bool GetExtraFlag() const override { return m_extraFlag; }
    void SetExtraFlag(bool flag) override { m_extraFlag = flag; }

private:
    double m_maxAngle = 15.0;
    double m_minLengthRatio = 0.1;
    double m_extraRatio = 0.02;
    bool m_extraFlag = false;
};

class CCurvesMerger final : public ICurvesMerger {
public:
    void Merge(const Vtrl::CObjectArray<IImageCurve>& curves, const Vtrl::CPtr<ICurvesMergerParams>& params,
               Vtrl::CSize imageSize, Vtrl::CObjectArray<IImageCurve>& merged) override;

    // Whether `b` continues `a` (the join test), both of one main axis and not default.
    bool CanJoin(const Vtrl::CPtr<IImageCurve>& a, const Vtrl::CPtr<IImageCurve>& b) const;

private:
    Vtrl::CPtr<IImageCurve> MergeGroup(const Vtrl::CObjectArray<IImageCurve>& group, bool horizontal) const;

    Vtrl::CSize m_imageSize{0, 0};
    Vtrl::CPtr<ICurvesMergerParams> m_params;
};

} // namespace Image
