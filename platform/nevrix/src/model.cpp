// The model classes: gradient-boosted trees, the logistic model and the constant model.
#include "Nvrx/model.h"

#include <cmath>

namespace Nvrx {

namespace {

double Logistic(double score)
{
    // Both branches stay finite for every score.
    if (score >= 0) {
        return 1.0 / (1.0 + std::exp(-score));
    }
    // The first form would also do for negative scores, but this one must not see large positive
    // ones: at 1000 exp overflows and infinity / infinity is NaN.
    const double e = std::exp(score);
    return e / (1.0 + e);
}

void FillBinary(double probabilityOfOne, CClassificationResult& result)
{
    result.Probability.assign({1.0 - probabilityOfOne, probabilityOfOne});
    // A probability of exactly 0.5 gives class 0.
    result.PreferredClass = probabilityOfOne > 0.5 ? 1 : 0;
}

// Feature reads of the tree walk, one per vector kind.
struct CDenseFeatures {
    // A feature past the end of the vector reads as 0, just as an absent index does in the sparse
    // form, so both forms of the same data take the same path through a tree.
    const CFloatVector& data;
    float operator()(int feature) const { return feature < data.Size() ? data.GetPtr()[feature] : 0.0f; }
};

struct CSparseFeatures {
    const CSparseFloatVector& data;
    // Each read is a binary search over the stored indexes.
    float operator()(int feature) const { return data.GetValue(feature); }
};

} // namespace

// --- Gradient-boosted trees ----------------------------------------------------

bool CGradientBoostModel::IsValidTree(const std::vector<CGradientBoostNode>& nodes)
{
    // WalkTrees reads the first node of a tree without a test, so an empty tree must not get in.
    if (nodes.empty() || nodes.size() > static_cast<size_t>(MaxNodeCount)) {
        return false;
    }
    const int count = static_cast<int>(nodes.size());
    for (int i = 0; i < count; ++i) {
        const CGradientBoostNode& node = nodes[static_cast<size_t>(i)];
        // Feature -1 marks a leaf. Only its Value is used, so its threshold and links are not
        // checked.
        if (node.Feature == -1) {
            if (!std::isfinite(node.Value)) {
                return false;
            }
            continue;
        }
        // Children after the parent: every walk moves forward and ends at a leaf.
        if (node.Feature < 0 || node.Feature >= MaxFeatureIndex || std::isnan(node.Threshold) || node.Left <= i ||
            node.Left >= count || node.Right <= i || node.Right >= count) {
            // Infinite thresholds pass. NaN does not: no value is less than NaN, so the walk would
            // turn right every time.
            return false;
        }
    }
    return true;
}

// All trees lie one after another in m_nodes, so links relative to the tree are moved by its
// start: a tree added after 5 nodes turns Left 1 into 6. The caller must have passed the nodes
// through IsValidTree, as nothing is checked here.
void CGradientBoostModel::AppendTree(const std::vector<CGradientBoostNode>& nodes)
{
    const int32_t start = static_cast<int32_t>(m_nodes.size());
    m_treeStarts.push_back(start);
    for (CGradientBoostNode node : nodes) {
        if (node.Feature != -1) {
            node.Left += start;
            node.Right += start;
        }
        m_nodes.push_back(node);
    }
}

void CGradientBoostModel::SetBaseScore(double score)
{
    Vtrl::CheckInternal(std::isfinite(score));
    m_baseScore = score;
}

void CGradientBoostModel::AddTree(const std::vector<CGradientBoostNode>& nodes)
{
    Vtrl::CheckInternal(IsValidTree(nodes) && GetTreeCount() < MaxTreeCount);
    AppendTree(nodes);
}

// Adds to the base the leaf value that each tree reaches. A feature below the threshold goes left;
// an equal one goes right, as does NaN. Links are followed without bounds checks, relying on
// IsValidTree at the time the tree was added. With no trees the score is the base.
template <class Features>
static double WalkTrees(const std::vector<CGradientBoostNode>& nodes, const std::vector<int32_t>& starts, double base,
                        Features features)
{
    double score = base;
    for (int32_t index : starts) {
        const CGradientBoostNode* node = &nodes[static_cast<size_t>(index)];
        while (node->Feature != -1) {
            const int32_t next = features(node->Feature) < node->Threshold ? node->Left : node->Right;
            node = &nodes[static_cast<size_t>(next)];
        }
        score += node->Value;
    }
    return score;
}

double CGradientBoostModel::CalculateScore(const CFloatVector& data) const
{
    return WalkTrees(m_nodes, m_treeStarts, m_baseScore, CDenseFeatures{data});
}

double CGradientBoostModel::CalculateScore(const CSparseFloatVector& data) const
{
    return WalkTrees(m_nodes, m_treeStarts, m_baseScore, CSparseFeatures{data});
}

bool CGradientBoostModel::Classify(const CFloatVector& data, CClassificationResult& result) const
{
    // The score is taken as log-odds: a total of 0 gives 0.5 for each class, and so class 0.
    FillBinary(Logistic(CalculateScore(data)), result);
    return true;
}

bool CGradientBoostModel::Classify(const CSparseFloatVector& data, CClassificationResult& result) const
{
    FillBinary(Logistic(CalculateScore(data)), result);
    return true;
}

// Storing and loading share this method, and the order of the fields must stay the same in both
// halves. Loading fills a separate model and swaps it in at the end, so an error raised midway
// leaves this one as it was.
void CGradientBoostModel::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_baseScore;
        archive.WriteCount(GetTreeCount());
        for (size_t t = 0; t < m_treeStarts.size(); ++t) {
            const int32_t start = m_treeStarts[t];
            // A tree ends where the next one starts, and the last ends with m_nodes. Starts {0, 5}
            // over 8 nodes give counts of 5 and 3.
            const int32_t end =
                t + 1 < m_treeStarts.size() ? m_treeStarts[t + 1] : static_cast<int32_t>(m_nodes.size());
            archive.WriteCount(end - start);
            for (int32_t i = start; i < end; ++i) {
                const CGradientBoostNode& node = m_nodes[static_cast<size_t>(i)];
                const bool leaf = node.Feature == -1;
                // Links are written relative to the tree, undoing the shift of AppendTree, which
                // adds it again on loading. Leaves get -1 whatever their links hold.
                archive << node.Feature << node.Threshold << (leaf ? -1 : node.Left - start)
                        << (leaf ? -1 : node.Right - start) << node.Value;
            }
        }
        return;
    }
    // The stored size of a node: five fields of four bytes.
    constexpr int64_t NodeBytes = 20;
    double baseScore = 0.0;
    archive >> baseScore;
    // A tree holds its node count and at least one node.
    const int32_t treeCount = archive.ReadCount(4 + NodeBytes);
    if (!std::isfinite(baseScore) || treeCount > MaxTreeCount) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    CGradientBoostModel loaded;
    loaded.m_baseScore = baseScore;
    std::vector<CGradientBoostNode> tree;
    for (int32_t t = 0; t < treeCount; ++t) {
        const int32_t nodeCount = archive.ReadCount(NodeBytes);
        if (nodeCount < 1 || nodeCount > MaxNodeCount) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        // Grown while reading: a stream of unknown length cannot vouch for the count.
        tree.clear();
        for (int32_t i = 0; i < nodeCount; ++i) {
            CGradientBoostNode node;
            archive >> node.Feature >> node.Threshold >> node.Left >> node.Right >> node.Value;
            tree.push_back(node);
        }
        // The tree is tested whole, since the limits on the links depend on the node count, and
        // before AppendTree shifts the links.
        if (!IsValidTree(tree)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        loaded.AppendTree(tree);
    }
    m_baseScore = loaded.m_baseScore;
    m_nodes.swap(loaded.m_nodes);
    m_treeStarts.swap(loaded.m_treeStarts);
}

