// Image::CCropEstimator: the best quadrangles of a crop search, one candidate curve per side.
//
// Each side's candidates are ranked by edge weight (a border candidate weighs as much as the found
// edge at the default position, the sixth best, or 1 when the side found none), cut to the best 20,
// and the combination generator hands out the combinations in order of decreasing total weight. At
// most 1000 of them are scored: a combination that a limitation of the feature set refuses scores
// -1, another the crop classifier's probability of class 1 (-1 when the classifier cannot classify
// it). The best ones, score 0 or above, come back with their corners.
//
// One estimator serves one search: Initialize once, FindBestCombinations once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Image/image.h"
#include "Nvrx/model.h"
#include "Vtrl/geometry.h"
#include "crop/combinationgenerator.h"
#include "crop/cropfeaturescreator.h"
#include "crop/sideshypotheses.h"

namespace Image {

// A scored combination: candidate indexes per side (left, top, right, bottom), its corners (top
// left, top right, bottom right, bottom left) and the classifier's score.
struct CCropCombinationRecord {
    CSideIndexes Indexes;
    std::array<Vtrl::CPoint, 4> Corners{};
    double Score = 0;
};

// One combination as the estimator sees it: false when the feature set refuses it; otherwise its
// feature vector and its rounded corners. A combination the feature set accepts has finite corners,
// so corners that cannot be computed are the internal error.
bool CalculateCropCombination(const CCropFeaturesCreator& features, const CSideIndexes& combination,
                              Nvrx::CSparseFloatVector& vector, std::array<Vtrl::CPoint, 4>& corners);

// The candidates of one side list, best first by weight, the border candidate (at most one; a
// second is the internal error) last with the weight of the candidate at `defaultPosition` (or of
// the last one when there are fewer), 1 when the list has no other. `candidates` must be empty.
void BuildCropSideCandidates(const Vtrl::CObjectArray<IImageCurve>& side, int32_t defaultPosition,
                             std::vector<CCombinationElement>& candidates);

class CCropEstimator {
public:
    static constexpr int32_t CandidatesPerSide = 20;
    static constexpr int32_t MaxCombinations = 1000;

    // Both non-null (the internal error otherwise). Builds the feature set and the candidates.
    void Initialize(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<CSidesHypotheses>& sides);
    // Up to `count` records, best score first, into `records` (empty on entry). The classifier must
    // be given, and the estimator initialised and not yet searched (the internal error otherwise).
    void FindBestCombinations(const Vtrl::CPtr<Nvrx::IModel>& classifier, int32_t count,
                              std::vector<CCropCombinationRecord>& records);

    // What a search sees of one combination: its indexes and, when the feature set accepts it
    // (`accepted`), its feature vector and corners (left as they were otherwise).
    using TCombinationVisitor =
        std::function<void(const CSideIndexes& indexes, bool accepted, const Nvrx::CSparseFloatVector& vector,
                           const std::array<Vtrl::CPoint, 4>& corners)>;
    // Walks the combinations a search scores, in the generator's order, up to the maximum; the
    // search itself and the training-feature host both read them here. The same preconditions
    // and the same single use as FindBestCombinations.
    void VisitCombinations(const TCombinationVisitor& visit);

    const CCropFeaturesCreator& GetFeatures() const;
    // The candidates of a side as the generator received them.
    const std::vector<CCombinationElement>& GetCandidates(int32_t side) const;

private:
    void BuildCandidates(int32_t limit, int32_t defaultPosition);

    bool m_ready = false;
    int32_t m_candidatesPerSide = CandidatesPerSide;
    int32_t m_maxCombinations = MaxCombinations;
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<CSidesHypotheses> m_sides;
    CCombinationGenerator m_generator;
    std::array<std::vector<CCombinationElement>, CropSideCount> m_candidates;
    bool m_someSetEmpty = false;
    bool m_candidatesBuilt = false;
    std::unique_ptr<CCropFeaturesCreator> m_features;
};

} // namespace Image
