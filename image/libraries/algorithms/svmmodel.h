// The support-vector two-class model with a radial-basis-function kernel, read from a
// "DataType=BinarySvmModel" text file or from its archive form.
//
// Decision value of a feature vector: the model features are normalised, x = (value - mean) /
// scale, and placed in the model's feature order (the order of the file's feature lines, not of
// the ids); then d = sum over support vectors i of exp(-|x - sv_i|^2 * gamma) * coefficient_i - bias.
// The class is +1 only for d > 0: a decision value of exactly 0 is -1, unlike the boosted model's
// score of 0. The probability is 1 for class +1 and 0 otherwise.
#pragma once

#include <cstdint>

#include "Image/binaryclassifier.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "algorithms/featurenormalization.h"
#include "algorithms/textfileparametersreader.h"

namespace Image {

class CSvmModel {
public:
    // The trace line for a vector record whose id the model lacks.
    static constexpr const char16_t* ExtraFeatureTrace =
        u"SVM classifier warning: extra feature in feature vector, id = %i\n";

    CSvmModel() = default;
    CSvmModel(CSvmModel&&) noexcept = default;
    CSvmModel& operator=(CSvmModel&&) noexcept = default;

    // Back to the state of a new model: no features, no support vectors, bias and gamma 0.
    void Clear();
    bool HasModel() const { return !m_normalizations.IsEmpty(); }

    // Replaces the model by the one of the text model file. A malformed file is ERR_BAD_ARCHIVE
    // (a version above 1 ERR_BAD_ARCHIVE_VERSION) with `fileName`; on any failure, the file's own
    // errors included, the model is cleared.
    void LoadFile(const Vtrl::CUnicodeString& fileName);
    // The same over lines already read; `fileName` names them in errors.
    void LoadText(CTextFileParametersReader& reader, const Vtrl::CUnicodeString& fileName);

    // Archive form, version 1: the normalisation map; the position map (int32 count; int32 id,
    // int32 position); the support vectors (int32 count; per vector an int32 component count and
    // the doubles); the coefficients (int32 count, doubles); bias; kernel gamma. Storing a
    // model-less object is the internal error, as it could not be read back. Loading refuses with
    // ERR_BAD_ARCHIVE a count the remaining bytes cannot hold, a map without features or with a
    // repeated id, and parts that disagree: positions that are not exactly 0..n-1 for the n model
    // features, a support vector without n components, a coefficient count other than the number
    // of support vectors. On failure the model is cleared.
    void Serialize(Vtrl::CArchive& archive);

    // Empties `ids`, then appends every model feature's id in the normalisation map's enumeration
    // order.
    void GetFeatureIds(Vtrl::CArray<int32_t>& ids) const;
    // The decision value of `features` (see the top of this file). Every model feature must be in
    // the vector exactly once; ids the model lacks are traced and ignored. Without a model, with a
    // model feature missing or repeated: the internal error.
    double GetDecisionValue(const CFeatureVector& features) const;
    // +1 when the decision value is above 0 (strictly; NaN gives -1), else -1.
    int32_t Classify(const CFeatureVector& features) const { return GetDecisionValue(features) > 0.0 ? 1 : -1; }
    double GetProbability(const CFeatureVector& features) const { return Classify(features) == 1 ? 1.0 : 0.0; }

    // exp(-(sum of (a[i] - b[i])^2) * gamma); arrays of different lengths are the internal error.
    static double RbfKernel(const double* a, int aLength, const double* b, int bLength, double gamma);

    const CFeatureNormalizations& GetNormalizations() const { return m_normalizations; }
    const CFeaturePositions& GetPositions() const { return m_positions; }
    const Vtrl::CArray<Vtrl::CArray<double>>& GetSupportVectors() const { return m_supportVectors; }
    const Vtrl::CArray<double>& GetCoefficients() const { return m_coefficients; }
    double GetBias() const { return m_bias; }
    double GetKernelGamma() const { return m_kernelGamma; }

private:
    void Parse(CTextModelParser& parser);
    void Read(Vtrl::CArchive& archive);
    void Write(Vtrl::CArchive& archive) const;
    // Derives the normalisation of each position; the positions must be 0..n-1 (checked by the
    // loaders).
    void BuildNormalizationOrder();
    // x in model feature order; `x` must hold n items.
    void NormalizeFeatures(const CFeatureVector& features, double* x) const;

    CFeatureNormalizations m_normalizations;
    CFeaturePositions m_positions;
    Vtrl::CArray<Vtrl::CArray<double>> m_supportVectors;
    Vtrl::CArray<double> m_coefficients;
    double m_bias = 0.0;
    double m_kernelGamma = 0.0;
    // Derived: the normalisation at each position.
    Vtrl::CArray<CFeatureNormalization> m_normalizationAt;
};

} // namespace Image
