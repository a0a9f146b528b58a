// Image::CCropEstimatorWeightsHelper: per side candidate, the projections of its curve's weighted
// points between every start corner (with a candidate of the previous side) and every end corner
// (with a candidate of the next side); and the two weight features of a side that read them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "crop/cropgeometryhelper.h"
#include "crop/featurepointprojections.h"

namespace Image {

class CCropEstimatorWeightsHelper : public virtual Vtrl::IObject {
public:
    // Both non-null, and the lists those the geometry helper was built from (the internal error
    // otherwise, as is a null curve). A border candidate gets projections that are not ready.
    CCropEstimatorWeightsHelper(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                const Vtrl::CPtr<CSidesHypotheses>& sides);

    const Vtrl::CPtr<CFeaturePointProjections>& GetProjections(int32_t side, int32_t index) const;
    // The points of the side's candidate between the hypothesis's two corners of that side, their
    // weight, and the weight of the candidate's other points.
    int32_t GetInsideCount(const CSideIndexes& hypothesis, int32_t side) const;
    double GetInsideWeight(const CSideIndexes& hypothesis, int32_t side) const;
    double GetOutsideWeight(const CSideIndexes& hypothesis, int32_t side) const;

private:
    Vtrl::CPtr<CCropEstimatorGeometryHelper> m_geometry;
    Vtrl::CPtr<CSidesHypotheses> m_sides;
    std::array<std::vector<Vtrl::CPtr<CFeaturePointProjections>>, CropSideCount> m_projections;
};

// The second base of the weight features: the weights and default-sides helpers, both non-null.
class CWeightsFeature {
protected:
    CWeightsFeature(const Vtrl::CPtr<CCropEstimatorWeightsHelper>& weights,
                    const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults);
    const CCropEstimatorWeightsHelper& Weights() const { return *m_weights; }
    bool IsDefault(const CSideIndexes& hypothesis, int32_t side) const
    {
        return hypothesis[side] == m_defaults->GetDefaultIndex(side);
    }

private:
    Vtrl::CPtr<CCropEstimatorWeightsHelper> m_weights;
    Vtrl::CPtr<CCropEstimatorDefaultSidesHelper> m_defaults;
};

// "Average Weight": the mean weight / 127 of the candidate's points between the corners, 0 without
// such points, -1 for the border candidate.
class CInsidePointsAverageWeightFeature final : public ISheetHypothesisFeature, public CWeightsFeature {
public:
    CInsidePointsAverageWeightFeature(const Vtrl::CPtr<CCropEstimatorWeightsHelper>& weights,
                                      const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults, int32_t side);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_side;
};

// "Out To In Weight": the weight of the candidate's points beyond the corners over that between
// them, at most 10, and exactly 10 when nothing lies between them; -1 for the border candidate.
class COutToInPointWeightFeature final : public ISheetHypothesisFeature, public CWeightsFeature {
public:
    static constexpr double Cap = 10;

    COutToInPointWeightFeature(const Vtrl::CPtr<CCropEstimatorWeightsHelper>& weights,
                               const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults, int32_t side);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_side;
};

} // namespace Image
