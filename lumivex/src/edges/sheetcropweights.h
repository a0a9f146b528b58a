// Image::CCurveCumulativeWeights and CSheetCropWeightsEstimator: how well the edge points of a side
// curve support a side of a candidate quadrangle between two corners.
//
// For each curve, prefix sums along its main axis (x for a horizontal curve, y for a vertical one)
// of the number of its points and of their blended weights, (1 - ratio) w + ratio 255, indexed by
// the point's axis coordinate clamped to the image. A side score between corners a and b (main-axis
// coordinates in increasing order) is then a few array reads:
//   (inside weight - outside factor x outside weight) x coverage / inside point count,
// where coverage is the share of a..b that the curve's extent (first point .. last point) covers. A
// side whose second corner does not lie beyond its first, and a curve whose first point lies beyond
// its last along its axis, cover nothing and score 0: callers orient their curves first (the
// curves merger does). A default (image-border) curve scores the estimator's border-side value.
#pragma once

#include <cstdint>

#include "Image/imagecurve.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CCurveCumulativeWeights final : public virtual Vtrl::IObject {
public:
    // The share of 255 blended into every weight, 0..1 (the internal error otherwise); before
    // Initialize.
    void SetBlendRatio(double ratio);
    // Fills the sums from `curve` (required) for an image of `imageSize`. A default curve keeps
    // only its axis and ends. A zero image side along the axis is the internal error.
    void Initialize(const Vtrl::CPtr<IImageCurve>& curve, Vtrl::CSize imageSize);

    bool IsDefault() const { return m_default; }
    bool IsHorizontal() const { return m_horizontal; }
    // The main-axis coordinate of `p`.
    int32_t AxisOf(Vtrl::CPoint p) const { return m_horizontal ? p.x : p.y; }

    // The queries below need an initialised curve that is not default (the internal error).
    // `from` and `to`: the axis coordinates of a and b, which must be in increasing order (the
    // internal error otherwise), clamped to the image.
    void GetAxisRange(Vtrl::CPoint a, Vtrl::CPoint b, int32_t& from, int32_t& to) const;
    // The share of a..b (axis coordinates, not clamped) covered by the curve's extent; 0 when they
    // do not overlap.
    double GetCoverage(Vtrl::CPoint a, Vtrl::CPoint b) const;
    // The points, and the sum of their blended weights, at axis positions from..to inclusive.
    int32_t CountPoints(Vtrl::CPoint a, Vtrl::CPoint b) const;
    double GetBlendedWeightInside(Vtrl::CPoint a, Vtrl::CPoint b) const;
    // Every blended weight of the curve less the inside sum.
    double GetBlendedWeightOutside(Vtrl::CPoint a, Vtrl::CPoint b) const;

private:
    void CheckQueryable() const;

    bool m_initialized = false;
    bool m_horizontal = false;
    bool m_default = false;
    int32_t m_start = 0;
    int32_t m_end = 0;
    int32_t m_length = 0;
    Vtrl::CArray<int32_t> m_counts;
    Vtrl::CArray<double> m_sums;
    double m_blendRatio = 0;
};

class CSheetCropWeightsEstimator {
public:
    // The weight of the points beyond the corners that a side loses, and the score of a border side.
    void Configure(double outsideFactor, double borderSideValue);

    // The side between corners a and b, in increasing order along the curve's axis. A configured
    // estimator is required (the internal error otherwise); the result may be negative.
    double GetSideScore(const CCurveCumulativeWeights& weights, Vtrl::CPoint a, Vtrl::CPoint b) const;
    // Left (top-left, bottom-left), right (top-right, bottom-right), top (top-left, top-right) and
    // bottom (bottom-left, bottom-right), in this order: the first score that is not above 0, else
    // the sum of the four.
    double GetSidesScore(const CCurveCumulativeWeights& left, const CCurveCumulativeWeights& right,
                         const CCurveCumulativeWeights& top, const CCurveCumulativeWeights& bottom,
                         Vtrl::CPoint topLeft, Vtrl::CPoint topRight, Vtrl::CPoint bottomLeft,
                         Vtrl::CPoint bottomRight) const;

private:
    bool m_configured = false;
    double m_outsideFactor = 0;
    double m_borderSideValue = 0;
};

} // namespace Image
