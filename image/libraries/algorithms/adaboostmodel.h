// The boosted two-class model over numbered features: a weighted vote of threshold tests on one
// normalised feature or of linear tests on two, read from a "DataType=AdaBoostModel" text file or
// from its archive form.
//
// Score s of a feature vector: every model feature is normalised, x = (value - mean) / scale, and
// each weak classifier adds its vote in array order:
//   - one feature:  +-1 (x > threshold, strictly) times polarity, times weight;
//   - two features: +1 when (x1 * coefficient1 + bias) + x2 * coefficient2 >= 0, else -1, times
//     weight.
// The class is +1 for s >= 0 (a score of exactly 0 is +1), and the probability of class +1 is the
// logistic function of 2s, cut to 1 above 15 and to 0 below -15.
#pragma once

#include <cstdint>

#include "Image/binaryclassifier.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "algorithms/featurenormalization.h"
#include "algorithms/textfileparametersreader.h"

namespace Image {

struct COneFeatureWeakClassifier {
    int32_t FeatureId = -1;
    double Threshold = 0.0;
    // -1 or +1.
    int32_t Polarity = 1;
    double Weight = 0.0;
};

struct CTwoFeaturesWeakClassifier {
    int32_t FeatureId1 = -1;
    int32_t FeatureId2 = -1;
    double Bias = 0.0;
    double Coefficient1 = 0.0;
    double Coefficient2 = 0.0;
    double Weight = 0.0;
};

class CAdaBoostModel {
public:
    enum TModelType : int32_t { MT_None = 0, MT_OneFeature = 1, MT_TwoFeatures = 2 };

    // The trace line for a vector record whose id the model lacks.
    static constexpr const char16_t* ExtraFeatureTrace =
        u"Adaboost classifier warning: extra feature in feature vector, id = %i\n";

    CAdaBoostModel() = default;
    CAdaBoostModel(CAdaBoostModel&&) noexcept = default;
    CAdaBoostModel& operator=(CAdaBoostModel&&) noexcept = default;

    // Back to the state of a new model: no model, empty tables.
    void Clear();
    bool HasModel() const { return m_modelType != MT_None; }

    // Replaces the model by the one of the text model file. A malformed file is ERR_BAD_ARCHIVE
    // (a version above 1 ERR_BAD_ARCHIVE_VERSION) with `fileName`; on any failure, the file's own
    // errors included, the model is cleared.
    void LoadFile(const Vtrl::CUnicodeString& fileName);
    // The same over lines already read; `fileName` names them in errors.
    void LoadText(CTextFileParametersReader& reader, const Vtrl::CUnicodeString& fileName);

    // Archive form, version 1: the model type as a small value; the normalisation map; the
    // two-feature records (int32 count; int32 id 1, int32 id 2, doubles bias, coefficient 1,
    // coefficient 2, weight); the one-feature records (int32 count; int32 id, double threshold,
    // int32 polarity, double weight). Storing a model-less object is the internal error, as it
    // could not be read back. Loading refuses with ERR_BAD_ARCHIVE a model type other than 1 or 2,
    // a map without features or with a repeated id, a count the remaining bytes cannot hold and
    // weak classifiers of the model's type that name a feature the map lacks; on failure the
    // model is cleared.
    void Serialize(Vtrl::CArchive& archive);

    // Empties `ids`, then appends every model feature's id in the map's enumeration order.
    void GetFeatureIds(Vtrl::CArray<int32_t>& ids) const;
    // The score of `features` (see the top of this file). Every model feature must be in the
    // vector exactly once; ids the model lacks are traced and ignored. Without a model, with a
    // model feature missing or repeated: the internal error.
    double GetScore(const CFeatureVector& features) const;
    int32_t Classify(const CFeatureVector& features) const { return ClassOfScore(GetScore(features)); }
    double GetProbability(const CFeatureVector& features) const { return ProbabilityOfScore(GetScore(features)); }

    // +1 for s >= 0, else -1 (NaN gives -1).
    static int32_t ClassOfScore(double score) { return score >= 0.0 ? 1 : -1; }
    // 1 above 15, 0 below -15 and for NaN, else e / (1/e + e) with e = exp(s).
    static double ProbabilityOfScore(double score);

    int32_t GetModelType() const { return m_modelType; }
    const CFeatureNormalizations& GetNormalizations() const { return m_normalizations; }
    const Vtrl::CArray<COneFeatureWeakClassifier>& GetOneFeatureClassifiers() const { return m_oneFeature; }
    const Vtrl::CArray<CTwoFeaturesWeakClassifier>& GetTwoFeaturesClassifiers() const { return m_twoFeatures; }

private:
    void Parse(CTextModelParser& parser);
    void Read(Vtrl::CArchive& archive);
    void Write(Vtrl::CArchive& archive) const;
    // Derives the dense positions from the map and the weak classifiers.
    void BuildPositions();

    int32_t m_modelType = MT_None;
    CFeatureNormalizations m_normalizations;
    Vtrl::CArray<CTwoFeaturesWeakClassifier> m_twoFeatures;
    Vtrl::CArray<COneFeatureWeakClassifier> m_oneFeature;
    // Derived: position 0..n-1 of each feature in enumeration order, the normalisation at each
    // position, and the positions the weak classifiers read (two per record for type 2).
    CFeaturePositions m_positions;
    Vtrl::CArray<CFeatureNormalization> m_normalizationAt;
    Vtrl::CArray<int32_t> m_weakPositions;
};

} // namespace Image
