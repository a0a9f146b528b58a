// The RANSAC line fit: iteration count, xorshift draws, candidate lines and their scores.
#include "crop/ransaclineapproximator.h"

#include <cmath>
#include <limits>

#include "Vtrl/errors.h"

namespace Image {

// Fits a line by repeatedly drawing two points, building the line through them and keeping the one
// with the greatest weight share of near points. The caller computes the iteration count from the
// settings first and passes it to the fit together with its random state. Each iteration advances
// that state by at least two draws, so the same starting state, points and settings give the same
// line. Candidates have a unit normal, which makes the score's threshold a distance in the units
// of the points.
int32_t GetRansacIterationCount(int32_t pointCount, const CRansacSettings& settings)
{
    constexpr int32_t Fallback = 1000;
    Vtrl::CheckInternal(pointCount > 1);
    const double p = settings.InlierFraction;
    // Negated so that a NaN fraction also ends here instead of reaching the logarithms.
    if (!(p > 0)) {
        return Fallback;
    }
    Vtrl::CheckInternal(p < 1);
    const double q = settings.Confidence;
    Vtrl::CheckInternal(q > 0 && q < 1);
    const int64_t n = pointCount;
    const int64_t d = static_cast<int64_t>(std::round(static_cast<double>(n) * p));
    if (d <= 1) {
        return Fallback;
    }
    // In 64 bits: a 32-bit product overflows from 46341 points on.
    const double pairShare = static_cast<double>(d * (d - 1)) / static_cast<double>(n * (n - 1));
    // With 100 points and p = 0.1, d is 10 and pairShare 90 / 9900; q = 0.99 then gives 504. When
    // d rounds up to n (2 points, p = 0.9), pairShare is 1, the lower logarithm is minus infinity
    // and k is 0, which the next test turns into the fallback.
    const double k = std::round(std::log(1 - q) / std::log(1 - pairShare));
    if (!(k > 0)) {
        return Fallback;
    }
    // Tested before the cast, because converting a double beyond the int32 range is undefined.
    if (k >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(k);
}

int32_t DrawRansacIndex(uint64_t& state, int32_t count)
{
    Vtrl::CheckInternal(state != 0);
    Vtrl::CheckInternal(count > 0);
    const uint64_t n = static_cast<uint64_t>(count);
    const uint64_t bucket = std::numeric_limits<uint64_t>::max() / n;
    uint64_t s = state;
    uint64_t i = 0;
    do {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // A nonzero xorshift state never becomes 0, so s - 1 starts at 0. Each index owns exactly
        // `bucket` states; the few left over give i >= n and are drawn again, which keeps the
        // indexes equally likely.
        i = (s - 1) / bucket;
    } while (i >= n);
    state = s;
    return static_cast<int32_t>(i);
}

double ScoreLineInliers(const Tolvar::Geometry::CFLine& line, const Vtrl::CArray<CWeightedPoint>& points,
                        double threshold)
{
    double inliers = 0;
    double outliers = 0;
    for (const CWeightedPoint& p : points) {
        if (std::fabs(line.a * p.X + line.b * p.Y + line.c) < threshold) {
            inliers += p.Weight;
        } else {
            outliers += p.Weight;
        }
    }
    const double total = inliers + outliers;
    Vtrl::CheckInternal(total > 0);
    return inliers / total;
}

Tolvar::Geometry::CFLine FitLineRansac(uint64_t& state, Tolvar::Geometry::CFLine& line,
                                       const Vtrl::CArray<CWeightedPoint>& points, const CRansacSettings& settings,
                                       int32_t iterations, double& score)
{
    Vtrl::CheckInternal(state != 0);
    Vtrl::CheckInternal(points.GetSize() > 0);
    Tolvar::Geometry::CFLine best;
    best.a = 1;
    best.b = 0;
    best.c = 0;
    double bestScore = std::numeric_limits<double>::lowest();
    const int32_t count = points.GetSize();
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        // The draws are independent, so both may give the same point; its zero distance is then
        // skipped below.
        const CWeightedPoint& p1 = points[DrawRansacIndex(state, count)];
        const CWeightedPoint& p2 = points[DrawRansacIndex(state, count)];
        const double dx = p2.X - p1.X;
        const double dy = p2.Y - p1.Y;
        if (std::fabs(dy) + std::fabs(dx) <= 1e-8) {
            continue;
        }
        const double length = std::sqrt(dx * dx + (p1.Y - p2.Y) * (p1.Y - p2.Y));
        Tolvar::Geometry::CFLine candidate;
        // Dividing by the length makes (a, b) a unit vector: (0, 0) and (3, 4) give a = -0.8, b =
        // 0.6, c = 0.
        candidate.a = (p1.Y - p2.Y) / length;
        candidate.b = dx / length;
        candidate.c = -(candidate.a * p1.X + candidate.b * p1.Y);
        const double candidateScore = ScoreLineInliers(candidate, points, settings.DistanceThreshold);
        if (candidateScore > bestScore) {
            best = candidate;
            bestScore = candidateScore;
        }
    }
    line = best;
    score = bestScore;
    return best;
}

} // namespace Image
