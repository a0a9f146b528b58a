// The hard limitations of a crop hypothesis and its geometry features, all read from the corner
// tables of Image::CCropEstimatorGeometryHelper.
//
// Limitations, in the order a feature set asks them (each later one assumes what the earlier ones
// guarantee):
//   CQuadrangleExistence   every corner finite and within the image widened by 20 % of its size
//                          on every side (inclusive);
//   CCornersMismatch       the four rounded corners pairwise different;
//   CQuadrangleConvexity   the rounded corners strictly convex and clockwise on the screen;
//   CAreaLimitation        area above 5 % of the image (strict);
//   CSideLengthLimitation  every candidate segment (end to end) longer than 10 % of the image
//                          height (left, right) or width (top, bottom), strict;
//   CAngleLimitation       every corner angle within 65° .. 125° (inclusive).
// The corners of hypotheses that pass the first are finite, those that pass the second distinct;
// the features are only asked about hypotheses that pass all six.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "crop/cropgeometryhelper.h"

namespace Image {

// The second base of every limitation and geometry feature: the geometry helper, non-null.
class CGeometryFeature {
protected:
    explicit CGeometryFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry);
    const CCropEstimatorGeometryHelper& Geometry() const { return *m_geometry; }

private:
    Vtrl::CPtr<CCropEstimatorGeometryHelper> m_geometry;
};

class CQuadrangleExistence final : public ISheetHypothesisLimitation, public CGeometryFeature {
public:
    CQuadrangleExistence(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, const Vtrl::CRect& imageRect);
    bool IsSatisfied(const CSideIndexes& hypothesis) const override;

private:
    double m_xmin;
    double m_ymin;
    double m_xmax;
    double m_ymax;
};

class CCornersMismatch final : public ISheetHypothesisLimitation, public CGeometryFeature {
public:
    explicit CCornersMismatch(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry) : CGeometryFeature(geometry) {}
    bool IsSatisfied(const CSideIndexes& hypothesis) const override;
};

class CQuadrangleConvexity final : public ISheetHypothesisLimitation, public CGeometryFeature {
public:
    explicit CQuadrangleConvexity(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry) : CGeometryFeature(geometry)
    {
    }
    // Equal opposite corners (which the corners-mismatch limitation excludes) are the internal error.
    bool IsSatisfied(const CSideIndexes& hypothesis) const override;
};

class CAreaLimitation final : public ISheetHypothesisLimitation, public CGeometryFeature {
public:
    CAreaLimitation(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, const Vtrl::CRect& imageRect);
    bool IsSatisfied(const CSideIndexes& hypothesis) const override;

private:
    double m_minimumArea;
};

class CSideLengthLimitation final : public ISheetHypothesisLimitation, public CGeometryFeature {
public:
    CSideLengthLimitation(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, const Vtrl::CRect& imageRect);
    bool IsSatisfied(const CSideIndexes& hypothesis) const override;

private:
    double m_minimumVerticalLength;
    double m_minimumHorizontalLength;
};

class CAngleLimitation final : public ISheetHypothesisLimitation, public CGeometryFeature {
public:
    static constexpr double MinimumAngle = 1.1344640137963142; // 65° in radians
    static constexpr double MaximumAngle = 2.1816615649929116; // 125° in radians

    explicit CAngleLimitation(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry) : CGeometryFeature(geometry) {}
    bool IsSatisfied(const CSideIndexes& hypothesis) const override;
};

// "Side Part": the corner-to-corner length of the side over `norm` (the image height for left and
// right, the width for top and bottom; above 0, the internal error otherwise).
class CSidePartFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CSidePartFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t side, int32_t norm);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_side;
    int32_t m_norm;
};

// "Area Part": the area of the corner quadrangle over the image area (width x height, above 0).
class CAreaPartFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CAreaPartFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t imageArea);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_imageArea;
};

// "Angle": the interior angle at the corner in radians (CCropEstimatorGeometryHelper::GetCornerAngle).
class CAngleFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CAngleFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t corner);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_corner;
};

// "Vertical Convergence" (sides 0 and 2) and "Horizontal Convergence" (1 and 3): the signed angle
// in radians between the first side's direction and the reversed direction of the second, 0 for
// parallel sides, negative when left and right (top and bottom) come closer toward the top (the
// right).
class CConvergenceAngleFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CConvergenceAngleFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t firstSide,
                             int32_t secondSide);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_firstSide;
    int32_t m_secondSide;
};

// "Aspect Ratio": EstimateQuadrangleAspectRatio of the rounded corners.
class CAspectRatioFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    explicit CAspectRatioFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry) : CGeometryFeature(geometry)
    {
    }
    double Calculate(const CSideIndexes& hypothesis) const override;
};

// "Traced Part": the share, 0 to 1, of the side between its corners that the candidate's segment
// covers, measured along the segment; 0 when the corners project in reverse order; -1 for the
// side's border candidate.
class CCoveredPartRatioFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CCoveredPartRatioFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                             const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults, int32_t side);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    Vtrl::CPtr<CCropEstimatorDefaultSidesHelper> m_defaults;
    int32_t m_side;
};

// "Horizontal / Vertical Corner Position": the corner's x over the image width, or its y over the
// height; below 0 or above 1 outside the image.
class CCornerPositionFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CCornerPositionFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, const Vtrl::CRect& imageRect,
                           int32_t corner, bool horizontal);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    Vtrl::CRect m_imageRect;
    int32_t m_corner;
    bool m_horizontal;
};

// "Side Angle": the absolute sine of the candidate segment's angle to the x axis.
class CSideAngleFeature final : public ISheetHypothesisFeature, public CGeometryFeature {
public:
    CSideAngleFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t side);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_side;
};

} // namespace Image
