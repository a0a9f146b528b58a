// Image::CAlgorithm ("Image.AlgorithmClass") and Image::CAlgorithmArray ("Image.AlgorithmArray"):
// the value holders that bind a transformer's name to its parameters, and their archive forms.
#pragma once

#include <cstdint>

#include "Image/algorithm.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"

namespace Image {

class CAlgorithm : public IAlgorithm {
public:
    Vtrl::CUnicodeString GetTransformerName() const override { return m_transformerName; }
    void SetTransformerName(const Vtrl::CUnicodeString& name) override { m_transformerName = name; }
    Vtrl::CPtr<Vtrl::IObject> GetParams() const override { return m_params; }
    void SetParams(Vtrl::IObject* params) override { m_params = params; }

    // No version mark: the name, then the parameters as a polymorphic object. Loading checks the
    // name and the parameters against the registry and the transformer (algorithm.h) and keeps
    // the previous values when it fails.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CUnicodeString m_transformerName;
    Vtrl::CPtr<Vtrl::IObject> m_params;
};

class CAlgorithmArray : public IAlgorithmArray {
public:
    void Add(IAlgorithm* algorithm) override;
    int32_t GetSize() const override { return m_algorithms.GetSize(); }
    Vtrl::CPtr<IAlgorithm> GetAt(int32_t index) const override;

    // Version 0: the count, then each algorithm as a polymorphic object.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    // Released from the last to the first when the array goes.
    Vtrl::CObjectArray<IAlgorithm> m_algorithms;
};

} // namespace Image
