// Classification models: the interfaces the library calls and the model classes of the layer.
//
// Models are registered framework classes with versioned archive forms, so a model file, or an
// archive that embeds a model, holds it as a polymorphic object and reads it back with
// Vtrl::ReadObject<Nvrx::IModel> (or IGradientBoostModel), which checks the class before it
// constructs anything. docs/nevrix.md gives the archive forms.
//
// Registered names: "Nvrx.GradientBoostModel", "Nvrx.LinearModel", "Nvrx.ConstantModel".
#pragma once

#include <cstdint>
#include <vector>

#include "Nvrx/defs.h"
#include "Nvrx/floatvector.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"

namespace Nvrx {

// What a classification gives: one probability per class, class 0 first, and the class of the
// highest probability (the first of equal ones).
struct NVRX_API CClassificationResult {
    int PreferredClass = 0;
    std::vector<double> Probability;
};

// A trained classifier, operations in slot order.
class NVRX_API IModel : public virtual Vtrl::IObject {
public:
    // Slot 0: the number of classes the model tells apart.
    virtual int GetClassCount() const = 0;
    // Slot 1: classifies a dense vector; features beyond its size read as 0. False when the
    // model cannot classify it (the result is then left empty).
    virtual bool Classify(const CFloatVector& data, CClassificationResult& result) const = 0;
    // Slot 2: classifies a sparse vector; absent features read as 0.
    virtual bool Classify(const CSparseFloatVector& data, CClassificationResult& result) const = 0;
};

// A binary gradient-boosted tree ensemble: the score is the base score plus one leaf value per
// tree, and the probability of class 1 is the logistic function of the score.
class NVRX_API IGradientBoostModel : public IModel {
public:
    // Slot 3: the number of trees.
    virtual int GetTreeCount() const = 0;
    // Slot 4: the base score (the score of an ensemble without trees).
    virtual double GetBaseScore() const = 0;
};

// A node of a regression tree. An inner node sends a vector to `Left` when its feature value is
// below `Threshold`, else to `Right`; a leaf (Feature == -1) gives `Value`. Children come after
// their parent in the tree's node array, so every path ends.
struct CGradientBoostNode {
    int32_t Feature = -1;
    float Threshold = 0.0f;
    int32_t Left = -1;
    int32_t Right = -1;
    float Value = 0.0f;
};

class NVRX_API CGradientBoostModel : public IGradientBoostModel {
public:
    // The most trees and nodes per tree accepted, from code or from an archive.
    static constexpr int MaxTreeCount = 1 << 20;
    static constexpr int MaxNodeCount = 1 << 20;
    // Feature indices are below this bound.
    static constexpr int MaxFeatureIndex = 1 << 24;

    // Building in code: an invalid tree (see CGradientBoostNode) is the internal error.
    void SetBaseScore(double score);
    void AddTree(const std::vector<CGradientBoostNode>& nodes);
    // The score of a vector: the base score plus the leaf values, summed in double.
    double CalculateScore(const CFloatVector& data) const;
    double CalculateScore(const CSparseFloatVector& data) const;

    int GetClassCount() const override { return 2; }
    bool Classify(const CFloatVector& data, CClassificationResult& result) const override;
    bool Classify(const CSparseFloatVector& data, CClassificationResult& result) const override;
    int GetTreeCount() const override { return static_cast<int>(m_treeStarts.size()); }
    double GetBaseScore() const override { return m_baseScore; }
    // Version 0: see docs/nevrix.md. Every count is checked against the bytes that remain and
    // every tree is checked before it is accepted (ERR_BAD_ARCHIVE).
    void Serialize(Vtrl::CArchive& archive) override;

private:
    double m_baseScore = 0.0;
    // All trees' nodes, one tree after the other; a tree's children are absolute indices.
    std::vector<CGradientBoostNode> m_nodes;
    std::vector<int32_t> m_treeStarts;

    static bool IsValidTree(const std::vector<CGradientBoostNode>& nodes);
    void AppendTree(const std::vector<CGradientBoostNode>& nodes);
};

// A logistic model over a weight vector: p(1) = 1 / (1 + exp(-(bias + w . x))).
class NVRX_API CLinearModel : public IModel {
public:
    static constexpr int MaxWeightCount = 1 << 24;

    void SetBias(double bias) { m_bias = bias; }
    void SetWeights(const CFloatVector& weights);
    double GetBias() const { return m_bias; }
    const CFloatVector& GetWeights() const { return m_weights; }

    int GetClassCount() const override { return 2; }
    bool Classify(const CFloatVector& data, CClassificationResult& result) const override;
    bool Classify(const CSparseFloatVector& data, CClassificationResult& result) const override;
    void Serialize(Vtrl::CArchive& archive) override;

private:
    double m_bias = 0.0;
    CFloatVector m_weights;
};

// A model that gives the same probabilities for every vector (tests and fallbacks). A new one has
// two classes with probability 0.5 each.
class NVRX_API CConstantModel : public IModel {
public:
    static constexpr int MaxClassCount = 1 << 16;

    CConstantModel();
    // One probability per class, each in 0..1; at least one class (internal error otherwise).
    void SetProbabilities(const std::vector<double>& probabilities);

    int GetClassCount() const override { return static_cast<int>(m_probabilities.size()); }
    bool Classify(const CFloatVector& data, CClassificationResult& result) const override;
    bool Classify(const CSparseFloatVector& data, CClassificationResult& result) const override;
    void Serialize(Vtrl::CArchive& archive) override;

private:
    std::vector<double> m_probabilities;
    void Fill(CClassificationResult& result) const;
};

} // namespace Nvrx
