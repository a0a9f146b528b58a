// CTextureSmoothFilter: edge-keeping texture smoothing of a gray page.
//
// Every pixel becomes the weighted mean of its 3 x 3 neighbourhood, each neighbour n weighted by
// w(n - c) = 255 / (|n - c| / 2 + 10) (integer divisions), the centre by 25: flat and noisy areas
// are averaged, strong edges stay sharp. Outside the page the nearest row stands in (the first
// row is its own upper neighbour, the last its own lower one), and the three neighbours left of
// the first column (right of the last) count as the centre, so the centre weight there is 100.
//
// Two paths give the same bytes: the pixel-by-pixel rule, and the row engine that computes each
// pair weight once (the weight between a pixel and its lower neighbours serves both rows) and
// forms the sums of 16 columns at a time in 16-bit lanes with the quotient in single precision,
// which is exact (numerator at most 57375 and denominator at most 225 are exact, and a quotient
// that is no integer lies at least 1/225 below the next one).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

// The weight of a neighbour whose value differs from the centre's by `d` (either sign), indexed
// by |d|; symmetric, so a table over 0..255 serves the signed table of 511 entries. A compile-time
// constant: there is no first use to race on.
inline constexpr std::array<uint8_t, 256> TextureWeights = [] {
    std::array<uint8_t, 256> table{};
    for (int d = 0; d < 256; ++d) {
        table[static_cast<size_t>(d)] = static_cast<uint8_t>(255 / (d / 2 + 10));
    }
    return table;
}();

// out[i] = the weight of |a[i] - b[i]| for i < count: the AVX2 kernel where the processor has it,
// else the table, with the same bytes.
void TextureWeightsRow(const uint8_t* a, const uint8_t* b, int32_t count, uint8_t* out);
void TextureWeightsRowScalar(const uint8_t* a, const uint8_t* b, int32_t count, uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
void TextureWeightsRowAvx2(const uint8_t* a, const uint8_t* b, int32_t count, uint8_t* out);
#endif
// Whether TextureWeightsRow takes the AVX2 kernel.
bool TextureWeightsUseAvx2();
#if defined(__x86_64__) || defined(__i386__)
// The row engine's weighted means of columns x, x + 1, ... in blocks of 32 while the block ends at
// or before `lastInner`, into out[x ...]; values[i] + x and weights[i] + x are column x's eight
// neighbours and their weights, centre + x its own value. Returns the first column not done.
int32_t SmoothTextureColumnsAvx2(const uint8_t* const (&values)[8], const uint8_t* const (&weights)[8],
                                 const uint8_t* centre, int32_t x, int32_t lastInner, uint8_t* out);
#endif

// The pixel-by-pixel rule for one output row from the rows above, at and below it (`width` >= 3).
void SmoothTextureRowByPixels(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                              uint8_t* out);

// The row engine of the vector path: rows are given from the top down; the weights between a row
// and the one below it are kept for the next row.
class CTextureSmoothRows {
public:
    // `width` >= 3.
    explicit CTextureSmoothRows(int32_t width);
    // Output row from (above, row, below). The first call must pass above == row (the first row);
    // each later call must pass as `above` and `row` the `row` and `below` of the call before.
    void Smooth(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out);

private:
    void PairWeights(const uint8_t* upper, const uint8_t* lower, uint8_t* toLeft, uint8_t* toSame, uint8_t* toRight);

    int32_t m_width;
    bool m_started = false;
    // Which half of the buffer holds the pair weights computed last.
    int m_lastHalf = 0;
    // Seven planes of the width and 16: two halves of three (the pair weights between an upper
    // and a lower row, per column x of the upper row: to the lower row's x - 1, x and x + 1), one
    // for the rows y - 1 and y and one for y and y + 1, then the horizontal weights between x and
    // x + 1 of the centre row.
    std::vector<uint8_t> m_buffer;
};

enum TTextureSmoothPath : int32_t {
    // Rows wider than 32 pixels take the row engine, narrower ones the pixel-by-pixel rule.
    TSP_Auto = 0,
    TSP_PixelByPixel = 1,
    TSP_Rows = 2,
};

class CTextureSmoothFilter {
public:
    // `source` must be a gray image (the internal error otherwise, also for null).
    explicit CTextureSmoothFilter(const Vtrl::CPtr<IImage>& source);

    // The smoothed page: the source itself when a side is below 3; otherwise a new gray image of
    // the source's information with rows aligned to 16 bytes, in process memory when
    // `memoryImage`, else mapped through the image services (whose size limit applies). Errors of
    // the readers and writers pass through. At most three source rows are locked at a time.
    Vtrl::CPtr<IImage> Apply(bool memoryImage, TTextureSmoothPath path = TSP_Auto) const;

    bool UsesRowEngine() const { return m_vectorPath; }

private:
    Vtrl::CPtr<IImage> m_source;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_vectorPath = false;
};

} // namespace Image
