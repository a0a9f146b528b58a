// Image::CCropEstimatorWeightsHelper and the weight features.
#include "crop/cropweightshelper.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Image {

using Tolvar::Geometry::CHomogeneousPoint;

// Everything is computed here once per side candidate; the queries below only look up the finished
// projections by the hypothesis's indexes. The corner lists are built in candidate order, so a
// neighbour's candidate index is also the index of its corner.
CCropEstimatorWeightsHelper::CCropEstimatorWeightsHelper(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                                         const Vtrl::CPtr<CSidesHypotheses>& sides)
    : m_geometry(geometry), m_sides(sides)
{
    Vtrl::CheckInternal(!geometry.IsNull() && !sides.IsNull());
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const Vtrl::CObjectArray<IImageCurve>& list = sides->Sides[static_cast<size_t>(side)];
        // `j` indexes both the curve list and the geometry's lines and corners; unequal lists
        // would pair a curve with another candidate's line or run past an end.
        Vtrl::CheckInternal(list.GetSize() == geometry->GetCandidateCount(side));
        const int32_t previous = PreviousCropSide(side);
        const int32_t next = NextCropSide(side);
        auto& out = m_projections[static_cast<size_t>(side)];
        out.reserve(static_cast<size_t>(list.GetSize()));
        for (int32_t j = 0; j < list.GetSize(); ++j) {
            Vtrl::CheckInternal(!list[j].IsNull());
            const IImageCurve& curve = *list[j];
            // The placeholder keeps the position of later candidates equal to their index. Without
            // it, each candidate after the border one would be looked up one place off.
            if (curve.IsDefault()) {
                out.emplace_back(new CFeaturePointProjections());
                continue;
            }
            std::vector<CHomogeneousPoint> starts;
            starts.reserve(static_cast<size_t>(geometry->GetCandidateCount(previous)));
            for (int32_t k = 0; k < geometry->GetCandidateCount(previous); ++k) {
                // GetCorner takes a side, that side's candidate and then the next side's
                // candidate. The start corner is thus asked of the previous side, with this side's
                // `j` last.
                starts.push_back(geometry->GetCorner(previous, k, j));
            }
            std::vector<CHomogeneousPoint> ends;
            ends.reserve(static_cast<size_t>(geometry->GetCandidateCount(next)));
            for (int32_t k = 0; k < geometry->GetCandidateCount(next); ++k) {
                // Here this side comes first in the pair, so `j` precedes the next side's `k`, the
                // reverse of the start corners.
                ends.push_back(geometry->GetCorner(side, j, k));
            }
            // Points and weights are filled in step, so entry i of one belongs to entry i of the
            // other.
            const Vtrl::CArray<CImageCurvePoint>& curvePoints = curve.GetPoints();
            std::vector<Vtrl::CPoint> points;
            std::vector<double> weights;
            points.reserve(static_cast<size_t>(curvePoints.GetSize()));
            weights.reserve(static_cast<size_t>(curvePoints.GetSize()));
            for (const CImageCurvePoint& p : curvePoints) {
                points.emplace_back(p.X, p.Y);
                weights.push_back(p.Weight);
            }
            out.emplace_back(
                new CFeaturePointProjections(geometry->GetSideLine(side, j), points, weights, starts, ends));
        }
    }
}

// The reference points into this helper's own table, which is filled only in the constructor; it
// stays valid as long as the helper does.
const Vtrl::CPtr<CFeaturePointProjections>& CCropEstimatorWeightsHelper::GetProjections(int32_t side,
                                                                                        int32_t index) const
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
    const auto& list = m_projections[static_cast<size_t>(side)];
    Vtrl::CheckInternal(index >= 0 && static_cast<size_t>(index) < list.size());
    return list[static_cast<size_t>(index)];
}

// The previous side's index picks the start corner and the next side's the end corner, in the
// order the constructor passed the two lists. Swapping them would select other corners.
int32_t CCropEstimatorWeightsHelper::GetInsideCount(const CSideIndexes& hypothesis, int32_t side) const
{
    return GetProjections(side, hypothesis[side])
        ->GetPointsCount(hypothesis[PreviousCropSide(side)], hypothesis[NextCropSide(side)]);
}

double CCropEstimatorWeightsHelper::GetInsideWeight(const CSideIndexes& hypothesis, int32_t side) const
{
    return GetProjections(side, hypothesis[side])
        ->GetPointsWeight(hypothesis[PreviousCropSide(side)], hypothesis[NextCropSide(side)]);
}

// Found by subtraction: a total of 500 with 380 between the corners leaves 120 outside.
double CCropEstimatorWeightsHelper::GetOutsideWeight(const CSideIndexes& hypothesis, int32_t side) const
{
    return GetProjections(side, hypothesis[side])->GetTotalWeight() - GetInsideWeight(hypothesis, side);
}

CWeightsFeature::CWeightsFeature(const Vtrl::CPtr<CCropEstimatorWeightsHelper>& weights,
                                 const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults)
    : m_weights(weights), m_defaults(defaults)
{
    // The accessors dereference both pointers without a further test, so null has to be stopped
    // here.
    Vtrl::CheckInternal(!weights.IsNull() && !defaults.IsNull());
}

CInsidePointsAverageWeightFeature::CInsidePointsAverageWeightFeature(
    const Vtrl::CPtr<CCropEstimatorWeightsHelper>& weights,
    const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults, int32_t side)
    : CWeightsFeature(weights, defaults), m_side(side)
{
    // Checked once here because Calculate uses the side directly as an index into the hypothesis.
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
}

double CInsidePointsAverageWeightFeature::Calculate(const CSideIndexes& hypothesis) const
{
    // Must come before any query of the weights, since the border candidate's projections are not
    // ready.
    if (IsDefault(hypothesis, m_side)) {
        return -1;
    }
    const int32_t count = Weights().GetInsideCount(hypothesis, m_side);
    // Avoids dividing by zero when no point lies between the corners.
    if (count == 0) {
        return 0;
    }
    // Four points weighing 254 together give 254 / (4 x 127) = 0.5. The constant is a double, so
    // the product is not computed in integers.
    return Weights().GetInsideWeight(hypothesis, m_side) / (count * 127.0);
}

COutToInPointWeightFeature::COutToInPointWeightFeature(const Vtrl::CPtr<CCropEstimatorWeightsHelper>& weights,
                                                       const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults,
                                                       int32_t side)
    : CWeightsFeature(weights, defaults), m_side(side)
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
}

double COutToInPointWeightFeature::Calculate(const CSideIndexes& hypothesis) const
{
    // The border candidate is answered before its projections, which are not ready, would be
    // queried.
    if (IsDefault(hypothesis, m_side)) {
        return -1;
    }
    const double inside = Weights().GetInsideWeight(hypothesis, m_side);
    // Written as a negated comparison so that NaN takes this branch as well as zero and negative
    // weights; the division below then always has a positive divisor.
    if (!(inside > 0)) {
        return Cap;
    }
    // With 120 outside and 380 inside the result is about 0.32; with 490 outside and 10 inside the
    // ratio of 49 is cut to 10.
    return std::min(Weights().GetOutsideWeight(hypothesis, m_side) / inside, Cap);
}

} // namespace Image
