// The RANSAC line fit of the crop subsystem: a robust straight line through weighted points, with a
// fixed-seed xorshift generator so that a fit is repeatable.
//
// A candidate line passes through two drawn points; its score is the weight share of the points
// nearer to it than the threshold (a point exactly at the threshold is an outlier), and the first
// line of the highest score is kept. The caller owns the random state, which must not be 0
// (xorshift keeps 0 at 0, and the draw would never end).
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "tolvar/geometry.h"

namespace Image {

struct CWeightedPoint {
    double X = 0;
    double Y = 0;
    double Weight = 0;
};

struct CRansacSettings {
    double DistanceThreshold = 0;
    // The assumed share of inliers, below 1; not above 0 means "unknown".
    double InlierFraction = 0;
    // The wanted probability of drawing one all-inlier pair, strictly between 0 and 1.
    double Confidence = 0;
};

// The iterations that find an all-inlier pair with the settings' confidence among `pointCount`
// points (above 1) of which the inlier fraction are inliers: 1000 when the fraction is not above 0
// or gives at most one inlier, else log(1 - q) / log(1 - d (d - 1) / (n (n - 1))) rounded, 1000
// when that is not above 0, saturated at INT32_MAX. A count <= 1, a fraction >= 1 and a confidence
// outside (0, 1) are the internal error.
int32_t GetRansacIterationCount(int32_t pointCount, const CRansacSettings& settings);

// A random index in 0 .. count - 1 (count above 0) from the xorshift state (not 0), which advances.
int32_t DrawRansacIndex(uint64_t& state, int32_t count);

// The best of `iterations` candidate lines through two drawn points of `points` (not empty; their
// total weight above 0), written to `line` and returned, with its score in `score`. A pair closer
// than 1e-8 (|dx| + |dy|) is skipped but counts as an iteration; without any candidate the line is
// (1, 0, 0) and the score the most negative double. A zero state is the internal error.
Tolvar::Geometry::CFLine FitLineRansac(uint64_t& state, Tolvar::Geometry::CFLine& line,
                                       const Vtrl::CArray<CWeightedPoint>& points, const CRansacSettings& settings,
                                       int32_t iterations, double& score);

// The weight share of the points whose distance |a x + b y + c| is below `threshold`; the total
// weight must be above 0 (the internal error otherwise).
double ScoreLineInliers(const Tolvar::Geometry::CFLine& line, const Vtrl::CArray<CWeightedPoint>& points,
                        double threshold);

} // namespace Image
