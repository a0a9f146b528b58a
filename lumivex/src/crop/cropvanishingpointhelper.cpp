// Image::CCropEstimatorVanishingPointHelper and the vanishing-point features.
#include "crop/cropvanishingpointhelper.h"

#include <cmath>
#include <utility>

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"
#include "crop/vanishinglinefinder.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CFSegment;

namespace {

// Sides 1 and 3 are the top and bottom, sides 0 and 2 the left and right. BuildDeviationMatrices
// compares this with a point's Horizontal flag, and the `first`, `first + 2` arithmetic further
// down relies on the same numbering.
bool IsHorizontalSide(int32_t side)
{
    return side == 1 || side == 3;
}

} // namespace

// The image size and the points must both be set before the matrices are built: the points give
// the row count and the size enters every deviation.
CCropEstimatorVanishingPointHelper::CCropEstimatorVanishingPointHelper(const Vtrl::CPtr<IImage>& image,
                                                                       const CCropSideSegments& segments)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_imageSize = Vtrl::CSize(info->GetWidth(), info->GetHeight());
    m_points = FindVanishingPoints(image);
    BuildDeviationMatrices(segments);
}

CCropEstimatorVanishingPointHelper::CCropEstimatorVanishingPointHelper(Vtrl::CSize imageSize,
                                                                       std::vector<CCropVanishingPoint> points,
                                                                       const CCropSideSegments& segments)
    : m_imageSize(imageSize), m_points(std::move(points))
{
    // Skips the finder, so `points` must be expressed in the pixel coordinates of an image of
    // `imageSize`; their confidence is not compared with MinimumConfidence here.
    BuildDeviationMatrices(segments);
}

std::vector<CCropVanishingPoint>
CCropEstimatorVanishingPointHelper::FindVanishingPoints(const Vtrl::CPtr<IImage>& image)
{
    // The calls build on each other: lines are found on the prepared image, and the dominant
    // direction selects what is fitted. The same `direction` goes to the fit and to
    // MakeVanishingPoints, so the Horizontal flag agrees with the fitted line. If the fit leaves
    // `confidence` at 0, no point results.
    CVanishingLineFinder finder;
    finder.Prepare(image);
    finder.FindLines();
    const int32_t direction = finder.GetDominantDirection();
    CFLine line;
    double confidence = 0;
    finder.FitVanishingLine(direction, line, confidence);
    return MakeVanishingPoints(direction, line, confidence);
}

std::vector<CCropVanishingPoint>
CCropEstimatorVanishingPointHelper::MakeVanishingPoints(int32_t direction, const CFLine& line, double confidence)
{
    std::vector<CCropVanishingPoint> points;
    // A confidence of exactly 0.1 is rejected, and so is NaN, since it compares false. The line's
    // a, b, c become P, Q, R.
    if (confidence > MinimumConfidence) {
        points.push_back({line.a, line.b, line.c, confidence, direction == VD_Horizontal});
    }
    return points;
}

// Only ratios of a, b and c are used, so a candidate line with all three signs flipped gives the
// same result. For example, with W = 200 and a family of parallel horizontals (P = 1, Q = -1, R =
// 0), the candidate y = x has alpha = -45 degrees, m = 100 and beta = 0, hence a deviation of 45.
double CCropEstimatorVanishingPointHelper::GetDeviation(const CCropVanishingPoint& point, const CFLine& candidate,
                                                        Vtrl::CSize imageSize)
{
    const double a = candidate.a;
    const double b = candidate.b;
    const double c = candidate.c;
    double alpha = 0;
    double beta = 0;
    if (point.Horizontal) {
        // Held as double so that half of an odd width keeps its fraction: 201 / 2 is 100.5.
        const double width = imageSize.cx;
        alpha = std::atan(a / b);
        const double m = -(a * width / 2 + c) / b;
        // With border crossings u = m - d and v = m + d, P u + Q v + R = 0 gives d = -(m (P + Q) +
        // R) / (Q - P). The slope is 2 d / W, and beta carries the opposite sign because alpha =
        // atan(a / b) is also the negated slope angle.
        beta = std::atan((m * (point.P + point.Q) + point.R) / (point.Q - point.P) * 2 / width);
    } else {
        const double height = imageSize.cy;
        alpha = std::atan(b / a);
        const double m = -(b * height / 2 + c) / a;
        beta = std::atan((m * (point.P + point.Q) + point.R) / (point.Q - point.P) * 2 / height);
    }
    const double deviation = std::fabs(alpha - beta) * 180 / 3.141592653589793;
    // A stored NaN would make every later `score < bestScore` in FindBestVanishingPoint false, so
    // the first point would win regardless of the others.
    return std::isfinite(deviation) ? deviation : 180;
}

