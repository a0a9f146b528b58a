// The last stage of the fast crop: one candidate line per side combined into quadrangles, best
// line scores first, filtered by geometry and scored by the model's quadrangle classifier.
//
// A candidate's corner i is where line i meets line i + 1 (left with top, top with right, and so
// on), so opposite lines may be parallel. Corners are intersected in double precision; a
// candidate is dropped when two neighbouring lines do not meet, when a corner lies outside the
// map enlarged by its size on every side (-S..2S, right and bottom excluded, tested on the corner
// before it is rounded, so that a corner of lines nearly parallel is never rounded out of range),
// when the rounded corners are not a convex quadrangle in clockwise order, or when a geometry
// feature leaves the model's range. The rest are scored; the best above the model's minimum score
// wins, the first generated among equal scores.
//
// Geometry features (fourteen, in order): the turning angles at P1, P2, P3, P0 (signed, radians;
// a convex clockwise quadrangle has four positive ones summing to 2 pi), the lengths of sides 0
// top, 1 right, 2 bottom, 3 left, the area, the ratios top / bottom and right / left, the aspect
// estimate, and the vanishing angles of the top and bottom sides and of the right and left ones
// (0 for parallel sides). Weight features, per side in the order left, top, right, bottom: the
// mean support of the line along the side and beyond its larger end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Image/image.h"
#include "Nvrx/floatvector.h"
#include "Vtrl/geometry.h"
#include "crop/fastcrop.linesfinder.h"
#include "crop/fastcrop.model.h"
#include "tolvar/polygon.h"

namespace Image {

enum TFastCropGeometryFeature : int32_t {
    FCG_TurningAngle = 0,
    FCG_SideLength = 4,
    FCG_Area = 8,
    FCG_TopBottomRatio = 9,
    FCG_RightLeftRatio = 10,
    FCG_AspectRatio = 11,
    FCG_TopBottomVanishingAngle = 12,
    FCG_RightLeftVanishingAngle = 13,
    FCG_Count = 14
};

struct CFastCropQuadrangle {
    // Left, top, right, bottom; owned by the line lists of the search.
    std::array<const CFastCropLine*, 4> Lines{};
    // TopLeft, TopRight, BottomRight, BottomLeft.
    Tolvar::Geometry::CPolygon Corners;
    std::array<double, 4> LineScores{};
    std::array<double, FCG_Count> GeometryFeatures{};
    // Per side (left, top, right, bottom).
    std::array<float, 4> InnerSupport{};
    std::array<float, 4> OuterSupport{};
    double Score = 0;
};

// Up to `count` candidates from the four lists (none when a list is empty), in order of
// decreasing sum of line scores.
void GenerateFastCropQuadrangles(const CFastCropLineLists& lists, int32_t count,
                                 std::vector<CFastCropQuadrangle>& candidates);

// The corners of the candidate's lines: false when two neighbouring lines do not meet or a corner
// lies outside (-side, -side, 2 side, 2 side).
bool IntersectFastCropCorners(CFastCropQuadrangle& candidate, int32_t side);
// The fourteen geometry features of the candidate's corners (a convex quadrangle).
void ComputeFastCropGeometryFeatures(CFastCropQuadrangle& candidate, const Vtrl::CRect& map);
// The weight features of the candidate's lines along its corners.
void ComputeFastCropWeightFeatures(CFastCropQuadrangle& candidate, const Vtrl::CRect& map);
// Whether every geometry feature lies in its range, bounds included.
bool IsInFastCropRanges(const CFastCropQuadrangle& candidate, const CFastCropQuadrangleFinderParams& params);
// The quadrangle classifier's vector: per side (left, top, right, bottom) the line score, the
// outer support, the inner support and the outer support again.
Nvrx::CFloatVector MakeFastCropQuadrangleFeatures(const CFastCropQuadrangle& candidate);

class CFastCropQuadrangleFinder {
public:
    // The block must outlive the stage.
    explicit CFastCropQuadrangleFinder(const CFastCropQuadrangleFinderParams& params) : m_params(&params) {}

    // The best candidate of the lists found on a square map of `side` pixels; false when none
    // passes. A missing classifier is the internal error once a candidate is scored.
    bool Find(int32_t side, const CFastCropLineLists& lists, CFastCropQuadrangle& best) const;

    using TCandidateVisitor =
        std::function<void(const CFastCropQuadrangle& candidate, const Nvrx::CFloatVector& vector)>;
    // The candidates a search scores, in generation order: those whose corners meet in a convex
    // quadrangle within the ranges, with their line scores, features and the classifier's vector
    // (their score not yet set). Find and the training-feature host both read them here.
    void VisitCandidates(int32_t side, const CFastCropLineLists& lists, const TCandidateVisitor& visit) const;

private:
    const CFastCropQuadrangleFinderParams* m_params;
};

} // namespace Image
