// The dyadic fast Hough transform of an image whose height n is a power of two.
//
// A dyadic line of shift t (|t| <= n - 1) from column x of row 0 takes, in row r, the pixel of
// column x + P(n, t, r), where
//   P(1, t, 0) = 0, and for n > 1, with h = n / 2 and a = t / 2 rounded towards zero:
//   P(n, t, r) = P(h, a, r) for r < h, and t - a + P(h, a, r - h) for r >= h.
// Both halves are the dyadic line of shift a over h rows, the lower one set off by t - a: the line
// runs from column x at row 0 to column x + t at row n - 1, and none of its pixels lies more than
// log2(n) / 6 pixels off the straight line between them; the lines of t and -t are mirror images.
//
// The transform's value for (x, t) is the sum of the pixels the line takes (pixels outside the
// image count as 0), computed for all x at once level by level: a line over 2h rows is the sum of
// two lines over h rows, so a shift costs one addition per pixel and level, n log n in all,
// against n^2 for summing every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Transformers {

// The column offset P(n, t, r) of the dyadic line, directly from its definition.
int32_t DyadicLineOffset(int32_t n, int32_t t, int32_t r);

// The sums of the dyadic lines of a band of consecutive shifts over an image of `width` columns
// and `height` rows (a power of two, at most 2^14).
class CFastHoughTransform {
public:
    CFastHoughTransform(int32_t width, int32_t height);

    // The sums for shifts first .. first + count - 1 (within -(height - 1) .. height - 1):
    // out[k][x] is the sum of the line of shift first + k from column x. `row(r)` gives image row r (`width`
    // bytes) and is asked for every row once, in order.
    template <class RowOf> void Compute(int32_t first, int32_t count, RowOf&& row, uint32_t* const* out)
    {
        Plan(first, count);
        // Level 0: every strip is one row, whatever its shift.
        std::vector<uint32_t>& rows = m_levels[0];
        rows.resize(static_cast<size_t>(m_height) * static_cast<size_t>(m_width));
        for (int32_t r = 0; r < m_height; ++r) {
            const uint8_t* source = row(r);
            uint32_t* target = rows.data() + static_cast<size_t>(r) * static_cast<size_t>(m_width);
            for (int32_t x = 0; x < m_width; ++x) {
                target[x] = source[x];
            }
        }
        Combine(out);
    }

private:
    // The interval of shifts each strip of each level needs.
    struct CShifts {
        int32_t first;
        int32_t last;
    };
    void Plan(int32_t first, int32_t count);
    void Combine(uint32_t* const* out);

    int32_t m_width;
    int32_t m_height;
    int32_t m_depth;
    // m_plan[level][strip]: strips of 2^level rows.
    std::vector<std::vector<CShifts>> m_plan;
    // The sums of a level's strips, strip after strip, one row per shift of the strip's interval
    // (level 0: one row per strip). Two levels are kept: the one combined and the one made.
    std::vector<uint32_t> m_levels[2];
    std::vector<size_t> m_offsets[2];
};

} // namespace Transformers
