// The fast Hough transform of a band of shifts. The band's shifts decide, level by level from the
// top, which shifts each strip must provide: the half shift grows with the shift, so a strip needs
// one interval of them, about the band's width over 2^level plus one. The sums are then made
// bottom up, two levels held at a time.
#include "kernels/houghtransform.h"

#include <algorithm>
#include <bit>

#include "Vtrl/errors.h"

namespace Transformers {

int32_t DyadicLineOffset(int32_t n, int32_t t, int32_t r)
{
    Vtrl::CheckInternal(n >= 1 && std::has_single_bit(static_cast<uint32_t>(n)) && t > -n && t < n && r >= 0 && r < n);
    int32_t offset = 0;
    while (n > 1) {
        const int32_t h = n / 2;
        const int32_t a = t / 2;
        if (r >= h) {
            offset += t - a;
            r -= h;
        }
        t = a;
        n = h;
    }
    return offset;
}

CFastHoughTransform::CFastHoughTransform(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_depth(std::countr_zero(static_cast<uint32_t>(height)))
{
    Vtrl::CheckInternal(width >= 1 && height >= 1 && height <= (1 << 14) &&
                        std::has_single_bit(static_cast<uint32_t>(height)));
    m_plan.resize(static_cast<size_t>(m_depth) + 1);
}

void CFastHoughTransform::Plan(int32_t first, int32_t count)
{
    Vtrl::CheckInternal(count >= 1 && first > -m_height && first + count - 1 < m_height);
    m_plan[static_cast<size_t>(m_depth)].assign(1, CShifts{first, first + count - 1});
    for (int32_t level = m_depth; level >= 1; --level) {
        const std::vector<CShifts>& parents = m_plan[static_cast<size_t>(level)];
        std::vector<CShifts>& children = m_plan[static_cast<size_t>(level) - 1];
        children.resize(2 * parents.size());
        for (size_t i = 0; i < parents.size(); ++i) {
            const CShifts p = parents[i];
            children[2 * i] = {p.first / 2, p.last / 2};
            children[2 * i + 1] = children[2 * i];
        }
    }
}

void CFastHoughTransform::Combine(uint32_t* const* out)
{
    const auto w = static_cast<size_t>(m_width);
    // Level 0 holds row r at offset r.
    m_offsets[0].resize(static_cast<size_t>(m_height));
    for (size_t r = 0; r < m_offsets[0].size(); ++r) {
        m_offsets[0][r] = r;
    }
    for (int32_t level = 1; level <= m_depth; ++level) {
        const std::vector<CShifts>& strips = m_plan[static_cast<size_t>(level)];
        const std::vector<CShifts>& halves = m_plan[static_cast<size_t>(level) - 1];
        const std::vector<uint32_t>& below = m_levels[(level - 1) % 2];
        const std::vector<size_t>& belowOffsets = m_offsets[(level - 1) % 2];
        std::vector<uint32_t>& made = m_levels[level % 2];
        std::vector<size_t>& madeOffsets = m_offsets[level % 2];
        const bool last = level == m_depth;
        madeOffsets.resize(strips.size());
        size_t rows = 0;
        for (size_t i = 0; i < strips.size(); ++i) {
            madeOffsets[i] = rows;
            rows += static_cast<size_t>(strips[i].last - strips[i].first + 1);
        }
        if (!last) {
            made.resize(rows * w);
        }
        for (size_t i = 0; i < strips.size(); ++i) {
            const CShifts shifts = strips[i];
            for (int32_t s = shifts.first; s <= shifts.last; ++s) {
                const int32_t half = s / 2;
                const int32_t a = s - half;
                // Level 0 strips are single rows: every shift is the row itself.
                const size_t upperRow = belowOffsets[2 * i] + (level == 1 ? 0 : size_t(half - halves[2 * i].first));
                const size_t lowerRow =
                    belowOffsets[2 * i + 1] + (level == 1 ? 0 : size_t(half - halves[2 * i + 1].first));
                const uint32_t* upper = below.data() + upperRow * w;
                const uint32_t* lower = below.data() + lowerRow * w;
                uint32_t* target =
                    last ? out[s - shifts.first] : made.data() + (madeOffsets[i] + size_t(s - shifts.first)) * w;
                // The lower half starts a columns to the side: outside the image it adds nothing.
                const int32_t begin = std::clamp(-a, 0, m_width);
                const int32_t end = std::clamp(m_width - a, 0, m_width);
                for (int32_t x = 0; x < begin; ++x) {
                    target[x] = upper[x];
                }
                for (int32_t x = begin; x < end; ++x) {
                    target[x] = upper[x] + lower[x + a];
                }
                for (int32_t x = std::max(begin, end); x < m_width; ++x) {
                    target[x] = upper[x];
                }
            }
        }
    }
    if (m_depth == 0) {
        // One row: every shift is the row.
        const CShifts shifts = m_plan[0][0];
        for (int32_t s = shifts.first; s <= shifts.last; ++s) {
            std::copy_n(m_levels[0].data(), w, out[s - shifts.first]);
        }
    }
}

} // namespace Transformers
