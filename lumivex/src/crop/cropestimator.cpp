// The crop estimator: side candidates, best-first combinations, their scores.
#include "crop/cropestimator.h"

#include <cmath>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

// The operands are swapped so that a sort by "less than" puts the largest value first. The
// comparison is strict, so equal values are equivalent, as a sort requires.
struct CByValueDescending {
    bool operator()(const CCombinationElement& a, const CCombinationElement& b) const { return b.Value < a.Value; }
};

// A rejected combination keeps zero corners and a score of -1, and FindBestCombinations does not
// pass it on.
struct CScoredCombination {
    double Score = 0;
    CSideIndexes Indexes;
    std::array<Vtrl::CPoint, 4> Corners{};
};

} // namespace

// False means the features could not be calculated for this combination, and corners is then left
// untouched. Once they could, missing corners are an internal error and not a rejection.
bool CalculateCropCombination(const CCropFeaturesCreator& features, const CSideIndexes& combination,
                              Nvrx::CSparseFloatVector& vector, std::array<Vtrl::CPoint, 4>& corners)
{
    if (!features.CalculateFeatures(combination, vector)) {
        return false;
    }
    Vtrl::CheckInternal(features.GetCorners(combination, corners));
    return true;
}

// Lists a side's curves by descending weight, each with its position in the side list so that
// sorting does not lose the curve. The default curve, at most one, gets a borrowed weight and is
// appended last, so the caller has to sort again.
void BuildCropSideCandidates(const Vtrl::CObjectArray<IImageCurve>& side, int32_t defaultPosition,
                             std::vector<CCombinationElement>& candidates)
{
    Vtrl::CheckInternal(candidates.empty() && defaultPosition >= 0);
    int32_t defaultIndex = -1;
    for (int32_t i = 0; i < side.GetSize(); ++i) {
        Vtrl::CheckInternal(!side[i].IsNull());
        if (side[i]->IsDefault()) {
            Vtrl::CheckInternal(defaultIndex < 0);
            defaultIndex = i;
        } else {
            candidates.push_back({i, static_cast<double>(side[i]->GetTotalWeight())});
        }
    }
    Vtrl::QuickSort(candidates.data(), static_cast<int>(candidates.size()), CByValueDescending());
    if (defaultIndex >= 0) {
        // The default curve takes the weight of the edge at defaultPosition, or of the weakest
        // edge when there are fewer. For the weights 9, 7, 5, position 1 gives 7 and position 3
        // gives 5. A side without edges uses 1.
        const double weight = candidates.empty()
                                  ? 1.0
                                  : candidates[static_cast<size_t>(std::min<int64_t>(
                                                   defaultPosition, static_cast<int64_t>(candidates.size()) - 1))]
                                        .Value;
        candidates.push_back({defaultIndex, weight});
    }
}

void CCropEstimator::Initialize(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<CSidesHypotheses>& sides)
{
    Vtrl::CheckInternal(!image.IsNull() && !sides.IsNull());
    m_image = image;
    m_sides = sides;
    m_features = std::make_unique<CCropFeaturesCreator>(image, sides);
    // The k-th root of the number of combinations in four sets: the border candidate ranks where
    // every side's k best edges would still fit the combinations scored.
    const auto defaultPosition = static_cast<int32_t>(std::floor(std::pow(m_maxCombinations, 0.25)));
    // For a limit of 100 combinations the fourth root is 3.16, so the default position is 3. The
    // sides must already be stored, as BuildCandidates reads them.
    BuildCandidates(m_candidatesPerSide, defaultPosition);
    m_ready = true;
}