// --- Logistic model -------------------------------------------------------------

void CLinearModel::SetWeights(const CFloatVector& weights)
{
    Vtrl::CheckInternal(weights.Size() <= MaxWeightCount);
    m_weights = weights;
}

bool CLinearModel::Classify(const CFloatVector& data, CClassificationResult& result) const
{
    double score = m_bias;
    // Only the common length counts: features without a weight are ignored, and weights without a
    // feature add nothing.
    const int count = std::min(data.Size(), m_weights.Size());
    for (int i = 0; i < count; ++i) {
        score += static_cast<double>(m_weights.GetPtr()[i]) * data.GetPtr()[i];
    }
    FillBinary(Logistic(score), result);
    return true;
}

bool CLinearModel::Classify(const CSparseFloatVector& data, CClassificationResult& result) const
{
    double score = m_bias;
    for (int i = 0; i < data.NumberOfElements(); ++i) {
        const int32_t index = data.GetIndexes()[i];
        // Skips features beyond the weights, as the dense form does.
        if (index < m_weights.Size()) {
            score += static_cast<double>(m_weights.GetPtr()[index]) * data.GetValues()[i];
        }
    }
    FillBinary(Logistic(score), result);
    return true;
}

void CLinearModel::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_bias;
        archive.WriteCount(m_weights.Size());
        for (int i = 0; i < m_weights.Size(); ++i) {
            archive << m_weights[i];
        }
        return;
    }
    // Everything is read into locals and assigned after the last check, so a bad archive does not
    // leave half a model.
    double bias = 0.0;
    archive >> bias;
    const int32_t count = archive.ReadCount(4);
    if (!std::isfinite(bias) || count > MaxWeightCount) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    std::vector<float> values;
    for (int32_t i = 0; i < count; ++i) {
        float value = 0.0f;
        archive >> value;
        if (!std::isfinite(value)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        values.push_back(value);
    }
    // The vector gets its full size only now, when count values have really been read; until then
    // the storage grew with the data.
    CFloatVector weights(count);
    for (int32_t i = 0; i < count; ++i) {
        weights.SetAt(i, values[static_cast<size_t>(i)]);
    }
    m_bias = bias;
    m_weights = weights;
}

