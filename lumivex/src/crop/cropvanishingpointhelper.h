// Image::CCropEstimatorVanishingPointHelper: the vanishing point of a photographed page (from
// Image::CVanishingLineFinder) and, for every side candidate, how far its direction deviates from
// the one the vanishing point predicts where the candidate crosses the image's middle; and the
// three vanishing-point features that read these tables.
//
// Deviation, in degrees, |alpha - beta| x 180 / pi with the candidate's unit line (a, b, c) and the
// vanishing line (P, Q, R) of an image of W x H:
//   horizontal point (top and bottom candidates): alpha = atan(a / b); m = -(a W / 2 + c) / b, the
//     candidate's y at x = W / 2; beta = atan((m (P + Q) + R) / (Q - P) x 2 / W);
//   other point (left and right candidates): alpha = atan(b / a); m = -(b H / 2 + c) / a, its x at
//     y = H / 2; beta = atan((m (P + Q) + R) / (Q - P) x 2 / H).
// A candidate that belongs to the family (its crossings u, v with the two reference borders satisfy
// P u + Q v + R = 0) has deviation 0. Divisions by zero give infinities (atan = ±pi / 2); where
// they give no number (0 / 0, or an infinite m with P + Q = 0) the deviation is stored as 180, the
// largest any deviation can be, so that every feature is a finite number. The other sides'
// deviations are 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "crop/cropgeometryhelper.h"
#include "crop/sheethypothesisfeature.h"

namespace Image {

// One vanishing point: the vanishing line's coefficients, its confidence and whether its family is
// the horizontal one.
struct CCropVanishingPoint {
    double P = 0;
    double Q = 0;
    double R = 0;
    double Confidence = 0;
    bool Horizontal = false;
};

class CCropEstimatorVanishingPointHelper : public virtual Vtrl::IObject {
public:
    // A vanishing line is kept as a point when its confidence exceeds this (strictly).
    static constexpr double MinimumConfidence = 0.1;

    // Runs the vanishing-line finder on the image (non-null) and measures the candidates (their
    // segments as taken from the curves, not oriented; a zero-length one is the internal error).
    CCropEstimatorVanishingPointHelper(const Vtrl::CPtr<IImage>& image, const CCropSideSegments& segments);
    // The same over known vanishing points of an image of `imageSize`.
    CCropEstimatorVanishingPointHelper(Vtrl::CSize imageSize, std::vector<CCropVanishingPoint> points,
                                       const CCropSideSegments& segments);

    // The vanishing points the finder gives for `image`: none, or one when the fit of the dominant
    // direction is confident enough.
    static std::vector<CCropVanishingPoint> FindVanishingPoints(const Vtrl::CPtr<IImage>& image);
    // The points a fitted vanishing line of `direction` gives: one when `confidence` exceeds the
    // minimum, else none.
    static std::vector<CCropVanishingPoint> MakeVanishingPoints(int32_t direction, const Tolvar::Geometry::CFLine& line,
                                                                double confidence);
    // The deviation in degrees of `candidate` from `point` in an image of `imageSize`.
    static double GetDeviation(const CCropVanishingPoint& point, const Tolvar::Geometry::CFLine& candidate,
                               Vtrl::CSize imageSize);

    const std::vector<CCropVanishingPoint>& GetVanishingPoints() const { return m_points; }
    // Deviation matrix `side` at (point, candidate).
    double GetDeviationAt(int32_t side, int32_t point, int32_t candidate) const;
    // The point whose two measured sides deviate least in sum (the first on ties), -1 without points.
    int32_t FindBestVanishingPoint(const CSideIndexes& hypothesis) const;

private:
    void BuildDeviationMatrices(const CCropSideSegments& segments);

    Vtrl::CSize m_imageSize;
    std::vector<CCropVanishingPoint> m_points;
    // Per side, row-major: one row per point, one column per candidate.
    std::array<std::vector<double>, CropSideCount> m_deviations;
    std::array<int32_t, CropSideCount> m_candidateCounts{};
};

// The second base of the vanishing-point features: the helper, non-null.
class CVanishingPointFeature {
protected:
    explicit CVanishingPointFeature(const Vtrl::CPtr<CCropEstimatorVanishingPointHelper>& helper);
    const CCropEstimatorVanishingPointHelper& Helper() const { return *m_helper; }

private:
    Vtrl::CPtr<CCropEstimatorVanishingPointHelper> m_helper;
};

// "First Vanishing Line" (first) and "Second Vanishing Line": the deviation of the top (first) or
// bottom side for a horizontal point, of the left or right side for another; -1 without a point.
class CSideVanishingPointFeature final : public ISheetHypothesisFeature, public CVanishingPointFeature {
public:
    CSideVanishingPointFeature(const Vtrl::CPtr<CCropEstimatorVanishingPointHelper>& helper, bool first);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    bool m_first;
};

// "Vanishing Point Confidence": the confidence of the hypothesis's best point; -1 without a point.
class CVanishingPointConfidenceFeature final : public ISheetHypothesisFeature, public CVanishingPointFeature {
public:
    explicit CVanishingPointConfidenceFeature(const Vtrl::CPtr<CCropEstimatorVanishingPointHelper>& helper)
        : CVanishingPointFeature(helper)
    {
    }
    double Calculate(const CSideIndexes& hypothesis) const override;
};

} // namespace Image
