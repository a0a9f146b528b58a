// The crop engines' median filter over running histograms.
#include "crop/planemedian.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Replaces an 8-bit plane by the median of the square window around each pixel, repeating border
// pixels where the window leaves the plane. A histogram is filled afresh at the start of each row,
// then slides right by adding one column and removing another, so the cost per pixel follows the
// window's side, not its area. Coarse counts over 16 values each shorten the search for the
// median.
class CWindowHistogram {
public:
    void Clear()
    {
        m_fine.fill(0);
        m_coarse.fill(0);
    }
    void Add(uint8_t value, int32_t count = 1)
    {
        m_fine[value] += count;
        m_coarse[value >> 4] += count;
    }
    void Remove(uint8_t value)
    {
        --m_fine[value];
        --m_coarse[value >> 4];
    }
    // The smallest value whose count of values at or below it exceeds `rank`.
    uint8_t Select(int32_t rank) const
    {
        // rank must be below the number of values held, or the search runs off the counts. With 10
        // three times and 40 six times, rank 4 skips groups 0 and 1, stops at group 2 and steps
        // from 32 to 40.
        int32_t below = 0;
        int32_t group = 0;
        while (below + m_coarse[group] <= rank) {
            below += m_coarse[group];
            ++group;
        }
        int32_t value = group * 16;
        while (below + m_fine[value] <= rank) {
            below += m_fine[value];
            ++value;
        }
        return static_cast<uint8_t>(value);
    }

private:
    std::array<int32_t, 256> m_fine{};
    std::array<int32_t, 16> m_coarse{};
};

} // namespace

void MedianFilterPlane(CPixelPlane& plane, int32_t radius)
{
    Vtrl::CheckInternal(radius < plane.Height);
    Vtrl::CheckInternal(radius >= 1);
    Vtrl::CheckInternal(plane.BitsPerPixel == 8 && plane.Width >= 1);
    // Read first, because moving the plane away sets its dimensions to 0.
    const int32_t w = plane.Width;
    const int32_t h = plane.Height;
    const int32_t rank = ((2 * radius + 1) * (2 * radius + 1) - 1) / 2;
    CPixelPlane source = std::move(plane);
    plane.Resize(w, h, 8, source.Stride);
    // Column x - radius - 1 + k limited to the plane at index k, for the pixels leaving and entering.
    std::vector<int32_t> column(static_cast<size_t>(w + 2 * radius + 2));
    for (size_t k = 0; k < column.size(); ++k) {
        column[k] = std::clamp(static_cast<int32_t>(k) - radius - 1, 0, w - 1);
    }
    const int32_t* const leaving = column.data();
    const int32_t* const entering = column.data() + 2 * radius + 1;
    std::vector<const uint8_t*> rows(static_cast<size_t>(2 * radius + 1));
    CWindowHistogram histogram;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t j = -radius; j <= radius; ++j) {
            rows[static_cast<size_t>(j + radius)] = source.Row(std::clamp(y + j, 0, h - 1));
        }
        histogram.Clear();
        for (const uint8_t* row : rows) {
            // Columns -radius to 0 all fall on pixel 0, hence radius + 1 copies. This matches the
            // limited column table, so each value removed later was added before.
            histogram.Add(row[0], radius + 1);
            for (int32_t i = 1; i <= radius; ++i) {
                histogram.Add(row[std::min(i, w - 1)]);
            }
        }
        uint8_t* out = plane.Row(y);
        out[0] = histogram.Select(rank);
        for (int32_t x = 1; x < w; ++x) {
            const int32_t in = entering[x];
            const int32_t gone = leaving[x];
            for (const uint8_t* row : rows) {
                histogram.Add(row[in]);
                histogram.Remove(row[gone]);
            }
            out[x] = histogram.Select(rank);
        }
    }
}

} // namespace Image