// --- Constant model ---------------------------------------------------------------

CConstantModel::CConstantModel() : m_probabilities{0.5, 0.5} {}

static bool IsValidProbabilities(const std::vector<double>& probabilities)
{
    if (probabilities.empty() || probabilities.size() > static_cast<size_t>(CConstantModel::MaxClassCount)) {
        return false;
    }
    for (double p : probabilities) {
        // Written as a negation so that NaN is rejected too. Each value is tested alone; the sum
        // plays no part.
        if (!(p >= 0.0 && p <= 1.0)) {
            return false;
        }
    }
    return true;
}

void CConstantModel::SetProbabilities(const std::vector<double>& probabilities)
{
    Vtrl::CheckInternal(IsValidProbabilities(probabilities));
    m_probabilities = probabilities;
}

void CConstantModel::Fill(CClassificationResult& result) const
{
    result.Probability = m_probabilities;
    // Starts from class 0 and moves only on a strictly greater value, so ties go to the lowest
    // class: {0.2, 0.4, 0.4} gives 1. The list is never empty, as both ways of replacing it check
    // that.
    result.PreferredClass = 0;
    for (size_t i = 1; i < m_probabilities.size(); ++i) {
        if (m_probabilities[i] > m_probabilities[static_cast<size_t>(result.PreferredClass)]) {
            result.PreferredClass = static_cast<int>(i);
        }
    }
}

bool CConstantModel::Classify(const CFloatVector&, CClassificationResult& result) const
{
    // The features play no part: the answer is the same for every input.
    Fill(result);
    return true;
}

bool CConstantModel::Classify(const CSparseFloatVector&, CClassificationResult& result) const
{
    Fill(result);
    return true;
}

void CConstantModel::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive.WriteCount(static_cast<int32_t>(m_probabilities.size()));
        for (double p : m_probabilities) {
            archive << p;
        }
        return;
    }
    const int32_t count = archive.ReadCount(8);
    // The count is checked before any value is read, the values themselves once all are there.
    if (count < 1 || count > MaxClassCount) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    std::vector<double> probabilities;
    for (int32_t i = 0; i < count; ++i) {
        double p = 0.0;
        archive >> p;
        probabilities.push_back(p);
    }
    if (!IsValidProbabilities(probabilities)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // The swap comes last, so the old probabilities stay in place if the archive is rejected.
    m_probabilities.swap(probabilities);
}

} // namespace Nvrx
