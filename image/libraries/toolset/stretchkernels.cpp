// The scalar resampling passes (the reference), the layout of the vectorised horizontal pass and
// the test for the vectorised kernels.
#include "toolset/stretchkernels.h"

#include <algorithm>
#include <climits>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// The sum already contains 0.5, so cutting off the fraction rounds to nearest: 127.4 arrives as
// 127.9 and gives 127, 127.6 arrives as 128.1 and gives 128. Full white arrives as about 255.5 and
// takes the bound.
uint8_t TruncateToByte(float v)
{
    // v is at least 0.5 and, the weights adding up to 1, below 256; the bound only mirrors the
    // saturation of the vectorised pass.
    return v < 255.0f ? static_cast<uint8_t>(static_cast<int32_t>(v)) : uint8_t{255};
}

// K and Channels are template arguments so that the inner loops have constant bounds and the
// division a constant divisor.
template <int32_t K, int32_t Channels>
void ReduceLinesOf(const uint8_t* const* lines, int32_t targetWidth, uint8_t* out)
{
    constexpr uint32_t area = K * K;
    for (int32_t c = 0; c < targetWidth; ++c) {
        for (int32_t channel = 0; channel < Channels; ++channel) {
            // Offset of the first source byte of this channel in the block. Its neighbours in the
            // same line lie Channels bytes apart.
            const int64_t first = int64_t{Channels} * K * c + channel;
            uint32_t sum = 0;
            for (int32_t j = 0; j < K; ++j) {
                for (int32_t i = 0; i < K; ++i) {
                    sum += lines[j][first + int64_t{Channels} * i];
                }
            }
            // Rounds to nearest with halves going up. For K = 2 and a sum of 47 this is (94 + 4) /
            // 8 = 12, where 47 / 4 is 11.75. The largest case, K = 4 with all bytes 255, gives
            // 8176 / 32 = 255 and fits the byte.
            out[int64_t{Channels} * c + channel] = static_cast<uint8_t>((2 * sum + area) / (2 * area));
        }
    }
}

template <int32_t Channels>
void ReduceLinesWith(const uint8_t* const* lines, int32_t factor, int32_t targetWidth, uint8_t* out)
{
    switch (factor) {
    case 2:
        return ReduceLinesOf<2, Channels>(lines, targetWidth, out);
    case 3:
        return ReduceLinesOf<3, Channels>(lines, targetWidth, out);
    case 4:
        return ReduceLinesOf<4, Channels>(lines, targetWidth, out);
    default:
        Vtrl::InternalError();
    }
}

} // namespace

int32_t WholeReductionFactor(const CStretchWeightTable& table, int32_t sourceLength)
{
    const int32_t size = table.GetSize();
    // The test for an empty table must come first, since it protects the remainder from a division
    // by zero.
    if (size < 1 || sourceLength % size != 0) {
        return 0;
    }
    const int32_t k = sourceLength / size;
    if (k < 2 || k > 4) {
        return 0;
    }
    // Compared for exact equality below. The integer kernels match the float passes only for these
    // very weights, so a table that differs even in the last bit is refused and stays with the
    // float passes.
    const float weight = 1.0f / static_cast<float>(k);
    for (int32_t i = 0; i < size; ++i) {
        const CStretchWeights entry = table[i];
        // The entries must tile the source without gap or overlap: for k = 3, entry 2 has to cover
        // pixels 6, 7 and 8.
        if (entry.First != k * i || entry.GetCount() != k) {
            return 0;
        }
        for (int32_t j = 0; j < k; ++j) {
            if (entry.Weights[j] != weight) {
                return 0;
            }
        }
    }
    return k;
}

void ReduceLinesScalar(const uint8_t* const* lines, int32_t factor, int32_t channels, int32_t targetWidth, uint8_t* out)
{
    Vtrl::CheckInternal(channels == 1 || channels == 3);
    if (channels == 1) {
        ReduceLinesWith<1>(lines, factor, targetWidth, out);
    } else {
        ReduceLinesWith<3>(lines, factor, targetWidth, out);
    }
}

void AccumulateLinesScalar(const uint8_t* const* lines, const float* weights, int32_t count, int64_t length, float* row)
{
    Vtrl::CheckInternal(count >= 1);
    // Clearing first lets every line, the first included, go through the same addition, and makes
    // old contents of the row irrelevant.
    std::fill(row, row + length, 0.0f);
    for (int32_t j = 0; j < count; ++j) {
        const uint8_t* line = lines[j];
        const float w = weights[j];
        for (int64_t k = 0; k < length; ++k) {
            row[k] = static_cast<float>(line[k]) * w + row[k];
        }
    }
}

