// Dense and sparse float vectors.
#include "Nvrx/floatvector.h"

#include <algorithm>

namespace Nvrx {

CFloatVector::CFloatVector(int size, float fill)
{
    Vtrl::CheckInternal(size >= 0);
    m_values.assign(static_cast<size_t>(size), fill);
}

float CFloatVector::operator[](int index) const
{
    Vtrl::CheckInternal(index >= 0 && index < Size());
    return m_values[static_cast<size_t>(index)];
}

void CFloatVector::SetAt(int index, float value)
{
    Vtrl::CheckInternal(index >= 0 && index < Size());
    m_values[static_cast<size_t>(index)] = value;
}

void CFloatVector::SetSize(int size)
{
    Vtrl::CheckInternal(size >= 0);
    // Growing keeps the old values and adds zeros; shrinking drops the tail.
    m_values.resize(static_cast<size_t>(size), 0.0f);
}

double DotProduct(const CFloatVector& first, const CFloatVector& second)
{
    Vtrl::CheckInternal(first.Size() == second.Size());
    double sum = 0.0;
    const float* a = first.GetPtr();
    const float* b = second.GetPtr();
    for (int i = 0; i < first.Size(); ++i) {
        // The product of two floats is exact in double, so rounding comes only from the sum.
        sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    }
    return sum;
}

CSparseFloatVector::CSparseFloatVector(int bufferSize)
{
    Vtrl::CheckInternal(bufferSize >= 0);
    m_indexes.reserve(static_cast<size_t>(bufferSize));
    m_values.reserve(static_cast<size_t>(bufferSize));
}

// Keeps m_indexes strictly ascending, with m_values in step, as the binary searches need. Filling
// in ascending order only appends. A zero value is stored like any other.
void CSparseFloatVector::SetAt(int index, float value)
{
    Vtrl::CheckInternal(index >= 0);
    if (m_indexes.empty() || m_indexes.back() < index) {
        m_indexes.push_back(index);
        m_values.push_back(value);
        return;
    }
    const auto found = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    const size_t position = static_cast<size_t>(found - m_indexes.begin());
    // found is not the end here: the append case above has taken every index beyond the last one.
    if (*found == index) {
        m_values[position] = value;
        return;
    }
    // Setting index 5 in {2, 7} finds position 1 and gives {2, 5, 7}; the value goes in at the
    // same position.
    m_indexes.insert(found, index);
    m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(position), value);
}

float CSparseFloatVector::GetValue(int index) const
{
    const auto found = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    // An index that was not set reads as zero.
    if (found == m_indexes.end() || *found != index) {
        return 0.0f;
    }
    return m_values[static_cast<size_t>(found - m_indexes.begin())];
}

} // namespace Nvrx
