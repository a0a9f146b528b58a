// The region algebra canonicalises the rectangles (union, bands of equal rows); this file only
// copies its bands into run-length lines relative to the window.
#include "kernels/regionrows.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "rle/region.h"

namespace Transformers {

CRegionRows::CRegionRows(const Vtrl::CRect* rects, int32_t count, const Vtrl::CRect& window)
{
    const int64_t width = int64_t{window.right} - window.left;
    const int64_t height = int64_t{window.bottom} - window.top;
    Vtrl::CheckInternal(width > 0 && height > 0 && width <= RleMaxWidth);
    Vtrl::CheckInternal(count >= 0 && (count == 0 || rects != nullptr));
    m_width = static_cast<int32_t>(width);
    m_height = static_cast<int32_t>(height);

    Rgn::CRegion region;
    region.SetRects(rects, count);
    region.Combine(Rgn::CRegion(window), Rgn::TCombine::Intersection);

    const auto& bands = region.GetBands();
    const auto& segments = region.GetSegments();
    m_full = true;
    // The bands of a region cover every row, from the first one at INT32_MIN to the sentinel at
    // INT32_MAX, so the bands that meet the window cover its rows from row 0 on.
    for (int b = 0; b + 1 < bands.GetSize(); ++b) {
        const int64_t top = std::max<int64_t>(int64_t{bands[b].y} - window.top, 0);
        const int64_t bottom = std::min<int64_t>(int64_t{bands[b + 1].y} - window.top, height);
        if (top >= bottom) {
            continue;
        }
        const int32_t first = static_cast<int32_t>(m_runs.size());
        for (int s = bands[b].first; segments[s] != Rgn::SegmentEndMarker; ++s) {
            const auto start = static_cast<int16_t>(int64_t{segments[s].x0} - window.left);
            const auto end = static_cast<int16_t>(int64_t{segments[s].x1} - window.left);
            m_runs.push_back({start, end});
        }
        const bool full =
            m_runs.size() == static_cast<size_t>(first) + 1 && m_runs.back().Start == 0 && m_runs.back().End == m_width;
        m_empty = m_empty && m_runs.size() == static_cast<size_t>(first);
        m_full = m_full && full;
        m_runs.push_back(RleTerminator);
        m_tops.push_back(static_cast<int32_t>(top));
        m_firsts.push_back(first);
    }
    Vtrl::CheckInternal(!m_tops.empty() && m_tops.front() == 0);
}

const Image::CRleStroke* CRegionRows::GetRow(int32_t y) const
{
    static constexpr Image::CRleStroke Empty[1] = {RleTerminator};
    if (y < 0 || y >= m_height) {
        return Empty;
    }
    const auto band = std::upper_bound(m_tops.begin(), m_tops.end(), y) - m_tops.begin() - 1;
    return m_runs.data() + m_firsts[static_cast<size_t>(band)];
}

} // namespace Transformers