void StretchRowScalar(const float* row, const CStretchWeightTable& table, int32_t channels, uint8_t* out)
{
    Vtrl::CheckInternal(channels == 1 || channels == 3);
    const int32_t size = table.GetSize();
    for (int32_t c = 0; c < size; ++c) {
        const CStretchWeights entry = table[c];
        const int32_t count = entry.GetCount();
        for (int32_t channel = 0; channel < channels; ++channel) {
            // First value of this channel in the entry: with 3 channels, First = 5 and channel 1
            // it is row[16], and the next tap reads row[19].
            const float* values = row + int64_t{channels} * entry.First + channel;
            float v = 0.5f;
            for (int32_t k = 0; k < count; ++k) {
                v = v + values[int64_t{channels} * k] * entry.Weights[k];
            }
            out[int64_t{channels} * c + channel] = TruncateToByte(v);
        }
    }
}

void CStretchRowPlan::Build(const CStretchWeightTable& table, int32_t channels)
{
    Vtrl::CheckInternal(channels == 1 || channels == 3);
    Vtrl::CheckInternal(table.GetSize() >= 1);
    // Computed in 64 bits so that the check sees the true product before it is narrowed.
    const int64_t values = int64_t{channels} * table.GetSize();
    Vtrl::CheckInternal(values <= INT32_MAX);
    m_valueCount = static_cast<int32_t>(values);
    // Rounded up: 100 gray values make 13 groups, the last with four real lanes and four that
    // repeat value 99.
    const int32_t groups = (m_valueCount + 7) / 8;
    // Both arrays are emptied so that a plan can be built again for another table.
    m_groups.DeleteAll();
    m_taps.DeleteAll();
    m_groups.SetBufferSize(groups);

    // Entries of few taps are all given the most, so that the kernel runs one unrolled shape.
    m_uniformTaps = table.GetMaxTaps() <= MaxUniformTaps ? table.GetMaxTaps() : 0;
    // Absolute positions first; the reach is known only once every group is laid out.
    int32_t widestSpan = 0;
    for (int32_t g = 0; g < groups; ++g) {
        CStretchWeights lanes[8];
        int32_t laneChannel[8];
        // Starting from the uniform count pads every group up to it. When it is 0, the group gets
        // the largest count among its own eight lanes.
        int32_t taps = m_uniformTaps;
        for (int32_t lane = 0; lane < 8; ++lane) {
            // Lanes past the last value repeat it; their results are not stored.
            const int32_t value = std::min(8 * g + lane, m_valueCount - 1);
            lanes[lane] = table[value / channels];
            laneChannel[lane] = value % channels;
            taps = std::max(taps, lanes[lane].GetCount());
        }
        Vtrl::CheckInternal(int64_t{m_taps.GetSize()} + taps <= INT32_MAX);
        const int32_t firstTap = m_taps.GetSize();
        int32_t low = INT32_MAX;
        int32_t high = 0;
        for (int32_t k = 0; k < taps; ++k) {
            CTap tap;
            for (int32_t lane = 0; lane < 8; ++lane) {
                const CStretchWeights& entry = lanes[lane];
                const int32_t count = entry.GetCount();
                // A lane past its last tap reads its last value again, with weight 0.
                const int32_t index = entry.First + std::min(k, count - 1);
                // Padding taps also count towards low and high below, but they repeat a position
                // the lane already uses, so they never widen the span.
                tap.Position[lane] = channels * index + laneChannel[lane];
                tap.Weight[lane] = k < count ? entry.Weights[k] : 0.0f;
                low = std::min(low, tap.Position[lane]);
                high = std::max(high, tap.Position[lane]);
            }
            m_taps.Add(tap);
        }
        m_groups.Add({low, taps, firstTap});
        widestSpan = std::max(widestSpan, high - low);
    }
    // One reach serves the whole plan, so a single wide group decides for all. A span of 7 means
    // offsets 0..7 and fits one load; a span of 8 needs the second.
    m_reach = widestSpan < 8 ? Reach8 : widestSpan < 16 ? Reach16 : ReachAll;
    // The gather takes positions from the start of the row, so they stay absolute.
    if (m_reach == ReachAll) {
        return;
    }
    for (CGroup& group : m_groups) {
        for (int32_t k = 0; k < group.TapCount; ++k) {
            CTap& tap = m_taps[group.FirstTap + k];
            for (int32_t& position : tap.Position) {
                // An offset of 5 stays 5. An offset of 11 becomes 3 with bit 31 set, that is,
                // element 3 of the second load.
                const int32_t offset = position - group.Base;
                // The permutation reads the low three bits; the blend reads bit 31.
                position = (offset & 7) | (offset >= 8 ? INT32_MIN : 0);
            }
        }
    }
}

bool StretchKernelsAvailable()
{
    // Tested on the first call and then remembered. On other processors the answer is false, which
    // keeps callers away from the vector kernels.
    static const bool available = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }();
    return available;
}

} // namespace Image