void CCropEstimatorVanishingPointHelper::BuildDeviationMatrices(const CCropSideSegments& segments)
{
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const std::vector<CFSegment>& list = segments[static_cast<size_t>(side)];
        // Kept apart from the matrix because without points the matrix is empty and its column
        // count could not be recovered from its size.
        m_candidateCounts[static_cast<size_t>(side)] = static_cast<int32_t>(list.size());
        std::vector<double>& matrix = m_deviations[static_cast<size_t>(side)];
        matrix.assign(m_points.size() * list.size(), 0.0);
        for (size_t k = 0; k < m_points.size(); ++k) {
            // The row keeps the zeros from `assign`, so indexing stays uniform for points of both
            // families.
            if (m_points[k].Horizontal != IsHorizontalSide(side)) {
                continue;
            }
            for (size_t l = 0; l < list.size(); ++l) {
                Vtrl::CheckInternal(!list[l].IsDegenerate());
                // With 3 candidates, point 1 and candidate 2 land at 1 x 3 + 2 = 5; GetDeviationAt
                // must use the same layout.
                matrix[k * list.size() + l] = GetDeviation(m_points[k], CFLine(list[l]), m_imageSize);
            }
        }
    }
}

double CCropEstimatorVanishingPointHelper::GetDeviationAt(int32_t side, int32_t point, int32_t candidate) const
{
    // The side is checked first because it selects the column count that the candidate is checked
    // against. Without points, every `point` index fails.
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
    const int32_t columns = m_candidateCounts[static_cast<size_t>(side)];
    Vtrl::CheckInternal(point >= 0 && static_cast<size_t>(point) < m_points.size());
    Vtrl::CheckInternal(candidate >= 0 && candidate < columns);
    return m_deviations[static_cast<size_t>(side)]
                       [static_cast<size_t>(point) * static_cast<size_t>(columns) + static_cast<size_t>(candidate)];
}

int32_t CCropEstimatorVanishingPointHelper::FindBestVanishingPoint(const CSideIndexes& hypothesis) const
{
    int32_t best = -1;
    double bestScore = 0;
    for (int32_t k = 0; k < static_cast<int32_t>(m_points.size()); ++k) {
        // A horizontal point is scored on sides 1 and 3, another on 0 and 2; the remaining two
        // sides hold only zeros for it.
        const int32_t first = m_points[static_cast<size_t>(k)].Horizontal ? 1 : 0;
        const int32_t second = first + 2;
        const double score = std::fabs(GetDeviationAt(first, k, hypothesis[first])) +
                             std::fabs(GetDeviationAt(second, k, hypothesis[second]));
        // The `best == -1` test accepts the first point, so the initial score of 0 is never
        // compared. Sums of 2 + 3 and 4 + 1 tie, and the earlier point stays.
        if (best == -1 || score < bestScore) {
            best = k;
            bestScore = score;
        }
    }
    return best;
}

CVanishingPointFeature::CVanishingPointFeature(const Vtrl::CPtr<CCropEstimatorVanishingPointHelper>& helper)
    : m_helper(helper)
{
    Vtrl::CheckInternal(!helper.IsNull());
}

CSideVanishingPointFeature::CSideVanishingPointFeature(const Vtrl::CPtr<CCropEstimatorVanishingPointHelper>& helper,
                                                       bool first)
    : CVanishingPointFeature(helper), m_first(first)
{
}

double CSideVanishingPointFeature::Calculate(const CSideIndexes& hypothesis) const
{
    const int32_t k = Helper().FindBestVanishingPoint(hypothesis);
    // Real deviations are not negative, so -1 stays distinguishable from a perfect fit of 0.
    if (k == -1) {
        return -1;
    }
    const bool horizontal = Helper().GetVanishingPoints()[static_cast<size_t>(k)].Horizontal;
    // The side follows the family of the hypothesis's best point: horizontal and second gives 1 +
    // 2 = 3, the bottom. The same feature can therefore read different sides for different
    // hypotheses.
    const int32_t side = (horizontal ? 1 : 0) + (m_first ? 0 : 2);
    return Helper().GetDeviationAt(side, k, hypothesis[side]);
}

double CVanishingPointConfidenceFeature::Calculate(const CSideIndexes& hypothesis) const
{
    // Uses the same selection as the side features, so for one hypothesis all of them describe the
    // same point.
    const int32_t k = Helper().FindBestVanishingPoint(hypothesis);
    return k == -1 ? -1 : Helper().GetVanishingPoints()[static_cast<size_t>(k)].Confidence;
}

} // namespace Image