void CCropEstimator::BuildCandidates(int32_t limit, int32_t defaultPosition)
{
    // A fresh generator drops the sets of an earlier search; AddSet below would otherwise add to
    // them.
    m_generator = CCombinationGenerator();
    m_someSetEmpty = false;
    for (int32_t side = 0; side < CropSideCount; ++side) {
        std::vector<CCombinationElement>& set = m_candidates[static_cast<size_t>(side)];
        set.clear();
        BuildCropSideCandidates(m_sides->Sides[static_cast<size_t>(side)], defaultPosition, set);
        Vtrl::QuickSort(set.data(), static_cast<int>(set.size()), CByValueDescending());
        // Cutting after the sort drops the weakest candidates. The default curve has no exemption:
        // with the weights 9, 7, 5, a default of 5 and a limit of 2, it goes too.
        if (set.size() > static_cast<size_t>(limit)) {
            set.resize(static_cast<size_t>(limit));
        }
        // One empty side is enough to rule out any combination, and VisitCombinations then visits
        // nothing.
        m_someSetEmpty = m_someSetEmpty || set.empty();
        m_generator.AddSet(set);
    }
    m_candidatesBuilt = true;
}

const CCropFeaturesCreator& CCropEstimator::GetFeatures() const
{
    Vtrl::CheckInternal(m_features != nullptr);
    return *m_features;
}

const std::vector<CCombinationElement>& CCropEstimator::GetCandidates(int32_t side) const
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
    return m_candidates[static_cast<size_t>(side)];
}

// Rejected combinations are visited too and count towards the limit. The vector and the corners
// are buffers reused from one step to the next, so a visitor must copy what it keeps and ignore
// the corners when accepted is false.
void CCropEstimator::VisitCombinations(const TCombinationVisitor& visit)
{
    Vtrl::CheckInternal(m_ready && m_candidatesBuilt);
    std::vector<CCombinationElement> elements;
    Nvrx::CSparseFloatVector vector;
    std::array<Vtrl::CPoint, 4> corners{};
    for (int32_t visited = 0; !m_someSetEmpty && visited < m_maxCombinations; ++visited) {
        // Taking a combination spends the candidates: a second search needs a new Initialize.
        m_candidatesBuilt = false;
        if (!m_generator.GetNext(elements)) {
            break;
        }
        CSideIndexes indexes;
        for (int32_t side = 0; side < CropSideCount; ++side) {
            // The sets were added in side order, so element number side belongs to that side; its
            // Index is the position in the side list, not the rank among the candidates.
            indexes.Indexes[static_cast<size_t>(side)] = elements[static_cast<size_t>(side)].Index;
        }
        const bool accepted = CalculateCropCombination(*m_features, indexes, vector, corners);
        visit(indexes, accepted, vector, corners);
    }
}

// Scores all visited combinations before choosing, since the order by edge weight need not agree
// with the classifier. Records come out by descending score, at most count of them, and possibly
// none.
void CCropEstimator::FindBestCombinations(const Vtrl::CPtr<Nvrx::IModel>& classifier, int32_t count,
                                          std::vector<CCropCombinationRecord>& records)
{
    Vtrl::CheckInternal(!classifier.IsNull() && records.empty() && m_ready && m_candidatesBuilt);
    std::vector<CScoredCombination> scored;
    VisitCombinations([&](const CSideIndexes& indexes, bool accepted, const Nvrx::CSparseFloatVector& vector,
                          const std::array<Vtrl::CPoint, 4>& corners) {
        CScoredCombination combination;
        combination.Indexes = indexes;
        // The score -1 lies below every probability and stays when the features or the
        // classification fail.
        combination.Score = -1;
        if (accepted) {
            combination.Corners = corners;
            Nvrx::CClassificationResult result;
            if (classifier->Classify(vector, result)) {
                // The crop classifiers are binary: class 1 is a document's quadrangle.
                Vtrl::CheckInternal(result.Probability.size() >= 2);
                combination.Score = result.Probability[1];
            }
        }
        scored.push_back(combination);
    });
    Vtrl::QuickSort(scored.data(), static_cast<int>(scored.size()),
                    [](const CScoredCombination& a, const CScoredCombination& b) { return b.Score < a.Score; });
    for (const CScoredCombination& combination : scored) {
        // After the sort the first negative score ends the useful part. Scores 0.9, 0.4 and -1
        // with a count of 5 give two records; a probability of 0 still counts as a result.
        if (static_cast<int32_t>(records.size()) >= count || !(combination.Score >= 0)) {
            break;
        }
        records.push_back({combination.Indexes, combination.Corners, combination.Score});
    }
}

} // namespace Image
