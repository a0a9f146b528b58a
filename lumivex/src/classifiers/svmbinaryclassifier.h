// "Image.SvmClassifier": the support-vector two-class classifier behind Image::IBinaryClassifier.
#pragma once

#include "Image/binaryclassifier.h"
#include "algorithms/svmmodel.h"

namespace Image {

// Adapts CSvmModel to the binary classifier interface by forwarding to the one model it holds by
// value, so a Load, or a load through Serialize, changes what later classification calls answer.
class CSvmBinaryClassifier : public IBinaryClassifier {
public:
    void Load(const Vtrl::CUnicodeString& fileName) override { m_model.LoadFile(fileName); }
    void GetFeatureIds(Vtrl::CArray<int32_t>& ids) const override { m_model.GetFeatureIds(ids); }
    int32_t Classify(const CFeatureVector& features) const override { return m_model.Classify(features); }
    // 1 or 0: this classifier gives no graded probability.
    double GetProbability(const CFeatureVector& features) const override { return m_model.GetProbability(features); }
    void Serialize(Vtrl::CArchive& archive) override { m_model.Serialize(archive); }

    // The reference points into this object and must not outlive it.
    const CSvmModel& GetModel() const { return m_model; }

private:
    CSvmModel m_model;
};

} // namespace Image
