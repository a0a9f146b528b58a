// The weight, index and boundary tables of the resampling fetchers.
#include "toolset/stretchtables.h"

#include <algorithm>
#include <cmath>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

void CheckLengths(int32_t sourceLength, int32_t targetLength)
{
    Vtrl::CheckInternal(sourceLength >= 1 && targetLength >= 1);
    Vtrl::CheckInternal(sourceLength <= MaxImageSide && targetLength <= MaxImageSide);
}

// A reduction by the whole factor k = n / m: the general formulas below give every entry the k
// pixels k i .. k i + k - 1 (b = i k and e = b + k are exact), end weights 1, the sum the float k
// and every weight 1 x (1 / k). Made directly, without the doubles of each entry.
void BuildWholeReduction(int32_t n, int32_t m, CStretchWeightTable& table)
{
    const int32_t k = n / m;
    Vtrl::CheckInternal(k >= 2 && int64_t{k} * m == n);
    const float weight = 1.0f * (1.0f / static_cast<float>(k));
    Vtrl::CMallocArray<float> weights;
    weights.SetSize(k);
    std::fill(weights.begin(), weights.end(), weight);
    table.Reset(m, int64_t{m} * k);
    for (int32_t i = 0; i < m; ++i) {
        table.Add(k * i, k * i + k - 1, weights.GetPtr());
    }
}

// A reduction: every target pixel averages the source pixels it covers.
void BuildReduction(int32_t n, int32_t m, CStretchWeightTable& table)
{
    if (n % m == 0) {
        BuildWholeReduction(n, m, table);
        return;
    }
    const double ratio = static_cast<double>(n) / static_cast<double>(m);
    Vtrl::CheckInternal(ratio > 1);
    // Each entry covers ratio pixels and touches at most two more at its ends.
    const int32_t room = static_cast<int32_t>(std::ceil(ratio)) + 2;
    table.Reset(m, int64_t{m} * room);
    Vtrl::CMallocArray<float> weights;
    weights.SetSize(room);
    float* w = weights.GetPtr();
    for (int32_t i = 0; i < m; ++i) {
        const double b = static_cast<double>(i) * ratio;
        const double e = b + ratio;
        int32_t first = static_cast<int32_t>(std::floor(b));
        const int32_t end = std::min(n, static_cast<int32_t>(std::ceil(e)));
        int32_t last = end - 1;
        Vtrl::CheckInternal(first >= 0 && first < last);
        const int32_t count = last - first + 1;
        Vtrl::CheckInternal(count <= room);
        w[0] = static_cast<float>(1.0 - (b - first));
        for (int32_t k = 1; k < count - 1; ++k) {
            w[k] = 1.0f;
        }
        w[count - 1] = static_cast<float>(1.0 - (end - e));

        // Ends that cover (almost) nothing are dropped, so that no tap reads a pixel for nothing.
        float sum = static_cast<float>(std::max(0, count - 2));
        int32_t low = 0;
        int32_t high = count - 1;
        if (w[low] >= StretchWeightEpsilon) {
            sum += w[low];
        } else {
            ++low;
            ++first;
        }
        if (high > low) {
            if (w[high] < StretchWeightEpsilon) {
                --high;
                --last;
            } else {
                sum += w[high];
            }
        }
        Vtrl::CheckInternal(last >= first && high - low == last - first);
        Vtrl::CheckInternal(sum >= StretchWeightEpsilon);
        const float scale = 1.0f / sum;
        for (int32_t k = low; k <= high; ++k) {
            w[k] = w[k] * scale;
        }
        table.Add(first, last, w + low);
    }
}

// An enlargement or the same length: linear interpolation between the two nearest centres.
void BuildInterpolation(int32_t n, int32_t m, CStretchWeightTable& table)
{
    const double ratio = static_cast<double>(n) / static_cast<double>(m);
    table.Reset(m, 2 * int64_t{m});
    const float one = 1.0f;
    for (int32_t i = 0; i < m; ++i) {
        const double a = (static_cast<double>(i) + 0.5) * ratio - 0.5;
        if (a <= 0) {
            table.Add(0, 0, &one);
        } else if (a >= n - 1) {
            table.Add(n - 1, n - 1, &one);
        } else {
            const int32_t d = static_cast<int32_t>(std::floor(a));
            Vtrl::CheckInternal(d >= 0 && d + 1 < n);
            const float f = static_cast<float>(a) - static_cast<float>(d);
            const float w[2] = {1.0f - f, f};
            table.Add(d, d + 1, w);
        }
    }
}

} // namespace

void CStretchWeightTable::Reset(int32_t entries, int64_t weights)
{
    Vtrl::CheckInternal(entries >= 0 && weights >= 0 && weights <= INT32_MAX);
    m_entries.DeleteAll();
    m_weights.DeleteAll();
    m_entries.SetBufferSize(entries);
    m_weights.SetBufferSize(static_cast<int32_t>(weights));
    m_maxTaps = 0;
}

void CStretchWeightTable::Add(int32_t first, int32_t last, const float* weights)
{
    Vtrl::CheckInternal(first <= last);
    const int32_t count = last - first + 1;
    Vtrl::CheckInternal(int64_t{m_weights.GetSize()} + count <= INT32_MAX);
    m_entries.Add({first, last, m_weights.GetSize()});
    for (int32_t k = 0; k < count; ++k) {
        m_weights.Add(weights[k]);
    }
    m_maxTaps = std::max(m_maxTaps, count);
}

void BuildStretchWeights(int32_t sourceLength, int32_t targetLength, CStretchWeightTable& table)
{
    CheckLengths(sourceLength, targetLength);
    const int32_t n = sourceLength;
    const int32_t m = targetLength;
    if (n == 1) {
        const float one = 1.0f;
        table.Reset(m, m);
        for (int32_t i = 0; i < m; ++i) {
            table.Add(0, 0, &one);
        }
    } else if (m == 1) {
        Vtrl::CMallocArray<float> weights;
        weights.SetSize(n);
        std::fill(weights.begin(), weights.end(), 1.0f / static_cast<float>(n));
        table.Reset(1, n);
        table.Add(0, n - 1, weights.GetPtr());
    } else if (m < n) {
        BuildReduction(n, m, table);
    } else {
        BuildInterpolation(n, m, table);
    }
}

void BuildNeighbourIndexes(int32_t sourceLength, int32_t targetLength, Vtrl::CMallocArray<int32_t>& indexes)
{
    CheckLengths(sourceLength, targetLength);
    const int64_t n = sourceLength;
    const int64_t m = targetLength;
    indexes.SetSize(targetLength);
    if (m == 1) {
        indexes[0] = static_cast<int32_t>((n - 1) / 2);
        return;
    }
    const int64_t step = (32768 * n - 32768) / (m - 1);
    for (int32_t i = 0; i < targetLength; ++i) {
        const int64_t index = (i * step + 16384) >> 15;
        Vtrl::CheckInternal(index >= 0 && index < n);
        indexes[i] = static_cast<int32_t>(index);
    }
}

void SpreadEvenly(int32_t units, int32_t parts, int32_t start, Vtrl::CMallocArray<int32_t>& boundaries)
{
    Vtrl::CheckInternal(units >= 0 && parts >= 1 && start >= 0 && start < parts);
    Vtrl::CheckInternal(parts < INT32_MAX);
    boundaries.SetSize(parts + 1);
    for (int32_t i = 0; i <= parts; ++i) {
        boundaries[i] = static_cast<int32_t>((int64_t{i} * units + start) / parts);
    }
}

} // namespace Image
