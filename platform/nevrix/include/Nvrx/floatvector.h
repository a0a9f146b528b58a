// Dense and sparse float vectors: the feature vectors the models classify.
#pragma once

#include <cstdint>
#include <vector>

#include "Nvrx/defs.h"

namespace Nvrx {

// A dense vector of floats. Indices are checked (the internal error outside 0..Size()-1).
class NVRX_API CFloatVector {
public:
    CFloatVector() = default;
    explicit CFloatVector(int size, float fill = 0.0f);

    int Size() const { return static_cast<int>(m_values.size()); }
    float operator[](int index) const;
    void SetAt(int index, float value);
    // The values, or null for an empty vector.
    const float* GetPtr() const { return m_values.empty() ? nullptr : m_values.data(); }
    float* GetPtr() { return m_values.empty() ? nullptr : m_values.data(); }
    // Makes the vector hold `size` values; new ones are 0.
    void SetSize(int size);

private:
    std::vector<float> m_values;
};

// The dot product of two vectors of the same size, accumulated in double from the first element
// to the last.
NVRX_API double DotProduct(const CFloatVector& first, const CFloatVector& second);

// A sparse vector: (index, value) pairs in ascending index order. An index without a pair reads
// as 0. Setting the indices in ascending order, as feature builders do, appends in constant time.
class NVRX_API CSparseFloatVector {
public:
    CSparseFloatVector() = default;
    // `bufferSize` is the number of elements expected; it reserves room and sets nothing.
    explicit CSparseFloatVector(int bufferSize);

    // Stores `value` at `index` (>= 0), replacing a value stored there before.
    void SetAt(int index, float value);
    // The value at `index`, 0 when none is stored.
    float GetValue(int index) const;
    // The number of stored pairs and the pairs themselves.
    int NumberOfElements() const { return static_cast<int>(m_indexes.size()); }
    const int32_t* GetIndexes() const { return m_indexes.data(); }
    const float* GetValues() const { return m_values.data(); }

private:
    std::vector<int32_t> m_indexes;
    std::vector<float> m_values;
};

} // namespace Nvrx
